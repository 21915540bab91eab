// Pictures the command-line host reads and writes itself: PNG (through
// libpng) and the portable anymaps PBM, PGM and PPM.
#ifndef QVEPS_CLI_IMAGES_H
#define QVEPS_CLI_IMAGES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A picture as this host holds it: rows top first, packed, one grey byte or
// three bytes of red, green and blue a pixel.
struct Picture {
  int32_t Width = 0, Height = 0;
  int Channels = 1;
  std::vector<uint8_t> Pixels;
};

// Rows top first, width x channels bytes each, asked for in order.
using RowSource = std::function<const uint8_t*(int32_t y)>;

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

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error);
// Whether any pixel's components differ.
bool PictureHasColour(const Picture& picture);
// The picture as one grey byte a pixel (the luma of colours).
void MakeGrey(Picture* picture);
RowSource RowsOf(const Picture& picture);

// A PGM (channels 1) or PPM (channels 3) of the rows.
PictureResult WritePnm(const std::string& path, int32_t width, int32_t height, int channels, const RowSource& rows,
                       std::string* error);
// level: zlib's 0 to 9, or -1 for settings chosen by the picture's content.
PictureResult WritePng(const std::string& path, const Picture& picture, int level, std::string* error);

#endif
