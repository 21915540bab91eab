// The filters as loops of their own, the first pixel and a first row apart,
// so that the compiler can make each a straight run over the row.
#include "row_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qvdeflate {

namespace {

// Written without branches (each choice a select) and in 16 bits, so that
// the compiler can run it over many bytes at once; pa, pb and pc are
// |p - a|, |p - b| and |p - c| for p = a + b - c.
inline uint8_t PaethPredictor(int16_t a, int16_t b, int16_t c) {
  int16_t pa = int16_t(std::abs(b - c)), pb = int16_t(std::abs(a - c)), pc = int16_t(std::abs(a + b - 2 * c));
  int16_t bc = pb <= pc ? b : c;
  return uint8_t(pa <= pb && pa <= pc ? a : bc);
}

// Bytes before the first whole pixel have no left neighbour.
size_t LeftEdge(size_t count, uint32_t bpp) { return bpp < count ? bpp : count; }

void Sub(const uint8_t* row, size_t count, uint32_t bpp, uint8_t* out) {
  size_t edge = LeftEdge(count, bpp);
  std::memcpy(out, row, edge);
  for (size_t i = edge; i < count; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
}

void Up(const uint8_t* row, const uint8_t* previous, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(row[i] - previous[i]);
}

void Average(const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bpp, uint8_t* out) {
  size_t edge = LeftEdge(count, bpp);
  for (size_t i = 0; i < edge; ++i) out[i] = uint8_t(row[i] - (previous[i] >> 1));
  for (size_t i = edge; i < count; ++i) out[i] = uint8_t(row[i] - ((row[i - bpp] + previous[i]) >> 1));
}

// On the first row: the left neighbour halved.
void AverageFirst(const uint8_t* row, size_t count, uint32_t bpp, uint8_t* out) {
  size_t edge = LeftEdge(count, bpp);
  std::memcpy(out, row, edge);
  for (size_t i = edge; i < count; ++i) out[i] = uint8_t(row[i] - (row[i - bpp] >> 1));
}

void Paeth(const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bpp, uint8_t* out) {
  size_t edge = LeftEdge(count, bpp);
  for (size_t i = 0; i < edge; ++i) out[i] = uint8_t(row[i] - previous[i]);  // the predictor of (0, b, 0) is b
  for (size_t i = edge; i < count; ++i)
    out[i] = uint8_t(row[i] - PaethPredictor(row[i - bpp], previous[i], previous[i - bpp]));
}

// One of the five filters into out, its tag byte first.
void FilterTagged(RowFilter filter, const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bpp,
                  uint8_t* out) {
  *out++ = uint8_t(filter);
  if (previous == nullptr) {  // nothing above: Up is Plain, Average halves the left, Paeth is Sub
    switch (filter) {
      case RowFilter::Sub:
      case RowFilter::Paeth: Sub(row, count, bpp, out); break;
      case RowFilter::Average: AverageFirst(row, count, bpp, out); break;
      default: std::memcpy(out, row, count); break;
    }
    return;
  }
  switch (filter) {
    case RowFilter::Sub: Sub(row, count, bpp, out); break;
    case RowFilter::Up: Up(row, previous, count, out); break;
    case RowFilter::Average: Average(row, previous, count, bpp, out); break;
    case RowFilter::Paeth: Paeth(row, previous, count, bpp, out); break;
    default: std::memcpy(out, row, count); break;
  }
}

// The sum of the bytes read as signed: how far the residuals are from 0.
// Summed in 32 bits a block at a time, which the compiler runs wide.
uint64_t Magnitude(const uint8_t* bytes, size_t count) {
  const size_t kBlock = 1 << 16;  // 255 x kBlock fits 32 bits
  uint64_t sum = 0;
  for (size_t start = 0; start < count; start += kBlock) {
    uint32_t block = 0;
    for (size_t i = start, end = std::min(count, start + kBlock); i < end; ++i)
      block += uint8_t(bytes[i] < 128 ? bytes[i] : 256 - bytes[i]);
    sum += block;
  }
  return sum;
}

// The smallest in magnitude wins; the earlier filter on a tie.
void FilterAdaptive(const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bpp, uint8_t* out,
                    uint8_t* scratch) {
  uint8_t *best = out, *trial = scratch;
  FilterTagged(RowFilter::Plain, row, previous, count, bpp, best);
  uint64_t bestSum = Magnitude(best + 1, count);
  for (RowFilter filter : {RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
    FilterTagged(filter, row, previous, count, bpp, trial);
    uint64_t sum = Magnitude(trial + 1, count);
    if (sum < bestSum) {
      bestSum = sum;
      std::swap(best, trial);
    }
  }
  if (best != out) std::memcpy(out, best, count + 1);
}

}  // namespace

void FilterRow(RowFilter filter, const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bpp, uint8_t* out,
               uint8_t* scratch) {
  if (filter == RowFilter::None)
    std::memcpy(out, row, count);
  else if (filter == RowFilter::Adaptive)
    FilterAdaptive(row, previous, count, bpp, out, scratch);
  else
    FilterTagged(filter, row, previous, count, bpp, out);
}

}  // namespace qvdeflate
