// Running the built qveps as a user runs it, and the files the suites feed
// it and read back.
#include "cli_runner.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "builders.h"
#include "testhost.h"

namespace clitest {
using testhost::FileExists;
using testhost::ReadFile;
using testhost::WriteFile;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A directory of this test's own.
std::string Dir() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = testhost::ScratchDir() + "/" + test->test_suite_name() + "." + test->name();
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

std::string Program() { return testhost::LibraryDir() + "/qveps"; }

// The source tree, for the bundled sample.
std::string SourceDir() { return testhost::SourceDir(); }

Result Qveps(const std::vector<std::string>& args) { return QvepsFed(args, nullptr); }

Result QvepsFed(const std::vector<std::string>& args, const std::string* input) {
  std::string dir = Dir();
  std::string command = Quote(Program());
  for (const std::string& arg : args) command += " " + Quote(arg);
  std::string in = "/dev/null";
  if (input != nullptr) in = WriteFile(dir + "/.stdin", *input);
  command += " >" + Quote(dir + "/.stdout") + " 2>" + Quote(dir + "/.stderr") + " <" + Quote(in);
  int raw = std::system(command.c_str());
  Result result;
  result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.Out = ReadFile(dir + "/.stdout");
  result.Err = ReadFile(dir + "/.stderr");
  std::remove((dir + "/.stdout").c_str());
  std::remove((dir + "/.stderr").c_str());
  std::remove((dir + "/.stdin").c_str());
  return result;
}

pid_t StartQveps(const std::vector<std::string>& args, const std::string& tmp, int out, int err) {
  std::vector<std::string> all = {"qveps"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::string program = Program();
  pid_t child = ::fork();
  if (child != 0) return child;
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(out >= 0 ? out : null, 1);
  ::dup2(err >= 0 ? err : null, 2);
  if (!tmp.empty()) ::setenv("TMPDIR", tmp.c_str(), 1);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool RealSibling(const char* file) { return FileExists(testhost::LibraryDir() + "/siblings/real/" + file); }

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Builds for which no libpng could be linked (32-bit, cross) read and write
// PNM only, and say so.
bool PngBuiltIn() { return Qveps({"--version"}).Out.find("no PNG support") == std::string::npos; }

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

std::string Pattern(int width, int height) {
  std::string pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels += char((x * 7 + y * 13 + (x * y) % 5) & 0xFF);
  return pixels;
}

std::string Pgm(int width, int height, const std::string& pixels) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}

// P5 and P6 with 8-bit samples, comments allowed in the header.
Picture ReadPnm(const std::string& path) {
  std::string data = ReadFile(path);
  Picture p;
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return p;
  size_t i = 2;
  long values[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    while (i < data.size() && (std::isspace(static_cast<unsigned char>(data[i])) || data[i] == '#')) {
      if (data[i] == '#')
        while (i < data.size() && data[i] != '\n') ++i;
      else
        ++i;
    }
    while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i])))
      values[k] = values[k] * 10 + (data[i++] - '0');
  }
  p.Width = int(values[0]);
  p.Height = int(values[1]);
  p.Channels = data[1] == '6' ? 3 : 1;
  p.Pixels = data.substr(i + 1);
  return p;
}

// The samples of an EPS file as this filter writes it: /width and /height
// from the prolog, then the hex text between "dopic" and "%%Trailer".
Picture EpsSamples(const std::string& path) {
  std::string text = ReadFile(path);
  Picture p;
  size_t w = text.find("/width "), h = text.find("/height ");
  size_t start = text.find("\r\ndopic\r\n"), end = text.find("%%Trailer");
  if (w == std::string::npos || h == std::string::npos || start == std::string::npos || end == std::string::npos)
    return p;
  p.Width = std::atoi(text.c_str() + w + 7);
  p.Height = std::atoi(text.c_str() + h + 8);
  p.Channels = 1;
  int high = -1;
  for (size_t i = start + 9; i < end; ++i) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      p.Pixels += char(high * 16 + v);
      high = -1;
    }
  }
  return p;
}

uint8_t Luma(int r, int g, int b) { return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000); }

// A PostScript section of `length` bytes for a binary EPS.
std::string Section(size_t length) {
  std::string text = "%!PS-Adobe-3.0\n";
  while (text.size() < length) text += char('a' + text.size() % 26);
  return text.substr(0, length);
}

// A binary EPS: the 30-byte header, a PostScript section and a TIFF preview
// whose bytes only the test siblings look at.
// An empty section still has its offset, where it would begin.
std::string BinaryEps(const std::string& postscript, const std::string& tiff) {
  using builders::BinaryEps;
  BinaryEps eps;
  eps.PostScript = postscript;
  eps.Tiff = tiff;
  std::string file = eps.Bytes();
  if (postscript.empty()) file = builders::SetField(file, BinaryEps::PS_OFFSET, BinaryEps::HEADER_BYTES);
  if (tiff.empty())
    file = builders::SetField(file, BinaryEps::TIFF_OFFSET, uint32_t(BinaryEps::HEADER_BYTES + postscript.size()));
  return file;
}

// A plug-in directory holding the filter and the test siblings of one
// variant ("" for none).
std::string PluginDir(const std::string& variant) {
  std::string dir = Dir() + "/plugins-" + (variant.empty() ? "none" : variant);
  ::mkdir(dir.c_str(), 0755);
  std::string lib = testhost::LibraryDir();
  EXPECT_EQ(0, ::symlink((lib + "/qveps.so").c_str(), (dir + "/qveps.so").c_str()));
  if (variant.empty()) return dir;
  for (const char* name : {"qvpdf.so", "qvtif.so", "qvwmf.so"})
    EXPECT_EQ(0, ::symlink((lib + "/siblings/" + variant + "/" + name).c_str(), (dir + "/" + name).c_str()));
  return dir;
}

std::string PlainEps(const std::string& call, const std::string& hex) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n" + call + "\n" + hex + "\n";
}

SmallDisk::SmallDisk(const std::string& dir) : Dir(dir) {
  ::mkdir(dir.c_str(), 0755);
  Mounted = std::system(("mount -t tmpfs -o size=64k tmpfs " + Quote(dir) + " 2>/dev/null").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (Mounted) {
    int ignored = std::system(("umount " + Quote(Dir)).c_str());
    (void)ignored;
  }
}

}  // namespace clitest
#endif
