// qveps in pipelines and batches, and its outputs as a user expects them:
// standard input and output, many files at once, symbolic and hard links,
// modes, long and non-UTF-8 names, stops mid-way, the colour warning.
#include "cli_runner.h"
#include "testhost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::FileExists;
using testhost::ReadFile;
using testhost::WriteFile;

std::string Sample() { return SourceDir() + "/samples/picture.eps"; }
std::string ColourSample() { return SourceDir() + "/tests/data/samples/pnmtops_rgb.eps"; }

// The PGM the sample converts to, by name, for comparison.
std::string SamplePgm() {
  std::string out = Dir() + "/.reference.pgm";
  EXPECT_EQ(0, Qveps({"convert", Sample(), out}).Status);
  std::string bytes = ReadFile(out);
  std::remove(out.c_str());
  return bytes;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// -- Standard input and output

TEST(CliPipes, StandardInputAndOutputCarryTheSameBytesAsFiles) {
  std::string reference = SamplePgm(), eps = ReadFile(Sample());
  // cat x.eps | qveps convert - out.pgm
  std::string out = Dir() + "/from-stdin.pgm";
  Result in = QvepsFed({"convert", "-", out}, &eps);
  ASSERT_EQ(0, in.Status) << in.Err;
  EXPECT_TRUE(ReadFile(out) == reference);
  // qveps convert x.eps -t pgm - | ...
  Result to = Qveps({"convert", "-t", "pgm", Sample(), "-"});
  ASSERT_EQ(0, to.Status) << to.Err;
  EXPECT_TRUE(to.Out == reference);
  // Both ends at once, through the filter's save and back.
  std::string pgm = reference;
  Result saved = QvepsFed({"convert", "--to=eps", "-", "-"}, &pgm);
  ASSERT_EQ(0, saved.Status) << saved.Err;
  EXPECT_EQ(0u, saved.Out.find("%!PS-Adobe-3.0 EPSF-3.0"));
  Result back = QvepsFed({"convert", "-tpgm", "-", "-"}, &saved.Out);
  ASSERT_EQ(0, back.Status) << back.Err;
  EXPECT_TRUE(back.Out == reference);
  // info reads standard input too, and names it as the user did.
  Result info = QvepsFed({"info", "-"}, &eps);
  EXPECT_EQ(0u, info.Out.find("standard input: a raster EPS file of 64 x 48 pixels")) << info.Out;
  Result json = QvepsFed({"info", "--json", "-"}, &eps);
  EXPECT_EQ(0u, json.Out.find("{\"schema\":1,\"file\":\"-\",\"ok\":true,")) << json.Out;
}

TEST(CliPipes, StandardStreamsMisusedAreNamed) {
  std::string eps = ReadFile(Sample()), empty;
  struct Case {
    std::vector<std::string> Args;
    const std::string* Input;
    int Status;
    const char* Says;
  } cases[] = {
      {{"convert", Sample(), "-"}, nullptr, 2, "writing to standard output needs -t FORMAT"},
      {{"info", "-", "-"}, &eps, 2, "standard input can be read only once"},
      {{"convert", "-", "x.pgm", "-o", Dir()}, &eps, 2, "standard input (-) cannot be converted with -o"},
      {{"convert", "-", Dir() + "/empty.pgm"}, &empty, 1, "standard input: not an EPS file: it is an empty file"},
      {{"convert", "-t", "gif", Sample(), "-"},
       nullptr,
       2,
       "--to takes png, pgm, ppm, pnm, pam, jpg, tif, webp, eps or pdf"},
  };
  for (const Case& c : cases) {
    Result r = QvepsFed(c.Args, c.Input);
    EXPECT_EQ(c.Status, r.Status) << c.Says;
    EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
  }
  EXPECT_FALSE(FileExists(Dir() + "/empty.pgm"));
}

// A reader that went away is a failed write, said as one; nothing is left
// in the temporary directory.
TEST(CliPipes, AClosedStandardOutputIsAFailedWrite) {
  std::string tmp = Dir() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  std::string err = Dir() + "/err";
  int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::close(pipeEnds[0]);
  pid_t child = StartQveps({"convert", "-t", "pgm", Sample(), "-"}, tmp, pipeEnds[1], errFd);
  ASSERT_GT(child, 0);
  ::close(pipeEnds[1]);
  ::close(errFd);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "qveps died of signal " << WTERMSIG(status);
  EXPECT_EQ(4, WEXITSTATUS(status));
  EXPECT_EQ("qveps: standard output: cannot write: Broken pipe\n", ReadFile(err));
  EXPECT_TRUE(DirEntries(tmp).empty());
}

// -- Batches

TEST(CliBatch, OneBadFileAmongGoodOnesFailsAloneAtAnyParallelism) {
  std::string in = Dir() + "/in";
  ::mkdir(in.c_str(), 0755);
  std::vector<std::string> files;
  for (const char* name : {"pnmtops_grey.eps", "pnmtops_rgb.eps", "pil_grey.eps", "im_eps_grey.eps"})
    files.push_back(WriteFile(in + "/" + name, ReadFile(SourceDir() + "/tests/data/samples/" + name)));
  files.insert(files.begin() + 2, WriteFile(in + "/broken.eps", "not an eps file at all, thirty bytes long\n"));
  files.push_back(WriteFile(in + "/picture.pgm", Pgm(4, 3, Pattern(4, 3))));
  for (const char* jobs : {"1", "3", "16"}) {
    std::string out = Dir() + "/out-" + jobs;
    ::mkdir(out.c_str(), 0755);
    std::vector<std::string> args = {"convert", "-j", jobs, "-t", "pgm", "-o", out};
    args.insert(args.end(), files.begin(), files.end() - 1);
    Result r = Qveps(args);
    EXPECT_EQ(1, r.Status) << jobs;
    // The children's lines come in any order, each whole.
    EXPECT_EQ(
        (std::vector<std::string>{
            "qveps: " + in + "/broken.eps: not an EPS file: it is neither PostScript (%!PS) nor a binary EPS file",
            "qveps: 4 converted, 1 failed",
            "qveps: warning: " + out +
                "/pnmtops_rgb.pgm: the colour picture is written as grey (a PGM holds "
                "grey only)"}),
        SortedLines(r.Err))
        << jobs;
    std::vector<std::string> written = DirEntries(out);
    std::sort(written.begin(), written.end());
    EXPECT_EQ((std::vector<std::string>{"im_eps_grey.pgm", "pil_grey.pgm", "pnmtops_grey.pgm", "pnmtops_rgb.pgm"}),
              written)
        << jobs;
    // Each output is what converting its file alone gives.
    std::string alone = Dir() + "/alone.pgm";
    ASSERT_EQ(0, Qveps({"convert", files[0], alone}).Status);
    EXPECT_TRUE(ReadFile(alone) == ReadFile(out + "/pnmtops_grey.pgm")) << jobs;
  }
  // Without -t, pictures become EPS and EPS files pictures.
  std::string mixed = Dir() + "/mixed";
  ::mkdir(mixed.c_str(), 0755);
  Result r = Qveps({"convert", files[0], files.back(), "-o", mixed});
  ASSERT_EQ(0, r.Status) << r.Err;
  std::vector<std::string> written = DirEntries(mixed);
  std::sort(written.begin(), written.end());
  EXPECT_EQ((std::vector<std::string>{"picture.eps", PngBuiltIn() ? "pnmtops_grey.png" : "pnmtops_grey.pnm"}), written);
}

TEST(CliBatch, MistakesAreRefusedBeforeAnyWork) {
  std::string out = Dir() + "/out";
  ::mkdir(out.c_str(), 0755);
  std::string a = Dir() + "/a", b = Dir() + "/b";
  ::mkdir(a.c_str(), 0755);
  ::mkdir(b.c_str(), 0755);
  std::string first = WriteFile(a + "/same.eps", ReadFile(Sample()));
  std::string second = WriteFile(b + "/same.eps", ReadFile(Sample()));
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
  } cases[] = {
      {{"convert", first, second, "-o", out}, 2, "two inputs would both be written to " + out + "/same."},
      {{"convert", first, "-o", Dir() + "/absent"}, 4, Dir() + "/absent: the output directory does not exist"},
      {{"convert", first, "-o", first}, 4, first + ": is not a directory"},
      {{"convert", "-o", out}, 2, "convert -o DIR needs at least one IN"},
      {{"convert", "-j", "0", first, "-o", out}, 2, "--jobs takes a count from 1 to 256"},
      {{"convert", "-j", "2", first, Dir() + "/x.pgm"}, 2, "--jobs works with info, and with convert -o DIR"},
      {{"info", "-o", out, first}, 2, "-o and -t are options of convert"},
  };
  for (const Case& c : cases) {
    Result r = Qveps(c.Args);
    EXPECT_EQ(c.Status, r.Status) << c.Says;
    EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
  }
  EXPECT_TRUE(DirEntries(out).empty());
}

// A batch stopped mid-way takes its children with it: nothing is left in
// the temporary directory, and each output is whole or absent.
TEST(CliBatch, AStoppedBatchLeavesWholeOutputsOrNone) {
  std::string in = WriteFile(Dir() + "/large.pgm", Pgm(1500, 1500, Pattern(1500, 1500)));
  std::string reference = Dir() + "/reference.eps";
  ASSERT_EQ(0, Qveps({"convert", in, reference}).Status);
  std::string whole = ReadFile(reference);
  std::vector<std::string> args = {"convert", "-j", "4", "-o"};
  std::string out = Dir() + "/out", tmp = Dir() + "/tmp";
  ::mkdir(out.c_str(), 0755);
  ::mkdir(tmp.c_str(), 0700);
  args.push_back(out);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back(Dir() + "/copy" + std::to_string(i) + ".pgm");
    ASSERT_EQ(0, ::symlink(in.c_str(), names.back().c_str()));
    args.push_back(names.back());
  }
  for (useconds_t delay : {5000u, 30000u}) {
    for (const std::string& name : DirEntries(out)) std::remove((out + "/" + name).c_str());
    pid_t child = StartQveps(args, tmp);
    ASSERT_GT(child, 0);
    ::usleep(delay);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::usleep(50000);
    std::string survivors = "pgrep -a -f '" + out + "' | grep -v pgrep >&2";
    EXPECT_NE(0, std::system(survivors.c_str())) << "a child outlived the batch";
    EXPECT_TRUE(DirEntries(tmp).empty());
    for (const std::string& name : DirEntries(out))
      EXPECT_TRUE(ReadFile(out + "/" + name) == whole) << name << " is not whole after " << delay << " us";
  }
}

// -- Outputs

TEST(CliOutput, LinksModesAndOwnersAreKept) {
  std::string reference = SamplePgm(), dir = Dir();
  // A symbolic link at OUT is written through; so is a dangling one.
  std::string target = WriteFile(dir + "/target.pgm", "old"), link = dir + "/link.pgm";
  ASSERT_EQ(0, ::symlink("target.pgm", link.c_str()));
  ASSERT_EQ(0, Qveps({"convert", Sample(), link}).Status);
  EXPECT_TRUE(IsLink(link));
  EXPECT_TRUE(ReadFile(target) == reference);
  std::string dangling = dir + "/dangling.pgm";
  ASSERT_EQ(0, ::symlink("made.pgm", dangling.c_str()));
  ASSERT_EQ(0, Qveps({"convert", Sample(), dangling}).Status);
  EXPECT_TRUE(IsLink(dangling));
  EXPECT_TRUE(ReadFile(dir + "/made.pgm") == reference);
  // An existing file keeps its mode; a new one gets the user's default.
  for (unsigned mode : {0600u, 0640u, 0755u}) {
    ASSERT_EQ(0, ::chmod(target.c_str(), mode));
    ASSERT_EQ(0, Qveps({"convert", Sample(), target}).Status);
    EXPECT_EQ(mode, ModeOf(target));
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  std::string fresh = dir + "/fresh.pgm";
  ASSERT_EQ(0, Qveps({"convert", Sample(), fresh}).Status);
  EXPECT_EQ(0666u & ~unsigned(mask), ModeOf(fresh));
  // A file with a second name stays one file: both names see the picture.
  std::string first = WriteFile(dir + "/first.pgm", "old"), second = dir + "/second.pgm";
  ASSERT_EQ(0, ::link(first.c_str(), second.c_str()));
  ASSERT_EQ(0, Qveps({"convert", Sample(), first}).Status);
  EXPECT_TRUE(ReadFile(second) == reference);
  // A device stays a device.
  ASSERT_EQ(0, Qveps({"convert", "-t", "pgm", Sample(), "/dev/null"}).Status);
  struct stat st;
  ASSERT_EQ(0, ::stat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  std::vector<std::string> entries = DirEntries(dir);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ((std::vector<std::string>{"dangling.pgm", "first.pgm", "fresh.pgm", "link.pgm", "made.pgm", "second.pgm",
                                      "target.pgm"}),
            entries);
}

TEST(CliOutput, LongAndNonUtf8NamesWork) {
  std::string dir = Dir(), reference = SamplePgm();
  // A name near the file system's limit, which leaves no room for a prefix.
  std::string longName = dir + "/" + std::string(250, 'n') + ".pgm";
  Result r = Qveps({"convert", Sample(), longName});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_TRUE(ReadFile(longName) == reference);
  // Latin-1 bytes in both names, and in the JSON line as escapes.
  std::string in = WriteFile(dir + "/caf\xE9.eps", ReadFile(Sample())), out = dir + "/sortie\xE9.pgm";
  r = Qveps({"convert", in, out});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_TRUE(ReadFile(out) == reference);
  Result json = Qveps({"info", "--json", in});
  ASSERT_EQ(0, json.Status) << json.Err;
  EXPECT_NE(std::string::npos, json.Out.find("/caf\\udce9.eps\",\"ok\":true,")) << json.Out;
  EXPECT_EQ(2u + 1, DirEntries(dir).size());
}

TEST(CliOutput, ColourTurnedGreyIsSaid) {
  std::string dir = Dir();
  std::string colour = WriteFile(dir + "/colour.ppm", std::string("P6\n2 1\n255\n\xFF\x00\x00\x00\x00\xFF", 17));
  std::string greyish = WriteFile(dir + "/greyish.ppm", "P6\n2 1\n255\n\x10\x10\x10\x80\x80\x80");
  struct Case {
    std::vector<std::string> Args;
    std::string Warning;
  } cases[] = {
      // EPS keeps the colour.
      {{"convert", colour, dir + "/a.eps"}, ""},
      {{"convert", ColourSample(), dir + "/b.pgm"},
       "qveps: warning: " + dir + "/b.pgm: the colour picture is written as grey (a PGM holds grey only)\n"},
      {{"convert", "--quiet", colour, dir + "/c.eps"}, ""},
      {{"convert", greyish, dir + "/d.eps"}, ""},
      {{"convert", ColourSample(), dir + "/e.ppm"}, ""},
      {{"convert", "-t", "pgm", ColourSample(), "-"},
       "qveps: warning: standard output: the colour picture is written as grey (a PGM holds grey only)\n"},
  };
  for (const Case& c : cases) {
    Result r = Qveps(c.Args);
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ(c.Warning, r.Err);
  }
  Result verbose = Qveps({"convert", "-v", greyish, dir + "/f.pgm"});
  EXPECT_EQ("qveps: " + greyish + ": written to " + dir + "/f.pgm, 2 x 1\n", verbose.Err);
  EXPECT_EQ(2, Qveps({"convert", "-q", "-v", greyish, dir + "/g.pgm"}).Status);
}

}  // namespace
#endif
