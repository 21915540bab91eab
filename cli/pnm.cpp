// The portable anymaps. Every number from a file is checked before it sizes
// or indexes anything.
#include "pnm.h"

#include <cctype>
#include <vector>

#include "paths.h"

namespace {
struct PnmReader {
  std::FILE* File;
  bool Failed;  // end of file or a byte that does not belong
};

int NextByte(PnmReader* r) {
  int c = std::getc(r->File);
  if (c == EOF) r->Failed = true;
  return c;
}

// A header number: blanks and comments before it, decimal digits, at most
// `limit`. The byte after the number is consumed.
int64_t HeaderNumber(PnmReader* r, int64_t limit) {
  int c = NextByte(r);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = NextByte(r);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      c = NextByte(r);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') {
    r->Failed = true;
    return 0;
  }
  int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > limit) {
      r->Failed = true;
      return 0;
    }
    c = std::getc(r->File);
  }
  if (c != EOF && !std::isspace(c)) r->Failed = true;
  return value;
}

uint32_t PlainSample(PnmReader* r) { return uint32_t(HeaderNumber(r, 65535)); }

// A plain PBM pixel: one digit, which need not be separated from the next.
uint32_t PlainBit(PnmReader* r) {
  int c = NextByte(r);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = NextByte(r);
    c = NextByte(r);
  }
  if (c != '0' && c != '1') r->Failed = true;
  return c == '1' ? 1u : 0u;
}

uint32_t Rescale(uint32_t value, uint32_t maxval, uint32_t to) {
  if (value > maxval) value = maxval;
  return maxval == to ? value : uint32_t((uint64_t(value) * to + maxval / 2) / maxval);
}

// Samples of more than 8 bits become 8-bit ones: grey ones through the full
// 16-bit scale (as a 16-bit grey picture is reduced), colour ones directly.
uint8_t EightBits(uint32_t value, uint32_t maxval, int channels) {
  if (maxval <= 255 || channels == 3) return uint8_t(Rescale(value, maxval, 255));
  return uint8_t((Rescale(value, maxval, 65535) + 128) / 257);
}

// The samples of a plain (text) anymap, one number (or PBM digit) at a time.
bool ReadPlainRaster(PnmReader* r, uint32_t maxval, bool bitmap, Picture* picture) {
  size_t samples = size_t(picture->Width) * size_t(picture->Channels);
  for (int32_t y = 0; y < picture->Height && !r->Failed; ++y) {
    uint8_t* row = RowOf(picture, y);
    for (size_t i = 0; i < samples && !r->Failed; ++i)
      row[i] = bitmap ? (PlainBit(r) ? 0 : 255) : EightBits(PlainSample(r), maxval, picture->Channels);
  }
  return !r->Failed;
}

// The samples of a raw anymap, a stretch at a time: 8-bit ones land in the
// picture as they are and are scaled there when their maximum is not 255;
// PBM bits (1 is black) and 16-bit samples (big-endian) are turned into it.
bool ReadRawRaster(std::FILE* file, uint32_t maxval, bool bitmap, Picture* picture) {
  size_t width = size_t(picture->Width), samples = width * size_t(picture->Channels);
  std::vector<uint8_t> raw(bitmap ? (width + 7) / 8 : maxval > 255 ? 2 * samples : 0);
  for (int32_t y = 0; y < picture->Height; ++y) {
    uint8_t* row = RowOf(picture, y);
    if (raw.empty()) {
      if (std::fread(row, 1, samples, file) != samples) return false;
      if (maxval != 255)
        for (size_t i = 0; i < samples; ++i) row[i] = EightBits(row[i], maxval, picture->Channels);
      continue;
    }
    if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return false;
    for (size_t i = 0; i < samples; ++i)
      row[i] = bitmap ? ((raw[i >> 3] >> (7 - (i & 7))) & 1 ? 0 : 255)
                      : EightBits(uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1], maxval, picture->Channels);
  }
  return true;
}
}  // namespace

bool LooksLikeAnymap(const uint8_t* head, size_t size) {
  return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  PnmReader r = {file, false};
  int p = NextByte(&r), type = NextByte(&r);
  if (p != 'P' || type < '1' || type > '6') {
    *error = "not a PBM, PGM or PPM file";
    return PICTURE_UNREADABLE;
  }
  bool plain = type <= '3';
  bool bitmap = type == '1' || type == '4';
  bool colour = type == '3' || type == '6';
  int64_t width = HeaderNumber(&r, INT32_MAX);
  int64_t height = r.Failed ? 0 : HeaderNumber(&r, INT32_MAX);
  uint32_t maxval = bitmap ? 1 : r.Failed ? 0 : uint32_t(HeaderNumber(&r, 65535));
  if (r.Failed || maxval == 0) {
    *error = "the anymap header is damaged";
    return PICTURE_UNREADABLE;
  }
  PictureResult result = NewPicture(picture, width, height, colour ? 3 : 1, maxPixels, error);
  if (result != PICTURE_OK) return result;
  bool read = plain ? ReadPlainRaster(&r, maxval, bitmap, picture) : ReadRawRaster(file, maxval, bitmap, picture);
  if (!read) {
    *picture = Picture();
    *error = "the anymap is truncated or damaged";
    return PICTURE_UNREADABLE;
  }
  return PICTURE_OK;
}

PictureResult WritePnm(const std::string& path, const PictureRows& rows, const WriteSettings&, std::string* error) {
  OutputStream out;
  if (!out.Open(path)) {
    *error = "cannot create: " + SystemError();
    return PICTURE_NOT_WRITTEN;
  }
  std::fprintf(out.File, "P%c\n%d %d\n255\n", rows.Channels == 3 ? '6' : '5', rows.Width, rows.Height);
  size_t bytes = size_t(rows.Width) * size_t(rows.Channels);
  bool ok = true;
  for (int32_t y = 0; ok && y < rows.Height; ++y) {
    const uint8_t* row = rows.Row(y);
    ok = row != nullptr && std::fwrite(row, 1, bytes, out.File) == bytes;
    if (row == nullptr) *error = "the rows could not be read";
  }
  if (!out.Close()) ok = false;
  if (!ok && error->empty()) *error = "cannot write: " + SystemError();
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
}
