// Throughput of fltSave on a 4000 x 4000 grey bitmap, against a baseline in
// the same run that hex-encodes the same rows into the same bytes in memory
// and writes them with large writes. Prints MB/s of the file written by both
// and the ratio of their times (fltSave / baseline).
#include "timing.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qvhost.h"
#include "qvkernel.h"

extern "C" int32_t QV_CDECL fltSave(FilterRequest* request);

namespace {

const int32_t kSide = 4000;
const int kRuns = 5;

struct Source {
  std::vector<uint8_t> Pixels;
  BitmapRecord Bitmap;
  std::vector<uint8_t> Row;
};

int32_t QV_CDECL Prepare(BitmapRecord* bitmap, BitmapRecord** working, int32_t, uint32_t*, uint8_t** row, int32_t,
                         uintptr_t extra1, uintptr_t, uintptr_t*) {
  Source* source = reinterpret_cast<Source*>(extra1);
  *working = bitmap;
  *row = source->Row.data();
  return 1;
}

int32_t QV_CDECL GetRow(BitmapRecord*, BitmapRecord* working, uint8_t* row, int32_t index, int32_t, uint32_t,
                        uintptr_t extra1, uintptr_t, uintptr_t) {
  Source* source = reinterpret_cast<Source*>(extra1);
  std::memcpy(row, source->Pixels.data() + size_t(index) * size_t(working->Width), size_t(working->Width));
  return 1;
}

int32_t QV_CDECL Release(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double SaveThroughFilter(Source* source, const std::string& path) {
  std::u16string name(path.begin(), path.end());
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &source->Bitmap;
  request.SaveBitsPerPixel = 8;
  request.SaveExtra1 = reinterpret_cast<uintptr_t>(source);
  request.PrepareBitmap = Prepare;
  request.GetRow = GetRow;
  request.ReleaseBitmap = Release;
  auto start = std::chrono::steady_clock::now();
  int32_t status = fltSave(&request);
  double seconds = Seconds(start);
  if (status != STATUS_SUCCESS) {
    std::fprintf(stderr, "fltSave failed: %d\n", status);
    std::exit(1);
  }
  return seconds;
}

// The same file as one text in memory, written in 1 MiB pieces.
double SaveBaseline(const Source& source, const std::string& prolog, const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  auto start = std::chrono::steady_clock::now();
  size_t lineEnds = size_t(kSide) / 60 + 1;
  std::vector<char> text(prolog.size() + size_t(kSide) * (2 * size_t(kSide) + 2 * lineEnds) + 32);
  char* out = text.data();
  std::memcpy(out, prolog.data(), prolog.size());
  out += prolog.size();
  for (int32_t y = 0; y < kSide; ++y) {
    const uint8_t* row = source.Pixels.data() + size_t(y) * size_t(kSide);
    for (int32_t x = 0; x < kSide; ++x) {
      *out++ = digits[row[x] >> 4];
      *out++ = digits[row[x] & 0xF];
      if ((x + 1) % 60 == 0) *out++ = '\r', *out++ = '\n';
    }
    *out++ = '\r', *out++ = '\n';
  }
  static const char trailer[] = "%%Trailer\r\nshowpage\r\n";
  std::memcpy(out, trailer, sizeof trailer - 1);
  size_t size = size_t(out - text.data()) + sizeof trailer - 1;
#ifndef O_BINARY
#define O_BINARY 0
#endif
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < size;) {
    size_t piece = size - at < (1u << 20) ? size - at : (1u << 20);
    ssize_t put = ::write(fd, text.data() + at, piece);
    ok = put > 0;
    at += ok ? size_t(put) : 0;
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  double seconds = Seconds(start);
  if (!ok) {
    std::fprintf(stderr, "baseline write failed\n");
    std::exit(1);
  }
  return seconds;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

}  // namespace

int main() {
  Source source;
  source.Pixels.resize(size_t(kSide) * size_t(kSide));
  uint32_t seed = 12345;
  for (uint8_t& p : source.Pixels) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  source.Row.resize(size_t(kSide));
  std::memset(&source.Bitmap, 0, sizeof source.Bitmap);
  source.Bitmap.StructSize = sizeof source.Bitmap;
  source.Bitmap.Width = kSide;
  source.Bitmap.Height = kSide;
  source.Bitmap.BitsPerPixel = 8;
  source.Bitmap.ViewPerspective = VIEW_TOP_LEFT;

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string filterPath = dir + "/qvsave_bench_" + std::to_string(::getpid()) + "_filter.out";
  std::string basePath = dir + "/qvsave_bench_" + std::to_string(::getpid()) + "_base.out";

  // The baseline writes the filter's own prolog, so both files are the same bytes.
  SaveThroughFilter(&source, filterPath);
  std::string written = ReadAll(filterPath);
  size_t prologEnd = written.find("dopic\r\n", written.find("scale\r\n"));
  std::string prolog = written.substr(0, prologEnd + 7);

  std::vector<double> filters, bases;
  for (int run = 0; run < kRuns; ++run) {
    filters.push_back(SaveThroughFilter(&source, filterPath));
    bases.push_back(SaveBaseline(source, prolog, basePath));
  }
  double medianFilter = Median(filters), medianBase = Median(bases);
  bool same = ReadAll(basePath) == ReadAll(filterPath);
  double megabytes = double(written.size()) / 1e6;
  std::printf("save 4000 x 4000, %.1f MB of text, median of %d\n", megabytes, kRuns);
  std::printf("  fltSave   %8.1f MB/s\n", megabytes / medianFilter);
  std::printf("  baseline  %8.1f MB/s\n", megabytes / medianBase);
  std::printf("  ratio     %8.2f (time of fltSave / time of baseline; goal <= 1.5)\n", medianFilter / medianBase);
  std::printf("  files %s\n", same ? "identical" : "DIFFER");
  std::remove(filterPath.c_str());
  std::remove(basePath.c_str());
  return same ? 0 : 1;
}
