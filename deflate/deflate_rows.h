// A picture's rows, filtered and compressed with zlib into one zlib stream,
// in pieces on several threads where the picture is large; and what a
// sample of the rows compresses to, to choose how.
//
// The pieces are cut by rows alone (about Bytes of filtered rows each), each
// primed with the 32 KiB of filtered rows before it and ended on a byte
// boundary by a sync flush, the last by the stream's end; they join into one
// stream with one header and one Adler-32, and the stream is the same
// however many threads compress it.
#ifndef QVDEFLATE_DEFLATE_ROWS_H
#define QVDEFLATE_DEFLATE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "row_filters.h"

namespace qvdeflate {

// A picture's rows, read from any thread in any order.
struct Rows {
  uint32_t Height = 0;
  size_t Bytes = 0;            // a row's
  uint32_t BytesPerPixel = 1;  // as PNG's filters count it
  // Row y, in place or copied into scratch (Bytes bytes).
  std::function<const uint8_t*(uint32_t y, uint8_t* scratch)> Row;
};

// zlib's matching: its default; Filtered, short matches left to the Huffman
// codes, which suits filtered residuals; RunLength, repeats of the byte
// before alone, which is fast and where noise decides the size as small.
enum class Matching { Default, Filtered, RunLength };

struct Flate {
  RowFilter Filter = RowFilter::None;
  int Level = 1;  // zlib's, 0 to 9
  Matching Match = Matching::Default;
};

struct Pieces {
  unsigned Threads = 1;  // 1: every piece on the caller's thread
  size_t Bytes = size_t(1) << 20;
};

// Where the stream goes, in order; false stops it.
class ByteSink {
 public:
  virtual bool Put(const uint8_t* bytes, size_t count) = 0;

 protected:
  ~ByteSink() = default;
};

// Whether this build links a zlib: without one nothing compresses.
bool DeflateBuilt();
// One thread a processor, at most most.
unsigned ProcessorThreads(unsigned most);

// The zlib stream's size for a sample of the rows (eight bands spread over
// the picture, the whole of a small one), filtered and compressed as flate
// says; SIZE_MAX when zlib fails. sampled: the sample's filtered bytes.
size_t SampleSize(const Rows& rows, const Flate& flate, size_t* sampled = nullptr);

// The rows as one zlib stream into out. False when out refused (out's own
// words then), or with words in *error when zlib failed; a piece that runs
// out of memory is such a failure, and the caller's thread may throw
// std::bad_alloc. Every thread started has ended when it returns.
bool DeflateRows(const Rows& rows, const Flate& flate, const Pieces& pieces, ByteSink* out, std::string* error);

}  // namespace qvdeflate

#endif
