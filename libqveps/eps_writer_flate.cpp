// Level 3's samples: PNG-filtered rows (where a measurement says filtering
// makes the file smaller), Flate-compressed with zlib, as ASCII85 text.
//
// zlib rather than libdeflate: libdeflate compresses a whole picture
// somewhat smaller and faster on one core, but only as one piece. zlib can
// compress the picture in pieces side by side that join into one stream
// (each piece primed with the 32 KiB before it and ended on a byte boundary
// by a sync flush), which is what keeps a large picture's save short. The
// pieces are cut by bytes alone, so the file is the same however many
// processors compress it.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "eps_writer_parts.h"

#ifdef QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace qveps {
namespace eps {

#ifndef QV_HAVE_ZLIB

// Never called: WriteEps refuses level 3 from pixels first.
FlateChoice ChooseFlate(const Raster&) { return FlateChoice(); }
bool WriteFlate(const Raster&, const FlateChoice&, Ascii85*, std::string*) { return false; }

#else

namespace {

// The filters are compared at zlib's fastest level, which ranks them as the
// others do in a fraction of the time. A sample that compresses to less
// than kDrawnRatio of itself is a drawing (flat areas, repeats), where
// zlib's longer search makes the file several times smaller; elsewhere
// (photographs, whose noise decides their size) it gains a few percent at
// twice the time, and the fastest level is kept.
const int kMeasureLevel = 1, kDrawnLevel = 6;
const double kDrawnRatio = 0.25;
const size_t kWindow = 32768;
const size_t kPieceBytes = 1 << 20;  // of filtered rows, before compression
const unsigned kMostThreads = 8;

uint32_t PngBytesPerPixel(const Raster& raster) {
  uint32_t bits = raster.Components * raster.Bits;
  return bits < 8 ? 1 : bits / 8;
}

size_t FilteredRowBytes(const Raster& raster, RowFilter filter) {
  return raster.RowBytes + (filter == RowFilter::None ? 0 : 1);
}

// Rows [first, end) of the picture, filtered, appended to out.
void AppendFiltered(const Raster& raster, RowFilter filter, uint32_t first, uint32_t end, std::vector<uint8_t>* out) {
  size_t rowBytes = FilteredRowBytes(raster, filter);
  std::vector<uint8_t> scratch(2 * raster.RowBytes);
  size_t at = out->size();
  out->resize(at + rowBytes * (end - first));
  for (uint32_t y = first; y < end; ++y, at += rowBytes) {
    const uint8_t* row = raster.Row(y, scratch.data());
    const uint8_t* previous = y > 0 ? raster.Row(y - 1, scratch.data() + raster.RowBytes) : nullptr;
    FilterRow(filter, row, previous, raster.RowBytes, PngBytesPerPixel(raster), out->data() + at);
  }
}

// The compressed size of bytes, the measure of a filter's worth; SIZE_MAX
// when zlib fails.
size_t CompressedSize(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), kMeasureLevel) != Z_OK) return SIZE_MAX;
  return size;
}

}  // namespace

// Bands of consecutive rows spread over the picture (the whole of a small
// one), each row as each filter makes it, compressed; the smallest wins,
// no filter on a tie.
FlateChoice ChooseFlate(const Raster& raster) {
  const uint32_t kBands = 8, kBandRows = 8;
  const size_t kSampleBytes = 1 << 18;
  uint32_t rows = std::max<uint32_t>(1, uint32_t(std::min<size_t>(kBandRows, kSampleBytes / kBands / (raster.RowBytes + 1))));
  FlateChoice best;
  size_t bestSize = SIZE_MAX, sampled = 0;
  for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
    std::vector<uint8_t> sample;
    if (size_t(raster.Height) * FilteredRowBytes(raster, filter) <= kSampleBytes) {
      AppendFiltered(raster, filter, 0, raster.Height, &sample);
    } else {
      for (uint32_t band = 0; band < kBands; ++band) {
        uint32_t first = uint32_t(uint64_t(raster.Height - rows) * band / (kBands - 1));
        AppendFiltered(raster, filter, first, first + rows, &sample);
      }
    }
    size_t size = CompressedSize(sample);
    if (size < bestSize) best.Filter = filter, bestSize = size, sampled = sample.size();
  }
  best.Level = double(bestSize) < kDrawnRatio * double(sampled) ? kDrawnLevel : kMeasureLevel;
  return best;
}

namespace {

struct Piece {
  std::vector<uint8_t> Out;
  uLong Adler = 1;
  size_t Length = 0;  // of the filtered rows
  bool Done = false, Failed = false;
};

// Deflates the pieces on worker threads and hands them to the text in order,
// at most a window of them waiting; with no threads to be had, one after the
// other on the caller's.
class PieceDeflater {
 public:
  PieceDeflater(const Raster& raster, const FlateChoice& choice)
      : raster_(raster), filter_(choice.Filter), level_(choice.Level) {
    pieceRows_ = uint32_t(std::max<size_t>(1, kPieceBytes / FilteredRowBytes(raster, filter_)));
    pieces_.resize((raster.Height + pieceRows_ - 1) / pieceRows_);
  }
  ~PieceDeflater() { StopWorkers(); }
  bool Run(Ascii85* text, std::string* error);

 private:
  void Deflate(size_t index);
  bool DeflateInto(size_t index, Piece* piece);
  void Work();
  void StartWorkers();
  void StopWorkers();
  bool AwaitPiece(size_t index);
  void Released(size_t index);

  const Raster& raster_;
  RowFilter filter_;
  int level_;
  uint32_t pieceRows_;
  std::vector<Piece> pieces_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0, written_ = 0, window_ = 1;
  bool stop_ = false;
};

// A deflate stream ended however its piece ends (a vector that cannot grow throws).
struct DeflateStream {
  z_stream Z = {};
  bool Started = false;
  ~DeflateStream() {
    if (Started) deflateEnd(&Z);
  }
};

bool PieceDeflater::DeflateInto(size_t index, Piece* piece) {
  uint32_t first = uint32_t(index * pieceRows_), end = std::min<uint32_t>(raster_.Height, first + pieceRows_);
  size_t rowBytes = FilteredRowBytes(raster_, filter_);
  // The primer: the filtered bytes just before the piece, as the decoder has them.
  uint32_t primerRows = uint32_t(std::min<size_t>(first, (kWindow + rowBytes - 1) / rowBytes));
  std::vector<uint8_t> in;
  AppendFiltered(raster_, filter_, first - primerRows, end, &in);
  size_t primer = std::min(kWindow, primerRows * rowBytes), skip = primerRows * rowBytes - primer;
  const uint8_t* rows = in.data() + primerRows * rowBytes;
  piece->Length = in.size() - primerRows * rowBytes;
  piece->Adler = adler32(1, rows, uInt(piece->Length));
  DeflateStream stream;
  z_stream& z = stream.Z;
  stream.Started = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!stream.Started) return false;
  bool ok = primer == 0 || deflateSetDictionary(&z, in.data() + skip, uInt(primer)) == Z_OK;
  piece->Out.resize(deflateBound(&z, uLong(piece->Length)) + 16);
  z.next_in = const_cast<uint8_t*>(rows);
  z.avail_in = uInt(piece->Length);
  int flush = end == raster_.Height ? Z_FINISH : Z_SYNC_FLUSH;
  while (ok) {
    z.next_out = piece->Out.data() + z.total_out;
    z.avail_out = uInt(piece->Out.size() - z.total_out);
    int status = deflate(&z, flush);
    if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && status == Z_OK && z.avail_out > 0)) break;
    ok = status == Z_OK || status == Z_BUF_ERROR;
    if (ok) piece->Out.resize(piece->Out.size() * 2);
  }
  piece->Out.resize(z.total_out);
  return ok;
}

void PieceDeflater::Deflate(size_t index) {
  Piece* piece = &pieces_[index];
  bool ok = false;
  try {
    ok = DeflateInto(index, piece);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  piece->Failed = !ok;
  piece->Done = true;
  changed_.notify_all();
}

void PieceDeflater::Work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || next_ >= pieces_.size() || next_ < written_ + window_; });
      if (stop_ || next_ >= pieces_.size()) return;
      index = next_++;
    }
    Deflate(index);
  }
}

void PieceDeflater::StartWorkers() {
  unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), kMostThreads);
  if (threads < 2 || pieces_.size() < 2) return;
  window_ = 2 * threads;
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back(&PieceDeflater::Work, this);
  } catch (const std::system_error&) {
    // Fewer threads, or none: the caller's thread deflates what they leave.
  }
}

void PieceDeflater::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

// The piece, deflated by a worker or, with none running, here.
bool PieceDeflater::AwaitPiece(size_t index) {
  if (workers_.empty()) {
    next_ = index + 1;
    Deflate(index);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pieces_[index].Done; });
  }
  return !pieces_[index].Failed;
}

void PieceDeflater::Released(size_t index) {
  std::vector<uint8_t>().swap(pieces_[index].Out);
  std::lock_guard<std::mutex> lock(mutex_);
  written_ = index + 1;
  changed_.notify_all();
}

bool PieceDeflater::Run(Ascii85* text, std::string* error) {
  static const uint8_t kZlibHeader[2] = {0x78, 0x9C};  // 32 KiB window, default compression
  text->Put(kZlibHeader, 2);
  StartWorkers();
  uLong adler = 1;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (!AwaitPiece(i)) {
      *error = "zlib could not compress the picture (out of memory?)";
      return false;
    }
    text->Put(pieces_[i].Out.data(), pieces_[i].Out.size());
    adler = adler32_combine(adler, pieces_[i].Adler, z_off_t(pieces_[i].Length));
    Released(i);
  }
  StopWorkers();
  uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
  text->Put(trailer, 4);
  return true;
}

}  // namespace

bool WriteFlate(const Raster& raster, const FlateChoice& choice, Ascii85* text, std::string* error) {
  PieceDeflater deflater(raster, choice);
  return deflater.Run(text, error);
}

#endif

}  // namespace eps
}  // namespace qveps
