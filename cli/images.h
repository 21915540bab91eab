// Pictures the host reads and writes itself: PNG (through libpng) and the
// portable anymaps PBM, PGM and PPM.
#ifndef QVEPS_CLI_IMAGES_H
#define QVEPS_CLI_IMAGES_H

#include <cstdint>
#include <string>

#include "host.h"

enum PictureKind {
  PICTURE_UNKNOWN,
  PICTURE_EPS,
  PICTURE_PNG,
  PICTURE_PGM,
  PICTURE_PPM,
  PICTURE_PNM,  // written as PGM for grey pictures, PPM for colour ones
};

enum PictureResult {
  PICTURE_OK,
  PICTURE_UNREADABLE,  // the file is damaged, truncated or of no kind this host reads
  PICTURE_TOO_LARGE,   // more pixels than the host's guard allows
  PICTURE_NO_MEMORY,
  PICTURE_NOT_WRITTEN,
};

// The kind an output name asks for, by its extension (any case).
PictureKind KindFromName(const std::string& name);
// Whether the name is that of a picture this host reads itself: .png, .pbm,
// .pgm, .ppm, .pnm (any case).
bool IsPictureName(const std::string& name);
// The extension a file of the kind is given: ".png", ".eps", ...
const char* ExtensionOf(PictureKind kind);
// The kind a file's first bytes show: EPS (either start), PNG, PNM; or
// PICTURE_UNKNOWN. False when the file cannot be read at all.
bool SniffPicture(const std::string& path, PictureKind* kind);
bool PngSupported();

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, HostImage* image,
                          std::string* error);
PictureResult WritePicture(const std::string& path, PictureKind kind, const HostImage& image, std::string* error);

#endif
