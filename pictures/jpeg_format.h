// JPEG, through libjpeg-turbo: grey read as grey, RGB and YCbCr as RGB,
// CMYK and YCCK as CMYK inks (Adobe's inverted samples made plain), the
// JFIF density as the resolution (else the Exif one), turned upright as the
// Exif orientation says it is shown, the file's own bytes kept where it was
// not turned; more than 1000 scans are refused, as libjpeg-turbo advises.
// Written at settings.Quality, grey as grey, CMYK as Adobe CMYK, the
// resolution in JFIF's density (grey, colour) or in Exif's (CMYK, which
// has no JFIF marker). libjpeg's errors and warnings come back as words,
// never as an exit or a line on stderr.
#ifndef QV_PICTURES_JPEG_FORMAT_H
#define QV_PICTURES_JPEG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// Whether a file's first bytes are a JPEG's start of image and a marker.
bool LooksLikeJpeg(const uint8_t* head, size_t size);
PictureResult ReadJpeg(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
PictureResult WriteJpeg(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                        std::string* error);
// Whether a message of libjpeg's is one of the warnings that mean damaged or
// missing data (the ones ReadJpeg stops at), as a TIFF's JPEG codec passes
// them on; false without libjpeg.
bool SaysJpegDataIsDamaged(const char* message);

#endif
