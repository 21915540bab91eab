// Level 3's samples: PNG-filtered rows (where a measurement says filtering
// makes the file smaller), Flate-compressed in pieces side by side
// (qvdeflate), as ASCII85 text.
#include "deflate_rows.h"
#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

// The filters are compared at zlib's fastest level, which ranks them as the
// others do in a fraction of the time. A sample that compresses to less
// than kDrawnRatio of itself is a drawing (flat areas, repeats), where
// zlib's longer search makes the file several times smaller; elsewhere
// (photographs, whose noise decides their size) it gains a few percent at
// twice the time, and the fastest level is kept.
const int kMeasureLevel = 1, kDrawnLevel = 6;
const double kDrawnRatio = 0.25;
const unsigned kMostThreads = 8;

uint32_t PngBytesPerPixel(const Raster& raster) {
  uint32_t bits = raster.Components * raster.Bits;
  return bits < 8 ? 1 : bits / 8;
}

qvdeflate::Rows RowsOf(const Raster& raster) {
  qvdeflate::Rows rows;
  rows.Height = raster.Height;
  rows.Bytes = raster.RowBytes;
  rows.BytesPerPixel = PngBytesPerPixel(raster);
  rows.Row = [&raster](uint32_t y, uint8_t* scratch) { return raster.Row(y, scratch); };
  return rows;
}

class TextSink : public qvdeflate::ByteSink {
 public:
  explicit TextSink(Ascii85* text) : text_(text) {}
  bool Put(const uint8_t* bytes, size_t count) override {
    text_->Put(bytes, count);
    return true;
  }

 private:
  Ascii85* text_;
};

}  // namespace

// Every filter on the same sample of the picture; the smallest wins, no
// filter on a tie.
FlateChoice ChooseFlate(const Raster& raster) {
  qvdeflate::Rows rows = RowsOf(raster);
  FlateChoice best;
  size_t bestSize = SIZE_MAX, sampled = 0;
  for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
    size_t sampleBytes = 0;
    size_t size = qvdeflate::SampleSize(rows, {filter, kMeasureLevel, qvdeflate::Matching::Default}, &sampleBytes);
    if (size < bestSize) best.Filter = filter, bestSize = size, sampled = sampleBytes;
  }
  best.Level = double(bestSize) < kDrawnRatio * double(sampled) ? kDrawnLevel : kMeasureLevel;
  return best;
}

bool WriteFlate(const Raster& raster, const FlateChoice& choice, Ascii85* text, std::string* error) {
  TextSink sink(text);
  qvdeflate::Pieces pieces;
  pieces.Threads = qvdeflate::ProcessorThreads(kMostThreads);
  return qvdeflate::DeflateRows(RowsOf(raster), {choice.Filter, choice.Level, qvdeflate::Matching::Default}, pieces,
                                &sink, error);
}

}  // namespace eps
}  // namespace qveps
