// The picture in memory, its conversions, and the stream its writers
// write through.
#include "picture.h"

#include <cstring>
#include <new>
#include <utility>

#include "ink.h"
#include "luma.h"
#include "over.h"
#include "paths.h"

// Pixels live in one packed byte vector that grows as rows are asked for: NewPicture checks the
// geometry and only reserves the room, then RowOf lengthens the vector row by row. The colour
// conversions go through Repack, which keeps the layout fields in step with the bytes, and they
// and the tests on a picture read a pixel as light through RgbOf. Those tests and conversions,
// like TurnUpright and RowsOf, index the vector directly, so each row must have been made before
// them. Files are written by an encoder handed to WriteThroughStream, which opens and closes the
// stream around it.
const size_t kStreamBuffer = size_t(1) << 20;

int ColourChannels(ColourModel model) {
  switch (model) {
    case MODEL_RGB: return 3;
    case MODEL_CMYK: return 4;
    default: return 1;
  }
}

PictureResult CheckGeometry(int64_t width, int64_t height, uint64_t maxPixels, std::string* error) {
  // The upper bound lets NewPicture narrow both sides to int32_t without loss.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    *error = "the picture has no pixels";
    return PICTURE_UNREADABLE;
  }
  // Both sides are below 2^31 here, so the product stays below 2^62 and cannot wrap round to a
  // small number that would pass.
  if (uint64_t(width) * uint64_t(height) > maxPixels) {
    *error = "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than the pixel limit of " + std::to_string(maxPixels) + " allows";
    return PICTURE_TOO_LARGE;
  }
  return PICTURE_OK;
}

PictureResult NewPicture(Picture* picture, int64_t width, int64_t height, ColourModel model, bool alpha,
                         uint64_t maxPixels, std::string* error) {
  PictureResult guarded = CheckGeometry(width, height, maxPixels, error);
  if (guarded != PICTURE_OK) return guarded;
  int channels = ColourChannels(model) + (alpha ? 1 : 0);
  uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels);
  // Half of SIZE_MAX is about the most a vector of bytes can hold; a larger reserve would throw
  // length_error, which the catch below does not take.
  if (bytes > uint64_t(SIZE_MAX / 2)) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  *picture = Picture();
  picture->Width = int32_t(width);
  picture->Height = int32_t(height);
  picture->Model = model;
  picture->Alpha = alpha;
  picture->Channels = channels;
  try {
    // Pixels.size() stays 0 here: RowOf takes the size as the mark of which rows exist.
    picture->Pixels.reserve(size_t(bytes));
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  return PICTURE_OK;
}

uint8_t* RowOf(Picture* picture, int32_t y) {
  // For 10 RGB pixels a row, stride is 30; row 4 needs 150 bytes to exist and starts at byte 120.
  size_t stride = size_t(picture->Width) * size_t(picture->Channels), end = (size_t(y) + 1) * stride;
  // New bytes are zero, and asking for an earlier row again never shortens the vector.
  if (picture->Pixels.size() < end) picture->Pixels.resize(end);
  return picture->Pixels.data() + size_t(y) * stride;
}

bool IsTurned(int orientation) { return orientation >= 2 && orientation <= 8; }

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

void PutStoredRow(Picture* upright, int orientation, int32_t y, const uint8_t* row) {
  size_t step = size_t(upright->Channels), width = size_t(upright->Width);
  bool swaps = SwapsSides(orientation);
  // The stored picture's sides, and row y's place along them.
  size_t w = swaps ? size_t(upright->Height) : width, h = swaps ? width : size_t(upright->Height), s = size_t(y);
  // Upright rows go through RowOf one at a time, so memory still grows only with the rows that
  // arrive.
  if (!IsTurned(orientation)) {
    std::memcpy(RowOf(upright, y), row, w * step);
    return;
  }
  // A stored row lands anywhere in the upright picture: every row is made.
  RowOf(upright, upright->Height - 1);
  for (size_t x = 0; x < w; ++x) {
    size_t across = x, down = s;  // where stored pixel (x, s) goes upright
    switch (orientation) {
      case 2: across = w - 1 - x; break;
      case 3: across = w - 1 - x, down = h - 1 - s; break;
      case 4: down = h - 1 - s; break;
      case 5: across = s, down = x; break;
      // Stored 3 wide and 2 high, the upright picture is 2 wide and 3 high: stored (0, 0) goes to
      // (1, 0), the top right, and stored (2, 1) to (0, 2), the bottom left.
      case 6: across = h - 1 - s, down = x; break;
      case 7: across = h - 1 - s, down = w - 1 - x; break;
      default: across = s, down = w - 1 - x; break;  // 8
    }
    std::memcpy(upright->Pixels.data() + (down * width + across) * step, row + x * step, step);
  }
}

bool TurnUpright(Picture* picture, int orientation) {
  if (!IsTurned(orientation)) return true;
  Picture upright;
  upright.Width = SwapsSides(orientation) ? picture->Height : picture->Width;
  upright.Height = SwapsSides(orientation) ? picture->Width : picture->Height;
  upright.Channels = picture->Channels;
  try {
    // Turning keeps the byte count even where the sides swap, so this is the full upright size and
    // no RowOf call in PutStoredRow has to grow it.
    upright.Pixels.resize(picture->Pixels.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t stride = size_t(picture->Width) * size_t(picture->Channels);
  for (int32_t y = 0; y < picture->Height; ++y)
    PutStoredRow(&upright, orientation, y, picture->Pixels.data() + size_t(y) * stride);
  // The picture is first touched here, once nothing more can fail.
  picture->Pixels.swap(upright.Pixels);
  picture->Width = upright.Width;
  picture->Height = upright.Height;
  // A stored 300 across by 150 down becomes 150 across by 300 down.
  if (SwapsSides(orientation)) std::swap(picture->ResolutionX, picture->ResolutionY);
  picture->TurnedFrom = orientation;
  // The kept file still decodes to the pixels as stored, which no longer match.
  picture->Jpeg.clear();
  return true;
}

std::string TurningWords(int orientation) {
  switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "turned 90 degrees clockwise and mirrored left to right";
    case 6: return "turned 90 degrees clockwise";
    case 7: return "turned 90 degrees anticlockwise and mirrored left to right";
    case 8: return "turned 90 degrees anticlockwise";
    default: return "";
  }
}

// A file shorter than size gives a smaller count, and so does a failed read; rewind also clears
// the stream's error and end marks.
size_t PeekHead(std::FILE* file, uint8_t* head, size_t size) {
  size_t got = std::fread(head, 1, size, file);
  std::rewind(file);
  return got;
}

bool ReadWholeFile(std::FILE* file, std::vector<uint8_t>* bytes) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  off_t size = ftello(file);
  std::rewind(file);
  // An empty file is refused along with ftello's -1 for failure.
  if (size <= 0 || uint64_t(size) > uint64_t(SIZE_MAX / 2)) return false;
  try {
    bytes->resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A short read gives false but leaves bytes at its full size, so the contents count only when
  // this returns true.
  return std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
}

namespace {

// The light of a pixel's colour bytes.
void RgbOf(const uint8_t* pixel, ColourModel model, uint8_t* rgb) {
  switch (model) {
    case MODEL_RGB:
      rgb[0] = pixel[0];
      rgb[1] = pixel[1];
      rgb[2] = pixel[2];
      break;
    case MODEL_CMYK:
      rgb[0] = InkToLight(pixel[0], pixel[3]);
      rgb[1] = InkToLight(pixel[1], pixel[3]);
      rgb[2] = InkToLight(pixel[2], pixel[3]);
      break;
    default: rgb[0] = rgb[1] = rgb[2] = pixel[0];
  }
}

// Widened before multiplying: 50000 x 50000 is 2500000000, more than an int32_t holds.
size_t PixelCount(const Picture& picture) { return size_t(picture.Width) * size_t(picture.Height); }

// Whether any pixel's light makes `test` true.
template <typename Test>
bool AnyPixel(const Picture& picture, Test test) {
  // The step counts the alpha byte, so the walk passes over it and the test never sees it.
  size_t step = size_t(picture.Channels);
  for (size_t i = 0; i < PixelCount(picture); ++i) {
    uint8_t rgb[3];
    RgbOf(&picture.Pixels[i * step], picture.Model, rgb);
    if (test(rgb)) return true;
  }
  return false;
}

// Every pixel rewritten into the model's layout by convert(source pixel,
// colour bytes written), the alpha byte carried over where both layouts
// have one. In place where the pixels do not grow: each source pixel is
// copied before its bytes can be overwritten.
template <typename Convert>
void Repack(Picture* picture, ColourModel model, bool alpha, Convert convert) {
  size_t from = size_t(picture->Channels), to = size_t(ColourChannels(model)) + (alpha ? 1 : 0);
  size_t pixels = PixelCount(*picture);
  bool carry = alpha && picture->Alpha;
  std::vector<uint8_t> grown;
  // Growing in place would destroy pixels not yet read: from grey to RGB, pixel 1 is written to
  // bytes 3 to 5, where source pixels 3 to 5 still lie.
  if (to > from) grown.resize(pixels * to);
  uint8_t* out = to > from ? grown.data() : picture->Pixels.data();
  for (size_t i = 0; i < pixels; ++i) {
    // Five bytes hold the widest layout, four inks and alpha.
    uint8_t source[5];
    for (size_t c = 0; c < from; ++c) source[c] = picture->Pixels[i * from + c];
    convert(source, out + i * to);
    // Alpha is the last byte of a pixel in both layouts, whatever the number of colours before it.
    if (carry) out[i * to + to - 1] = source[from - 1];
  }
  if (to > from)
    picture->Pixels.swap(grown);
  else
    picture->Pixels.resize(pixels * to);
  picture->Model = model;
  picture->Alpha = alpha;
  picture->Channels = int(to);
  picture->Jpeg.clear();
}

}  // namespace

bool PictureHasColour(const Picture& picture) {
  if (picture.Model != MODEL_RGB && picture.Model != MODEL_CMYK) return false;
  return AnyPixel(picture, [](const uint8_t* rgb) { return rgb[0] != rgb[1] || rgb[1] != rgb[2]; });
}

bool PictureIsBilevel(const Picture& picture) {
  if (picture.Model == MODEL_BILEVEL) return true;
  return !AnyPixel(picture, [](const uint8_t* rgb) {
    return rgb[0] != rgb[1] || rgb[1] != rgb[2] || (rgb[0] != 0 && rgb[0] != 255);
  });
}

void ComposeOnBackground(Picture* picture, uint8_t red, uint8_t green, uint8_t blue) {
  if (!picture->Alpha) return;
  // One grey byte cannot hold a coloured background. This comes before the colours are counted
  // below, since MakeColour changes the model and so the count.
  if (picture->Model != MODEL_RGB && (red != green || green != blue)) MakeColour(picture);
  const uint8_t background[3] = {red, green, blue};
  size_t colours = size_t(ColourChannels(picture->Model));
  Repack(picture, picture->Model, false, [colours, &background](const uint8_t* in, uint8_t* out) {
    for (size_t c = 0; c < colours; ++c) out[c] = OverBackground(in[c], in[colours], background[c]);
  });
}

void MakeGrey(Picture* picture) {
  if (picture->Model == MODEL_GREY) return;
  if (picture->Model == MODEL_BILEVEL) {
    // Bilevel bytes are already grey values, so only the label changes and a kept JPEG stays
    // valid.
    picture->Model = MODEL_GREY;
    return;
  }
  ColourModel model = picture->Model;
  Repack(picture, MODEL_GREY, picture->Alpha, [model](const uint8_t* in, uint8_t* out) {
    uint8_t rgb[3];
    RgbOf(in, model, rgb);
    out[0] = LumaOf(rgb);
  });
}

void MakeColour(Picture* picture) {
  if (picture->Model == MODEL_RGB) return;
  ColourModel model = picture->Model;
  Repack(picture, MODEL_RGB, picture->Alpha, [model](const uint8_t* in, uint8_t* out) { RgbOf(in, model, out); });
}

void FlattenToGreyOrRgb(Picture* picture) {
  // White is itself a grey, so a grey picture with alpha stays at one channel here.
  ComposeOnBackground(picture, 255, 255, 255);
  if (picture->Model == MODEL_BILEVEL) MakeGrey(picture);
  if (picture->Model == MODEL_CMYK) MakeColour(picture);
}

// Every eighth row is enough to tell.
bool LooksDrawn(const Picture& picture) {
  size_t channels = size_t(picture.Channels), stride = size_t(picture.Width) * channels;
  uint64_t same = 0, seen = 0;
  for (size_t y = 0; y < size_t(picture.Height); y += 8) {
    const uint8_t* row = picture.Pixels.data() + y * stride;
    // Each byte is compared with the same channel of the pixel to its left, so x starts one pixel
    // in.
    for (size_t x = channels; x < stride; ++x) same += row[x] == row[x - channels];
    seen += stride > channels ? stride - channels : 0;
  }
  // Three quarters of the comparisons must match: an RGB row 101 pixels wide makes 300, of which
  // 225 are enough. A picture one pixel wide makes none and counts as drawn.
  return 4 * same >= 3 * seen;
}

PictureRows RowsOf(const Picture& picture) {
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  PictureRows rows;
  rows.Width = picture.Width;
  rows.Height = picture.Height;
  rows.Model = picture.Model;
  rows.Alpha = picture.Alpha;
  rows.Channels = picture.Channels;
  rows.ResolutionX = picture.ResolutionX;
  rows.ResolutionY = picture.ResolutionY;
  // The picture is held by reference: it must outlive the rows, and its pixels must not be resized
  // or converted while a writer still asks for them.
  rows.Row = [&picture, stride](int32_t y) { return picture.Pixels.data() + size_t(y) * stride; };
  return rows;
}

PictureResult WriteThroughStream(const std::string& path, std::string* error,
                                 const std::function<bool(std::FILE* file)>& encode) {
  OutputStream out;
  if (!out.Open(path)) {
    *error = "cannot create: " + SystemError();
    return PICTURE_NOT_WRITTEN;
  }
  bool ok = encode(out.File);
  // The stream is closed even after encode fails, but a close error is reported only if encode
  // succeeded, so it never hides encode's own words.
  if (!out.Close() && ok) {
    ok = false;
    *error = "cannot write: " + SystemError();
  }
  // Covers an encode that returned false without words. It relies on *error being empty on entry,
  // or older text would stand as the reason.
  if (!ok && error->empty()) *error = "cannot write: " + SystemError();
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
}

bool OutputStream::Open(const std::string& path) {
  File = OpenStdio(path, "wb");
  if (File == nullptr) return false;
  Buffer.resize(kStreamBuffer);
  // setvbuf has to come before the first write, and the stream uses Buffer until fclose, so Buffer
  // must not be resized or freed while File is open.
  std::setvbuf(File, Buffer.data(), _IOFBF, Buffer.size());
  return true;
}

bool OutputStream::Close() {
  // fclose writes out what is still buffered, so a full disk may show only here. The stream is
  // gone even when it fails, hence the null below; call this once for each successful Open.
  bool ok = std::fclose(File) == 0;
  File = nullptr;
  return ok;
}
