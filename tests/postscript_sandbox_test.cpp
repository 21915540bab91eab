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
#include <cstring>
#include <sys/resource.h>

#include <sstream>
#include <thread>

using namespace postscripttest;

namespace {

const char kBoxedHead[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";

// A file no program may make, not there before the test.
std::string Marker(const std::string& name) {
  std::string marker = ScratchDir() + "/" + name;
  std::remove(marker.c_str());
  return marker;
}

// Isolated by bubblewrap or only contained: no file outside the sandbox is
// read or written, no command runs; a program that never ends is stopped
// at the limit, whether it is rendered or measured, plain or binary; one
// that fills its disk is stopped at its budget; nothing it writes remains.
TEST(PostScriptSibling, HostileProgramsAreContained) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  const std::string marker = Marker("qvpdf-marker"), head = kBoxedHead;
  for (int isolation : {QVPDF_ISOLATE_WHERE_POSSIBLE, QVPDF_ISOLATE_NEVER})
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "plain") + (isolation == QVPDF_ISOLATE_NEVER ? ", contained" : ""));
      g_isolation = isolation;
      auto wrap = [&](const std::string& text) { return binary ? InBinary(text) : text; };
      Outcome passwd =
          DescribeAndLoad("passwd.eps", wrap(head + "(/etc/passwd) (r) file 100 string readstring pop ==\n"));
      EXPECT_EQ(STATUS_FILE_FORMAT, passwd.LoadStatus);
      for (const std::string& program :
           {"(%pipe%touch " + marker + ") (w) file closefile\n", "(" + marker + ") (w) file closefile\n",
            "{ (%pipe%touch " + marker + ") (w) file closefile } stopped pop\n"}) {
        Outcome run = DescribeAndLoad("command.eps", wrap(head + program));
        EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus) << program;
        EXPECT_FALSE(FileExists(marker)) << program;
        // Measured too: the same program without its box.
        DescribeAndLoad("measured-command.eps", wrap("%!PS-Adobe-3.0 EPSF-3.0\n" + program + "0 0 5 5 rectfill\n"));
        EXPECT_FALSE(FileExists(marker)) << program;
      }
      Outcome forever = DescribeAndLoad("forever.eps", wrap(head + "{ 1 pop } loop\n"));
      ASSERT_EQ(STATUS_SUCCESS, forever.DescribeStatus);
      EXPECT_EQ(STATUS_FAILURE, forever.LoadStatus);
      EXPECT_TRUE(forever.Rows.empty());
      EXPECT_NE(std::string::npos, forever.Error.find("time limit")) << forever.Error;
      Outcome measuredForever =
          DescribeAndLoad("measured-forever.eps", wrap("%!PS-Adobe-3.0 EPSF-3.0\n{ 1 pop } loop\n"));
      EXPECT_EQ(STATUS_FAILURE, measuredForever.DescribeStatus);
      EXPECT_NE(std::string::npos, measuredForever.Error.find("time limit")) << measuredForever.Error;
      // However many temporary files a program makes, none outlives the call;
      // one that writes without end is stopped at the disk budget.
      Outcome flood = DescribeAndLoad("flood.eps", wrap(head + "0 1 4999 { pop (f) (w) .tempfile closefile pop } for\n"
                                                               "0 0 5 5 rectfill\n"));
      EXPECT_EQ(STATUS_SUCCESS, flood.LoadStatus) << flood.Error;
      Outcome fill = DescribeAndLoad("fill.eps", wrap(head + "/s 65536 string def (f) (w) .tempfile exch pop\n"
                                                             "0 1 4000 { pop dup s writestring } for closefile\n"
                                                             "0 0 5 5 rectfill\n"));
      EXPECT_NE(STATUS_SUCCESS, fill.LoadStatus) << "250 MB were written";
      // A program that walks the file system ends with it or at the limit.
      Outcome walk =
          DescribeAndLoad("walk.eps", wrap(head + "(/*) { pop } 1024 string filenameforall 0 0 5 5 rectfill\n"));
      EXPECT_TRUE(walk.LoadStatus == STATUS_SUCCESS || walk.LoadStatus == STATUS_FAILURE) << walk.LoadStatus;
      // An image that claims to be huge is measured as drawn, and bounded.
      Outcome claims =
          DescribeAndLoad("claims.eps", wrap(head + "/image { pop pop pop pop pop } def\n"
                                                    "(%%QVImage: image 1 90000 90000 0 10 10 10 0 0\\n) print\n"
                                                    "90000 90000 8 [1 0 0 1 0 0] {} image\n"));
      EXPECT_EQ(STATUS_SUCCESS, claims.DescribeStatus);
      EXPECT_EQ(13, claims.Info.Width) << "a forged report is no page larger than the bounds";
    }
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
}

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
TEST(PostScriptPdf, HostileProgramsAreContained) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  const std::string marker = Marker("qvpdf-pdf-marker"), head = kBoxedHead;
  const std::string unboxed = "%!PS-Adobe-3.0 EPSF-3.0\n";
  const int32_t kAny = 1000, kNotWritten = 1001;
  const struct {
    const char* Name;
    std::string Program;
    int32_t Status;  // or kAny, or kNotWritten: any failure
    const char* Says;
  } cases[] = {
      {"reads a file", head + "(/etc/passwd) (r) file 100 string readstring pop ==\n", STATUS_FILE_FORMAT, ""},
      {"runs a command", head + "(%pipe%touch " + marker + ") (w) file closefile\n", kAny, ""},
      {"writes a file", head + "(" + marker + ") (w) file closefile\n", kAny, ""},
      {"runs a command, errors caught", head + "{ (%pipe%touch " + marker + ") (w) file closefile } stopped pop\n",
       kAny, ""},
      {"runs a command, measured", unboxed + "(%pipe%touch " + marker + ") (w) file closefile 0 0 5 5 rectfill\n", kAny,
       ""},
      {"never ends", head + "{ 1 pop } loop\n", STATUS_FAILURE, "time limit"},
      {"never ends, measured", unboxed + "{ 1 pop } loop\n", STATUS_FAILURE, "time limit"},
      {"makes many files", head + "0 1 4999 { pop (f) (w) .tempfile closefile pop } for 0 0 5 5 rectfill\n",
       STATUS_SUCCESS, ""},
      {"fills its disk",
       head + "/s 65536 string def (f) (w) .tempfile exch pop 0 1 4000 { pop dup s writestring } for closefile\n",
       kNotWritten, ""},
      {"walks the file system", head + "(/*) { pop } 1024 string filenameforall 0 0 5 5 rectfill\n", kAny, ""},
      {"draws without end", head + "{ 0 0 5 5 rectfill } loop\n", STATUS_FAILURE, ""},
  };
  for (int isolation : {QVPDF_ISOLATE_WHERE_POSSIBLE, QVPDF_ISOLATE_NEVER})
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "plain") + (isolation == QVPDF_ISOLATE_NEVER ? ", contained" : ""));
      g_isolation = isolation;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PdfOutcome run = WriteAsPdf("hostile.eps", binary ? InBinary(c.Program) : c.Program);
        if (c.Status == kNotWritten) {
          EXPECT_NE(STATUS_SUCCESS, run.Status);
        } else if (c.Status != kAny) {
          EXPECT_EQ(c.Status, run.Status) << run.Error;
        }
        EXPECT_NE(std::string::npos, run.Error.find(c.Says)) << run.Error;
        EXPECT_FALSE(FileExists(marker));
      }
    }
  g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
}

}  // namespace

#endif
