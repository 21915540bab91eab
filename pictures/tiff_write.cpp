// TIFF through libtiff: the stream both directions share, and the writer.
#include "tiff_format.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "jpeg_format.h"

bool LooksLikeTiff(const uint8_t* head, size_t size) {
  if (size < 4) return false;
  bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

#ifdef QV_HAVE_TIFF
namespace {

std::FILE* FileOf(thandle_t client) { return static_cast<TiffStream*>(client)->File; }

tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t count) {
  return count < 0 ? -1 : tmsize_t(std::fread(buffer, 1, size_t(count), FileOf(client)));
}

tmsize_t WriteProc(thandle_t client, void* buffer, tmsize_t count) {
  return count < 0 ? -1 : tmsize_t(std::fwrite(buffer, 1, size_t(count), FileOf(client)));
}

toff_t SeekProc(thandle_t client, toff_t offset, int whence) {
  std::FILE* file = FileOf(client);
  if (offset > toff_t(INT64_MAX) || fseeko(file, off_t(offset), whence) != 0) return toff_t(-1);
  return toff_t(ftello(file));
}

// The file is its owner's to close.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t client) {
  std::FILE* file = FileOf(client);
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  off_t size = ftello(file);
  fseeko(file, here, SEEK_SET);
  return size < 0 ? 0 : toff_t(size);
}

int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The first error is the one that says why; neither errors nor warnings
// go to stderr.
// libtiff begins most messages with the name the file was opened by.
const char kClientName[] = "picture";

void KeepMessage(TiffStream* stream, const char* message) {
  if (stream->Message[0] != '\0') return;
  size_t name = std::strlen(kClientName);
  bool named = std::strncmp(message, kClientName, name) == 0 && std::strncmp(message + name, ": ", 2) == 0;
  std::snprintf(stream->Message, sizeof stream->Message, "%s", named ? message + name + 2 : message);
}

int KeepError(TIFF*, void* user, const char*, const char* format, va_list args) {
  char message[sizeof TiffStream::Message];
  std::vsnprintf(message, sizeof message, format, args);
  KeepMessage(static_cast<TiffStream*>(user), message);
  return 1;
}

// A JPEG strip's damaged data is only a warning of libjpeg's to libtiff,
// which fills the rest with grey: it is taken for the error it is (a JPEG
// file's is). Other warnings say nothing a user needs.
int KeepDamage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  if (module == nullptr || std::strcmp(module, "JPEGLib") != 0) return 1;
  char message[sizeof TiffStream::Message];
  std::vsnprintf(message, sizeof message, format, args);
  if (!SaysJpegDataIsDamaged(message)) return 1;
  TiffStream* stream = static_cast<TiffStream*>(user);
  stream->Damaged = true;
  KeepMessage(stream, message);
  return 1;
}
}  // namespace

TIFF* OpenTiffStream(TiffStream* stream, const char* mode, uint64_t maxAllocation) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  if (maxAllocation > uint64_t(INT64_MAX)) maxAllocation = uint64_t(INT64_MAX);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(maxAllocation));
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, stream);
  TIFFOpenOptionsSetWarningHandlerExtR(options, KeepDamage, stream);
  TIFF* tiff = TIFFClientOpenExt(kClientName, mode, stream, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, NoMap,
                                 NoUnmap, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

std::string TiffWords(const TiffStream& stream, const char* fallback) {
  return stream.Message[0] != '\0' ? std::string(stream.Message) : std::string(fallback);
}

namespace {

// Strips of about this many bytes: large enough for Deflate to find its
// matches, small enough that a reader need not hold much of the picture.
const uint64_t kStripBytes = 256 << 10;

void SetLayout(TIFF* tiff, const PictureRows& rows) {
  bool bilevel = rows.Model == MODEL_BILEVEL;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rows.Width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rows.Height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, rows.Channels);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  uint16_t photometric = rows.Model == MODEL_RGB    ? PHOTOMETRIC_RGB
                         : rows.Model == MODEL_CMYK ? PHOTOMETRIC_SEPARATED
                                                    : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  if (rows.Model == MODEL_CMYK) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (rows.Alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Differences from the pixel before compress photographs far better; bits
  // have no neighbours to differ from.
  if (!bilevel) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  uint64_t rowBytes = bilevel ? (uint64_t(rows.Width) + 7) / 8 : uint64_t(rows.Width) * uint64_t(rows.Channels);
  uint64_t stripRows = kStripBytes / rowBytes;
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(stripRows < 1 ? 1 : stripRows));
  if (rows.ResolutionX > 0 && rows.ResolutionY > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(rows.ResolutionX));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(rows.ResolutionY));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
}

// A row as libtiff takes it, in a buffer of its own (the predictor works in
// place): bilevel pixels packed a bit each, 1 white.
void CopyRow(const uint8_t* row, const PictureRows& rows, std::vector<uint8_t>* scratch) {
  if (rows.Model != MODEL_BILEVEL) {
    std::memcpy(scratch->data(), row, scratch->size());
    return;
  }
  std::fill(scratch->begin(), scratch->end(), 0);
  for (size_t x = 0; x < size_t(rows.Width); ++x)
    if (row[x] >= 128) (*scratch)[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

bool EncodeTiff(TIFF* tiff, const PictureRows& rows, std::string* error) {
  SetLayout(tiff, rows);
  std::vector<uint8_t> scratch(size_t(TIFFScanlineSize64(tiff)));
  for (int32_t y = 0; y < rows.Height; ++y) {
    const uint8_t* row = rows.Row(y);
    if (row == nullptr) {
      *error = "the rows could not be read";
      return false;
    }
    CopyRow(row, rows, &scratch);
    if (TIFFWriteScanline(tiff, scratch.data(), uint32_t(y), 0) < 0) return false;
  }
  return TIFFWriteDirectory(tiff) != 0;
}
}  // namespace

PictureResult WriteTiff(const std::string& path, const PictureRows& rows, const WriteSettings&, std::string* error) {
  return WriteThroughStream(path, error, [&](std::FILE* file) {
    TiffStream stream = {file, {0}};
    TIFF* tiff = OpenTiffStream(&stream, "w", uint64_t(1) << 30);
    bool ok = tiff != nullptr && EncodeTiff(tiff, rows, error);
    if (tiff != nullptr) TIFFClose(tiff);
    if (!ok && error->empty()) *error = "libtiff: " + TiffWords(stream, "the file could not be written");
    return ok;
  });
}
#else
// Never called: the table refuses a kind that is not built before its
// reader or writer.
PictureResult ReadTiff(std::FILE*, uint64_t, Picture*, std::string*) { return PICTURE_UNREADABLE; }
PictureResult WriteTiff(const std::string&, const PictureRows&, const WriteSettings&, std::string*) {
  return PICTURE_NOT_WRITTEN;
}
#endif
