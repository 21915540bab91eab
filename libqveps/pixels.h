// The pictures a load leaves in the host's bitmap, and their pixels as the
// library hands them out: grey levels or RGB triplets from any depth the
// filter and its siblings deliver.
#ifndef QVEPS_LIB_PIXELS_H
#define QVEPS_LIB_PIXELS_H

#include <cstdint>

#include "qvhost.h"

namespace qveps {

// A picture as a load leaves it: a kernel bitmap of 1, 4, 8 (palette or
// grey), 16 (grey, native byte order), 24 or 32 bits per pixel. Cmyk marks
// 32-bit samples that are cyan, magenta, yellow and black (a four-component
// PostScript image) rather than three colours and a spare byte.
struct HostImage {
  BitmapRecord Bitmap;
  bool Cmyk;
  bool Alpha;  // 32-bit colour whose fourth byte is alpha (a page drawn transparent)
};

void InitImage(HostImage* image);
void FreeImage(HostImage* image);
// Whether the picture is grey by its layout: a grey palette, 16-bit samples.
bool ImageIsGrey(const HostImage& image);
// Whether any pixel has colour: a palette entry, or samples that differ.
bool ImageHasColour(const HostImage& image);
// Whether the stored bytes are the grey levels themselves: 8 bits per
// pixel, no palette or the identity ramp. Such rows are copied as they are.
bool RowsAreGreyLevels(const HostImage& image);
// Whether the stored bytes are RGB triplets in that order.
bool RowsAreRgb(const HostImage& image);
// One stored row as RGB triplets, Width of them; palettes expanded, 16-bit
// samples reduced, colour order and CMYK honoured.
void ExpandRowRgb(const HostImage& image, int32_t row, uint8_t* rgb);
// One stored row as 8-bit grey levels, Width of them (the luma of its
// colours); `rgb` is room for Width triplets.
void ExpandRowGrey(const HostImage& image, int32_t row, uint8_t* rgb, uint8_t* grey);

// One stored row's alpha, Width bytes: 255 for a picture without.
void ExpandRowAlpha(const HostImage& image, int32_t row, uint8_t* alpha);

// Bytes one row of the bitmap holds, unpadded.
uint64_t RowBytes(const BitmapRecord& bitmap);
// Whether the bitmap can be read as its record says: pixels there, a depth
// the kernel knows, rows that hold their pixels.
bool ImageUsable(const HostImage& image);

}  // namespace qveps

#endif
