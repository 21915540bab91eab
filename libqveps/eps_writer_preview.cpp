// The previews' picture: the samples scaled to the box at screen resolution
// (each preview pixel the average of the picture's pixels under it), as
// grey or RGB; and the interchange preview's comment lines.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "eps_writer_parts.h"
#include "hex_digits.h"
#include "ink.h"
#include "luma.h"
#include "scaling.h"

namespace qveps {
namespace eps {

namespace {

// The picture's pixel x of row as RGB.
void PixelRgb(const uint8_t* row, uint32_t x, SampleModel model, uint8_t* rgb) {
  switch (model) {
    case SampleModel::Bilevel: rgb[0] = rgb[1] = rgb[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
    case SampleModel::Grey: rgb[0] = rgb[1] = rgb[2] = row[x]; break;
    case SampleModel::Rgb: std::memcpy(rgb, row + 3 * size_t(x), 3); break;
    case SampleModel::Cmyk: {
      const uint8_t* p = row + 4 * size_t(x);
      for (int i = 0; i < 3; ++i) rgb[i] = InkToLight(p[i], p[3]);
      break;
    }
  }
}

// The picture's pixels as grey or RGB bytes, packed.
std::vector<uint8_t> Colours(const Raster& raster, SampleModel model, bool grey) {
  size_t channels = grey ? 1 : 3;
  std::vector<uint8_t> bytes(size_t(raster.Width) * raster.Height * channels);
  std::vector<uint8_t> scratch(raster.RowBytes);
  uint8_t* out = bytes.data();
  for (uint32_t y = 0; y < raster.Height; ++y) {
    const uint8_t* row = raster.Row(y, scratch.data());
    for (uint32_t x = 0; x < raster.Width; ++x, out += channels) {
      uint8_t rgb[3] = {0, 0, 0};
      PixelRgb(row, x, model, rgb);
      if (!grey)
        std::memcpy(out, rgb, 3);
      else
        *out = model == SampleModel::Grey || model == SampleModel::Bilevel ? rgb[0] : LumaOf(rgb);
    }
  }
  return bytes;
}

}  // namespace

bool MakePreview(const Raster& raster, SampleModel model, uint32_t width, uint32_t height, bool grey, Preview* preview,
                 std::string* error) {
  grey = grey || model == SampleModel::Grey || model == SampleModel::Bilevel;
  // The copies scaled from take a byte a channel, more than the picture's
  // own (8 times a bilevel one's), and pixman counts in int. A copy within
  // int is one every build can address, so that bound is the only one.
  static_assert(SIZE_MAX / 2 >= uint64_t(INT32_MAX), "what pixman can count, this build can address");
  uint64_t copyBytes = uint64_t(grey ? (raster.Width + 3) & ~3u : 4 * uint64_t(raster.Width)) * raster.Height;
  if (copyBytes > uint64_t(INT32_MAX)) {
    *error = "the picture is too large to make a preview of";
    return false;
  }
  preview->Width = width;
  preview->Height = height;
  preview->Channels = grey ? 1 : 3;
  preview->Bilevel = model == SampleModel::Bilevel;
  std::vector<uint8_t> colours = Colours(raster, model, grey);
  Pixels8 from = {colours.data(), size_t(raster.Width) * preview->Channels, raster.Width, raster.Height,
                  preview->Channels};
  if (!ScalePixels(from, width, height, Growth::Blocks, &preview->Pixels, error)) return false;
  // A bilevel picture's preview is one bit too.
  if (preview->Bilevel)
    for (uint8_t& level : preview->Pixels) level = level >= 128 ? 255 : 0;
  return true;
}

// Floyd and Steinberg's diffusion: each pixel's error spread over the four
// not yet made, 7/16 ahead and 3/16, 5/16, 1/16 below.
void DitherToBits(Preview* preview) {
  if (preview->Bilevel || preview->Channels != 1) return;
  size_t width = preview->Width;
  std::vector<int32_t> here(width + 2, 0), below(width + 2, 0);
  for (uint32_t y = 0; y < preview->Height; ++y) {
    uint8_t* row = preview->Pixels.data() + size_t(y) * width;
    for (size_t x = 0; x < width; ++x) {
      int32_t level = int32_t(row[x]) + here[x + 1] / 16;
      uint8_t made = level >= 128 ? 255 : 0;
      int32_t error = level - made;
      row[x] = made;
      here[x + 2] += error * 7;
      below[x] += error * 3;
      below[x + 1] += error * 5;
      below[x + 2] += error;
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), 0);
  }
  preview->Bilevel = true;
}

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
