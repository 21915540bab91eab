// Throughput of fltSave on a 4000 x 4000 grey bitmap, against a baseline in
// the same run that hex-encodes the same rows into the same bytes in memory
// and writes them with large writes. Prints MB/s of the file written by both
// and the ratio of their times (fltSave / baseline), twice: into a new file
// (as qveps writes its outputs) and over the last run's file, which the
// file system must first truncate. Beside them the limit: the finished text
// already in memory, written in 64 KiB pieces as the kernel writes.
#include "filter_calls.h"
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

namespace {

const int32_t kSide = 4000;
const int kRuns = 5;

using bench::Seconds;

double SaveThroughFilter(const std::vector<uint8_t>& pixels, const std::string& path) {
  std::u16string name(path.begin(), path.end());
  double seconds = 0;
  int32_t status = bench::SaveGrey(name, kSide, kSide, pixels.data(), &seconds);
  if (status != STATUS_SUCCESS) {
    std::fprintf(stderr, "fltSave failed: %d\n", status);
    std::exit(1);
  }
  return seconds;
}

bool WriteInPieces(const std::string& path, const char* bytes, size_t size, size_t pieceSize) {
#ifndef O_BINARY
#define O_BINARY 0
#endif
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < size;) {
    size_t piece = size - at < pieceSize ? size - at : pieceSize;
    ssize_t put = ::write(fd, bytes + at, piece);
    ok = put > 0;
    at += ok ? size_t(put) : 0;
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  return ok;
}

// The same file as one text in memory, written in 1 MiB pieces.
double SaveBaseline(const std::vector<uint8_t>& pixels, const std::string& prolog, const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  auto start = std::chrono::steady_clock::now();
  size_t lineEnds = size_t(kSide) / 60 + 1;
  std::vector<char> text(prolog.size() + size_t(kSide) * (2 * size_t(kSide) + 2 * lineEnds) + 32);
  char* out = text.data();
  std::memcpy(out, prolog.data(), prolog.size());
  out += prolog.size();
  for (int32_t y = 0; y < kSide; ++y) {
    const uint8_t* row = pixels.data() + size_t(y) * size_t(kSide);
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
  bool ok = WriteInPieces(path, text.data(), size, size_t(1) << 20);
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
  std::vector<uint8_t> pixels(size_t(kSide) * size_t(kSide));
  uint32_t seed = 12345;
  for (uint8_t& p : pixels) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string filterPath = dir + "/qvsave_bench_" + std::to_string(::getpid()) + "_filter.out";
  std::string basePath = dir + "/qvsave_bench_" + std::to_string(::getpid()) + "_base.out";

  // The baseline writes the filter's own prolog, so both files are the same bytes.
  SaveThroughFilter(pixels, filterPath);
  std::string written = ReadAll(filterPath);
  size_t prologEnd = written.find("dopic\r\n", written.find("scale\r\n"));
  std::string prolog = written.substr(0, prologEnd + 7);

  struct Figures {
    double Filter, Base;
  };
  auto measure = [&](bool newFile) {
    std::vector<double> filters, bases;
    for (int run = 0; run < kRuns; ++run) {
      if (newFile) std::remove(filterPath.c_str());
      filters.push_back(SaveThroughFilter(pixels, filterPath));
      if (newFile) std::remove(basePath.c_str());
      bases.push_back(SaveBaseline(pixels, prolog, basePath));
    }
    return Figures{Median(filters), Median(bases)};
  };
  Figures fresh = measure(true), replacing = measure(false);
  bool same = ReadAll(basePath) == ReadAll(filterPath);

  std::vector<double> limits;
  for (int run = 0; run < kRuns; ++run) {
    std::remove(basePath.c_str());
    auto start = std::chrono::steady_clock::now();
    if (!WriteInPieces(basePath, written.data(), written.size(), size_t(64) << 10)) return 1;
    limits.push_back(Seconds(start));
  }
  double megabytes = double(written.size()) / 1e6;
  std::printf("save 4000 x 4000, %.1f MB of text, median of %d\n", megabytes, kRuns);
  auto print = [&](const char* what, Figures f) {
    std::printf("%s\n", what);
    std::printf("  fltSave   %8.1f MB/s\n", megabytes / f.Filter);
    std::printf("  baseline  %8.1f MB/s\n", megabytes / f.Base);
    std::printf("  ratio     %8.2f (time of fltSave / time of baseline)\n", f.Filter / f.Base);
  };
  print("into a new file:", fresh);
  print("over the last run's file:", replacing);
  std::printf("limit: the text from memory, 64 KiB writes into a new file  %8.1f MB/s\n", megabytes / Median(limits));
  std::printf("files %s\n", same ? "identical" : "DIFFER");
  std::remove(filterPath.c_str());
  std::remove(basePath.c_str());
  return same ? 0 : 1;
}
