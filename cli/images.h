// Pictures the command-line host reads and writes itself: PNG (through
// libpng) and the portable anymaps PBM, PGM and PPM.
#ifndef QVEPS_CLI_IMAGES_H
#define QVEPS_CLI_IMAGES_H

#include <cstdint>
#include <string>

#include "picture.h"
#include "png.h"
#include "pnm.h"

enum PictureKind {
  PICTURE_UNKNOWN,
  PICTURE_EPS,
  PICTURE_PNG,
  PICTURE_PGM,
  PICTURE_PPM,
  PICTURE_PNM,  // written as PGM for grey pictures, PPM for colour ones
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

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error);
#endif
