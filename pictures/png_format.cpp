// PNG input and output through libpng; the pixels of a picture whose level
// is left to qveps are compressed by qvdeflate.
#include "png_format.h"

#include <cmath>
#include <cstring>

#include "byte_order.h"

#ifdef QV_HAVE_PNG
#include <png.h>

#include <algorithm>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "deflate_rows.h"
#endif

bool PngSupported() {
#ifdef QV_HAVE_PNG
  return true;
#else
  return false;
#endif
}

bool LooksLikePng(const uint8_t* head, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

#ifdef QV_HAVE_PNG
namespace {

const double kMetresPerInch = 0.0254;

// What survives libpng's longjmp out of a read or a write: nothing of it
// lives in the frame jumped out of.
struct PngCall {
  char Message[256];
  // A read's notes of what libpng read past; null for a write.
  std::vector<std::string>* Dropped;
};

void PNGCBAPI PngError(png_structp png, png_const_charp message) {
  PngCall* call = static_cast<PngCall*>(png_get_error_ptr(png));
  std::snprintf(call->Message, sizeof call->Message, "%s", message);
  png_longjmp(png, 1);
}

// A file that repeats one fault in every chunk says it a few times only.
const size_t kMostNotes = 8;

// libpng warns where it reads past a fault it can leave behind (a chunk
// whose checksum or contents are wrong, data after the rows), and leaves
// that out: each fault once, in libpng's words ("iCCP: known incorrect
// sRGB profile"). Called from C: nothing may be thrown through it.
void PNGCBAPI PngWarning(png_structp png, png_const_charp message) {
  PngCall* call = static_cast<PngCall*>(png_get_error_ptr(png));
  if (call->Dropped == nullptr || message == nullptr) return;
  std::vector<std::string>& notes = *call->Dropped;
  try {
    std::string note = "libpng read past a fault in the PNG file and left it out: ";
    note.append(message, strnlen(message, 200));
    if (std::find(notes.begin(), notes.end(), note) != notes.end()) return;
    if (notes.size() < kMostNotes)
      notes.push_back(note);
    else if (notes.size() == kMostNotes)
      notes.push_back("libpng read past more faults in the PNG file and left them out");
  } catch (const std::bad_alloc&) {
    // The note is lost; the picture is not.
  }
}

// The pixel guard on the IHDR chunk, which must come first, before libpng
// reads (and allocates for) anything after it.
PictureResult GuardHeader(std::FILE* file, uint64_t maxPixels, std::string* error) {
  uint8_t head[24];
  if (PeekHead(file, head, sizeof head) < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0)
    return PICTURE_OK;  // libpng names what is wrong
  uint32_t width = ReadBigEndian32(head + 16), height = ReadBigEndian32(head + 20);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return PICTURE_OK;
  return CheckGeometry(width, height, maxPixels, error);
}

// The transformations that make every PNG 8-bit samples: palettes to RGB,
// low depths to 8 bits, tRNS to an alpha channel, 16 bits rounded.
void ExpandTo8Bits(png_structp png, png_infop info) {
  int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);  // (v * 255 + 32767) / 65535, as the anymaps
}

// pHYs counts pixels a metre: 300 per inch is stored as 11811. A count that
// is a whole number per inch so rounded is taken as that number, so that a
// 300-ppi scan sizes its page at 300, not 299.9994.
double PerInch(png_uint_32 perMetre) {
  double perInch = perMetre * kMetresPerInch;
  double whole = std::round(perInch);
  return whole > 0 && png_uint_32(std::lround(whole / kMetresPerInch)) == perMetre ? whole : perInch;
}

void ReadResolution(png_structp png, png_infop info, Picture* picture) {
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
    picture->ResolutionX = PerInch(x);
    picture->ResolutionY = PerInch(y);
  }
}

struct PngRead {
  PngCall Call;
  std::FILE* File;
  uint64_t MaxPixels;
  Picture* Target;
  PictureResult Result;
  bool Begun;  // the header was read: later errors are damage
  std::string* Error;
};

// libpng reports errors by longjmp into this function: nothing made after
// the setjmp has a destructor.
bool DecodePng(PngRead* read) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read->Call, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    read->Result = PICTURE_NO_MEMORY;
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, read->File);
  // Faults libpng can read past (an ancillary chunk's checksum, a colour
  // profile it will not use) are warnings, which PngWarning notes. Rows
  // missing from a file cut short stay errors whatever this says: libpng
  // hands over no row it has not read.
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
  read->Begun = true;
  bool bilevel = png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) == 1 &&
                 !png_get_valid(png, info, PNG_INFO_tRNS);
  ExpandTo8Bits(png, info);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int type = png_get_color_type(png, info);
  ColourModel model = bilevel ? MODEL_BILEVEL : (type & PNG_COLOR_MASK_COLOR) ? MODEL_RGB : MODEL_GREY;
  Picture* picture = read->Target;
  read->Result = NewPicture(picture, png_get_image_width(png, info), png_get_image_height(png, info), model,
                            (type & PNG_COLOR_MASK_ALPHA) != 0, read->MaxPixels, read->Error);
  if (read->Result != PICTURE_OK || png_get_rowbytes(png, info) != size_t(picture->Width) * picture->Channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  ReadResolution(png, info, picture);
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < picture->Height; ++y) png_read_row(png, RowOf(picture, y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
}  // namespace

PictureResult ReadPng(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  PictureResult guarded = GuardHeader(file, maxPixels, error);
  if (guarded != PICTURE_OK) return guarded;
  std::vector<std::string> dropped;
  PngRead read = {{{0}, &dropped}, file, maxPixels, picture, PICTURE_UNREADABLE, false, error};
  if (DecodePng(&read)) {
    picture->Dropped.swap(dropped);
    return PICTURE_OK;
  }
  *picture = Picture();
  if (read.Result == PICTURE_OK) read.Result = PICTURE_UNREADABLE;  // libpng failed after the picture was made
  if (read.Result == PICTURE_UNREADABLE && error->empty())
    *error =
        std::string(read.Begun ? "the PNG file is damaged: " : "not a PNG file libpng can read: ") + read.Call.Message;
  if (read.Result == PICTURE_NO_MEMORY && error->empty()) *error = "out of memory for the PNG file";
  return read.Result;
}

namespace {

// Every processor up to kMostThreads, each with a zlib stream's state and a
// piece in and out (about a MiB a thread with filtered pieces).
const unsigned kMostThreads = 16;
const size_t kIdatBytes = 1 << 16;
// A drawing compresses a piece to a few KiB, where the Huffman tables each
// sync-flushed piece starts anew would weigh; a photograph's residuals lose
// nothing measurable in pieces a quarter the size, which keep the memory in
// flight small.
const size_t kDrawnPieceBytes = 1 << 20, kFilteredPieceBytes = 1 << 18;

struct PngWrite {
  PngCall Call;
  std::FILE* File;
  const Picture* Source;
  int Level;            // -1: chosen by the picture
  unsigned Threads;     // 0: one a processor
  std::string Failure;  // where the compressor, not libpng, failed
};

int ColourTypeOf(const Picture& picture) {
  int type = picture.Model == MODEL_RGB ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  return picture.Alpha ? type | PNG_COLOR_MASK_ALPHA : type;
}

png_uint_32 PerMetre(double perInch) { return png_uint_32(std::lround(perInch / kMetresPerInch)); }

qvdeflate::Rows DeflateRowsOf(const Picture& picture) {
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  qvdeflate::Rows rows;
  rows.Height = uint32_t(picture.Height);
  rows.Bytes = stride;
  rows.BytesPerPixel = uint32_t(picture.Channels);
  rows.Row = [&picture, stride](uint32_t y, uint8_t*) { return picture.Pixels.data() + size_t(y) * stride; };
  return rows;
}

// Unless a level is asked for, whichever of three makes a sample of the
// picture smallest: the rows unfiltered at zlib's level 6, where deflate's
// matches find a drawing's repeated shapes; each row with the filter that
// suits it at level 4, short matches left to the Huffman codes, where a
// photograph's smooth residuals decide (within a few percent of level 6 at
// half its time); or the same with run-length matching alone, several times
// faster, where noise leaves deflate nothing longer to find. A smooth
// picture has many equal neighbours and still filters best, so no count of
// equal pixels tells a drawing. Filtered rows that shrink to under an eighth
// (a gradient, an enlarged picture) are all long matches, which level 6
// finds at little more cost than level 4.
qvdeflate::Flate ChooseFlate(const qvdeflate::Rows& rows) {
  using qvdeflate::Flate;
  using qvdeflate::Matching;
  using qvdeflate::RowFilter;
  const Flate drawn = {RowFilter::Plain, 6, Matching::Default};
  Flate photo = {RowFilter::Adaptive, 4, Matching::Filtered};
  const Flate noisy = {RowFilter::Adaptive, 4, Matching::RunLength};
  // Side by side where threads can be had (the photograph's takes longest),
  // else one after the other.
  const auto kEither = std::launch::async | std::launch::deferred;
  auto drawnSize = std::async(kEither, [&] { return qvdeflate::SampleSize(rows, drawn); });
  auto noisySize = std::async(kEither, [&] { return qvdeflate::SampleSize(rows, noisy); });
  size_t sampled = 0, photoSize = qvdeflate::SampleSize(rows, photo, &sampled);
  size_t drawnBytes = drawnSize.get(), noisyBytes = noisySize.get();
  if (drawnBytes <= std::min(photoSize, noisyBytes)) return drawn;
  if (noisyBytes < photoSize) return noisy;
  if (photoSize < sampled / 8) photo.Level = 6;
  return photo;
}

// libpng reports a failed write by longjmp: into this frame, which has
// nothing to destroy, from a chunk written while the compressor's threads
// and buffers live in the frames above.
bool WriteChunk(png_structp png, const char* type, const uint8_t* data, size_t size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(type), data, size);
  return true;
}

// The zlib stream in IDAT chunks of kIdatBytes, the last holding the rest:
// where the chunks end depends on the stream alone.
class IdatSink : public qvdeflate::ByteSink {
 public:
  explicit IdatSink(png_structp png) : png_(png), buffer_(kIdatBytes) {}
  bool Put(const uint8_t* bytes, size_t count) override {
    while (count > 0) {
      if (used_ == 0 && count >= kIdatBytes) {  // straight from the piece
        if (!WriteChunk(png_, "IDAT", bytes, kIdatBytes)) return false;
        bytes += kIdatBytes;
        count -= kIdatBytes;
        continue;
      }
      size_t piece = std::min(count, kIdatBytes - used_);
      std::memcpy(buffer_.data() + used_, bytes, piece);
      used_ += piece;
      bytes += piece;
      count -= piece;
      if (used_ == kIdatBytes && !Flush()) return false;
    }
    return true;
  }
  // The last IDAT, then IEND.
  bool Finish() { return Flush() && WriteChunk(png_, "IEND", nullptr, 0); }

 private:
  bool Flush() {
    bool ok = used_ == 0 || WriteChunk(png_, "IDAT", buffer_.data(), used_);
    used_ = 0;
    return ok;
  }
  png_structp png_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

// The rows compressed by qvdeflate, in pieces on several threads where the
// picture is large; libpng writes the chunks. Its png_write_end would refuse
// a file whose IDAT it did not write itself, so IEND is a chunk like them.
bool WriteCompressedRows(png_structp png, PngWrite* write) {
  try {
    qvdeflate::Rows rows = DeflateRowsOf(*write->Source);
    qvdeflate::Flate flate = ChooseFlate(rows);
    qvdeflate::Pieces pieces;
    pieces.Threads = write->Threads > 0 ? write->Threads : qvdeflate::ProcessorThreads(kMostThreads);
    pieces.Bytes = flate.Filter == qvdeflate::RowFilter::Plain ? kDrawnPieceBytes : kFilteredPieceBytes;
    IdatSink sink(png);
    return qvdeflate::DeflateRows(rows, flate, pieces, &sink, &write->Failure) && sink.Finish();
  } catch (const std::bad_alloc&) {
    write->Failure = "out of memory for the PNG file";
    return false;
  }
}

// libpng's own filters and strategy at the asked level, row by row.
void WriteRowsAtLevel(png_structp png, png_infop info, const Picture& picture) {
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  for (size_t y = 0; y < size_t(picture.Height); ++y)
    png_write_row(png, const_cast<png_bytep>(picture.Pixels.data() + y * stride));
  png_write_end(png, info);
}

// A build whose qvdeflate has no zlib leaves even the unasked level to libpng.
bool OwnCompression(const PngWrite& write) { return write.Level < 0 && qvdeflate::DeflateBuilt(); }

// libpng reports errors by longjmp out of this function: nothing here has a
// destructor, and what must survive the jump lives in write.
bool EncodePng(PngWrite* write) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write->Call, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(write->Call.Message, sizeof write->Call.Message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const Picture& picture = *write->Source;
  png_init_io(png, write->File);
  png_set_IHDR(png, info, png_uint_32(picture.Width), png_uint_32(picture.Height), 8, ColourTypeOf(picture),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // A resolution a pHYs chunk cannot hold (over 2^31 pixels a metre) is left out.
  if (picture.ResolutionX > 0 && picture.ResolutionY > 0 && picture.ResolutionX < 5e7 && picture.ResolutionY < 5e7)
    png_set_pHYs(png, info, PerMetre(picture.ResolutionX), PerMetre(picture.ResolutionY), PNG_RESOLUTION_METER);
  if (write->Level >= 0) {
    png_set_compression_level(png, write->Level);
    if (write->Level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png, info);
  // From here on each of libpng's calls in WriteCompressedRows jumps to
  // its own frame; nothing after it calls libpng but to free its state.
  bool written = true;
  if (OwnCompression(*write))
    written = WriteCompressedRows(png, write);
  else
    WriteRowsAtLevel(png, info, picture);
  png_destroy_write_struct(&png, &info);
  return written;
}

}  // namespace

PictureResult WritePng(const std::string& path, const Picture& picture, const WriteSettings& settings,
                       std::string* error) {
  return WriteThroughStream(path, error, [&](std::FILE* file) {
    PngWrite write = {{{0}, nullptr}, file, &picture, settings.PngLevel, settings.PngThreads, std::string()};
    if (EncodePng(&write)) return true;
    *error = write.Failure.empty() ? std::string("libpng: ") + write.Call.Message : write.Failure;
    return false;
  });
}
#else
// Unreached where the build is checked before a file is opened; kept so
// that every build has the same names.
namespace {
const char kNoPng[] = "this qveps was built without PNG support";
}  // namespace

PictureResult ReadPng(std::FILE*, uint64_t, Picture*, std::string* error) {
  *error = kNoPng;
  return PICTURE_UNREADABLE;
}

PictureResult WritePng(const std::string&, const Picture&, const WriteSettings&, std::string* error) {
  *error = kNoPng;
  return PICTURE_NOT_WRITTEN;
}
#endif
