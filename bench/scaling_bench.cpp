// The cost per byte of fltSave and fltLoad from 100 x 100 to 16000 x 4000
// grey pictures, so that it is seen to stay flat, and what each load holds
// beyond the host's bitmap at its peak (the read buffer and one row). Each
// size is measured in a child process of its own, so one size's peak is not
// another's. Prints one line per size.
#include "filter_calls.h"
#include "timing.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qvhost.h"
#include "qvkernel.h"

namespace {

const uint32_t kReadBuffer = 64 * 1024;

// VmRSS or VmHWM of /proc/self/status, in kB.
long StatusKilobytes(const char* field) {
  long value = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(status);
  }
  return value;
}

// Starts the peak over from what is resident now.
void ResetPeak() {
  if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// One size, in the calling (child) process: saves and loads `runs` times.
int MeasureSize(const std::string& dir, int32_t width, int32_t height, int runs) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  uint32_t seed = 99;
  for (uint8_t& p : pixels) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  std::string path = dir + "/qveps_scaling_" + std::to_string(::getpid()) + ".eps";
  std::u16string name(path.begin(), path.end());
  std::vector<double> saves, loads;
  for (int run = 0; run < runs; ++run) {
    double s;
    if (bench::SaveGrey(name, width, height, pixels.data(), &s) != STATUS_SUCCESS) return 1;
    saves.push_back(s);
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 1;
  std::fseek(file, 0, SEEK_END);
  double bytes = double(std::ftell(file));
  std::fclose(file);
  FileInfoRecord info;
  double described;
  if (bench::DescribeFile(name, &info, &described) != STATUS_SUCCESS) return 1;
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  // The first load allocates the bitmap and measures what it takes beside it.
  pixels.clear();
  pixels.shrink_to_fit();
  ResetPeak();
  long before = StatusKilobytes("VmRSS");
  double s;
  if (bench::LoadFile(name, &info, &bitmap, kReadBuffer, &s) != STATUS_SUCCESS) return 1;
  long bitmapKb = long(size_t(bitmap.BytesPerLine) * size_t(bitmap.Height) / 1024);
  long grown = StatusKilobytes("VmHWM") - before;
  for (int run = 0; run < runs; ++run) {
    if (bench::LoadFile(name, &info, &bitmap, kReadBuffer, &s) != STATUS_SUCCESS) return 1;
    loads.push_back(s);
  }
  BitmapFree(&bitmap);
  std::remove(path.c_str());
  std::printf("%6d x %-6d %9.2f MB   save %6.3f ns/B   load %6.3f ns/B   bitmap %7.2f MB, beyond it %6.2f MB\n", width,
              height, bytes / 1e6, Median(saves) * 1e9 / bytes, Median(loads) * 1e9 / bytes, bitmapKb / 1024.0,
              (grown - bitmapKb) / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  struct {
    int32_t Width, Height;
    int Runs;
  } sizes[] = {{100, 100, 201}, {1000, 1000, 21}, {4000, 4000, 5}, {16000, 4000, 3}};
  std::printf("cost per byte of the EPS text, median of the runs; peak memory of the first load\n");
  std::fflush(stdout);
  int failed = 0;
  for (const auto& size : sizes) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(MeasureSize(dir, size.Width, size.Height, size.Runs));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "scaling: %d x %d failed\n", size.Width, size.Height);
      failed = 1;
    }
  }
  return failed;
}
