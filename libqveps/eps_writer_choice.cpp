// How levels 2 and 3 write a picture's samples, chosen by measuring a
// sample of its rows: a picture of at most 256 colours as indexes into its
// palette (an /Indexed colour space, 1, 2, 4 or 8 bits an index) where that
// makes the file smaller; at level 2, RunLength (planar for colour) or LZW,
// whichever is smaller.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "deflate_rows.h"
#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

const uint32_t kMostEntries = 256;
// Rows measured: enough to tell a photograph from a drawing, few enough to
// cost a fraction of the writing.
const uint32_t kSampleRows = 64;
// What the colour space's text costs beside its palette: the words around
// it.
const uint64_t kIndexedWords = 48;

uint32_t PixelWord(const uint8_t* pixel, uint32_t components) {
  uint32_t word = 0;
  for (uint32_t c = 0; c < components; ++c) word = word << 8 | pixel[c];
  return word;
}

// The index bits that hold `entries` values.
uint32_t IndexBits(uint32_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// The rows a measurement reads: every row of a small picture, else
// kSampleRows spread over it.
std::vector<uint32_t> SampledRows(const Raster& raster) {
  std::vector<uint32_t> rows;
  uint32_t count = std::min(raster.Height, kSampleRows);
  for (uint32_t i = 0; i < count; ++i) rows.push_back(uint32_t(uint64_t(i) * raster.Height / count));
  return rows;
}

uint64_t Scaled(uint64_t measured, const Raster& raster, size_t sampled) {
  return sampled == 0 ? measured : measured * raster.Height / sampled;
}

uint64_t RunLengthSize(const Raster& raster, bool planar) {
  std::vector<uint32_t> rows = SampledRows(raster);
  std::vector<uint8_t> scratch(raster.RowBytes), plane(raster.Width), encoded(RunLengthBound(raster.RowBytes));
  uint64_t bytes = 0;
  for (uint32_t y : rows) {
    const uint8_t* row = raster.Row(y, scratch.data());
    if (!planar) {
      bytes += RunLengthEncode(row, raster.RowBytes, encoded.data());
      continue;
    }
    for (uint32_t c = 0; c < raster.Components; ++c) {
      for (uint32_t x = 0; x < raster.Width; ++x) plane[x] = row[size_t(x) * raster.Components + c];
      bytes += RunLengthEncode(plane.data(), raster.Width, encoded.data());
    }
  }
  return Scaled(bytes, raster, rows.size());
}

// LZW's output of the sampled rows taken as one stream: its dictionary
// fills as the whole picture's would.
class CountingSink : public ByteSink {
 public:
  void Put(const uint8_t*, size_t count) override { Count += count; }
  uint64_t Count = 0;
};

uint64_t LzwSize(const Raster& raster) {
  std::vector<uint32_t> rows = SampledRows(raster);
  std::vector<uint8_t> scratch(raster.RowBytes);
  CountingSink counted;
  LzwEncoder lzw(&counted);
  for (uint32_t y : rows) lzw.Put(raster.Row(y, scratch.data()), raster.RowBytes);
  lzw.Finish();
  return Scaled(counted.Count, raster, rows.size());
}

qvdeflate::Rows DeflateRowsOf(const Raster& raster) {
  qvdeflate::Rows rows;
  rows.Height = raster.Height;
  rows.Bytes = raster.RowBytes;
  uint32_t bits = raster.Components * raster.Bits;
  rows.BytesPerPixel = bits < 8 ? 1 : bits / 8;
  rows.Row = [&raster](uint32_t y, uint8_t* scratch) { return raster.Row(y, scratch); };
  return rows;
}

uint64_t FlateSize(const Raster& raster) {
  FlateChoice choice = ChooseFlate(raster);
  size_t sampled = 0;
  uint64_t size = qvdeflate::SampleSize(DeflateRowsOf(raster),
                                        {choice.Filter, choice.Level, qvdeflate::Matching::Default}, &sampled);
  return sampled == 0 ? size : size * (uint64_t(raster.RowBytes) * raster.Height) / sampled;
}

uint64_t CodedSize(const Raster& raster, Coding coding) {
  switch (coding) {
    case Coding::Flate: return FlateSize(raster);
    case Coding::Lzw: return LzwSize(raster);
    case Coding::PlanarRunLength: return RunLengthSize(raster, true);
    default: return RunLengthSize(raster, false);
  }
}

}  // namespace

bool MakeIndexed(const Raster& raster, Indexed* indexed) {
  if (raster.Bits != 8 || raster.Components < 3) return false;
  std::unordered_map<uint32_t, uint8_t> entries;
  std::vector<uint8_t> scratch(raster.RowBytes);
  // Neighbours are mostly alike: the last colour seen spares most lookups.
  uint32_t last = 0;
  bool seen = false;
  for (uint32_t y = 0; y < raster.Height; ++y) {
    const uint8_t* row = raster.Row(y, scratch.data());
    for (uint32_t x = 0; x < raster.Width; ++x) {
      const uint8_t* pixel = row + size_t(x) * raster.Components;
      uint32_t word = PixelWord(pixel, raster.Components);
      if (seen && word == last) continue;
      last = word;
      seen = true;
      if (entries.count(word) != 0) continue;
      if (entries.size() == kMostEntries) return false;
      entries.emplace(word, uint8_t(entries.size()));
      indexed->Palette.insert(indexed->Palette.end(), pixel, pixel + raster.Components);
    }
  }
  indexed->Entries = uint32_t(entries.size());
  uint32_t bits = IndexBits(indexed->Entries);
  size_t rowBytes = (size_t(raster.Width) * bits + 7) / 8;
  indexed->Indexes.assign(rowBytes * raster.Height, 0);
  for (uint32_t y = 0; y < raster.Height; ++y) {
    const uint8_t* row = raster.Row(y, scratch.data());
    uint8_t* out = indexed->Indexes.data() + size_t(y) * rowBytes;
    uint32_t word = PixelWord(row, raster.Components), index = entries[word];
    for (uint32_t x = 0; x < raster.Width; ++x) {
      uint32_t next = PixelWord(row + size_t(x) * raster.Components, raster.Components);
      if (next != word) index = entries[word = next];
      size_t bit = size_t(x) * bits;
      out[bit / 8] |= uint8_t(index << (8 - bits - bit % 8));
    }
  }
  indexed->Samples = {indexed->Indexes.data(), rowBytes, raster.Width, raster.Height, 1, bits, rowBytes};
  indexed->Components = raster.Components;
  return true;
}

Coding ChooseCoding(const Raster& raster, int level) {
  if (level < 2) return Coding::Hex;
  if (level == 3) return Coding::Flate;
  bool planar = raster.Components > 1 && raster.Bits == 8 && raster.Width <= kMostString;
  uint64_t runs = RunLengthSize(raster, planar), lzw = LzwSize(raster);
  if (lzw < runs) return Coding::Lzw;
  return planar ? Coding::PlanarRunLength : Coding::RunLength;
}

bool IndexedIsSmaller(const Raster& direct, Coding directCoding, const Indexed& indexed, Coding indexedCoding) {
  // The palette goes as hex text, the samples as ASCII85 (5 for 4).
  uint64_t palette = 2 * uint64_t(indexed.Palette.size()) + kIndexedWords;
  return palette + CodedSize(indexed.Samples, indexedCoding) * 5 / 4 < CodedSize(direct, directCoding) * 5 / 4;
}

}  // namespace eps
}  // namespace qveps
