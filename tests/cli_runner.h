// Running the built qveps as a user runs it, and the files the suites feed
// it and read back (POSIX builds, where the program runs under the suites).
#ifndef QVEPS_TESTS_CLI_RUNNER_H
#define QVEPS_TESTS_CLI_RUNNER_H

#ifndef _WIN32
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct Result {
  int Status;
  std::string Out;
  std::string Err;
};

struct Picture {
  int Width = 0, Height = 0, Channels = 0;
  std::string Pixels;
};

std::string Quote(const std::string& text);
// A directory of the running test's own.
std::string Dir();
// The source tree, for the bundled sample.
std::string SourceDir();
std::string Program();
// qveps with these arguments, standard input from /dev/null (or `input`).
Result Qveps(const std::vector<std::string>& args);
Result QvepsFed(const std::vector<std::string>& args, const std::string* input);
// qveps started in the background (args without the program's name), its
// standard output and error to the descriptors given (-1: /dev/null), and
// TMPDIR set to `tmp` when it is not empty. Its process id.
pid_t StartQveps(const std::vector<std::string>& args, const std::string& tmp, int out = -1, int err = -1);
bool HaveCommand(const std::string& name);
bool RealSibling(const char* file);
std::vector<std::string> DirEntries(const std::string& dir);
// Builds for which no libpng could be linked (32-bit, cross) read and write
// PNM only, and say so.
bool PngBuiltIn();
int Lines(const std::string& text);
std::string Pattern(int width, int height);
std::string Pgm(int width, int height, const std::string& pixels);
// P5 and P6 with 8-bit samples, comments allowed in the header.
Picture ReadPnm(const std::string& path);
// The samples of an EPS file as this filter writes it.
Picture EpsSamples(const std::string& path);
uint8_t Luma(int r, int g, int b);
// A PostScript section of `length` bytes for a binary EPS.
std::string Section(size_t length);
// A binary EPS: the 30-byte header, a PostScript section and a TIFF preview
// whose bytes only the test siblings look at.
std::string BinaryEps(const std::string& postscript, const std::string& tiff);
// A plain raster EPS the filter's own scan reads: the image call, then its
// hex samples.
std::string PlainEps(const std::string& call, const std::string& hex);
// A plug-in directory holding the filter and the test siblings of one
// variant ("" for none).
std::string PluginDir(const std::string& variant);

// A file system of 64 KiB of its own at dir, for the disk-full cases; they
// are skipped where mounting is not allowed (Mounted false).
struct SmallDisk {
  explicit SmallDisk(const std::string& dir);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::string Dir;
  bool Mounted;
};

}  // namespace clitest
#endif

#endif
