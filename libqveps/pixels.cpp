// Pictures in the host's bitmap, and their rows as grey levels or RGB.
#include "pixels.h"

#include <cstring>

#include "ink.h"
#include "luma.h"
#include "qvkernel.h"

namespace qveps {
namespace {
uint8_t Scale16(uint16_t value) { return uint8_t((uint32_t(value) + 128) / 257); }

void IndexRgb(const BitmapRecord& b, uint32_t index, uint8_t* rgb) {
  if (b.ColorCount > 0) {
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(&b.Palette[index & 0xFF]);
    rgb[0] = entry[2];
    rgb[1] = entry[1];
    rgb[2] = entry[0];
    return;
  }
  // Without a palette the indices are grey levels of the bitmap's depth.
  uint8_t grey = b.BitsPerPixel == 1   ? uint8_t(index * 255)
                 : b.BitsPerPixel == 4 ? uint8_t(index * 17)
                                       : uint8_t(index);
  rgb[0] = rgb[1] = rgb[2] = grey;
}
}  // namespace

uint64_t RowBytes(const BitmapRecord& bitmap) {
  return (uint64_t(uint32_t(bitmap.Width)) * uint32_t(bitmap.BitsPerPixel) + 7) / 8;
}

bool ImageUsable(const HostImage& image) {
  const BitmapRecord& b = image.Bitmap;
  return b.Pixels != nullptr && b.Width >= 0 && b.Height >= 0 && BitmapDepthKnown(b.BitsPerPixel) &&
         b.BytesPerLine >= 0 && RowBytes(b) <= uint64_t(b.BytesPerLine);
}

void InitImage(HostImage* image) {
  std::memset(image, 0, sizeof *image);
  image->Bitmap.StructSize = sizeof(BitmapRecord);
  image->Bitmap.ViewPerspective = VIEW_TOP_LEFT;
  image->Bitmap.ColorOrder = COLOR_ORDER_RGB;
}

void FreeImage(HostImage* image) {
  BitmapFree(&image->Bitmap);
  InitImage(image);
}

bool ImageIsGrey(const HostImage& image) {
  const BitmapRecord& b = image.Bitmap;
  if (b.BitsPerPixel == 16) return true;
  if (b.BitsPerPixel > 8) return false;
  int32_t count = b.ColorCount;
  if (count > (1 << b.BitsPerPixel)) count = 1 << b.BitsPerPixel;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(&b.Palette[i]);
    if (entry[0] != entry[1] || entry[1] != entry[2]) return false;
  }
  return true;
}

bool ImageHasColour(const HostImage& image) {
  const BitmapRecord& b = image.Bitmap;
  if (b.BitsPerPixel <= 16) return !ImageIsGrey(image);
  size_t step = size_t(b.BitsPerPixel / 8);
  for (int32_t y = 0; y < b.Height; ++y) {
    const uint8_t* p = b.Pixels + size_t(y) * size_t(b.BytesPerLine);
    for (int32_t x = 0; x < b.Width; ++x, p += step)
      if (p[0] != p[1] || p[1] != p[2]) return true;  // for CMYK too: equal inks make a grey
  }
  return false;
}

bool RowsAreGreyLevels(const HostImage& image) {
  const BitmapRecord& b = image.Bitmap;
  if (b.BitsPerPixel != 8) return false;
  if (b.ColorCount <= 0) return true;
  for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i)
    if ((b.Palette[i] & 0xFFFFFFu) != (i | i << 8 | i << 16)) return false;
  return true;
}

bool RowsAreRgb(const HostImage& image) {
  return image.Bitmap.BitsPerPixel == 24 && image.Bitmap.ColorOrder == COLOR_ORDER_RGB;
}

void ExpandRowGrey(const HostImage& image, int32_t row, uint8_t* rgb, uint8_t* grey) {
  const BitmapRecord& b = image.Bitmap;
  const uint8_t* src = b.Pixels + size_t(row) * size_t(b.BytesPerLine);
  if (RowsAreGreyLevels(image)) {
    std::memcpy(grey, src, size_t(b.Width));
    return;
  }
  if (b.BitsPerPixel == 16) {
    for (int32_t x = 0; x < b.Width; ++x) {
      uint16_t value;
      std::memcpy(&value, src + 2 * size_t(x), 2);
      grey[x] = Scale16(value);
    }
    return;
  }
  ExpandRowRgb(image, row, rgb);
  for (int32_t x = 0; x < b.Width; ++x) grey[x] = LumaOf(rgb + 3 * size_t(x));
}

void ExpandRowRgb(const HostImage& image, int32_t row, uint8_t* rgb) {
  const BitmapRecord& b = image.Bitmap;
  const uint8_t* src = b.Pixels + size_t(row) * size_t(b.BytesPerLine);
  bool bgr = b.ColorOrder == COLOR_ORDER_BGR;
  for (int32_t x = 0; x < b.Width; ++x, rgb += 3) {
    switch (b.BitsPerPixel) {
      case 1: IndexRgb(b, (src[x >> 3] >> (7 - (x & 7))) & 1, rgb); break;
      case 4: IndexRgb(b, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF, rgb); break;
      case 8: IndexRgb(b, src[x], rgb); break;
      case 16: {
        uint16_t value;
        std::memcpy(&value, src + 2 * size_t(x), 2);
        rgb[0] = rgb[1] = rgb[2] = Scale16(value);
        break;
      }
      case 24:
      case 32: {
        const uint8_t* p = src + size_t(x) * size_t(b.BitsPerPixel / 8);
        if (b.BitsPerPixel == 32 && image.Cmyk) {
          rgb[0] = InkToLight(p[0], p[3]);
          rgb[1] = InkToLight(p[1], p[3]);
          rgb[2] = InkToLight(p[2], p[3]);
        } else {
          rgb[0] = bgr ? p[2] : p[0];
          rgb[1] = p[1];
          rgb[2] = bgr ? p[0] : p[2];
        }
        break;
      }
      default: rgb[0] = rgb[1] = rgb[2] = 0; break;
    }
  }
}

void ExpandRowAlpha(const HostImage& image, int32_t row, uint8_t* alpha) {
  const BitmapRecord& b = image.Bitmap;
  if (!image.Alpha || b.BitsPerPixel != 32) {
    std::memset(alpha, 255, size_t(b.Width));
    return;
  }
  const uint8_t* src = b.Pixels + size_t(row) * size_t(b.BytesPerLine);
  for (int32_t x = 0; x < b.Width; ++x) alpha[x] = src[4 * size_t(x) + 3];
}

}  // namespace qveps
