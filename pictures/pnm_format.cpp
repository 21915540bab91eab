// The portable anymaps and arbitrary maps. Every number from a file is
// checked before it sizes or indexes anything.
#include "pnm_format.h"

#include <cctype>
#include <cstring>
#include <vector>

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
// At a maximum of 65535 both are (v * 255 + 32767) / 65535.
uint8_t EightBits(uint32_t value, uint32_t maxval, bool grey) {
  if (maxval <= 255 || !grey) return uint8_t(Rescale(value, maxval, 255));
  return uint8_t((Rescale(value, maxval, 65535) + 128) / 257);
}

// How the file's samples are laid out.
struct Raster {
  uint32_t MaxVal;
  bool Bitmap;  // PBM: a bit a pixel, 1 black
  bool Grey;
  int Depth;  // samples a pixel in the file: the picture's channels, or 5 for CMYK over alpha
};

// The samples of a plain (text) anymap, one number (or PBM digit) at a time.
bool ReadPlainRaster(PnmReader* r, const Raster& raster, Picture* picture) {
  size_t samples = size_t(picture->Width) * size_t(picture->Channels);
  for (int32_t y = 0; y < picture->Height && !r->Failed; ++y) {
    uint8_t* row = RowOf(picture, y);
    for (size_t i = 0; i < samples && !r->Failed; ++i)
      row[i] = raster.Bitmap ? (PlainBit(r) ? 0 : 255) : EightBits(PlainSample(r), raster.MaxVal, raster.Grey);
  }
  return !r->Failed;
}

// CMYK over alpha laid on white paper: the inks thinned by the alpha.
void LayInksOnPaper(const uint8_t* cmyka, size_t pixels, uint8_t* cmyk) {
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 4; ++c) cmyk[4 * i + c] = uint8_t((cmyka[5 * i + c] * cmyka[5 * i + 4] + 127u) / 255u);
}

// 8-bit samples land in the picture as they are, and are scaled there only
// when their maximum is not 255.
bool ReadByteRow(std::FILE* file, const Raster& raster, size_t samples, uint8_t* row) {
  if (std::fread(row, 1, samples, file) != samples) return false;
  if (raster.MaxVal != 255)
    for (size_t i = 0; i < samples; ++i) row[i] = EightBits(row[i], raster.MaxVal, raster.Grey);
  return true;
}

// PBM bits, the first the byte's highest; 1 is black.
void UnpackBits(const uint8_t* bits, size_t samples, uint8_t* row) {
  for (size_t i = 0; i < samples; ++i) row[i] = (bits[i >> 3] >> (7 - (i & 7))) & 1 ? 0 : 255;
}

// Samples of two bytes, big-endian.
void NarrowWideSamples(const uint8_t* wide, const Raster& raster, size_t samples, uint8_t* row) {
  for (size_t i = 0; i < samples; ++i)
    row[i] = EightBits(uint32_t(wide[2 * i]) << 8 | wide[2 * i + 1], raster.MaxVal, raster.Grey);
}

// One row of a raw map's samples into `row`. PBM bits and 16-bit samples
// are read into `raw` first, as they do not fit the picture's row; it is
// empty for 8-bit ones.
bool ReadRawRow(std::FILE* file, const Raster& raster, std::vector<uint8_t>* raw, size_t samples, uint8_t* row) {
  if (raw->empty()) return ReadByteRow(file, raster, samples, row);
  if (std::fread(raw->data(), 1, raw->size(), file) != raw->size()) return false;
  if (raster.Bitmap)
    UnpackBits(raw->data(), samples, row);
  else
    NarrowWideSamples(raw->data(), raster, samples, row);
  return true;
}

// The samples of a raw map, a row at a time; CMYK over alpha is read into a
// row of its own, as it has a sample a pixel more than the picture.
bool ReadRawRaster(std::FILE* file, const Raster& raster, Picture* picture) {
  size_t width = size_t(picture->Width), samples = width * size_t(raster.Depth);
  bool folded = raster.Depth != picture->Channels;
  std::vector<uint8_t> raw(raster.Bitmap ? (width + 7) / 8 : raster.MaxVal > 255 ? 2 * samples : 0);
  std::vector<uint8_t> unfolded(folded ? samples : 0);
  for (int32_t y = 0; y < picture->Height; ++y) {
    uint8_t* row = folded ? unfolded.data() : RowOf(picture, y);
    if (!ReadRawRow(file, raster, &raw, samples, row)) return false;
    if (folded) LayInksOnPaper(unfolded.data(), width, RowOf(picture, y));
  }
  return true;
}

// The bytes left in the file from where the reader is; false where the
// file cannot tell (a pipe).
bool BytesLeft(std::FILE* file, uint64_t* left) {
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) {
    *left = 0;
    return true;
  }
  *left = end > here ? uint64_t(end - here) : 0;
  return true;
}

// The least the samples of width x height pixels take: raw, exactly their
// bytes; as text, a character a PBM pixel and a digit and a blank each
// other sample.
uint64_t LeastSampleBytes(int64_t width, int64_t height, bool plain, const Raster& raster) {
  uint64_t samples = uint64_t(width) * uint64_t(raster.Depth), row = 0;
  if (plain)
    row = raster.Bitmap ? samples : 2 * samples;
  else
    row = raster.Bitmap ? (samples + 7) / 8 : raster.MaxVal > 255 ? 2 * samples : samples;
  if (uint64_t(height) > UINT64_MAX / row) return UINT64_MAX;
  uint64_t bytes = row * uint64_t(height);
  return plain && !raster.Bitmap ? bytes - 1 : bytes;  // the last sample needs no blank after it
}

// A file too short for its samples refused before any room is made for
// them, after the pixel guard (which says more).
PictureResult HoldsSamples(std::FILE* file, int64_t width, int64_t height, uint64_t maxPixels, bool plain,
                           const Raster& raster, std::string* error) {
  PictureResult guarded = CheckGeometry(width, height, maxPixels, error);
  if (guarded != PICTURE_OK) return guarded;
  uint64_t left = 0, need = LeastSampleBytes(width, height, plain, raster);
  if (!BytesLeft(file, &left) || left >= need) return PICTURE_OK;
  *error = "the PNM file is cut short: it holds " + std::to_string(left) + " of " + (plain ? "the at least " : "") +
           std::to_string(need) + " bytes";
  if (plain) *error += " its samples take as text";
  return PICTURE_UNREADABLE;
}

PictureResult ReadRaster(PnmReader* r, bool plain, const Raster& raster, Picture* picture, std::string* error) {
  bool read = plain ? ReadPlainRaster(r, raster, picture) : ReadRawRaster(r->File, raster, picture);
  if (read) return PICTURE_OK;
  *picture = Picture();
  *error = "the anymap is truncated or damaged";
  return PICTURE_UNREADABLE;
}

// -- PAM

struct TupleType {
  const char* Name;
  int Depth;
  ColourModel Model;
  bool Alpha;
};

// The first of each depth is the one a PAM without TUPLTYPE is taken as.
const TupleType kTupleTypes[] = {
    {"GRAYSCALE", 1, MODEL_GREY, false},
    {"GRAYSCALE_ALPHA", 2, MODEL_GREY, true},
    {"RGB", 3, MODEL_RGB, false},
    {"RGB_ALPHA", 4, MODEL_RGB, true},
    {"BLACKANDWHITE", 1, MODEL_BILEVEL, false},
    {"BLACKANDWHITE_ALPHA", 2, MODEL_GREY, true},
    {"CMYK", 4, MODEL_CMYK, false},
    {"CMYK_ALPHA", 5, MODEL_CMYK, false},  // laid on white as it is read
};

struct PamHeader {
  int64_t Width = -1, Height = -1, Depth = -1, MaxVal = -1;
  std::string TupleType;
};

// A header line, without its line end; false at the end of the file or past
// a length no header needs.
bool ReadLine(std::FILE* file, std::string* line) {
  line->clear();
  for (int c = std::getc(file); c != '\n'; c = std::getc(file)) {
    if (c == EOF || line->size() > 1024) return false;
    line->push_back(char(c));
  }
  return true;
}

// A whole decimal number of at most `limit`, or -1.
int64_t WholeNumber(const std::string& text, int64_t limit) {
  if (text.empty() || text.size() > 10) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= limit ? value : -1;
}

// The lines after "P7" up to ENDHDR: each "KEY value", blank lines and
// comments between them.
bool ReadPamHeader(std::FILE* file, PamHeader* header) {
  std::string line;
  while (ReadLine(file, &line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_first_of(" \t\r", start);
    std::string key = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t from = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    size_t to = line.find_last_not_of(" \t\r");
    std::string value = from == std::string::npos ? "" : line.substr(from, to + 1 - from);
    if (key == "ENDHDR") return true;
    if (key == "WIDTH")
      header->Width = WholeNumber(value, INT32_MAX);
    else if (key == "HEIGHT")
      header->Height = WholeNumber(value, INT32_MAX);
    else if (key == "DEPTH")
      header->Depth = WholeNumber(value, 16);
    else if (key == "MAXVAL")
      header->MaxVal = WholeNumber(value, 65535);
    else if (key == "TUPLTYPE")
      header->TupleType += (header->TupleType.empty() ? "" : " ") + value;
    else
      return false;
  }
  return false;
}

const TupleType* FindTupleType(const PamHeader& header) {
  for (const TupleType& type : kTupleTypes)
    if (header.Depth == type.Depth && (header.TupleType.empty() || header.TupleType == type.Name)) return &type;
  return nullptr;
}

PictureResult ReadPam(PnmReader* r, uint64_t maxPixels, Picture* picture, std::string* error) {
  PamHeader header;
  if (NextByte(r) != '\n' || !ReadPamHeader(r->File, &header) || header.Width < 0 || header.Height < 0 ||
      header.Depth < 1 || header.MaxVal < 1) {
    *error = "the PAM header is damaged";
    return PICTURE_UNREADABLE;
  }
  const TupleType* type = FindTupleType(header);
  if (type == nullptr) {
    *error = "a PAM of tuple type \"" + header.TupleType + "\" and depth " + std::to_string(header.Depth) +
             " is no picture this host reads";
    return PICTURE_UNREADABLE;
  }
  // Black and white that is not 0 and 1 has greys between.
  ColourModel model = type->Model == MODEL_BILEVEL && header.MaxVal != 1 ? MODEL_GREY : type->Model;
  Raster raster = {uint32_t(header.MaxVal), false, model == MODEL_GREY || model == MODEL_BILEVEL, type->Depth};
  PictureResult result = HoldsSamples(r->File, header.Width, header.Height, maxPixels, false, raster, error);
  if (result == PICTURE_OK)
    result = NewPicture(picture, header.Width, header.Height, model, type->Alpha, maxPixels, error);
  if (result != PICTURE_OK) return result;
  return ReadRaster(r, false, raster, picture, error);
}

// The rows after a header, as they come.
PictureResult WriteRows(const std::string& path, const std::string& header, const PictureRows& rows, bool asBits,
                        std::string* error) {
  return WriteThroughStream(path, error, [&](std::FILE* file) {
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    size_t bytes = size_t(rows.Width) * size_t(rows.Channels);
    // Bilevel rows as the samples 0 and 1.
    std::vector<uint8_t> bits(asBits ? bytes : 0);
    for (int32_t y = 0; ok && y < rows.Height; ++y) {
      const uint8_t* row = rows.Row(y);
      if (row == nullptr) {
        *error = "the rows could not be read";
        return false;
      }
      for (size_t i = 0; i < bits.size(); ++i) bits[i] = row[i] ? 1 : 0;
      ok = std::fwrite(bits.empty() ? row : bits.data(), 1, bytes, file) == bytes;
    }
    return ok;
  });
}
}  // namespace

bool LooksLikeAnymap(const uint8_t* head, size_t size) {
  return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

bool LooksLikePam(const uint8_t* head, size_t size) {
  return size >= 3 && head[0] == 'P' && head[1] == '7' && head[2] == '\n';
}

PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  PnmReader r = {file, false};
  int p = NextByte(&r), type = NextByte(&r);
  if (p == 'P' && type == '7') return ReadPam(&r, maxPixels, picture, error);
  if (p != 'P' || type < '1' || type > '6') {
    *error = "not a PBM, PGM, PPM or PAM file";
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
  ColourModel model = bitmap ? MODEL_BILEVEL : colour ? MODEL_RGB : MODEL_GREY;
  Raster raster = {maxval, bitmap, !colour, ColourChannels(model)};
  PictureResult result = HoldsSamples(file, width, height, maxPixels, plain, raster, error);
  if (result == PICTURE_OK) result = NewPicture(picture, width, height, model, false, maxPixels, error);
  if (result != PICTURE_OK) return result;
  return ReadRaster(&r, plain, raster, picture, error);
}

PictureResult WritePnm(const std::string& path, const PictureRows& rows, const WriteSettings&, std::string* error) {
  std::string header = std::string("P") + (rows.Channels == 3 ? '6' : '5') + "\n" + std::to_string(rows.Width) + " " +
                       std::to_string(rows.Height) + "\n255\n";
  return WriteRows(path, header, rows, false, error);
}

PictureResult WritePam(const std::string& path, const PictureRows& rows, const WriteSettings&, std::string* error) {
  const char* name = "GRAYSCALE";
  for (const TupleType& type : kTupleTypes)
    if (type.Model == rows.Model && type.Alpha == rows.Alpha && type.Depth == rows.Channels) {
      name = type.Name;
      break;
    }
  std::string header = "P7\nWIDTH " + std::to_string(rows.Width) + "\nHEIGHT " + std::to_string(rows.Height) +
                       "\nDEPTH " + std::to_string(rows.Channels) + "\nMAXVAL " +
                       (rows.Model == MODEL_BILEVEL ? "1" : "255") + "\nTUPLTYPE " + name + "\nENDHDR\n";
  return WriteRows(path, header, rows, rows.Model == MODEL_BILEVEL, error);
}
