// Throughput of describing and loading a plain raster EPS file in the
// writer's layout. fltInfo on 4000 x 4000 samples (32 MB of hex) against
// 100 x 50: it reads the prolog only, so the two cost about the same.
// fltLoad of the large file with a 64 KiB read buffer and a row callback that
// copies each row, against a baseline in the same run that reads the whole
// file with large reads and decodes its hex in a tight loop. Prints MB/s of
// the file for both and the ratio of their times (fltLoad / baseline); then
// the same for the picture in lines as other programs write them.
#include "filter_calls.h"
#include "plain_eps.h"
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

using bench::Seconds;

// The time of one call; a failed call is said and ends the benchmark.
double Checked(int32_t status, double seconds, const char* call) {
  if (status != STATUS_SUCCESS) {
    std::fprintf(stderr, "%s failed: %d\n", call, status);
    std::exit(1);
  }
  return seconds;
}

double InfoSeconds(const std::u16string& name, FileInfoRecord* info) {
  double seconds = 0;
  int32_t status = bench::DescribeFile(name, info, &seconds);
  return Checked(status, seconds, "fltInfo");
}

double LoadSeconds(const std::u16string& name, FileInfoRecord* info, BitmapRecord* bitmap) {
  double seconds = 0;
  int32_t status = bench::LoadFile(name, info, bitmap, 64 * 1024, &seconds);
  return Checked(status, seconds, "fltLoad");
}

const uint32_t kSide = 4000;
const int kRuns = 5;

using plain::WriterProlog;

// The sample lines after the writer's prolog: the writer's own, 120
// upper-case digits to a line and every row ended by a line break, or as
// other programs write them, lines of 78 digits with a bare line feed
// running on across rows; then the trailer.
std::string SampleFile(unsigned width, unsigned height, bool writerLines) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = WriterProlog(width, height);
  text.reserve(text.size() + size_t(width) * height * 2 + size_t(height) * (width / 39 + 1) * 2 + 32);
  size_t column = 0;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      unsigned c = (x * 7 + y * 13 + x * y) & 0xFF;
      text += digits[c >> 4];
      text += digits[c & 15];
      if (writerLines && (x + 1) % 60 == 0) text += "\r\n";
      if (!writerLines && (column += 2) == 78) text += '\n', column = 0;
    }
    if (writerLines) text += "\r\n";
  }
  if (column != 0) text += '\n';
  return text + "%%Trailer\r\nshowpage\r\n";
}

std::string WriterFile(unsigned width, unsigned height) { return SampleFile(width, height, true); }

bool WriteWhole(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// The plain way: the whole file in large reads, then one pass over the hex.
double BaselineSeconds(const std::string& path, size_t prologSize, std::vector<uint8_t>* pixels) {
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, 0, SEEK_SET);
  std::vector<uint8_t> text(size_t(size > 0 ? size : 0));
  size_t filled = 0;
  while (filled < text.size()) {
    size_t want = text.size() - filled < (1u << 20) ? text.size() - filled : (1u << 20);
    ssize_t got = ::read(fd, text.data() + filled, want);
    if (got <= 0) break;
    filled += size_t(got);
  }
  text.resize(filled);
  ::close(fd);
  uint8_t* out = pixels->data();
  uint8_t* const end = out + pixels->size();
  bool high = true;
  uint8_t pending = 0;
  for (size_t i = prologSize; i < text.size() && out < end; ++i) {
    uint8_t c = text[i];
    if (c == ' ' || c == '\r' || c == '\n') continue;
    uint8_t v = uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (high)
      pending = uint8_t(v << 4);
    else
      *out++ = pending | v;
    high = !high;
  }
  return Seconds(start);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  std::string large = dir + "/qveps_load_bench_large.eps", small = dir + "/qveps_load_bench_small.eps";
  std::string largeText = WriterFile(kSide, kSide), smallText = WriterFile(100, 50);
  if (!WriteWhole(large, largeText) || !WriteWhole(small, smallText)) {
    std::fprintf(stderr, "cannot write the benchmark files in %s\n", dir.c_str());
    return 1;
  }
  std::u16string largeName(large.begin(), large.end()), smallName(small.begin(), small.end());
  double megabytes = double(largeText.size()) / 1e6;

  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  std::vector<double> smallInfo, largeInfo;
  for (int run = 0; run < 51; ++run) {
    smallInfo.push_back(InfoSeconds(smallName, &info));
    largeInfo.push_back(InfoSeconds(largeName, &info));
  }
  double medianSmallInfo = Median(smallInfo), medianLargeInfo = Median(largeInfo);
  std::printf("fltInfo 100 x 50:        %9.1f us\n", medianSmallInfo * 1e6);
  std::printf("fltInfo %u x %u:      %9.1f us   (ratio %.2f)\n", kSide, kSide, medianLargeInfo * 1e6,
              medianLargeInfo / medianSmallInfo);

  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  std::vector<uint8_t> pixels(size_t(kSide) * kSide);
  std::vector<double> loads, baselines;
  for (int run = 0; run < kRuns; ++run) {
    baselines.push_back(BaselineSeconds(large, WriterProlog(kSide, kSide).size(), &pixels));
    loads.push_back(LoadSeconds(largeName, &info, &bitmap));
  }
  double medianLoad = Median(loads), medianBaseline = Median(baselines);
  bool same = bitmap.Pixels != nullptr && bitmap.BytesPerLine == int32_t(kSide) &&
              std::memcmp(bitmap.Pixels, pixels.data(), pixels.size()) == 0;
  std::printf("baseline (large reads, tight loop): %8.1f MB/s  %7.1f ms\n", megabytes / medianBaseline,
              medianBaseline * 1e3);
  std::printf("fltLoad (64 KiB reads, row copy):   %8.1f MB/s  %7.1f ms\n", megabytes / medianLoad, medianLoad * 1e3);
  std::printf("ratio fltLoad / baseline: %.2f%s\n", medianLoad / medianBaseline, same ? "" : "  (PIXELS DIFFER)");

  // The same picture in other programs' lines, beside the same baseline on
  // that file.
  std::string otherText = SampleFile(kSide, kSide, false);
  if (!WriteWhole(large, otherText)) return 1;
  loads.clear();
  baselines.clear();
  for (int run = 0; run < kRuns; ++run) {
    baselines.push_back(BaselineSeconds(large, WriterProlog(kSide, kSide).size(), &pixels));
    loads.push_back(LoadSeconds(largeName, &info, &bitmap));
  }
  double otherLoad = Median(loads), otherBaseline = Median(baselines);
  bool otherSame = std::memcmp(bitmap.Pixels, pixels.data(), pixels.size()) == 0;
  std::printf("78-digit LF lines: fltLoad %8.1f MB/s  baseline %8.1f MB/s  ratio %.2f%s\n",
              double(otherText.size()) / 1e6 / otherLoad, double(otherText.size()) / 1e6 / otherBaseline,
              otherLoad / otherBaseline, otherSame ? "" : "  (PIXELS DIFFER)");
  same = same && otherSame;
  BitmapFree(&bitmap);
  std::remove(large.c_str());
  std::remove(small.c_str());
  return same ? 0 : 1;
}
