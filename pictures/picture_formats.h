// The kinds of file qveps converts between, from one table: each kind's
// names (-t, Python's to=), the extensions that name it, what it holds, and
// the functions that read and write it. EPS is read by the filter and
// written by libqveps, PDF written by the PostScript sibling; every other
// kind is read and written here.
#ifndef QV_PICTURES_PICTURE_FORMATS_H
#define QV_PICTURES_PICTURE_FORMATS_H

#include <cstdint>
#include <string>

#include "picture.h"

enum PictureKind {
  PICTURE_UNKNOWN,
  PICTURE_EPS,
  PICTURE_PNG,
  PICTURE_PGM,
  PICTURE_PPM,
  PICTURE_PNM,  // any anymap when read; written as PGM for grey pictures, PPM for colour ones
  PICTURE_PBM,  // read only
  PICTURE_PAM,
  PICTURE_JPEG,
  PICTURE_TIFF,
  PICTURE_WEBP,
  PICTURE_PDF,  // written from EPS only, by the library's PostScript sibling
};

// The kind an output name asks for, by its extension (any case); a kind
// that is not written is PICTURE_UNKNOWN.
PictureKind KindFromName(const std::string& name);
// The kind -t names ("png", "pgm", "ppm", "pnm", "pam", "jpg", "jpeg",
// "tif", "tiff", "webp", "eps", any case), or PICTURE_UNKNOWN.
PictureKind KindFromFormatName(const std::string& name);
// Whether the name is that of a picture read here: .png, .pbm,
// .pgm, .ppm, .pnm, .pam, .jpg, .jpeg, .tif, .tiff, .webp (any case).
bool IsPictureName(const std::string& name);
// The extension a file of the kind is given: ".png", ".eps", ...
const char* ExtensionOf(PictureKind kind);
// The kind in messages: "PNG", "EPS", ...
const char* LabelOf(PictureKind kind);
// The first name -t takes for it: "png", "jpg", ...; "" for none.
const char* FirstNameOf(PictureKind kind);
// What -t takes, for messages: "png, pgm, ppm, pnm, ... or eps".
std::string FormatNames();
// The extensions outputs are known by, for messages: ".png, .pgm, ...
// or .eps".
std::string OutputExtensions();

// False for a kind whose library this build could not link.
bool KindBuilt(PictureKind kind);
// Why a kind that is not built is refused: "this qveps was built without
// PNG support".
std::string NotBuiltError(PictureKind kind);

// The kind a file's first bytes show: EPS (either start), PNG, PNM, PAM,
// JPEG, TIFF, WebP; or PICTURE_UNKNOWN. False when the file cannot be read at all.
bool SniffPicture(const std::string& path, PictureKind* kind);
// The same for the first bytes themselves.
PictureKind KindOfStart(const uint8_t* head, size_t size);
// Whether the kind is read here (rather than by the filter).
bool HostReads(PictureKind kind);
PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error);

// Each row of the table, for the hosts that list the kinds (Python's
// extensions, help texts): its -t names and extensions blank-separated.
struct FormatFacts {
  PictureKind Kind;
  const char* Label;
  std::string Names, Extensions;
  bool Read, Written;
  bool Picture;   // read here, not by the filter
  bool Keeps[4];  // by ColourModel
  bool KeepsAlpha;
  bool Built;  // the build has the library it needs
};
size_t FormatCount();
FormatFacts FormatAt(size_t index);

// The picture made what the kind keeps: alpha laid on the background
// (0xRRGGBB) where it keeps none, CMYK made RGB, bilevel grey, grey RGB and
// RGB grey where it keeps no such model; kept as it is where the kind keeps
// it.
void FitPicture(PictureKind kind, Picture* picture, uint32_t background = 0xFFFFFF);
// Whether a picture, colour or not, is written to the kind in colour.
bool WrittenInColour(PictureKind kind, bool colour);
// Whether a file of the kind keeps pictures of the model as they are.
bool KeepsModel(PictureKind kind, ColourModel model);
// Whether a file of the kind keeps transparency.
bool KeepsAlpha(PictureKind kind);
// Whether the kind's writer takes the rows as they come, so that they can be
// written without the whole picture held (WritePictureRows).
bool WritesRows(PictureKind kind);
// The picture as the kind, by its writer here.
PictureResult WritePicture(PictureKind kind, const std::string& path, const Picture& picture,
                           const WriteSettings& settings, std::string* error);
// The rows as the kind, whose writer takes them as they come.
PictureResult WritePictureRows(PictureKind kind, const std::string& path, const PictureRows& rows,
                               const WriteSettings& settings, std::string* error);

#endif
