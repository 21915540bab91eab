// The previews' picture: the samples scaled to the box at screen resolution
// by pixman (each preview pixel the average of the picture's pixels under
// it), as grey or RGB; and the interchange preview's comment lines.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "eps_writer_parts.h"
#include "hex_digits.h"
#include "luma.h"

#ifdef QV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace qveps {
namespace eps {

#ifndef QV_HAVE_PIXMAN

// Never called: WriteEps refuses previews first.
bool MakePreview(const Raster&, SampleModel, uint32_t, uint32_t, bool, Preview*, std::string*) { return false; }

#else

namespace {

// The light of one ink under black, as a screen shows CMYK.
uint8_t Light(uint32_t ink, uint32_t black) { return uint8_t(((255 - ink) * (255 - black) + 127) / 255); }

// The picture's pixel x of row as RGB.
void PixelRgb(const uint8_t* row, uint32_t x, SampleModel model, uint8_t* rgb) {
  switch (model) {
    case SampleModel::Bilevel: rgb[0] = rgb[1] = rgb[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
    case SampleModel::Grey: rgb[0] = rgb[1] = rgb[2] = row[x]; break;
    case SampleModel::Rgb: std::memcpy(rgb, row + 3 * size_t(x), 3); break;
    case SampleModel::Cmyk: {
      const uint8_t* p = row + 4 * size_t(x);
      for (int i = 0; i < 3; ++i) rgb[i] = Light(p[i], p[3]);
      break;
    }
  }
}

// The picture as pixman takes it: 8-bit grey in a8, colour in x8r8g8b8,
// rows padded to 32 bits.
struct Bits {
  std::vector<uint32_t> Words;
  size_t WordsPerRow;
};

void FillBits(const Raster& raster, SampleModel model, bool grey, Bits* bits) {
  size_t rowBytes = grey ? (raster.Width + size_t(3)) & ~size_t(3) : 4 * size_t(raster.Width);
  bits->WordsPerRow = rowBytes / 4;
  bits->Words.assign(bits->WordsPerRow * raster.Height, 0);
  std::vector<uint8_t> scratch(raster.RowBytes);
  for (uint32_t y = 0; y < raster.Height; ++y) {
    const uint8_t* row = raster.Row(y, scratch.data());
    uint32_t* words = bits->Words.data() + y * bits->WordsPerRow;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
    for (uint32_t x = 0; x < raster.Width; ++x) {
      uint8_t rgb[3] = {0, 0, 0};
      PixelRgb(row, x, model, rgb);
      if (grey)
        bytes[x] = model == SampleModel::Grey || model == SampleModel::Bilevel ? rgb[0] : LumaOf(rgb);
      else
        words[x] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
  }
}

// An average over the picture's pixels under each preview pixel (a box
// reconstruction sampled by a box of the scale's width); pixels past the
// edge repeat the edge.
bool SetAreaFilter(pixman_image_t* source, double scaleX, double scaleY) {
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(scaleX), pixman_double_to_fixed(scaleY));
  if (!pixman_image_set_transform(source, &transform)) return false;
  pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  int count = 0;
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(scaleX < 1 ? 1 : scaleX), pixman_double_to_fixed(scaleY < 1 ? 1 : scaleY),
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  if (parameters == nullptr) return false;
  bool ok = pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  std::free(parameters);
  return ok;
}

bool Scale(const Bits& from, const Raster& raster, bool grey, Bits* to, uint32_t width, uint32_t height) {
  pixman_format_code_t format = grey ? PIXMAN_a8 : PIXMAN_x8r8g8b8;
  pixman_image_t* source =
      pixman_image_create_bits(format, int(raster.Width), int(raster.Height), const_cast<uint32_t*>(from.Words.data()),
                               int(from.WordsPerRow * 4));
  pixman_image_t* target = pixman_image_create_bits(format, int(width), int(height), to->Words.data(),
                                                    int(to->WordsPerRow * 4));
  bool ok = source != nullptr && target != nullptr &&
            SetAreaFilter(source, double(raster.Width) / width, double(raster.Height) / height);
  if (ok) pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, int(width), int(height));
  if (source != nullptr) pixman_image_unref(source);
  if (target != nullptr) pixman_image_unref(target);
  return ok;
}

void TakePixels(const Bits& bits, bool grey, Preview* preview) {
  preview->Pixels.resize(size_t(preview->Width) * preview->Height * preview->Channels);
  uint8_t* out = preview->Pixels.data();
  for (uint32_t y = 0; y < preview->Height; ++y) {
    const uint32_t* words = bits.Words.data() + y * bits.WordsPerRow;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
    for (uint32_t x = 0; x < preview->Width; ++x) {
      if (grey) {
        uint8_t level = bytes[x];
        *out++ = preview->Bilevel ? (level >= 128 ? 255 : 0) : level;
      } else {
        *out++ = uint8_t(words[x] >> 16);
        *out++ = uint8_t(words[x] >> 8);
        *out++ = uint8_t(words[x]);
      }
    }
  }
}

}  // namespace

bool MakePreview(const Raster& raster, SampleModel model, uint32_t width, uint32_t height, bool grey, Preview* preview,
                 std::string* error) {
  grey = grey || model == SampleModel::Grey || model == SampleModel::Bilevel;
  // The copy pixman scales from takes up to 4 bytes a pixel, more than the
  // picture's own (8 times a bilevel one's), and pixman counts in int.
  uint64_t copyBytes = uint64_t(grey ? (raster.Width + 3) & ~3u : 4 * uint64_t(raster.Width)) * raster.Height;
  if (copyBytes > uint64_t(INT32_MAX) || copyBytes > SIZE_MAX / 2) {
    *error = "the picture is too large to make a preview of";
    return false;
  }
  preview->Width = width;
  preview->Height = height;
  preview->Channels = grey ? 1 : 3;
  preview->Bilevel = model == SampleModel::Bilevel;
  Bits from, to;
  FillBits(raster, model, grey, &from);
  to.WordsPerRow = grey ? (width + size_t(3)) / 4 : width;
  to.Words.assign(to.WordsPerRow * height, 0);
  if (!Scale(from, raster, grey, &to, width, height)) {
    *error = "pixman could not scale the picture for its preview";
    return false;
  }
  TakePixels(to, grey, preview);
  return true;
}

#endif

// Rows of hex digits in comment lines of at most 2 + 2 x kEpsiLineBytes
// characters. The preview is grey in 8 bits, 0 white, or 1 bit (1 black)
// for a bilevel picture: the interchange format's sense, the inverse of
// the picture's.
void PutEpsi(const Preview& preview, Sink* sink) {
  const size_t kEpsiLineBytes = 64;
  uint32_t depth = preview.Bilevel ? 1 : 8;
  size_t rowBytes = preview.Bilevel ? (preview.Width + size_t(7)) / 8 : preview.Width;
  size_t linesPerRow = (rowBytes + kEpsiLineBytes - 1) / kEpsiLineBytes;
  sink->Put("%%BeginPreview: " + std::to_string(preview.Width) + " " + std::to_string(preview.Height) + " " +
            std::to_string(depth) + " " + std::to_string(linesPerRow * preview.Height) + "\n");
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < preview.Height; ++y) {
    const uint8_t* grey = preview.Pixels.data() + size_t(y) * preview.Width;
    std::memset(row.data(), 0, rowBytes);
    for (uint32_t x = 0; x < preview.Width; ++x) {
      if (!preview.Bilevel)
        row[x] = uint8_t(255 - grey[x]);
      else if (grey[x] == 0)
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    for (size_t at = 0; at < rowBytes; at += kEpsiLineBytes) {
      size_t count = rowBytes - at < kEpsiLineBytes ? rowBytes - at : kEpsiLineBytes;
      char* out = sink->Reserve(2 * count + 3);
      out[0] = '%';
      out[1] = ' ';
      EncodeHex(row.data() + at, uint32_t(count), out + 2);
      out[2 + 2 * count] = '\n';
      sink->Commit(2 * count + 3);
    }
  }
  sink->Put("%%EndPreview\n");
}

}  // namespace eps
}  // namespace qveps
