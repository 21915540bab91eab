// What describing costs once the PostScript sibling is involved: the median
// fltInfo time of files of each kind through the filter and the real qvpdf
// of the build, beside a bare Ghostscript start (gs -dNODISPLAY -c quit)
// timed in the same run. Every run describes a file of its own (a comment
// line tells them apart), so no run benefits from qvpdf's memory of a page
// it measured before.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eps_sections.h"
#include "qvkernel.h"
#include "timing.h"

extern "C" int32_t QV_CDECL fltInfo(FilterRequest* request);
extern char** environ;

namespace {

const int kRuns = 9;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

uint32_t Get32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

void Put32(std::string* b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = char(value >> (8 * i));
}

// The program with a comment line of its own after its first line; in a
// binary file the header's offsets and length follow the longer section.
std::string Unique(std::string bytes, int run) {
  std::string mark = "% run " + std::to_string(run) + "\n";
  const uint8_t* header = reinterpret_cast<const uint8_t*>(bytes.data());
  bool binary = bytes.size() > EPS_BINARY_HEADER_SIZE && IsEpsBinary(header);
  const EpsSectionKind& ps = EPS_SECTION_TABLE[EPS_SECTION_POSTSCRIPT];
  size_t start = binary ? EpsSectionOffset(header, EPS_SECTION_POSTSCRIPT) : 0;
  size_t line = bytes.find('\n', start);
  if (line == std::string::npos) return bytes;
  bytes.insert(line + 1, mark);
  if (binary) {
    Put32(&bytes, ps.LengthAt, Get32(bytes, ps.LengthAt) + uint32_t(mark.size()));
    for (const EpsSectionKind& kind : EPS_SECTION_TABLE)
      if (&kind != &ps && Get32(bytes, kind.OffsetAt) > start)
        Put32(&bytes, kind.OffsetAt, Get32(bytes, kind.OffsetAt) + uint32_t(mark.size()));
  }
  return bytes;
}

// The median of kRuns describes, in seconds; -1 when a describe failed.
double DescribeSeconds(const std::string& path, const std::string& bytes, std::string* described) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    std::ofstream(path, std::ios::binary) << Unique(bytes, run);
    std::u16string name = Wide(path);
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    FilterRequest request;
    std::memset(&request, 0, sizeof request);
    request.InfoFileInfo = &info;
    auto start = std::chrono::steady_clock::now();
    request.FileHandle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    int32_t status = fltInfo(&request);
    FileClose(request.FileHandle);
    times.push_back(Since(start));
    if (status != STATUS_SUCCESS) return -1;
    *described = "format " + std::to_string(info.Format) + ", " + std::to_string(info.Width) + " x " +
                 std::to_string(info.Height);
  }
  return Median(times);
}

// Timed before and after the describes, so a machine that warms up or
// slows down shows in both.
void TimeGhostscriptStarts(std::vector<double>* times) {
  char gs[] = "gs", q[] = "-q", nodisplay[] = "-dNODISPLAY", c[] = "-c", quit[] = "quit";
  char* argv[] = {gs, q, nodisplay, c, quit, nullptr};
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    waitpid(pid, &status, 0);
    times->push_back(Since(start));
  }
}

}  // namespace

int main() {
  const std::string data = QV_SOURCE_DIR "/tests/data/";
  const struct {
    const char* Kind;
    const char* File;
  } kinds[] = {
      {"vector EPS (no run)", "tools/mpl_small.eps"},
      {"raster with %ImageData: (no run)", "samples/pil_grey.eps"},
      {"raster, describing run", "samples/pnmtops_grey.eps"},
      {"vector naming image, describing run", "tools/gp_small.eps"},
      {"binary EPS, describing run", "samples/im_ept_grey.eps"},
  };
  std::vector<double> starts;
  TimeGhostscriptStarts(&starts);
  std::string scratch =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qveps-describe-bench.eps";
  std::vector<double> seconds;
  std::vector<std::string> described(sizeof kinds / sizeof kinds[0]);
  for (size_t i = 0; i < described.size(); ++i)
    seconds.push_back(DescribeSeconds(scratch, Read(data + kinds[i].File), &described[i]));
  std::remove(scratch.c_str());
  TimeGhostscriptStarts(&starts);
  double start = starts.empty() ? 0 : Median(starts);
  std::printf("qveps describe benchmark: median fltInfo of %d runs, beside a bare Ghostscript start\n", kRuns);
  std::printf("%-38s %10s %8s  %s\n", "", "ms", "starts", "described");
  std::printf("%-38s %10.2f %8s\n", "Ghostscript start (-dNODISPLAY -c quit)", start * 1e3, "1.00");
  for (size_t i = 0; i < described.size(); ++i) {
    if (seconds[i] < 0) {
      std::printf("%-38s %10s\n", kinds[i].Kind, "refused");
      continue;
    }
    std::printf("%-38s %10.2f %8.2f  %s\n", kinds[i].Kind, seconds[i] * 1e3, start > 0 ? seconds[i] / start : 0,
                described[i].c_str());
  }
  return 0;
}
