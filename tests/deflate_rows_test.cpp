// qvdeflate: the row filters undo to the rows, and the rows compressed in
// pieces are one zlib stream, the same bytes however many threads made it,
// that inflates to the filtered rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deflate_rows.h"
#include "deflate_support.h"
#include "eps_decoders.h"

namespace {

using namespace deflatetest;
using qvdeflate::Flate;
using qvdeflate::Matching;
using qvdeflate::RowFilter;

const RowFilter kTagged[] = {RowFilter::Plain,   RowFilter::Sub,   RowFilter::Up,
                             RowFilter::Average, RowFilter::Paeth, RowFilter::Adaptive};

std::vector<uint8_t> FilteredRows(const std::vector<uint8_t>& pixels, size_t rowBytes, uint32_t bpp, RowFilter filter) {
  size_t height = pixels.size() / rowBytes, out = qvdeflate::FilteredRowBytes(rowBytes, filter);
  std::vector<uint8_t> filtered(out * height), scratch(rowBytes + 1);
  for (size_t y = 0; y < height; ++y)
    qvdeflate::FilterRow(filter, pixels.data() + y * rowBytes, y > 0 ? pixels.data() + (y - 1) * rowBytes : nullptr,
                         rowBytes, bpp, filtered.data() + y * out, scratch.data());
  return filtered;
}

// Rows shorter than a pixel, a pixel, and many; one, two and three rows.
TEST(RowFilters, EveryFilterUndoesToTheRows) {
  for (RowFilter filter : kTagged)
    for (uint32_t bpp : {1u, 2u, 3u, 4u})
      for (size_t rowBytes : {size_t(1), size_t(bpp), size_t(5 * bpp + 1), size_t(300)})
        for (Look look : {Look::Drawn, Look::Smooth, Look::Noisy}) {
          std::vector<uint8_t> pixels = Pixels(rowBytes, 3, look, uint32_t(rowBytes)), back;
          ASSERT_TRUE(epsdecode::Unpredict(FilteredRows(pixels, rowBytes, bpp, filter), rowBytes, bpp, &back));
          EXPECT_EQ(pixels, back) << "filter " << int(filter) << ", " << bpp << " bytes a pixel, " << rowBytes;
        }
}

// Each row the adaptive choice makes is that filter's own row, and its
// bytes are the smallest in sum of the five.
TEST(RowFilters, AdaptiveTakesTheSmallestResiduals) {
  const size_t rowBytes = 333;
  const uint32_t bpp = 3;
  for (Look look : {Look::Drawn, Look::Smooth, Look::Noisy}) {
    std::vector<uint8_t> pixels = Pixels(rowBytes, 16, look);
    std::vector<uint8_t> adaptive = FilteredRows(pixels, rowBytes, bpp, RowFilter::Adaptive);
    for (size_t y = 0; y < 16; ++y) {
      auto sum = [&](const std::vector<uint8_t>& rows) {
        uint64_t total = 0;
        for (size_t i = 1; i <= rowBytes; ++i)
          total += std::min(rows[y * (rowBytes + 1) + i], uint8_t(-rows[y * (rowBytes + 1) + i]));
        return total;
      };
      const uint8_t* chosen = adaptive.data() + y * (rowBytes + 1);
      ASSERT_LE(chosen[0], 4);
      std::vector<uint8_t> own = FilteredRows(pixels, rowBytes, bpp, RowFilter(chosen[0]));
      EXPECT_TRUE(std::equal(chosen, chosen + rowBytes + 1, own.data() + y * (rowBytes + 1))) << "row " << y;
      for (RowFilter filter : {RowFilter::Plain, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth})
        EXPECT_LE(sum(adaptive), sum(FilteredRows(pixels, rowBytes, bpp, filter))) << "row " << y;
    }
  }
}

#ifdef QV_HAVE_ZLIB

struct Collected : qvdeflate::ByteSink {
  std::vector<uint8_t> Bytes;
  size_t Puts = 0, RefuseAt = SIZE_MAX;  // the Put that fails
  bool Put(const uint8_t* bytes, size_t count) override {
    if (Puts++ == RefuseAt) return false;
    Bytes.insert(Bytes.end(), bytes, bytes + count);
    return true;
  }
};

struct Case {
  const char* Name;
  uint32_t Height;
  size_t RowBytes, PieceBytes;
  Flate How;
  Look Looks;
};

qvdeflate::Rows RowsOf(const std::vector<uint8_t>& pixels, const Case& c) {
  qvdeflate::Rows rows;
  rows.Height = c.Height;
  rows.Bytes = c.RowBytes;
  rows.BytesPerPixel = 3;
  rows.Row = [&pixels, c](uint32_t y, uint8_t*) { return pixels.data() + size_t(y) * c.RowBytes; };
  return rows;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& pixels, const Case& c, unsigned threads) {
  Collected out;
  std::string error;
  qvdeflate::Pieces pieces;
  pieces.Threads = threads;
  pieces.Bytes = c.PieceBytes;
  EXPECT_TRUE(qvdeflate::DeflateRows(RowsOf(pixels, c), c.How, pieces, &out, &error)) << c.Name << ": " << error;
  return out.Bytes;
}

const Case kCases[] = {
    {"one row", 1, 600, 1 << 20, {RowFilter::Adaptive, 4, Matching::Filtered}, Look::Smooth},
    {"one piece", 40, 600, 1 << 20, {RowFilter::Plain, 6, Matching::Default}, Look::Drawn},
    {"many pieces", 300, 601, 5000, {RowFilter::Adaptive, 4, Matching::Filtered}, Look::Smooth},
    {"pieces of under a window", 300, 120, 2000, {RowFilter::Paeth, 1, Matching::Default}, Look::Noisy},
    {"rows wider than a piece", 9, 70000, 30000, {RowFilter::Sub, 6, Matching::RunLength}, Look::Smooth},
    {"no tag bytes", 200, 333, 4096, {RowFilter::None, 9, Matching::Default}, Look::Drawn},
    {"stored", 50, 400, 4096, {RowFilter::Up, 0, Matching::Default}, Look::Noisy},
};

TEST(DeflateRows, OneStreamOfTheFilteredRowsWhateverTheThreads) {
  for (const Case& c : kCases) {
    std::vector<uint8_t> pixels = Pixels(c.RowBytes, c.Height, c.Looks), inflated;
    std::vector<uint8_t> alone = Compressed(pixels, c, 1);
    ASSERT_TRUE(epsdecode::Inflate(alone, &inflated)) << c.Name;
    EXPECT_EQ(FilteredRows(pixels, c.RowBytes, 3, c.How.Filter), inflated) << c.Name;
    for (unsigned threads : {2u, 3u, 8u}) EXPECT_EQ(alone, Compressed(pixels, c, threads)) << c.Name << ", " << threads;
  }
}

// A sink that fails ends the stream there, with no words of the
// compressor's, on every thread count.
TEST(DeflateRows, ASinkThatRefusesStopsTheStream) {
  const Case& c = kCases[2];
  std::vector<uint8_t> pixels = Pixels(c.RowBytes, c.Height, c.Looks);
  for (unsigned threads : {1u, 4u})
    for (size_t refuse : {size_t(0), size_t(1), size_t(5)}) {
      Collected out;
      out.RefuseAt = refuse;
      qvdeflate::Pieces pieces;
      pieces.Threads = threads;
      pieces.Bytes = c.PieceBytes;
      std::string error;
      EXPECT_FALSE(qvdeflate::DeflateRows(RowsOf(pixels, c), c.How, pieces, &out, &error)) << refuse;
      EXPECT_EQ("", error) << refuse;
      EXPECT_EQ(refuse + 1, out.Puts) << refuse << ", " << threads << " threads";
    }
}

// A sample of a small picture is all of it: its size is the whole stream's.
TEST(DeflateRows, ASmallPictureIsItsOwnSample) {
  const Case& c = kCases[1];
  std::vector<uint8_t> pixels = Pixels(c.RowBytes, c.Height, c.Looks);
  size_t sampled = 0;
  EXPECT_EQ(Compressed(pixels, c, 1).size(), qvdeflate::SampleSize(RowsOf(pixels, c), c.How, &sampled));
  EXPECT_EQ(c.Height * (c.RowBytes + 1), sampled);
}

#endif

}  // namespace
