// What qveps never loses on the surfaces a user reaches: standard input
// copied within a bound, standard output's failures said, outputs that
// never replace inputs of the same run, batches that end with their
// parent, outputs that stay whole on a full disk, temporary names that fit,
// and links in shared directories followed only by the kernel's own rule.
#include "cli_runner.h"
#include "testhost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::FileExists;
using testhost::ReadFile;
using testhost::WriteFile;

std::string Sample() { return SourceDir() + "/samples/picture.eps"; }

// A shell command's exit status; its standard error in *err.
int Shell(const std::string& command, std::string* err) {
  std::string errFile = Dir() + "/.shell-err";
  int status = std::system((command + " 2>" + Quote(errFile)).c_str());
  *err = ReadFile(errFile);
  std::remove(errFile.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line = Quote(Program());
  for (const std::string& arg : args) line += " " + Quote(arg);
  return line;
}

TEST(CliSurfaces, StandardInputIsCopiedWithinABound) {
  std::string tmp = Dir() + "/tmp", err;
  ::mkdir(tmp.c_str(), 0700);
  std::string env = "TMPDIR=" + Quote(tmp) + " ";
  // Zeros are no EPS: refused at once, after 64 bytes of them.
  EXPECT_EQ(1, Shell(env + "timeout 20 " + CommandLine({"info", "-"}) + " </dev/zero", &err));
  EXPECT_NE(std::string::npos, err.find("standard input: not an EPS file: it is neither PostScript")) << err;
  // A start that is PostScript goes on, but not past the bound.
  EXPECT_EQ(3, Shell("{ printf '%%!PS-Adobe-3.0\\n'; yes; } | " + env + "timeout 60 " +
                         CommandLine({"info", "--max-pixels", "1", "-"}),
                     &err));
  EXPECT_NE(std::string::npos, err.find("standard input holds more than 256 MiB")) << err;
  EXPECT_TRUE(DirEntries(tmp).empty());
}

TEST(CliSurfaces, AStandardOutputThatCannotBeWrittenFailsTheRun) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::vector<std::string>> runs = {
      {"info", Sample()}, {"info", "--json", Sample()}, {"--version"}, {"--help"}};
  for (const auto& args : runs) {
    std::string err;
    EXPECT_EQ(4, Shell(CommandLine(args) + " >/dev/full", &err)) << args[0];
    EXPECT_NE(std::string::npos, err.find("qveps: standard output: cannot write: No space left on device")) << err;
  }
}

TEST(CliSurfaces, NoOutputReplacesAnInputOfTheSameRun) {
  std::string d = Dir() + "/both";
  ::mkdir(d.c_str(), 0755);
  std::string pgm = Pgm(8, 4, Pattern(8, 4));
  std::string png = WriteFile(d + "/p.pnm", pgm), eps = d + "/p.eps", grey = d + "/g.eps";
  ASSERT_EQ(0, Qveps({"convert", Sample(), eps}).Status);
  ASSERT_EQ(0, Qveps({"convert", Sample(), grey}).Status);
  ::symlink(grey.c_str(), (d + "/link.eps").c_str());
  ::link(grey.c_str(), (d + "/hard.eps").c_str());
  std::string before = ReadFile(eps), greyBefore = ReadFile(grey);
  const std::vector<std::vector<std::string>> runs = {
      {"convert", "-j", "1", png, eps, "-o", d},  // p.pnm's output is p.eps, an input
      {"convert", "-t", "eps", grey, "-o", d},    // its own name
      {"convert", grey, d + "/link.eps"},         // through a symbolic link
      {"convert", grey, d + "/hard.eps"},         // another name of the same file
      {"convert", d + "/./g.eps", grey},
  };
  for (const auto& args : runs) {
    Result r = Qveps(args);
    EXPECT_EQ(2, r.Status) << args[1];
    EXPECT_NE(std::string::npos, r.Err.find("of this run, which the output would replace")) << r.Err;
  }
  EXPECT_EQ(before, ReadFile(eps));
  EXPECT_EQ(greyBefore, ReadFile(grey));
}

// Processes whose command line names the directory.
std::string ProcessesNaming(const std::string& dir) {
  std::string list = Dir() + "/.processes";
  std::string command = "pgrep -a -f " + Quote(dir) + " | grep -v -e pgrep -e 'sh -c' >" + Quote(list);
  int ignored = std::system(command.c_str());
  (void)ignored;
  return ReadFile(list);
}

// The interpreters' processes naming `dir` (bubblewrap's and Ghostscript's)
// whose process group is not led by a process that qveps started: such a
// process escapes the kill of its run's group.
std::string ProcessesOutsideTheirRunsGroup(const std::string& dir) {
  std::string list = Dir() + "/.groups";
  std::string command = "ps -eo pid=,ppid=,pgid=,args= >" + Quote(list);
  if (std::system(command.c_str()) != 0) return "";
  struct Process {
    long Pid, Parent, Group;
    std::string Args;
  };
  std::vector<Process> all;
  std::string text = ReadFile(list);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Process p = {0, 0, 0, ""};
    char args[4096] = "";
    if (std::sscanf(text.substr(at, end - at).c_str(), " %ld %ld %ld %4095[^\n]", &p.Pid, &p.Parent, &p.Group, args) ==
        4) {
      p.Args = args;
      all.push_back(p);
    }
    at = end + 1;
  }
  auto find = [&](long pid) -> const Process* {
    for (const Process& p : all)
      if (p.Pid == pid) return &p;
    return nullptr;
  };
  std::string outside;
  for (const Process& p : all) {
    bool interpreter = p.Args.find(dir) != std::string::npos &&
                       (p.Args.rfind("/usr/bin/bwrap", 0) == 0 || p.Args.rfind("/usr/bin/gs", 0) == 0);
    if (!interpreter) continue;
    const Process* leader = find(p.Group);
    const Process* starter = leader != nullptr ? find(leader->Parent) : nullptr;
    if (starter == nullptr || starter->Args.find("qveps") == std::string::npos) outside += p.Args.substr(0, 80) + "\n";
  }
  return outside;
}

TEST(CliSurfaces, ABatchKilledOutrightLeavesNoProcessAndNoDirectory) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs") || !HaveCommand("pgrep"))
    GTEST_SKIP() << "no Ghostscript (or pgrep) to run a batch of programs with";
  std::string dir = Dir() + "/killed", tmp = dir + "/tmp", out = dir + "/out";
  for (const std::string& d : {dir, tmp, out}) ::mkdir(d.c_str(), 0700);
  std::string program = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n";
  std::vector<std::string> args = {"convert", "-j", "2", "--time-limit", "60", "-o", out};
  for (const char* name : {"/a.eps", "/b.eps", "/c.eps"}) args.push_back(WriteFile(dir + name, program));
  pid_t parent = StartQveps(args, tmp);
  ASSERT_GT(parent, 0);
  // Two children, each with an interpreter's directory, before the kill.
  std::string command = "test $(find " + Quote(tmp) + " -name 'qvpdf-*' | wc -l) -ge 2";
  bool running = false;
  for (int i = 0; i < 1000 && !running; ++i) {
    running = std::system(command.c_str()) == 0;
    if (!running) ::usleep(10000);
  }
  // Every process of a run is in the group its run is killed by.
  std::string outside = running ? ProcessesOutsideTheirRunsGroup(dir) : "";
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_TRUE(running) << "the interpreters never started";
  EXPECT_EQ("", outside) << "processes outside their run's group";
  // The children stop their interpreters and wait until each one's process
  // group is empty, which takes as long as the machine's init takes to reap
  // what was reparented to it: seconds, in some virtual machines.
  std::string left = ProcessesNaming(dir);
  for (int i = 0; i < 400 && (!left.empty() || !DirEntries(tmp).empty()); ++i) {
    ::usleep(50000);
    left = ProcessesNaming(dir);
  }
  EXPECT_EQ("", left) << "processes outlived the batch";
  EXPECT_TRUE(DirEntries(tmp).empty()) << "a private directory outlived the batch";
  EXPECT_TRUE(DirEntries(out).empty());
}

TEST(CliSurfaces, AFullDiskLeavesAnOutputWithOtherNamesAsItWas) {
  SmallDisk disk(Dir() + "/disk");
  if (!disk.Mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  std::string out = WriteFile(disk.Dir + "/out.pgm", "the old picture"), other = disk.Dir + "/other-name.pgm";
  ASSERT_EQ(0, ::link(out.c_str(), other.c_str()));
  std::string big = WriteFile(Dir() + "/big.pgm", Pgm(400, 400, Pattern(400, 400)));
  Result r = Qveps({"convert", big, out});
  EXPECT_EQ(4, r.Status) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("the file is as it was")) << r.Err;
  EXPECT_TRUE(ReadFile(out) == "the old picture") << "the output's bytes changed";
  EXPECT_TRUE(ReadFile(other) == "the old picture") << "the other name's bytes changed";
  // A picture that fits replaces both names' bytes whole.
  std::string small = WriteFile(Dir() + "/small.pgm", Pgm(8, 8, Pattern(8, 8)));
  ASSERT_EQ(0, Qveps({"convert", small, out}).Status);
  EXPECT_TRUE(ReadFile(small) == ReadFile(other));
}

TEST(CliSurfaces, TemporaryNamesFitOrSayWhichDirectoryIsTooLong) {
  std::string eps = WriteFile(Dir() + "/binary.eps", BinaryEps(Section(200), std::string(40, 't')));
  std::string plugins = PluginDir("present");
  // A TMPDIR of 245 characters leaves room for the private directory and
  // the section's copy in it.
  for (size_t length : {size_t(245), size_t(258)}) {
    std::string tmp = Dir() + "/t";
    while (tmp.size() < length) tmp += "x";
    tmp.resize(length);
    ::mkdir(tmp.c_str(), 0700);
    std::string out = Dir() + "/binary.pgm";
    std::remove(out.c_str());
    std::string err;
    int status = Shell("TMPDIR=" + Quote(tmp) + " " + CommandLine({"convert", "--plugins", plugins, eps, out}), &err);
    if (length == 245) {
      EXPECT_EQ(0, status) << err;
    } else {
      EXPECT_NE(0, status);
      EXPECT_NE(std::string::npos, err.find("the temporary copy of its PostScript section cannot be made in TMPDIR ("))
          << err;
      EXPECT_NE(std::string::npos, err.find("set TMPDIR to a shorter directory")) << err;
    }
    EXPECT_TRUE(DirEntries(tmp).empty());
  }
}

// Where no private directory can be made for Ghostscript, drawing a page
// and writing a PDF both fail alike and say so in the same words: TMPDIR,
// and why.
TEST(CliSurfaces, AnUnusableTmpdirIsNamedWithWhy) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string eps =
      WriteFile(Dir() + "/page.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 10\n0 0 20 10 rectfill\n");
  std::string file = WriteFile(Dir() + "/a-file", "");
  const struct {
    std::string Tmpdir;
    const char* Why;
  } cases[] = {{Dir() + "/absent", "No such file or directory"}, {file, "Not a directory"}};
  for (const auto& c : cases) {
    for (const char* out : {"page.ppm", "page.pdf"}) {
      SCOPED_TRACE(c.Tmpdir + " " + out);
      std::string err;
      EXPECT_EQ(1, Shell("TMPDIR=" + Quote(c.Tmpdir) + " " + CommandLine({"convert", eps, Dir() + "/" + out}), &err));
      EXPECT_NE(std::string::npos,
                err.find("no private directory for Ghostscript can be made in TMPDIR (" + c.Tmpdir + "): " + c.Why))
          << err;
      EXPECT_FALSE(FileExists(Dir() + "/" + out));
    }
  }
}

TEST(CliSurfaces, LinksOfOtherUsersInSharedDirectoriesAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root";
  std::string shared = Dir() + "/shared";
  ::mkdir(shared.c_str(), 0755);
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  std::string target = WriteFile(Dir() + "/precious.pgm", "precious"), link = shared + "/out.pgm";
  ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
  ASSERT_EQ(0, ::lchown(link.c_str(), 65534, 65534));
  Result r = Qveps({"convert", Sample(), link});
  EXPECT_EQ(4, r.Status);
  EXPECT_NE(std::string::npos, r.Err.find("belongs to another user of a shared directory")) << r.Err;
  EXPECT_EQ("precious", ReadFile(target));
  // The user's own link there is followed.
  ASSERT_EQ(0, ::lchown(link.c_str(), 0, 0));
  EXPECT_EQ(0, Qveps({"convert", Sample(), link}).Status);
  EXPECT_NE("precious", ReadFile(target));
}

}  // namespace
#endif
