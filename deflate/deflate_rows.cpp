// zlib rather than libdeflate: libdeflate compresses a whole picture
// somewhat smaller and faster on one core, but only as one piece; zlib's
// streams can be primed with a dictionary and ended on a byte boundary,
// which is what lets pieces compressed side by side join into one stream.
#include "deflate_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace qvdeflate {

unsigned ProcessorThreads(unsigned most) { return std::min(std::max(1u, std::thread::hardware_concurrency()), most); }

#ifndef QV_HAVE_ZLIB

bool DeflateBuilt() { return false; }
size_t SampleSize(const Rows&, const Flate&, size_t*) { return SIZE_MAX; }
bool DeflateRows(const Rows&, const Flate&, const Pieces&, ByteSink*, std::string* error) {
  *error = "this build has no zlib to compress with";
  return false;
}

#else

bool DeflateBuilt() { return true; }

namespace {

const size_t kWindow = 32768;

// Rows [first, end) of the picture, filtered, appended to out.
void AppendFiltered(const Rows& rows, RowFilter filter, uint32_t first, uint32_t end, std::vector<uint8_t>* out) {
  size_t rowBytes = FilteredRowBytes(rows.Bytes, filter);
  std::vector<uint8_t> scratch(2 * rows.Bytes + (filter == RowFilter::Adaptive ? rowBytes : 0));
  size_t at = out->size();
  out->resize(at + rowBytes * (end - first));
  for (uint32_t y = first; y < end; ++y, at += rowBytes) {
    const uint8_t* row = rows.Row(y, scratch.data());
    const uint8_t* previous = y > 0 ? rows.Row(y - 1, scratch.data() + rows.Bytes) : nullptr;
    FilterRow(filter, row, previous, rows.Bytes, rows.BytesPerPixel, out->data() + at, scratch.data() + 2 * rows.Bytes);
  }
}

int StrategyOf(Matching match) {
  switch (match) {
    case Matching::Filtered: return Z_FILTERED;
    case Matching::RunLength: return Z_RLE;
    default: return Z_DEFAULT_STRATEGY;
  }
}

// A deflate stream ended however its piece ends (a vector that cannot grow throws).
struct DeflateStream {
  z_stream Z = {};
  bool Started = false;
  // windowBits as deflateInit2 takes them: 15 a zlib stream, -15 raw deflate.
  bool Start(const Flate& flate, int windowBits) {
    Started = deflateInit2(&Z, flate.Level, Z_DEFLATED, windowBits, 8, StrategyOf(flate.Match)) == Z_OK;
    return Started;
  }
  ~DeflateStream() {
    if (Started) deflateEnd(&Z);
  }
};

// All of in from begin through the stream into out, ended by flush; false
// when zlib fails. The room for the worst case is left uninitialised, so
// that what a drawing does not fill of it is never touched, and out holds
// just what was made.
bool DeflateAll(DeflateStream* stream, const std::vector<uint8_t>& in, size_t begin, int flush,
                std::vector<uint8_t>* out) {
  z_stream& z = stream->Z;
  size_t room = deflateBound(&z, uLong(in.size() - begin)) + 16;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
  z.next_in = const_cast<uint8_t*>(in.data() + begin);
  z.avail_in = uInt(in.size() - begin);
  for (;;) {
    z.next_out = buffer.get() + z.total_out;
    z.avail_out = uInt(room - z.total_out);
    int status = deflate(&z, flush);
    if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && status == Z_OK && z.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    std::unique_ptr<uint8_t[]> larger(new uint8_t[2 * room]);
    std::memcpy(larger.get(), buffer.get(), z.total_out);
    buffer.swap(larger);
    room *= 2;
  }
  out->assign(buffer.get(), buffer.get() + z.total_out);
  return true;
}

}  // namespace

// Bands of consecutive rows spread over the picture, each row as the filter
// makes it (its neighbour above being the picture's), as one zlib stream.
size_t SampleSize(const Rows& rows, const Flate& flate, size_t* sampled) {
  const uint32_t kBands = 8, kBandRows = 8;
  const size_t kSampleBytes = 1 << 18;
  uint32_t bandRows =
      std::max<uint32_t>(1, uint32_t(std::min<size_t>(kBandRows, kSampleBytes / kBands / (rows.Bytes + 1))));
  std::vector<uint8_t> sample;
  if (size_t(rows.Height) * FilteredRowBytes(rows.Bytes, flate.Filter) <= kSampleBytes) {
    AppendFiltered(rows, flate.Filter, 0, rows.Height, &sample);
  } else {
    for (uint32_t band = 0; band < kBands; ++band) {
      uint32_t first = uint32_t(uint64_t(rows.Height - bandRows) * band / (kBands - 1));
      AppendFiltered(rows, flate.Filter, first, first + bandRows, &sample);
    }
  }
  if (sampled != nullptr) *sampled = sample.size();
  DeflateStream stream;
  std::vector<uint8_t> out;
  if (!stream.Start(flate, 15) || !DeflateAll(&stream, sample, 0, Z_FINISH, &out)) return SIZE_MAX;
  return out.size();
}

namespace {

struct Piece {
  std::vector<uint8_t> Out;
  uLong Adler = 1;
  size_t Length = 0;  // of the filtered rows
  bool Done = false, Failed = false;
};

// Deflates the pieces on worker threads and hands them to the sink in order,
// at most a window of them waiting; with no threads to be had, one after the
// other on the caller's.
class PieceDeflater {
 public:
  PieceDeflater(const Rows& rows, const Flate& flate, const Pieces& pieces)
      : rows_(rows), flate_(flate), threads_(pieces.Threads) {
    pieceRows_ = uint32_t(std::max<size_t>(1, pieces.Bytes / FilteredRowBytes(rows.Bytes, flate.Filter)));
    pieces_.resize((rows.Height + pieceRows_ - 1) / pieceRows_);
  }
  ~PieceDeflater() { StopWorkers(); }
  bool Run(ByteSink* out, std::string* error);

 private:
  void Deflate(size_t index);
  bool DeflateInto(size_t index, Piece* piece);
  void Work();
  void StartWorkers();
  void StopWorkers();
  bool AwaitPiece(size_t index);
  void Released(size_t index);

  const Rows& rows_;
  Flate flate_;
  unsigned threads_;
  uint32_t pieceRows_;
  std::vector<Piece> pieces_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0, written_ = 0, window_ = 1;
  bool stop_ = false;
};

bool PieceDeflater::DeflateInto(size_t index, Piece* piece) {
  uint32_t first = uint32_t(index * pieceRows_), end = std::min<uint32_t>(rows_.Height, first + pieceRows_);
  size_t rowBytes = FilteredRowBytes(rows_.Bytes, flate_.Filter);
  // The primer: the filtered bytes just before the piece, as the decoder has them.
  uint32_t primerRows = uint32_t(std::min<size_t>(first, (kWindow + rowBytes - 1) / rowBytes));
  std::vector<uint8_t> in;
  AppendFiltered(rows_, flate_.Filter, first - primerRows, end, &in);
  size_t primer = std::min(kWindow, primerRows * rowBytes), skip = primerRows * rowBytes - primer;
  size_t begin = primerRows * rowBytes;
  piece->Length = in.size() - begin;
  piece->Adler = adler32(1, in.data() + begin, uInt(piece->Length));
  DeflateStream stream;
  if (!stream.Start(flate_, -15)) return false;
  if (primer > 0 && deflateSetDictionary(&stream.Z, in.data() + skip, uInt(primer)) != Z_OK) return false;
  return DeflateAll(&stream, in, begin, end == rows_.Height ? Z_FINISH : Z_SYNC_FLUSH, &piece->Out);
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
  if (threads_ < 2 || pieces_.size() < 2) return;
  window_ = 2 * threads_;
  try {
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back(&PieceDeflater::Work, this);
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

bool PieceDeflater::Run(ByteSink* out, std::string* error) {
  // FLEVEL, the header's level, is a hint no decoder reads: one header for
  // every level.
  static const uint8_t kZlibHeader[2] = {0x78, 0x9C};
  if (!out->Put(kZlibHeader, 2)) return false;
  StartWorkers();
  uLong adler = 1;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (!AwaitPiece(i)) {
      *error = "zlib could not compress the picture (out of memory?)";
      return false;
    }
    if (!out->Put(pieces_[i].Out.data(), pieces_[i].Out.size())) return false;
    adler = adler32_combine(adler, pieces_[i].Adler, z_off_t(pieces_[i].Length));
    Released(i);
  }
  StopWorkers();
  uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
  return out->Put(trailer, 4);
}

}  // namespace

bool DeflateRows(const Rows& rows, const Flate& flate, const Pieces& pieces, ByteSink* out, std::string* error) {
  PieceDeflater deflater(rows, flate, pieces);
  return deflater.Run(out, error);
}

#endif

}  // namespace qvdeflate
