// The table of the kinds qveps converts between, and everything that looks
// a kind up in it. A new format is its own file, one row here, and its
// tests.
#include "picture_formats.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "eps_sections.h"
#include "jpeg_format.h"
#include "paths.h"
#include "png_format.h"
#include "pnm_format.h"
#include "tiff_format.h"
#include "webp_format.h"

namespace {

// Who reads, or writes, files of a kind: the readers and writers here, or
// libqveps (the filter reads EPS, its writers write EPS, the PostScript
// sibling PDF).
enum Via { NOT_AT_ALL, BY_PICTURES, BY_LIBQVEPS };

// What a written file of the kind keeps of a picture; the rest is converted
// to what it keeps (FitPicture).
enum Keeps : unsigned {
  KEEPS_BILEVEL = 1,
  KEEPS_GREY = 2,
  KEEPS_RGB = 4,
  KEEPS_CMYK = 8,
  KEEPS_ALPHA = 16,
  KEEPS_EITHER = KEEPS_GREY | KEEPS_RGB,
  KEEPS_OPAQUE = KEEPS_BILEVEL | KEEPS_GREY | KEEPS_RGB | KEEPS_CMYK,
  KEEPS_ALL = KEEPS_BILEVEL | KEEPS_GREY | KEEPS_RGB | KEEPS_CMYK | KEEPS_ALPHA,
};

using Sniffer = bool (*)(const uint8_t* head, size_t size);
using Reader = PictureResult (*)(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
using RowWriter = PictureResult (*)(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                                    std::string* error);
using WholeWriter = PictureResult (*)(const std::string& path, const Picture& picture, const WriteSettings& settings,
                                      std::string* error);

struct PictureFormat {
  PictureKind Kind;
  const char* Label;          // the kind in messages
  const char* Names[3];       // what -t takes for it (any case); the first is the one listed
  const char* Extensions[4];  // what names ending so ask for (any case); the first is given to outputs
  Via Reads, Writes;
  unsigned Keeps;
  Sniffer Sniff;           // null: known by another row's first bytes
  Reader Read;             // where it is read here
  RowWriter WriteRows;     // where it is written here: a writer that takes the rows as they come,
  WholeWriter WriteWhole;  // or one that looks at the whole picture first
};

// Either start of an EPS file: text, or the binary header.
bool LooksLikeEps(const uint8_t* head, size_t size) {
  return size >= 4 && (std::memcmp(head, "%!PS", 4) == 0 || IsEpsBinary(head));
}

// In the order messages list them. The anymaps share one reader, which the
// PNM and PAM rows' first bytes choose for any of them; EPS, the filter's
// own kind, is read and written by libqveps. Every list of kinds, names and
// extensions (messages, help, Python's) is made from here.
// clang-format off
const PictureFormat kFormats[] = {
  // kind         label   -t names          extensions               reads        writes       keeps
  //   first bytes     reader    row writer  whole writer
  {PICTURE_PNG,  "PNG",  {"png"},          {".png"},                 BY_PICTURES, BY_PICTURES, KEEPS_EITHER | KEEPS_ALPHA,
     LooksLikePng,    ReadPng,  nullptr,    WritePng},
  {PICTURE_PBM,  "PBM",  {},               {".pbm"},                 BY_PICTURES, NOT_AT_ALL,  KEEPS_GREY,
     nullptr,         ReadPnm,  nullptr,    nullptr},
  {PICTURE_PGM,  "PGM",  {"pgm"},          {".pgm"},                 BY_PICTURES, BY_PICTURES, KEEPS_GREY,
     nullptr,         ReadPnm,  WritePnm,   nullptr},
  {PICTURE_PPM,  "PPM",  {"ppm"},          {".ppm"},                 BY_PICTURES, BY_PICTURES, KEEPS_RGB,
     nullptr,         ReadPnm,  WritePnm,   nullptr},
  {PICTURE_PNM,  "PNM",  {"pnm"},          {".pnm"},                 BY_PICTURES, BY_PICTURES, KEEPS_EITHER,
     LooksLikeAnymap, ReadPnm,  WritePnm,   nullptr},
  {PICTURE_PAM,  "PAM",  {"pam"},          {".pam"},                 BY_PICTURES, BY_PICTURES, KEEPS_ALL,
     LooksLikePam,    ReadPnm,  WritePam,   nullptr},
  {PICTURE_JPEG, "JPEG", {"jpg", "jpeg"},  {".jpg", ".jpeg"},        BY_PICTURES, BY_PICTURES, KEEPS_EITHER | KEEPS_CMYK,
     LooksLikeJpeg,   ReadJpeg, WriteJpeg,  nullptr},
  {PICTURE_TIFF, "TIFF", {"tif", "tiff"},  {".tif", ".tiff"},        BY_PICTURES, BY_PICTURES, KEEPS_ALL,
     LooksLikeTiff,   ReadTiff, WriteTiff,  nullptr},
  {PICTURE_WEBP, "WebP", {"webp"},         {".webp"},                BY_PICTURES, BY_PICTURES, KEEPS_RGB | KEEPS_ALPHA,
     LooksLikeWebp,   ReadWebp, nullptr,    WriteWebp},
  {PICTURE_EPS,  "EPS",  {"eps"},          {".eps", ".epsf", ".ps"}, BY_LIBQVEPS, BY_LIBQVEPS, KEEPS_OPAQUE,
     LooksLikeEps,    nullptr,  nullptr,    nullptr},
  {PICTURE_PDF,  "PDF",  {"pdf"},          {".pdf"},                 NOT_AT_ALL,  BY_LIBQVEPS, 0,
     nullptr,         nullptr,  nullptr,    nullptr},
};
// clang-format on

// As many bytes as the longest signature a row looks for.
const size_t kSniffBytes = 12;

const PictureFormat* Find(PictureKind kind) {
  for (const PictureFormat& format : kFormats)
    if (format.Kind == kind) return &format;
  return nullptr;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The row whose extensions end the name, or null.
const PictureFormat* FindByName(const std::string& name) {
  std::string lower = Lower(name);
  for (const PictureFormat& format : kFormats)
    for (const char* extension : format.Extensions)
      if (extension != nullptr && EndsWith(lower, extension)) return &format;
  return nullptr;
}

// "a, b or c".
std::string InWords(const std::vector<std::string>& items) {
  std::string words;
  for (size_t i = 0; i < items.size(); ++i) words += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return words;
}
}  // namespace

PictureKind KindFromName(const std::string& name) {
  const PictureFormat* format = FindByName(name);
  return format != nullptr && format->Writes != NOT_AT_ALL ? format->Kind : PICTURE_UNKNOWN;
}

PictureKind KindFromFormatName(const std::string& name) {
  std::string lower = Lower(name);
  for (const PictureFormat& format : kFormats) {
    if (format.Writes == NOT_AT_ALL) continue;
    for (const char* known : format.Names)
      if (known != nullptr && lower == known) return format.Kind;
  }
  return PICTURE_UNKNOWN;
}

bool IsPictureName(const std::string& name) {
  const PictureFormat* format = FindByName(name);
  return format != nullptr && format->Reads == BY_PICTURES;
}

const char* ExtensionOf(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr ? format->Extensions[0] : "";
}

const char* LabelOf(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr ? format->Label : "";
}

const char* FirstNameOf(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr && format->Names[0] != nullptr ? format->Names[0] : "";
}

std::string FormatNames() {
  std::vector<std::string> names;
  for (const PictureFormat& format : kFormats)
    if (format.Writes != NOT_AT_ALL) names.push_back(format.Names[0]);
  return InWords(names);
}

std::string OutputExtensions() {
  std::vector<std::string> extensions;
  for (const PictureFormat& format : kFormats)
    if (format.Writes != NOT_AT_ALL) extensions.push_back(format.Extensions[0]);
  return InWords(extensions);
}

// Each library is optional in the build (see cli/CMakeLists.txt).
bool KindBuilt(PictureKind kind) {
  const PictureKind missing[] = {
#ifndef QV_HAVE_PNG
      PICTURE_PNG,
#endif
#ifndef QV_HAVE_JPEG
      PICTURE_JPEG,
#endif
#ifndef QV_HAVE_TIFF
      PICTURE_TIFF,
#endif
#ifndef QV_HAVE_WEBP
      PICTURE_WEBP,
#endif
      PICTURE_UNKNOWN,  // never refused: the list is never empty
  };
  for (PictureKind refused : missing)
    if (refused == kind && refused != PICTURE_UNKNOWN) return false;
  return true;
}

std::string NotBuiltError(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return std::string("this qveps was built without ") + (format != nullptr ? format->Label : "") + " support";
}

bool SniffPicture(const std::string& path, PictureKind* kind) {
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) return false;
  uint8_t head[kSniffBytes] = {0};
  size_t n = std::fread(head, 1, sizeof head, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  *kind = KindOfStart(head, n);
  return true;
}

PictureKind KindOfStart(const uint8_t* head, size_t size) {
  for (const PictureFormat& format : kFormats)
    if (format.Sniff != nullptr && format.Sniff(head, size)) return format.Kind;
  return PICTURE_UNKNOWN;
}

bool HostReads(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr && format->Reads == BY_PICTURES;
}

size_t FormatCount() { return sizeof kFormats / sizeof kFormats[0]; }

FormatFacts FormatAt(size_t index) {
  const PictureFormat& format = kFormats[index < FormatCount() ? index : 0];
  FormatFacts facts;
  facts.Kind = format.Kind;
  facts.Label = format.Label;
  for (const char* name : format.Names)
    if (name != nullptr) facts.Names += (facts.Names.empty() ? "" : " ") + std::string(name);
  for (const char* extension : format.Extensions)
    if (extension != nullptr) facts.Extensions += (facts.Extensions.empty() ? "" : " ") + std::string(extension);
  facts.Read = format.Reads != NOT_AT_ALL;
  facts.Written = format.Writes != NOT_AT_ALL;
  facts.Picture = format.Reads == BY_PICTURES;
  facts.Keeps[MODEL_BILEVEL] = (format.Keeps & KEEPS_BILEVEL) != 0;
  facts.Keeps[MODEL_GREY] = (format.Keeps & KEEPS_GREY) != 0;
  facts.Keeps[MODEL_RGB] = (format.Keeps & KEEPS_RGB) != 0;
  facts.Keeps[MODEL_CMYK] = (format.Keeps & KEEPS_CMYK) != 0;
  facts.KeepsAlpha = (format.Keeps & KEEPS_ALPHA) != 0;
  facts.Built = KindBuilt(format.Kind);
  return facts;
}

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error) {
  if (!KindBuilt(kind)) {
    *error = NotBuiltError(kind);
    return PICTURE_UNREADABLE;
  }
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) {
    *error = "cannot open: " + SystemError();
    return PICTURE_UNREADABLE;
  }
  // Large reads: the rows come in few system calls.
  std::vector<char> buffer(kStreamBuffer);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  const PictureFormat* format = Find(kind);
  PictureResult result = PICTURE_UNREADABLE;
  if (format != nullptr && format->Read != nullptr) result = format->Read(file, maxPixels, picture, error);
  std::fclose(file);
  return result;
}

void FitPicture(PictureKind kind, Picture* picture, uint32_t background) {
  const PictureFormat* format = Find(kind);
  if (format == nullptr) return;
  unsigned keeps = format->Keeps;
  if (picture->Alpha && !(keeps & KEEPS_ALPHA))
    ComposeOnBackground(picture, uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background));
  if (picture->Model == MODEL_CMYK && !(keeps & KEEPS_CMYK)) MakeColour(picture);
  if (picture->Model == MODEL_BILEVEL && !(keeps & KEEPS_BILEVEL)) MakeGrey(picture);
  if (picture->Model == MODEL_GREY && !(keeps & KEEPS_GREY)) MakeColour(picture);
  if (picture->Model == MODEL_RGB && !(keeps & KEEPS_RGB)) MakeGrey(picture);
}

bool WrittenInColour(PictureKind kind, bool colour) {
  const PictureFormat* format = Find(kind);
  if (format == nullptr || !(format->Keeps & KEEPS_RGB)) return false;
  return colour || !(format->Keeps & KEEPS_GREY);
}

bool KeepsModel(PictureKind kind, ColourModel model) {
  const PictureFormat* format = Find(kind);
  const unsigned bits[] = {KEEPS_BILEVEL, KEEPS_GREY, KEEPS_RGB, KEEPS_CMYK};
  return format != nullptr && (format->Keeps & bits[model]) != 0;
}

bool KeepsAlpha(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr && (format->Keeps & KEEPS_ALPHA) != 0;
}

bool WritesRows(PictureKind kind) {
  const PictureFormat* format = Find(kind);
  return format != nullptr && format->WriteRows != nullptr;
}

PictureResult WritePicture(PictureKind kind, const std::string& path, const Picture& picture,
                           const WriteSettings& settings, std::string* error) {
  const PictureFormat* format = Find(kind);
  if (!KindBuilt(kind)) {
    *error = NotBuiltError(kind);
    return PICTURE_NOT_WRITTEN;
  }
  if (format != nullptr && format->WriteWhole != nullptr) return format->WriteWhole(path, picture, settings, error);
  return WritePictureRows(kind, path, RowsOf(picture), settings, error);
}

PictureResult WritePictureRows(PictureKind kind, const std::string& path, const PictureRows& rows,
                               const WriteSettings& settings, std::string* error) {
  const PictureFormat* format = Find(kind);
  if (!KindBuilt(kind)) {
    *error = NotBuiltError(kind);
    return PICTURE_NOT_WRITTEN;
  }
  if (format != nullptr && format->WriteRows != nullptr) return format->WriteRows(path, rows, settings, error);
  *error = "no writer here writes such a file";
  return PICTURE_NOT_WRITTEN;
}
