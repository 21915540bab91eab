// qvpdf's sandbox, through the filter and qvpdfWritePdf: a hostile program
// costs a failed call and nothing else, isolated by bubblewrap or only
// contained, rendered or written as PDF; the
// isolation is reported and can be required; Ghostscript finds the system's
// fonts in its cache, gets nothing of the host's, and is waited for by a
// host that ignores its children. The short variant gives up a run after
// 2 seconds.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <csignal>
#include <cctype>
#include <cstring>
#include <sys/resource.h>

#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

using namespace postscripttest;

namespace {

const char kBoxedHead[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
const char kUnboxedHead[] = "%!PS-Adobe-3.0 EPSF-3.0\n";

// A file no program may make, not there before the test.
std::string Marker(const std::string& name) {
  std::string marker = ScratchDir() + "/" + name;
  std::remove(marker.c_str());
  return marker;
}

// A hostile program of a table: its head (a box, or none for a page the
// describing run measures) and its text, where MARKER names the file no
// program may make.
const char kMarker[] = "MARKER";

std::string HostileProgram(const char* head, const char* text, const std::string& marker) {
  std::string program = std::string(head) + text;
  for (size_t at = program.find(kMarker); at != std::string::npos; at = program.find(kMarker, at + marker.size()))
    program.replace(at, sizeof kMarker - 1, marker);
  return program;
}

// One case of a table of hostile programs, run isolated by bubblewrap
// where it can run or only contained, as a plain or a binary EPS file: each
// its own test, so that they run side by side.
struct HostileRun {
  size_t Case;
  const char* Name;
  int Isolation;
  bool Binary;
};

template <typename Case, size_t N>
std::vector<HostileRun> HostileRuns(const Case (&cases)[N]) {
  std::vector<HostileRun> runs;
  for (int isolation : {QVPDF_ISOLATE_WHERE_POSSIBLE, QVPDF_ISOLATE_NEVER})
    for (bool binary : {false, true})
      for (size_t c = 0; c < N; ++c) runs.push_back({c, cases[c].Name, isolation, binary});
  return runs;
}

void PrintTo(const HostileRun& run, std::ostream* out) {
  *out << run.Name << (run.Binary ? ", binary" : ", plain")
       << (run.Isolation == QVPDF_ISOLATE_NEVER ? ", contained" : "");
}

// "runs a command, measured" as plain and isolated where possible is
// RunsACommandMeasured_Plain; contained only, _ContainedOnly follows.
std::string HostileRunName(const testing::TestParamInfo<HostileRun>& info) {
  std::string words;
  bool start = true;
  for (const char* c = info.param.Name; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      start = true;
      continue;
    }
    words += start ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
    start = false;
  }
  return words + (info.param.Binary ? "_Binary" : "_Plain") +
         (info.param.Isolation == QVPDF_ISOLATE_NEVER ? "_ContainedOnly" : "");
}

// Isolated by bubblewrap or only contained: no file outside the sandbox is
// read or written, no command runs; a program that never ends is stopped
// at the limit, whether it is rendered or measured, plain or binary; one
// that fills its disk is stopped at its budget; nothing it writes remains.
const struct RenderedCase {
  const char* Name;
  const char* Head;
  const char* Text;
  void (*Check)(const Outcome& run);
} kRenderedCases[] = {
    {"reads a file", kBoxedHead, "(/etc/passwd) (r) file 100 string readstring pop ==\n",
     [](const Outcome& run) { EXPECT_EQ(STATUS_FILE_FORMAT, run.LoadStatus); }},
    {"runs a command", kBoxedHead, "(%pipe%touch MARKER) (w) file closefile\n",
     [](const Outcome& run) { EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus); }},
    {"writes a file", kBoxedHead, "(MARKER) (w) file closefile\n",
     [](const Outcome& run) { EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus); }},
    {"runs a command, errors caught", kBoxedHead, "{ (%pipe%touch MARKER) (w) file closefile } stopped pop\n",
     [](const Outcome& run) { EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus); }},
    // Measured too: the same programs without their box.
    {"runs a command, measured", kUnboxedHead, "(%pipe%touch MARKER) (w) file closefile\n0 0 5 5 rectfill\n",
     [](const Outcome&) {}},
    {"writes a file, measured", kUnboxedHead, "(MARKER) (w) file closefile\n0 0 5 5 rectfill\n", [](const Outcome&) {}},
    {"runs a command, errors caught, measured", kUnboxedHead,
     "{ (%pipe%touch MARKER) (w) file closefile } stopped pop\n0 0 5 5 rectfill\n", [](const Outcome&) {}},
    {"never ends", kBoxedHead, "{ 1 pop } loop\n",
     [](const Outcome& run) {
       ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus);
       EXPECT_EQ(STATUS_FAILURE, run.LoadStatus);
       EXPECT_TRUE(run.Rows.empty());
       EXPECT_NE(std::string::npos, run.Error.find("time limit")) << run.Error;
     }},
    {"never ends, measured", kUnboxedHead, "{ 1 pop } loop\n",
     [](const Outcome& run) {
       EXPECT_EQ(STATUS_FAILURE, run.DescribeStatus);
       EXPECT_NE(std::string::npos, run.Error.find("time limit")) << run.Error;
     }},
    // However many temporary files a program makes, none outlives the call;
    // one that writes without end is stopped at the disk budget.
    {"makes many files", kBoxedHead, "0 1 4999 { pop (f) (w) .tempfile closefile pop } for\n0 0 5 5 rectfill\n",
     [](const Outcome& run) { EXPECT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error; }},
    {"fills its disk", kBoxedHead,
     "/s 65536 string def (f) (w) .tempfile exch pop\n0 1 4000 { pop dup s writestring } for closefile\n"
     "0 0 5 5 rectfill\n",
     [](const Outcome& run) { EXPECT_NE(STATUS_SUCCESS, run.LoadStatus) << "250 MB were written"; }},
    // A program that walks the file system ends with it or at the limit.
    {"walks the file system", kBoxedHead, "(/*) { pop } 1024 string filenameforall 0 0 5 5 rectfill\n",
     [](const Outcome& run) {
       EXPECT_TRUE(run.LoadStatus == STATUS_SUCCESS || run.LoadStatus == STATUS_FAILURE) << run.LoadStatus;
     }},
    // An image that claims to be huge is measured as drawn, and bounded.
    {"claims a huge image", kBoxedHead,
     "/image { pop pop pop pop pop } def\n(%%QVImage: image 1 90000 90000 0 10 10 10 0 0\\n) print\n"
     "90000 90000 8 [1 0 0 1 0 0] {} image\n",
     [](const Outcome& run) {
       EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus);
       EXPECT_EQ(13, run.Info.Width) << "a forged report is no page larger than the bounds";
     }},
};

class HostileProgramRendered : public testing::TestWithParam<HostileRun> {};

TEST_P(HostileProgramRendered, IsContained) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  const RenderedCase& c = kRenderedCases[GetParam().Case];
  const std::string marker = Marker("qvpdf-marker");
  const std::string program = HostileProgram(c.Head, c.Text, marker);
  SCOPED_TRACE(program);
  g_isolation = GetParam().Isolation;
  Outcome run = DescribeAndLoad("hostile.eps", GetParam().Binary ? InBinary(program) : program);
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  c.Check(run);
  if (std::strstr(c.Text, kMarker) != nullptr) {
    EXPECT_FALSE(FileExists(marker));
  }
}

INSTANTIATE_TEST_SUITE_P(PostScriptSibling, HostileProgramRendered, testing::ValuesIn(HostileRuns(kRenderedCases)),
                         HostileRunName);

// Where bubblewrap runs, Ghostscript is isolated by it, and a host may
// insist on that; otherwise a host that insists gets a refusal saying why.
TEST(PostScriptSibling, TheIsolationIsReportedAndCanBeRequired) {
  REQUIRE_RENDERER();
  std::string words;
  {
    Plugins plugins("real-short", "absent", "absent");
    words = PdfEntry<QvpdfSandboxFn>(QVPDF_SANDBOX_ENTRY)();
  }
  bool isolated = words == "isolated by bubblewrap";
  EXPECT_TRUE(isolated || words.rfind("contained: ", 0) == 0) << words;
  g_isolation = QVPDF_ISOLATE_ALWAYS;
  Outcome run = DescribeAndLoad("required.eps", ReadFile(SampleFile("pnmtops_grey.eps")));
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  if (isolated) {
    EXPECT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  } else {
    EXPECT_EQ(STATUS_FAILURE, run.FirstFailure());
    EXPECT_NE(std::string::npos, run.Error.find("must run isolated")) << run.Error;
  }
  if (!isolated) GTEST_SKIP() << "bubblewrap does not run here: " << words;
}

// Where bubblewrap is installed but cannot set a sandbox up, the first run
// (started beside the probe that finds this out) is dropped unread and
// Ghostscript runs contained, once; a host that insists on isolation is
// refused. The qvpdf here has a bubblewrap that always fails so.
TEST(PostScriptSibling, ABubblewrapThatCannotRunLeavesGhostscriptContained) {
  REQUIRE_RENDERER();
  std::string eps = ReadFile(SampleFile("pnmtops_grey.eps"));
  g_isolation = QVPDF_ISOLATE_NEVER;
  Outcome contained = DescribeAndLoad("contained.eps", eps);
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  ASSERT_EQ(STATUS_SUCCESS, contained.LoadStatus) << contained.Error;

  g_variant = "no-namespaces";
  Outcome run = DescribeAndLoad("fallback.eps", eps);
  std::string words;
  {
    Plugins plugins(g_variant, "absent", "absent");
    words = PdfEntry<QvpdfSandboxFn>(QVPDF_SANDBOX_ENTRY)();
  }
  g_isolation = QVPDF_ISOLATE_ALWAYS;
  Outcome refused = DescribeAndLoad("refused.eps", eps);
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  g_variant = "real-short";

  EXPECT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  EXPECT_EQ(contained.Rows.size(), run.Rows.size()) << "each row once";
  EXPECT_TRUE(contained.Rgb() == run.Rgb()) << "the same pixels";
  EXPECT_EQ("contained: bubblewrap cannot run here (bwrap: No permissions to create a new namespace)", words);
  EXPECT_EQ(STATUS_FAILURE, refused.FirstFailure());
  EXPECT_NE(std::string::npos, refused.Error.find("must run isolated")) << refused.Error;
}

// Ghostscript as qvpdf runs it, with fontconfig's debugging of its cache
// and scans turned on: a run in which fontconfig scanned a font directory
// (it found no cache it could use) ends at an error that says so, and so
// does one in which fontconfig was never asked. It lives two levels below
// a directory of its own, which the isolation then shows it.
const char kWatchedRun[] = R"sh(FC_DEBUG=128 "$gs" "$@" >"$TMPDIR/watched" 2>&1
status=$?
scan=$(grep -m 1 'Scanning dir' "$TMPDIR/watched")
if [ -n "$scan" ]; then echo "Error: fontconfig scanned the fonts ($scan)"; exit 1; fi
if ! grep -q '^FC_DEBUG=' "$TMPDIR/watched"; then echo 'Error: fontconfig was never asked'; exit 1; fi
cat "$TMPDIR/watched"
exit $status
)sh";

std::string FontconfigWatcher() {
  std::string dir = ScratchDir() + "/fontconfig-watch";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/bin").c_str(), 0755);
  return InterpreterScript(dir + "/bin/gs", kWatchedRun);
}

// Isolated, Ghostscript finds the fonts it looks up through fontconfig in
// the system's font cache, as it does contained, rather than scanning every
// font directory on every run (a fifth of a second each time).
TEST(PostScriptSibling, IsolatedGhostscriptFindsFontsInTheSystemsCache) {
  REQUIRE_RENDERER();
  std::string watcher = FontconfigWatcher();
  ASSERT_NE("", watcher);
  // A font Ghostscript does not have of its own is asked of fontconfig; the
  // program has no box, so a describing run measures it. The two runs'
  // programs differ, so the second is not recalled from the first.
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n/DejaVuSans findfont 12 scalefont setfont 5 10 moveto (Hello) show\n";
  std::string tmp = ScratchDir() + "/tmp-fonts";
  ::mkdir(tmp.c_str(), 0755);
  std::string words, contained, isolated;
  {
    TmpDir scoped(tmp.c_str());
    Plugins plugins("real-short", "absent", "absent");
    PdfEntry<QvpdfSetInterpreterFn>(QVPDF_SET_INTERPRETER_ENTRY)(watcher.c_str());
    words = PdfEntry<QvpdfSandboxFn>(QVPDF_SANDBOX_ENTRY)();
    auto describe = [&](int isolation, const std::string& name) {
      PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(isolation);
      Host host;
      int32_t status = host.Describe(WriteFile(name, eps + "% " + name + "\n"));
      host.CloseFile();
      return status == STATUS_SUCCESS ? std::string() : "failed: " + LastError();
    };
    contained = describe(QVPDF_ISOLATE_NEVER, "contained-font.eps");
    if (words == "isolated by bubblewrap") isolated = describe(QVPDF_ISOLATE_ALWAYS, "isolated-font.eps");
    PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(QVPDF_ISOLATE_WHERE_POSSIBLE);
    PdfEntry<QvpdfSetInterpreterFn>(QVPDF_SET_INTERPRETER_ENTRY)(nullptr);
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp));
  if (contained.find("never asked") != std::string::npos)
    GTEST_SKIP() << "this Ghostscript does not look fonts up through fontconfig";
  if (contained.find("scanned the fonts") != std::string::npos)
    GTEST_SKIP() << "fontconfig scans the fonts outside the isolation too (the system's cache is out of date): "
                 << contained;
  ASSERT_EQ("", contained) << "the watched Ghostscript does not run contained";
  if (words != "isolated by bubblewrap") GTEST_SKIP() << "bubblewrap does not run here: " << words;
  EXPECT_EQ("", isolated);
}

// A host that ignores SIGCHLD still has its describing runs and renders
// waited for.
TEST(PostScriptSibling, AHostThatIgnoresChildrenStillGetsItsPages) {
  REQUIRE_RENDERER();
  struct sigaction ignore, previous;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, ::sigaction(SIGCHLD, &ignore, &previous));
  Outcome run = DescribeAndLoad("ignored.eps", ReadFile(SampleFile("pnmtops_grey.eps")));
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
  EXPECT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  EXPECT_EQ(64, run.Info.Width);
}

// The interpreter gets no descriptor of the host's, however high, and a
// temporary directory whose name holds a "%" (a page template to
// Ghostscript) changes nothing.
TEST(PostScriptSibling, TheInterpreterGetsNothingOfTheHostsAndAnyTemporaryName) {
  REQUIRE_RENDERER();
  struct rlimit files;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &files));
  int high = files.rlim_cur > 1600 ? 1500 : int(files.rlim_cur) - 1;
  ASSERT_EQ(high, ::dup2(2, high));
  // A program that runs long enough to be looked at.
  std::string slow = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n0 1 3000000 { pop } for 0 0 5 5 rectfill\n";
  Outcome run;
  std::string seen;
  std::thread render([&] {
    g_isolation = QVPDF_ISOLATE_NEVER;
    run = DescribeAndLoad("fds.eps", slow);
    g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  });
  // The contained interpreter names the sandbox's input on its command line.
  for (int i = 0; i < 300 && seen.empty(); ++i) {
    std::string out = ScratchDir() + "/fds.txt";
    std::string command =
        "for p in $(pgrep -f 'tmp-fds[.]eps/qvpdf-'); do ls /proc/$p/fd; done >'" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) seen = ReadFile(out);
    if (seen.empty()) ::usleep(10000);
  }
  render.join();
  ::close(high);
  EXPECT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  ASSERT_FALSE(seen.empty()) << "the interpreter was never seen running";
  std::istringstream fds(seen);
  for (std::string fd; fds >> fd;) EXPECT_LT(std::stoi(fd), 64) << "descriptor " << fd << " reached Ghostscript";

  // DescribeAndLoad's temporary directory takes the file's name.
  for (int isolation : {QVPDF_ISOLATE_WHERE_POSSIBLE, QVPDF_ISOLATE_NEVER}) {
    g_isolation = isolation;
    Outcome named = DescribeAndLoad("per%d%scent.eps", ReadFile(SampleFile("pnmtops_grey.eps")));
    EXPECT_EQ(STATUS_SUCCESS, named.LoadStatus) << named.Error;
  }
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
}

// The programs rendering is contained against, written as PDF instead:
// isolated or only contained, plain or binary, none reads or writes a file
// outside the sandbox or runs a command; one that never ends is stopped at
// the time limit, whether its page is measured first or not; one that
// fills its disk is stopped at its budget; nothing it writes remains (each
// session checks its temporary directory).
const int32_t kAny = 1000, kNotWritten = 1001;
const struct PdfCase {
  const char* Name;
  const char* Head;
  const char* Text;
  int32_t Status;  // or kAny, or kNotWritten: any failure
  const char* Says;
} kPdfCases[] = {
    {"reads a file", kBoxedHead, "(/etc/passwd) (r) file 100 string readstring pop ==\n", STATUS_FILE_FORMAT, ""},
    {"runs a command", kBoxedHead, "(%pipe%touch MARKER) (w) file closefile\n", kAny, ""},
    {"writes a file", kBoxedHead, "(MARKER) (w) file closefile\n", kAny, ""},
    {"runs a command, errors caught", kBoxedHead, "{ (%pipe%touch MARKER) (w) file closefile } stopped pop\n", kAny,
     ""},
    {"runs a command, measured", kUnboxedHead, "(%pipe%touch MARKER) (w) file closefile 0 0 5 5 rectfill\n", kAny, ""},
    {"never ends", kBoxedHead, "{ 1 pop } loop\n", STATUS_FAILURE, "time limit"},
    {"never ends, measured", kUnboxedHead, "{ 1 pop } loop\n", STATUS_FAILURE, "time limit"},
    {"makes many files", kBoxedHead, "0 1 4999 { pop (f) (w) .tempfile closefile pop } for 0 0 5 5 rectfill\n",
     STATUS_SUCCESS, ""},
    {"fills its disk", kBoxedHead,
     "/s 65536 string def (f) (w) .tempfile exch pop 0 1 4000 { pop dup s writestring } for closefile\n", kNotWritten,
     ""},
    {"walks the file system", kBoxedHead, "(/*) { pop } 1024 string filenameforall 0 0 5 5 rectfill\n", kAny, ""},
    {"draws without end", kBoxedHead, "{ 0 0 5 5 rectfill } loop\n", STATUS_FAILURE, ""},
};

class HostileProgramWrittenAsPdf : public testing::TestWithParam<HostileRun> {};

TEST_P(HostileProgramWrittenAsPdf, IsContained) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  const PdfCase& c = kPdfCases[GetParam().Case];
  const std::string marker = Marker("qvpdf-pdf-marker");
  const std::string program = HostileProgram(c.Head, c.Text, marker);
  g_isolation = GetParam().Isolation;
  PdfOutcome run = WriteAsPdf("hostile.eps", GetParam().Binary ? InBinary(program) : program);
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
  if (c.Status == kNotWritten) {
    EXPECT_NE(STATUS_SUCCESS, run.Status);
  } else if (c.Status != kAny) {
    EXPECT_EQ(c.Status, run.Status) << run.Error;
  }
  EXPECT_NE(std::string::npos, run.Error.find(c.Says)) << run.Error;
  EXPECT_FALSE(FileExists(marker));
}

INSTANTIATE_TEST_SUITE_P(PostScriptPdf, HostileProgramWrittenAsPdf, testing::ValuesIn(HostileRuns(kPdfCases)),
                         HostileRunName);

}  // namespace

#endif
