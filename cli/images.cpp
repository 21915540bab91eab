// The kinds of picture the command-line host converts between: their names,
// their first bytes, and which reader takes each.
#include "images.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform.h"

namespace {
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}
}  // namespace

PictureKind KindFromName(const std::string& name) {
  std::string lower = Lower(name);
  if (EndsWith(lower, ".png")) return PICTURE_PNG;
  if (EndsWith(lower, ".pgm")) return PICTURE_PGM;
  if (EndsWith(lower, ".ppm")) return PICTURE_PPM;
  if (EndsWith(lower, ".pnm")) return PICTURE_PNM;
  if (EndsWith(lower, ".eps") || EndsWith(lower, ".epsf") || EndsWith(lower, ".ps")) return PICTURE_EPS;
  return PICTURE_UNKNOWN;
}

bool IsPictureName(const std::string& name) {
  PictureKind kind = KindFromName(name);
  return kind == PICTURE_PNG || kind == PICTURE_PGM || kind == PICTURE_PPM || kind == PICTURE_PNM ||
         EndsWith(Lower(name), ".pbm");
}

const char* ExtensionOf(PictureKind kind) {
  switch (kind) {
    case PICTURE_EPS: return ".eps";
    case PICTURE_PNG: return ".png";
    case PICTURE_PGM: return ".pgm";
    case PICTURE_PPM: return ".ppm";
    default: return ".pnm";
  }
}

bool SniffPicture(const std::string& path, PictureKind* kind) {
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) return false;
  uint8_t head[8] = {0};
  size_t n = std::fread(head, 1, sizeof head, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  static const uint8_t kBinaryEps[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (LooksLikePng(head, n))
    *kind = PICTURE_PNG;
  else if (LooksLikeAnymap(head, n))
    *kind = PICTURE_PNM;
  else if (n >= 4 && (std::memcmp(head, "%!PS", 4) == 0 || std::memcmp(head, kBinaryEps, 4) == 0))
    *kind = PICTURE_EPS;
  else
    *kind = PICTURE_UNKNOWN;
  return true;
}

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error) {
  if (kind == PICTURE_PNG && !PngSupported()) {
    *error = "this qveps was built without PNG support";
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
  PictureResult result = PICTURE_UNREADABLE;
  if (kind == PICTURE_PNG) result = ReadPng(file, maxPixels, picture, error);
  if (kind == PICTURE_PNM) result = ReadPnm(file, maxPixels, picture, error);
  std::fclose(file);
  return result;
}
