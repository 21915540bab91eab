// Runs forked from the warm interpreter are the runs of Ghostscript started
// on its own: the same pictures, byte for byte, the same descriptions; one
// file of a batch reaches nothing of another (what it defines, what it
// writes, its processes), whatever it does; a killed qveps leaves no
// interpreter behind; and a child of the warm interpreter is confined to
// its own directory and reaches no other process.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "testhost.h"
#include "warm_confinement.h"
#include "warm_protocol.h"

using namespace clitest;

namespace {

std::string ReadFile(const std::string& path) { return testhost::ReadFile(path); }

std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// A plug-in directory of the real filter and siblings whose PostScript
// sibling is a copy of its own: with its warm interpreter (copied beside
// it, at a path of this directory's), or without one, when each run starts
// Ghostscript.
std::string Plugins(const std::string& name, bool warm) {
  std::string dir = Dir() + "/" + name, lib = testhost::LibraryDir();
  ::mkdir(dir.c_str(), 0755);
  for (const char* file : {"qveps.so", "qvtif.so", "qvwmf.so"})
    EXPECT_EQ(0, ::symlink((lib + "/" + file).c_str(), (dir + "/" + file).c_str()));
  std::vector<std::string> copies = {"qvpdf.so"};
  if (warm) copies.push_back("qvgs-warm");
  // A build without them (no libgs, no Ghostscript) has nothing to copy:
  // its cases are skipped.
  for (const std::string& file : copies) {
    if (::access((lib + "/" + file).c_str(), F_OK) != 0) continue;
    EXPECT_EQ(0, std::system(("cp " + Quote(lib + "/" + file) + " " + Quote(dir + "/" + file)).c_str())) << file;
  }
  return dir;
}

// Whether this machine forks runs from the warm interpreter: where it does
// not, its cases are skipped with the reason.
bool WarmHere(const std::string& plugins, std::string* why) {
  Result version = Qveps({"--version", "--plugins", plugins});
  *why = version.Out;
  return version.Out.find("each kind of run forked from one warm start") != std::string::npos;
}

const char kVector[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 230 170\n"
    "/Helvetica findfont 14 scalefont setfont 0.5 setlinewidth\n"
    "0 1 9 { /i exch def 20 30 i 12 mul add moveto 220 30 i 12 mul add lineto stroke\n"
    "  25 34 i 12 mul add moveto (Label ) show i 10 string cvs show } for\n"
    "1 0 0 setrgbcolor 2 setlinewidth 20 100 moveto 0 1 200 { dup 20 add exch 10 div sin 40 mul 100 add lineto } for\n"
    "stroke 0 0 1 0 setcmykcolor 150 120 60 30 rectfill showpage\n";

// No box: the describing run measures the marks.
const char kUnboxed[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n0.2 0.6 0.3 setrgbcolor 40 60 moveto 300 90 lineto 120 250 lineto closepath fill\n"
    "/Times-Roman findfont 30 scalefont setfont 60 100 moveto (unboxed) show showpage\n";

// Two pages: the second asked for.
const char kTwoPages[] =
    "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n%%Pages: 2\n"
    "%%Page: 1 1\n10 10 moveto 190 90 lineto stroke showpage\n"
    "%%Page: 2 2\n/Courier findfont 20 scalefont setfont 20 40 moveto (second) show showpage\n";

// A raster whose text the scan cannot read (its numbers come from a
// procedure with a string): the describing run measures its grid.
const char kRaster[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 36\n/w (8) cvi def\n"
    "72 36 scale w 4 8 [w 0 0 -4 0 4] {<00204060 80A0C0E0 FFE0C0A0 80604020>} image showpage\n";

// A program that sets a page of its own past FIXEDMEDIA.
const char kOwnPage[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n/FIXEDMEDIA false def\n"
    "<< /PageSize [300 200] >> setpagedevice 0 0 moveto 100 100 lineto stroke showpage\n";

// An error part way: the marks before it are the page.
const char kError[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 50 50\n0 0 moveto 50 50 lineto stroke nosuchop\n";

TEST(PostScriptWarm, RunsAreThoseOfGhostscriptStartedAlone) {
  std::string warm = Plugins("warm", true), cold = Plugins("cold", false), why;
  if (!WarmHere(warm, &why)) GTEST_SKIP() << "runs are not forked from a warm interpreter here: " << why;
  std::vector<std::string> inputs;
  for (const char* dir : {"/tests/data/samples", "/tests/data/tools"})
    for (const std::string& name : DirEntries(SourceDir() + dir))
      if (name.find(".eps") != std::string::npos) inputs.push_back(SourceDir() + dir + "/" + name);
  const struct {
    const char* Name;
    const char* Text;
  } made[] = {{"vector", kVector}, {"unboxed", kUnboxed},  {"pages", kTwoPages},
              {"raster", kRaster}, {"own-page", kOwnPage}, {"error", kError}};
  for (const auto& m : made) inputs.push_back(WriteFile(Dir() + "/" + m.Name + ".eps", m.Text));
  inputs.push_back(WriteFile(Dir() + "/binary.eps", BinaryEps(kVector, std::string(40, 't'))));
  const std::vector<std::vector<std::string>> settings = {
      {"-t", "ppm"},
      {"-t", "ppm", "--density", "300"},
      {"-t", "ppm", "--antialias", "1", "--width", "333"},
      {"-t", "png", "--background", "none"},
      {"-t", "tif", "--colorspace", "cmyk"},
      {"-t", "pgm", "--page", "2"},
  };
  for (const std::string& in : inputs) {
    Result warmInfo = Qveps({"info", "--json", "--plugins", warm, in});
    Result coldInfo = Qveps({"info", "--json", "--plugins", cold, in});
    EXPECT_EQ(coldInfo.Out, warmInfo.Out) << in;
    EXPECT_EQ(coldInfo.Status, warmInfo.Status) << in;
    for (const std::vector<std::string>& options : settings) {
      std::string what = in;
      for (const std::string& o : options) what += " " + o;
      std::string warmOut = Dir() + "/warm.out", coldOut = Dir() + "/cold.out";
      std::vector<std::string> args = {"convert", "-q"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<std::string> warmArgs = args, coldArgs = args;
      warmArgs.insert(warmArgs.end(), {"--plugins", warm, in, warmOut});
      coldArgs.insert(coldArgs.end(), {"--plugins", cold, in, coldOut});
      Result w = Qveps(warmArgs), c = Qveps(coldArgs);
      EXPECT_EQ(c.Status, w.Status) << what << ": " << w.Err;
      EXPECT_EQ(c.Err, w.Err) << what;
      EXPECT_TRUE(ReadFile(coldOut) == ReadFile(warmOut)) << what;
      std::remove(warmOut.c_str());
      std::remove(coldOut.c_str());
    }
  }
}

TEST(PostScriptWarm, VersionSaysHowRunsStart) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no PostScript sibling or Ghostscript";
  std::string cold = Plugins("cold", false), warm = Plugins("warm", true), why;
  Result c = Qveps({"--version", "--plugins", cold});
  if (c.Out.find(", isolated by bubblewrap") == std::string::npos) GTEST_SKIP() << "not isolated here: " << c.Out;
  EXPECT_NE(std::string::npos, c.Out.find("; each run starts Ghostscript: no warm interpreter is built beside qvpdf"))
      << c.Out;
  if (!WarmHere(warm, &why)) GTEST_SKIP() << "no warm interpreter here: " << why;
}

// A file of a batch that defines, writes, spins or takes all the memory it
// may leaves the next file's picture as it is alone; a file that looks
// for what another left finds nothing.
TEST(PostScriptWarm, OneFileOfABatchReachesNoOther) {
  std::string warm = Plugins("warm", true), why;
  if (!WarmHere(warm, &why)) GTEST_SKIP() << "runs are not forked from a warm interpreter here: " << why;
  std::string box = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n";
  const struct {
    const char* Name;
    std::string Text;
    bool Converts;
  } files[] = {
      // What a program may leave where the interpreter keeps it: a global
      // name, a font, a redefined operator, a file.
      {"a-leaves",
       box + "true setglobal /QvLeft 1 def false setglobal\n"
             "userdict /setgray { pop 0 systemdict /setgray get exec } put\n"
             "/QvFont << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /Encoding 256 array\n"
             "/BuildChar { pop pop } >> definefont pop\n"
             "{ (/tmp/qv-left) (w) file (left) writestring } stopped pop\n"
             "0 0 moveto 20 20 lineto stroke showpage\n",
       true},
      {"b-spins", box + "{ 1 pop } loop\n", false},
      {"c-hogs", box + "{ 100000000 string } loop\n", false},
      // Black where anything of another file is found, white otherwise.
      {"d-looks",
       box + "/QvLeft where { pop 0 } { FontDirectory /QvFont known { 0 } { 1 } ifelse } ifelse\n"
             "mark (/tmp/qv-left) (r) { file } stopped { cleartomark } { closefile cleartomark pop 0 } ifelse\n"
             "setgray 0 0 20 20 rectfill showpage\n",
       true},
      {"e-vector", kVector, true},
  };
  std::vector<std::string> inputs;
  std::string out = Dir() + "/out";
  ::mkdir(out.c_str(), 0755);
  for (const auto& f : files) inputs.push_back(WriteFile(Dir() + "/" + f.Name + ".eps", f.Text));
  std::vector<std::string> args = {"convert", "-q", "--time-limit", "3", "-j", "2", "-t", "pgm", "--plugins", warm};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", out});
  Result batch = Qveps(args);
  EXPECT_NE(0, batch.Status);
  for (const auto& f : files) {
    std::string picture = out + "/" + f.Name + ".pgm";
    EXPECT_EQ(f.Converts, ReadFile(picture).size() > 0) << f.Name << ": " << batch.Err;
  }
  // Nothing of another file was found: the page is white.
  Picture looked = ReadPnm(out + "/d-looks.pgm");
  ASSERT_GT(looked.Pixels.size(), 0u);
  EXPECT_EQ(std::string(looked.Pixels.size(), '\xFF'), looked.Pixels);
  // The vector page is as it is converted alone.
  std::string alone = Dir() + "/alone.pgm";
  ASSERT_EQ(0, Qveps({"convert", "--plugins", warm, inputs.back(), alone}).Status);
  EXPECT_TRUE(ReadFile(alone) == ReadFile(out + "/e-vector.pgm"));
}

// Killed outright or stopped, qveps takes its warm interpreter and every
// run of it along.
TEST(PostScriptWarm, AKilledQvepsLeavesNoInterpreter) {
  std::string warm = Plugins("warm", true), why;
  if (!WarmHere(warm, &why)) GTEST_SKIP() << "runs are not forked from a warm interpreter here: " << why;
  std::string in =
      WriteFile(Dir() + "/forever.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n");
  // (The pattern does not match the shell that runs pgrep.)
  std::string alive = "pgrep -f " + Quote(warm + "/[q]vgs-warm") + " >/dev/null";
  for (int signalNumber : {SIGKILL, SIGTERM}) {
    // Killed outright, qveps cannot remove its own files: each its own.
    std::string tmp = Dir() + "/tmp" + std::to_string(signalNumber);
    ::mkdir(tmp.c_str(), 0700);
    pid_t child = StartQveps({"convert", "--plugins", warm, in, Dir() + "/forever.pgm"}, tmp);
    ASSERT_GT(child, 0);
    bool running = false;
    for (int i = 0; i < 300 && !running; ++i) {
      running = std::system(alive.c_str()) == 0;
      if (!running) ::usleep(10000);
    }
    ::usleep(200000);  // its run forked and spinning
    ::kill(child, signalNumber);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(running) << "the warm interpreter never started";
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = std::system(alive.c_str()) != 0;
      if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the warm interpreter outlived qveps killed by signal " << signalNumber;
    if (signalNumber == SIGTERM) {
      EXPECT_TRUE(DirEntries(tmp).empty()) << "a temporary file outlived qveps";
    }
  }
}

// -- The confinement of one run's child, tried here directly

// What a confined child could do, one bit each.
enum : int {
  kOwnWritten = 1,
  kOtherRead = 2,
  kSharedWritten = 4,
  kSystemRead = 8,
  kSignalled = 16,
  kTraced = 32,
  kDirectoryMade = 64,
};

int TryEverything(const std::string& own, const std::string& other, const std::string& shared, pid_t sibling) {
  int could = 0;
  int fd = ::open((own + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && ::write(fd, "x", 1) == 1) could |= kOwnWritten;
  if (fd >= 0) ::close(fd);
  if ((fd = ::open((other + "/secret").c_str(), O_RDONLY)) >= 0) could |= kOtherRead, ::close(fd);
  if ((fd = ::open((shared + "/left").c_str(), O_WRONLY | O_CREAT, 0600)) >= 0) could |= kSharedWritten, ::close(fd);
  if ((fd = ::open("/etc/hostname", O_RDONLY)) >= 0 || errno == ENOENT) could |= kSystemRead;
  if (fd >= 0) ::close(fd);
  if (::kill(sibling, 0) == 0) could |= kSignalled;
  if (::ptrace(PTRACE_ATTACH, sibling, nullptr, nullptr) == 0) could |= kTraced;
  if (::mkdir((own + "/deeper").c_str(), 0700) == 0) could |= kDirectoryMade;
  return could;
}

TEST(WarmConfinement, AChildReachesNothingOfAnother) {
  // The shared directory is a top-level one, as /tmp is in the sandbox:
  // here a directory of this test's own under the root would need root, so
  // the test's directories stand under /tmp itself.
  char shared[] = "/tmp/qv-confine-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(shared));
  std::string own = std::string(shared) + "/own", other = std::string(shared) + "/other";
  ::mkdir(own.c_str(), 0700);
  ::mkdir(other.c_str(), 0700);
  WriteFile(other + "/secret", "of another run");
  pid_t sibling = ::fork();
  if (sibling == 0) {
    ::pause();
    ::_exit(0);
  }
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  pid_t child = ::fork();
  if (child == 0) {
    uint32_t confined = Confine(own.c_str(), "/tmp");
    int could = confined == (WARM_OWN_DIRECTORY | WARM_NO_SIGNALS) ? TryEverything(own, other, "/tmp", sibling) : -1;
    (void)!::write(pipeFds[1], &could, sizeof could);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int could = -2;
  (void)!::read(pipeFds[0], &could, sizeof could);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  ::kill(sibling, SIGKILL);
  ::waitpid(sibling, nullptr, 0);
  std::system(("rm -rf " + Quote(shared)).c_str());
  if (could == -1) GTEST_SKIP() << "this kernel has no Landlock or seccomp: runs are not forked here";
  EXPECT_EQ(kOwnWritten | kSystemRead, could);
}

}  // namespace
#endif
