// The picture the host holds, and the stream its writers write through.
#include "picture.h"

#include <new>

#include "luma.h"
#include "paths.h"

const size_t kStreamBuffer = size_t(1) << 20;

PictureResult NewPicture(Picture* picture, int64_t width, int64_t height, int channels, uint64_t maxPixels,
                         std::string* error) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    *error = "the picture has no pixels";
    return PICTURE_UNREADABLE;
  }
  if (uint64_t(width) * uint64_t(height) > maxPixels) {
    *error = "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than --max-pixels allows";
    return PICTURE_TOO_LARGE;
  }
  uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels);
  if (bytes > uint64_t(SIZE_MAX / 2)) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  picture->Width = int32_t(width);
  picture->Height = int32_t(height);
  picture->Channels = channels;
  try {
    picture->Pixels.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  return PICTURE_OK;
}

uint8_t* RowOf(Picture* picture, int32_t y) {
  return picture->Pixels.data() + size_t(y) * size_t(picture->Width) * size_t(picture->Channels);
}

bool PictureHasColour(const Picture& picture) {
  if (picture.Channels != 3) return false;
  for (size_t i = 0; i + 2 < picture.Pixels.size(); i += 3)
    if (picture.Pixels[i] != picture.Pixels[i + 1] || picture.Pixels[i + 1] != picture.Pixels[i + 2]) return true;
  return false;
}

void MakeGrey(Picture* picture) {
  if (picture->Channels != 3) return;
  size_t pixels = picture->Pixels.size() / 3;
  for (size_t i = 0; i < pixels; ++i) picture->Pixels[i] = LumaOf(&picture->Pixels[3 * i]);
  picture->Pixels.resize(pixels);
  picture->Channels = 1;
}

void MakeColour(Picture* picture) {
  if (picture->Channels != 1) return;
  std::vector<uint8_t> rgb(picture->Pixels.size() * 3);
  for (size_t i = 0; i < picture->Pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = picture->Pixels[i];
  picture->Pixels.swap(rgb);
  picture->Channels = 3;
}

PictureRows RowsOf(const Picture& picture) {
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  PictureRows rows;
  rows.Width = picture.Width;
  rows.Height = picture.Height;
  rows.Channels = picture.Channels;
  rows.Row = [&picture, stride](int32_t y) { return picture.Pixels.data() + size_t(y) * stride; };
  return rows;
}

bool OutputStream::Open(const std::string& path) {
  File = OpenStdio(path, "wb");
  if (File == nullptr) return false;
  Buffer.resize(kStreamBuffer);
  std::setvbuf(File, Buffer.data(), _IOFBF, Buffer.size());
  return true;
}

bool OutputStream::Close() {
  bool ok = std::fclose(File) == 0;
  File = nullptr;
  return ok;
}
