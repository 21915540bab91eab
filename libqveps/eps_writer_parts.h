// The EPS writer's parts, as its files share them: where bytes go, the
// picture's rows, the text encodings of the samples, the header's words, the
// JPEG's facts and the previews. Nothing here is exported; the parts may
// throw std::bad_alloc, which WriteEps turns into words.
#ifndef QVEPS_EPS_WRITER_PARTS_H
#define QVEPS_EPS_WRITER_PARTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "eps_writer.h"
#include "row_filters.h"

namespace qveps {
namespace eps {

// Bytes out, through a buffer into a FILE*, or into memory (a PostScript
// section whose length must be known before it is written). After the
// first failed write nothing more is written and Failed() stays true.
class Sink {
 public:
  explicit Sink(std::FILE* file);  // file == nullptr: into memory
  bool Put(const void* bytes, size_t count);
  bool Put(const std::string& text) { return Put(text.data(), text.size()); }
  // A place for count bytes (at most kReserveMost) and taking what was used of it.
  char* Reserve(size_t count);
  void Commit(size_t count) { used_ += count; }
  bool Flush();
  bool Failed() const { return failed_; }
  uint64_t Taken() const { return taken_ + used_; }  // bytes put so far, flushed or not
  std::string& Memory() { return memory_; }
  static const size_t kReserveMost = 1 << 16;

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint64_t taken_ = 0;
  bool failed_ = false;
  std::string memory_;
};

// The picture's samples as rows of RowBytes bytes, a bilevel row's pad bits
// cleared, so that what is written depends on the pixels alone.
struct Raster {
  const uint8_t* Pixels;
  size_t Stride;
  uint32_t Width, Height;
  uint32_t Components;  // 1, 3 or 4
  uint32_t Bits;        // per component: 1 or 8
  size_t RowBytes;
  // Row y, read in place or copied into scratch (RowBytes bytes).
  const uint8_t* Row(uint32_t y, uint8_t* scratch) const;
};

// ASCII85 text in lines of at most kLineChars characters, "~>" at the end.
// A line never starts with '%', which DSC readers would take for a comment.
class Ascii85 {
 public:
  explicit Ascii85(Sink* sink) : sink_(sink) {}
  void Put(const uint8_t* bytes, size_t count);
  void Finish();
  static const uint32_t kLineChars = 76;

 private:
  void PutGroups(const uint8_t* bytes, size_t groups);
  char* PutChars(const char* chars, uint32_t count, char* out);
  Sink* sink_;
  uint8_t pending_[4];
  uint32_t pendingCount_ = 0;
  uint32_t column_ = 0;
};

// Hex text (upper case) in lines of 2 x kLineBytes digits.
class HexLines {
 public:
  explicit HexLines(Sink* sink) : sink_(sink) {}
  void Put(const uint8_t* bytes, size_t count);
  void Finish();  // ends the last line
  static const uint32_t kLineBytes = 64;

 private:
  Sink* sink_;
  uint8_t line_[kLineBytes];
  uint32_t lineCount_ = 0;
};

// Bytes out of an encoder.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Put(const uint8_t* bytes, size_t count) = 0;
};

// Bytes into ASCII85 text.
class Ascii85Sink : public ByteSink {
 public:
  explicit Ascii85Sink(Ascii85* text) : text_(text) {}
  void Put(const uint8_t* bytes, size_t count) override { text_->Put(bytes, count); }

 private:
  Ascii85* text_;
};

// Bytes as LZWDecode reads them (its default early change), one stream.
class LzwEncoder {
 public:
  explicit LzwEncoder(ByteSink* sink);
  void Put(const uint8_t* bytes, size_t count);
  void Finish();  // the last code and the end of the data

 private:
  struct Slot {
    uint32_t Key;
    uint16_t Code;
    uint32_t Generation;  // of the table it belongs to; older ones are free
  };
  static const uint32_t kSlotBits = 14, kSlots = 1u << kSlotBits;
  Slot* Find(uint32_t key);
  void Emit(uint32_t code);
  void Grow();
  void Reset();
  void Flush();
  ByteSink* sink_;
  std::vector<Slot> slots_;
  uint32_t generation_ = 0, next_ = 0, width_ = 0, current_ = 0;
  bool started_ = false;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
  uint8_t out_[4096];
  size_t used_ = 0;
};

// A row as RunLengthDecode reads it; out holds at least RunLengthBound(count).
size_t RunLengthEncode(const uint8_t* in, size_t count, uint8_t* out);
inline size_t RunLengthBound(size_t count) { return count + (count + 127) / 128; }

// PNG row filters as FlateDecode's predictor 15 reads them; None means no
// predictor at all.
using RowFilter = qvdeflate::RowFilter;

// How the rows are compressed: their filter and zlib's level, both chosen
// by measuring a sample of the picture.
struct FlateChoice {
  RowFilter Filter = RowFilter::None;
  int Level = 1;
};
FlateChoice ChooseFlate(const Raster& raster);
// Flate of the rows into text; false with words on failure.
bool WriteFlate(const Raster& raster, const FlateChoice& choice, Ascii85* text, std::string* error);

// -- How the samples are written

// Level 1 reads the samples into a string; PostScript's strings hold at
// most this many bytes.
const size_t kMostString = 65535;

enum class Coding {
  Hex,              // level 1
  RunLength,        // level 2, the bytes as they are
  PlanarRunLength,  // level 2, colour a component at a time
  Lzw,              // level 2
  Flate,            // level 3
};

// A picture of at most 256 colours as indexes into its palette: rows of
// 1, 2, 4 or 8 bits an index, the palette's entries of Components bytes.
struct Indexed {
  std::vector<uint8_t> Palette;
  uint32_t Entries = 0, Components = 0;
  std::vector<uint8_t> Indexes;
  Raster Samples;  // over Indexes
};
// Whether a colour picture has at most 256 colours; *indexed made of them.
bool MakeIndexed(const Raster& raster, Indexed* indexed);
// The coding of the level that makes a sample of the rows smallest.
Coding ChooseCoding(const Raster& raster, int level);
// Whether the indexes and their palette come out smaller than the colours.
bool IndexedIsSmaller(const Raster& direct, Coding directCoding, const Indexed& indexed, Coding indexedCoding);

// -- Header words.

// Text for a DSC comment as a PostScript string body: parentheses and
// backslashes escaped, control and non-ASCII bytes as octal escapes, cut
// (never inside an escape) to at most maxChars characters.
std::string SafeText(const std::string& text, size_t maxChars);
// Text for a comment that is no string: printable ASCII, anything else '?'.
std::string PlainText(const std::string& text, size_t maxChars);
// The picture's extent in points: the decimals (at most six places) the
// program scales by and the high-resolution box says, and the box rounded
// outward.
struct PointBox {
  std::string Width, Height;
  int64_t Right, Top;
};
bool MakePointBox(uint32_t width, uint32_t height, double xDensity, double yDensity, PointBox* box, std::string* error);
// The creation date: SOURCE_DATE_EPOCH when set, else now, as ISO 8601 UTC.
bool CreationDate(std::string* date, std::string* error);
// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string IsoDate(int64_t seconds);

// -- JPEG

struct JpegFacts {
  uint32_t Width = 0, Height = 0, Components = 0;
  // The LanguageLevel from which DCTDecode reads the JPEG: 2 for baseline
  // and extended sequential Huffman coding of 8-bit samples, 3 for
  // progressive; 0 for every other coding and precision, which no level
  // reads (the pixels are written instead).
  int DctLevel = 0;
  bool Adobe = false;  // an Adobe APP14 marker: CMYK samples are stored inverted
};
bool ReadJpegFacts(const uint8_t* bytes, size_t size, JpegFacts* facts, std::string* error);

// -- Previews

// A screen-resolution picture: grey (1 channel) or RGB (3), tight rows;
// Bilevel: grey of 0 and 255 only, for a 1-bit preview.
struct Preview {
  uint32_t Width = 0, Height = 0, Channels = 0;
  bool Bilevel = false;
  std::vector<uint8_t> Pixels;
};
// The picture scaled to width x height. grey: one channel whatever the model.
bool MakePreview(const Raster& raster, SampleModel model, uint32_t width, uint32_t height, bool grey, Preview* preview,
                 std::string* error);
bool EncodeTiff(const Preview& preview, std::string* tiff, std::string* error);
// A grey preview made one bit, its tones kept by error diffusion.
void DitherToBits(Preview* preview);
// The %%BeginPreview ... %%EndPreview lines.
void PutEpsi(const Preview& preview, Sink* sink);

// -- The program

// Everything the PostScript section is written from, checked.
struct Plan {
  Raster Samples;
  SampleModel Model;
  int Level;
  const uint8_t* Jpeg;  // embedded as it is when not null: one the level's DCTDecode reads
  size_t JpegSize;
  JpegFacts JpegFrame;
  PointBox Box;
  std::string Title, Creator, Date;  // made safe already
  const Preview* Epsi;               // null: no interchange preview
  Coding Written = Coding::Hex;      // how the samples are written
  const Indexed* Palette = nullptr;  // the samples as indexes, where they are smaller
};
// The PostScript section, %!PS to %%EOF; false with words on failure.
bool WriteProgram(const Plan& plan, Sink* sink, std::string* error);

}  // namespace eps
}  // namespace qveps

#endif
