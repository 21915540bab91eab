// The host's EPS writer beside the peers that are installed: level 3 of a
// 4000 x 4000 RGB photograph beside pnmtops's hex colour output (it writes
// no level 1 colour; its default is the level 1 form, hex colorimage),
// level 1 per byte beside the filter's own grey writer, and file sizes,
// level 3 beside ImageMagick's eps3 and level 2 beside pnmtops -rle -level
// 2, of a photograph and of a drawn picture. The photograph is synthetic:
// smooth gradients, soft detail and sensor-like noise. Each figure beside
// its goal; never part of a test.
// Usage: eps_writer_bench [runs]   (default 3; the median is shown)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eps_writer.h"
#include "filter_calls.h"
#include "timing.h"

namespace {

const int kSide = 4000;
int g_runs = 3;

std::string g_dir;

std::vector<uint8_t> Photograph(int side, int components) {
  std::vector<uint8_t> pixels(size_t(side) * side * components);
  uint32_t seed = 12345;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < components; ++c) {
        double light = 120 + 70 * std::sin(x / (410.0 + 37 * c)) * std::cos(y / (530.0 - 41 * c)) +
                       25 * std::sin((x + 2 * y) / 57.0 + c) * std::sin(y / 91.0);
        int noise = 0;
        for (int k = 0; k < 3; ++k) seed = seed * 1103515245u + 12345u, noise += int(seed >> 29);
        double v = light + noise - 10.5;
        pixels[(size_t(y) * side + x) * components + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return pixels;
}

// A chart: a white page, flat bars and panels, a grid, a few circles.
std::vector<uint8_t> Drawing(int side) {
  std::vector<uint8_t> pixels(size_t(side) * side * 3, 255);
  auto put = [&](int x, int y, uint32_t rgb) {
    uint8_t* p = &pixels[(size_t(y) * side + x) * 3];
    p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb);
  };
  const uint32_t colours[] = {0x1F77B4, 0xFF7F0E, 0x2CA02C, 0xD62728, 0x9467BD};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      int bar = x / (side / 10);
      if (y > side - (bar * 331 % side) / 2 - side / 8 && x % (side / 10) > side / 40) put(x, y, colours[bar % 5]);
      if (x % 200 == 0 || y % 200 == 0) put(x, y, 0xC0C0C0);
      int dx = x - side / 3, dy = y - side / 4, r2 = dx * dx + dy * dy;
      if (r2 < 400 * 400 && r2 > 380 * 380) put(x, y, 0x000000);
    }
  return pixels;
}

std::string WritePnm(const std::string& name, const std::vector<uint8_t>& pixels, int components) {
  std::string path = g_dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f, "P%d\n%d %d\n255\n", components == 1 ? 5 : 6, kSide, kSide);
  std::fwrite(pixels.data(), 1, pixels.size(), f);
  std::fclose(f);
  return path;
}

long FileSize(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 ? long(s.st_size) : -1;
}

// Our writer, the median of the runs; the file stays for its size.
double TimeWriter(const std::vector<uint8_t>& pixels, qveps::SampleModel model, int level, const std::string& path) {
  qveps::WritePicture p;
  p.Width = p.Height = kSide;
  p.Model = model;
  p.Pixels = pixels.data();
  p.Stride = pixels.size() / kSide;
  qveps::WriteSettings s;
  s.Level = level;
  s.Version = "bench";
  std::vector<double> times;
  for (int i = 0; i < g_runs; ++i) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string error;
    auto start = std::chrono::steady_clock::now();
    bool ok = qveps::WriteEps(p, s, out, &error);
    std::fclose(out);
    times.push_back(bench::Seconds(start));
    if (!ok) std::fprintf(stderr, "eps_writer_bench: %s\n", error.c_str()), std::exit(1);
  }
  return Median(times);
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// A peer's command line, the median of the runs; -1 when it fails.
double TimePeer(const std::string& command) {
  std::vector<double> times;
  for (int i = 0; i < g_runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return -1;
    times.push_back(bench::Seconds(start));
  }
  return Median(times);
}

void Row(const char* what, double ours, double theirs, const char* unit, const char* goal) {
  if (theirs <= 0) {
    std::printf("%-44s %12.3f %12s %8s %8s\n", what, ours, "(no peer)", "", goal);
    return;
  }
  std::printf("%-44s %12.3f %12.3f %8.2f %8s\n", what, ours, theirs, ours / theirs, goal);
  (void)unit;
}

const char* ImageMagick() {
  return Have("/usr/bin/convert") ? "/usr/bin/convert" : Have("magick") ? "magick" : nullptr;
}

void Speeds(const std::vector<uint8_t>& photo, const std::string& photoPpm) {
  std::printf("%-44s %12s %12s %8s %8s\n", "speed (seconds)", "qveps", "peer", "ratio", "goal");
  double ours = TimeWriter(photo, qveps::SampleModel::Rgb, 3, g_dir + "/photo-l3.eps");
  double peer =
      Have("pnmtops") ? TimePeer("pnmtops -noturn -nocenter " + photoPpm + " >" + g_dir + "/pnm-hex.eps") : -1;
  Row("level 3 RGB 4000 x 4000 / pnmtops hex", ours, peer, "s", "<= 1.00");
  // Per byte of the file each writes: the same grey picture, level 1 hex
  // against the filter's hex.
  std::vector<uint8_t> grey(size_t(kSide) * kSide);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = photo[3 * i + 1];
  std::string ourPath = g_dir + "/grey-l1.eps", filterPath = g_dir + "/grey-filter.eps";
  double level1 = TimeWriter(grey, qveps::SampleModel::Grey, 1, ourPath);
  std::vector<double> times;
  for (int i = 0; i < g_runs; ++i) {
    double seconds = 0;
    std::u16string name(filterPath.begin(), filterPath.end());
    if (bench::SaveGrey(name, kSide, kSide, grey.data(), &seconds) != STATUS_SUCCESS) std::exit(1);
    times.push_back(seconds);
  }
  double filter = Median(times);
  double ourNs = level1 * 1e9 / double(FileSize(ourPath)), filterNs = filter * 1e9 / double(FileSize(filterPath));
  Row("level 1 grey, ns a byte / the filter's fltSave", ourNs, filterNs, "ns", "<= 1.20");
}

void Sizes(const char* name, const std::vector<uint8_t>& pixels, const std::string& ppm) {
  std::string l3 = g_dir + "/" + name + "-l3.eps", l2 = g_dir + "/" + name + "-l2.eps";
  TimeWriter(pixels, qveps::SampleModel::Rgb, 3, l3);
  TimeWriter(pixels, qveps::SampleModel::Rgb, 2, l2);
  const char* magick = ImageMagick();
  std::string im = g_dir + "/" + name + "-im3.eps", pnm = g_dir + "/" + name + "-pnm2.eps";
  bool imOk = magick != nullptr && TimePeer(std::string(magick) + " " + ppm + " eps3:" + im) >= 0;
  bool pnmOk = Have("pnmtops") && TimePeer("pnmtops -noturn -nocenter -rle -level 2 " + ppm + " >" + pnm) >= 0;
  std::string what = std::string(name) + ": level 3 / ImageMagick eps3 (MB)";
  Row(what.c_str(), FileSize(l3) / 1e6, imOk ? FileSize(im) / 1e6 : -1, "MB", "<= 1.10");
  what = std::string(name) + ": level 2 / pnmtops -rle -level 2 (MB)";
  Row(what.c_str(), FileSize(l2) / 1e6, pnmOk ? FileSize(pnm) / 1e6 : -1, "MB", "<= 1.10");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_runs = std::max(1, std::atoi(argv[1]));
  char pattern[] = "/tmp/qveps-writer-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_dir = pattern;
  std::vector<uint8_t> photo = Photograph(kSide, 3), drawing = Drawing(kSide);
  std::string photoPpm = WritePnm("photo.ppm", photo, 3), drawingPpm = WritePnm("drawing.ppm", drawing, 3);
  std::printf("EPS writer, 4000 x 4000 pictures; peers: median of %d runs\n", g_runs);
  Speeds(photo, photoPpm);
  std::printf("%-44s %12s %12s %8s %8s\n", "file size (MB)", "qveps", "peer", "ratio", "goal");
  Sizes("photograph", photo, photoPpm);
  Sizes("drawing", drawing, drawingPpm);
  std::system(("rm -rf " + g_dir).c_str());
  return 0;
}
