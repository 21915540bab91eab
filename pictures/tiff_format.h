// TIFF, through libtiff: read as it is stored where the plain reader can
// (bilevel, grey, palette, RGB and CMYK, 1 to 16 bits a sample, strips or
// tiles, either planar layout, any orientation, alpha associated or not;
// JPEG's YCbCr as the RGB libjpeg makes of it), through libtiff's RGBA
// reader otherwise (other YCbCr, CIE Lab, odd depths), a band at a time;
// written Deflate-compressed, bilevel as 1 bit, CMYK as its inks, alpha as
// an unassociated extra sample. Builds without libtiff keep the names and
// refuse the kind in words.
#ifndef QV_PICTURES_TIFF_FORMAT_H
#define QV_PICTURES_TIFF_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// Whether a file's first bytes are a TIFF's (or a BigTIFF's) byte order mark.
bool LooksLikeTiff(const uint8_t* head, size_t size);
// The first image of a TIFF file, its resolution tags in pixels per inch.
PictureResult ReadTiff(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
PictureResult WriteTiff(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                        std::string* error);

#ifdef QV_HAVE_TIFF
#include <tiffio.h>

// What the reader and the writer share: libtiff on a stdio file, its errors
// and warnings caught in Message rather than printed.
struct TiffStream {
  std::FILE* File;
  char Message[256];     // libtiff's first error
  bool Damaged = false;  // a JPEG strip's data is damaged or missing: libtiff warns and makes its rows up
};
// Null when libtiff refuses the file; no single allocation of libtiff's
// exceeds maxAllocation.
TIFF* OpenTiffStream(TiffStream* stream, const char* mode, uint64_t maxAllocation);
// libtiff's first error, or the fallback where it said nothing.
std::string TiffWords(const TiffStream& stream, const char* fallback);
#endif

#endif
