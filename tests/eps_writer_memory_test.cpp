// The EPS writer when memory runs out: each of its allocations is made to
// fail in turn, and every failure must be a false result with words, no
// exception and (the sanitizer builds check at exit) nothing leaked; the
// write after the last failing one succeeds. The compressor it shares with
// the PNG writer the same way, where std::bad_alloc on the caller's thread
// is a failure too.
#ifndef _WIN32
#include <atomic>
#include <cstdlib>
#include <new>

#include "deflate_rows.h"
#include "deflate_support.h"
#include "eps_writer_support.h"

namespace {

// The allocation that fails next: counts down to 0, then fails once.
std::atomic<long> g_untilFailure{-1};

void* Allocate(size_t size) {
  if (g_untilFailure.load() >= 0 && g_untilFailure.fetch_sub(1) == 0) throw std::bad_alloc();
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace epstest;

struct MemoryCase {
  SampleModel Model;
  int Level;
  EpsPreview Preview;
  int Width, Height;
};

class EpsWriterMemory : public testing::TestWithParam<MemoryCase> {};

// Whether this program's operator new is the one above: a memory checker
// (valgrind) puts its own in its place.
bool FailuresCanBeMade() {
  g_untilFailure = 0;
  bool failed = false;
  try {
    ::operator delete(::operator new(16));  // a call, which no compiler may leave out
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  g_untilFailure = -1;
  return failed;
}

TEST_P(EpsWriterMemory, EveryFailedAllocationIsAnErrorInWords) {
  const MemoryCase& c = GetParam();
  if (!FailuresCanBeMade()) GTEST_SKIP() << "allocations are not this program's to fail (a memory checker runs it)";
  std::string missing;
  if ((c.Level == 3 && !qveps::EpsWriterHas(qveps::WriterFeature::Flate, &missing)) ||
      (c.Preview != EpsPreview::None && !qveps::EpsWriterHas(qveps::WriterFeature::TiffPreview, &missing)))
    GTEST_SKIP() << missing;
  Source s = MakeSource(c.Model, c.Width, c.Height, 96, 96);
  WriteSettings settings = Settings(c.Level, c.Preview);
  std::string path = CaseDir() + "/memory.eps", error;
  const long kMostAllocations = 100000;
  long failures = 0;
  bool written = false;
  for (long n = 0; n < kMostAllocations && !written; ++n) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    error = "untouched";
    g_untilFailure = n;
    written = qveps::WriteEps(s.Picture, settings, out, &error);
    bool failedOne = g_untilFailure.load() < 0;
    g_untilFailure = -1;
    std::fclose(out);
    if (!written) {
      ++failures;
      EXPECT_TRUE(failedOne) << "a write failed with no allocation failing: " << error;
      EXPECT_FALSE(error.empty() || error == "untouched") << "allocation " << n;
    }
  }
  EXPECT_TRUE(written);
  EXPECT_GT(failures, 0);
}

std::string MemoryCaseName(const testing::TestParamInfo<MemoryCase>& info) {
  const MemoryCase& c = info.param;
  return std::string(ModelName(c.Model)) + "Level" + std::to_string(c.Level) +
         (c.Preview == EpsPreview::Tiff   ? "Tiff"
          : c.Preview == EpsPreview::Epsi ? "Epsi"
                                          : "") +
         "_" + std::to_string(c.Width) + "x" + std::to_string(c.Height);
}

// Small pictures for every path, and one whose Flate runs in pieces on worker threads.
INSTANTIATE_TEST_SUITE_P(Cases, EpsWriterMemory,
                         testing::Values(MemoryCase{SampleModel::Cmyk, 1, EpsPreview::None, 37, 11},
                                         MemoryCase{SampleModel::Bilevel, 2, EpsPreview::Epsi, 45, 13},
                                         MemoryCase{SampleModel::Rgb, 3, EpsPreview::Tiff, 40, 30},
                                         MemoryCase{SampleModel::Grey, 3, EpsPreview::Epsi, 1500, 1000}),
                         MemoryCaseName);

struct Collected : qvdeflate::ByteSink {
  std::vector<uint8_t> Bytes;
  bool Put(const uint8_t* bytes, size_t count) override {
    Bytes.insert(Bytes.end(), bytes, bytes + count);
    return true;
  }
};

// Rows in pieces on threads of their own; what is written at last is what
// is written with memory to spare.
TEST(DeflateMemory, EveryFailedAllocationIsAnErrorInWordsOrThrown) {
  if (!FailuresCanBeMade()) GTEST_SKIP() << "allocations are not this program's to fail (a memory checker runs it)";
  if (!qvdeflate::DeflateBuilt()) GTEST_SKIP() << "no zlib in this build";
  const size_t kRowBytes = 900;
  const uint32_t kHeight = 120;
  std::vector<uint8_t> pixels = deflatetest::Pixels(kRowBytes, kHeight, deflatetest::Look::Smooth);
  qvdeflate::Rows rows;
  rows.Height = kHeight;
  rows.Bytes = kRowBytes;
  rows.BytesPerPixel = 3;
  rows.Row = [&pixels](uint32_t y, uint8_t*) { return pixels.data() + y * kRowBytes; };
  qvdeflate::Pieces pieces;
  pieces.Threads = 3;
  pieces.Bytes = 16384;
  const qvdeflate::Flate flate = {qvdeflate::RowFilter::Adaptive, 4, qvdeflate::Matching::Filtered};
  Collected spare;
  std::string error;
  ASSERT_TRUE(qvdeflate::DeflateRows(rows, flate, pieces, &spare, &error)) << error;
  long failures = 0;
  bool written = false;
  for (long n = 0; n < 100000 && !written; ++n) {
    Collected out;
    error.clear();
    bool thrown = false;
    g_untilFailure = n;
    try {
      written = qvdeflate::DeflateRows(rows, flate, pieces, &out, &error);
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    bool failedOne = g_untilFailure.load() < 0;
    g_untilFailure = -1;
    if (written) {
      EXPECT_TRUE(spare.Bytes == out.Bytes) << "allocation " << n;
      break;
    }
    ++failures;
    EXPECT_TRUE(failedOne) << "a stream failed with no allocation failing: " << error;
    EXPECT_TRUE(thrown || !error.empty()) << "allocation " << n;
  }
  EXPECT_TRUE(written);
  EXPECT_GT(failures, 0);
}

}  // namespace
#endif
