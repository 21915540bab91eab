// What the preview siblings (TIFF, WMF) share: the bounds a picture must
// keep, the host's bitmap set-up, the description record and the delivery of
// rows to the host's RowCallback, top row first.
#ifndef PREVIEW_OUTPUT_H
#define PREVIEW_OUTPUT_H

#include "qvkernel.h"
#include "host_rows.h"

// A picture larger than this is refused before anything is allocated for it:
// a side of more than 1 << 20 pixels, or more than 1 GiB of bitmap.
enum : uint32_t {
  PREVIEW_MAX_SIDE = 1u << 20,
  PREVIEW_MAX_IMAGE_BYTES = 1u << 30,
};

// The picture as it is handed to the host: 1, 4 or 8 bits through a palette
// of ColorCount entries (blue, green, red, 0), or 24 (three components) or
// 32 bits (three components and alpha) in the order ColorOrder names.
struct PreviewPicture {
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t ColorCount;
  uint8_t Palette[4 * PALETTE_ENTRIES];
};

// Bytes of one packed row, unpadded.
uint32_t PreviewRowBytes(const PreviewPicture* picture);
// STATUS_SUCCESS when the geometry is within the bounds above; *imageSize
// gets the byte size with every row padded to 4 bytes.
int32_t PreviewCheckGeometry(const PreviewPicture* picture, uint32_t* imageSize);
// Fills Width, Height, BitsPerPixel, ImageSize and Compression (at most 19
// characters of compression are kept).
int32_t PreviewDescribe(FileInfoRecord* info, const PreviewPicture* picture, const char16_t* compression);

// The handle an info request is read through (the host's, shared by a
// section view when there is one), rewound, and its size. A handle of an
// info request is never closed by the sibling.
int32_t PreviewInfoHandle(FilterRequest* request, int32_t* handle, uint32_t* size);
// Opens a load request's file by name (a section view hands out the shared
// handle at the section start) and learns its size. The caller closes it.
int32_t PreviewOpenLoad(FilterRequest* request, int32_t* handle, uint32_t* size);

// The load's picture, for BeginHostRows (host_rows.h).
inline HostPicture HostPictureOf(const PreviewPicture* picture) {
  return HostPicture{picture->Width, picture->Height, picture->BitsPerPixel, picture->ColorCount, picture->Palette};
}

#endif
