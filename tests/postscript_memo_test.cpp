// What qvpdf remembers of a file between its description and its load:
// the page a describing run measured, and the page it drew on its way,
// each for the same bytes under the same settings only; the page drawn is
// served once, and kept where nothing of it can outlive the process.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdio>

using namespace postscripttest;

namespace {

QvpdfRender Dense(double x, double y) {
  QvpdfRender render = RenderSettings();
  render.XResolution = x, render.YResolution = y;
  return render;
}

// An interpreter that logs every run's arguments before it runs them.
std::string LoggingInterpreter(const std::string& log) {
  std::string dir = ScratchDir() + "/logging-gs";
  ::mkdir(dir.c_str(), 0755);
  return InterpreterScript(dir + "/gs", "printf '%s\\n' \"$*\" >>'" + log + "'\nexec \"$gs\" \"$@\"\n");
}

// The settings with one change made.
template <typename Change>
QvpdfRender Changed(QvpdfRender render, Change change) {
  change(render);
  return render;
}

// The sibling `variant` alone beside the filter, in the temporary directory
// `tmp`, its runs through `interpreter` and contained (a logging
// interpreter writes outside any isolation); the defaults put back at the end.
class LoggedRuns {
 public:
  LoggedRuns(const std::string& tmp, const std::string& interpreter, const char* variant)
      : scoped_(tmp.c_str()), plugins_(variant, "absent", "absent") {
    PdfEntry<QvpdfSetInterpreterFn>(QVPDF_SET_INTERPRETER_ENTRY)(interpreter.c_str());
    PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(QVPDF_ISOLATE_NEVER);
  }
  ~LoggedRuns() {
    PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY)(nullptr);
    PdfEntry<QvpdfSetTimeLimitFn>(QVPDF_SET_TIME_LIMIT_ENTRY)(0);
    PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(QVPDF_ISOLATE_WHERE_POSSIBLE);
    PdfEntry<QvpdfSetInterpreterFn>(QVPDF_SET_INTERPRETER_ENTRY)(nullptr);
  }

 private:
  TmpDir scoped_;
  Plugins plugins_;
};

size_t DescribingRuns(const std::string& log) {
  size_t runs = 0;
  std::string lines = ReadFile(log);
  for (const char* device : {"-sDEVICE=bbox", "-sDEVICE=nullpage"})
    for (size_t at = lines.find(device); at != std::string::npos; at = lines.find(device, at + 1)) ++runs;
  return runs;
}

// A load after a description recalls the page the description's run
// measured only for the same bytes under the same settings: another file of
// the same size, or any setting changed in between, and the load measures
// again. The program has no box (so every page is measured) and two pages.
TEST(PostScriptRender, AMeasuredPageIsRecalledOnlyForTheSameFileAndSettings) {
  REQUIRE_RENDERER();
  std::string log = ScratchDir() + "/memo-runs.log";
  std::string interpreter = LoggingInterpreter(log);
  ASSERT_NE("", interpreter);
  const QvpdfRender base = Dense(100, 100);
  auto changed = [&](auto change) { return Changed(base, change); };
  const struct {
    const char* Name;
    QvpdfRender Load;
    bool OtherFile;
    size_t Runs;  // describing runs of the load
  } cases[] = {
      {"nothing changed", base, false, 0},
      {"another file of the same size", base, true, 1},
      {"the horizontal resolution", changed([](QvpdfRender& r) { r.XResolution = 120; }), false, 1},
      {"the vertical resolution", changed([](QvpdfRender& r) { r.YResolution = 120; }), false, 1},
      {"a width", changed([](QvpdfRender& r) { r.Width = 90; }), false, 1},
      {"a height", changed([](QvpdfRender& r) { r.Height = 90; }), false, 1},
      {"a box to fit", changed([](QvpdfRender& r) { r.Width = r.Height = 90, r.Fit = 1; }), false, 1},
      {"the page", changed([](QvpdfRender& r) { r.Page = 2; }), false, 1},
      {"the anti-aliasing", changed([](QvpdfRender& r) { r.AntiAlias = 2; }), false, 1},
  };
  std::string tmp = ScratchDir() + "/tmp-memo";
  ::mkdir(tmp.c_str(), 0755);
  {
    LoggedRuns runs(tmp, interpreter, "real-short");
    auto set = PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY);
    int serial = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      // Each case its own program, so that no case recalls another's page;
      // the other file differs from it in one byte.
      char mark[16];
      std::snprintf(mark, sizeof mark, "%% case %02d\n", ++serial);
      std::string program = std::string("%!PS-Adobe-3.0\n") + mark +
                            "1 0 0 setrgbcolor 10 10 30 30 rectfill showpage 20 20 50 40 rectfill showpage\n";
      std::string other = program;
      other[other.find("1 0 0")] = '0';
      ASSERT_EQ(1, set(&base));
      Host host;
      std::string path = WriteFile("memo.eps", program);
      ASSERT_EQ(STATUS_SUCCESS, host.Describe(path)) << LastError();
      host.CloseFile();
      ASSERT_EQ(1u, DescribingRuns(log)) << "the description measured the page";
      std::remove(log.c_str());
      ASSERT_EQ(1, set(&c.Load));
      if (c.OtherFile) path = WriteFile("memo.eps", other);
      EXPECT_EQ(STATUS_SUCCESS, host.Load(path)) << LastError();
      EXPECT_EQ(c.Runs, DescribingRuns(log));
      std::remove(log.c_str());
    }
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp));
}

size_t RowBytes(const Host& host) { return size_t(host.Info.Width) * size_t(host.Info.BitsPerPixel / 8); }

// Every run's arguments begin with -dSAFER.
size_t InterpreterStarts(const std::string& log) {
  size_t starts = 0;
  std::string lines = ReadFile(log);
  for (size_t at = lines.find("-dSAFER"); at != std::string::npos; at = lines.find("-dSAFER", at + 1)) ++starts;
  return starts;
}

// A page that names the image operators in a procedure it never calls, as
// an illustration program's prolog does: a describing run is needed, and
// it draws the page on its way.
std::string IllustrationPage(int serial) {
  char mark[16];
  std::snprintf(mark, sizeof mark, "%% case %02d\n", serial);
  return std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n") + mark +
         "/paint { image colorimage } def\n0 0.4 0.8 setrgbcolor 4 4 moveto 56 36 lineto 3 setlinewidth stroke\n"
         "/Helvetica findfont 9 scalefont setfont 1 0 0 setrgbcolor 6 20 moveto (qv) show\n";
}

// The page the description drew serves the load that follows only for the
// same bytes under the same settings, interpreter and time limit: then the
// load starts no interpreter, and its picture is the one a load of its own
// draws; anything else changed, and the load draws the page again.
TEST(PostScriptMemo, ThePageDrawnWhileDescribedServesOnlyTheSameFileAndSettings) {
  REQUIRE_RENDERER();
  std::string log = ScratchDir() + "/drawn-runs.log", otherLog = ScratchDir() + "/drawn-runs-other.log";
  std::string interpreter = LoggingInterpreter(log);
  std::string otherDir = ScratchDir() + "/logging-gs-other";
  ::mkdir(otherDir.c_str(), 0755);
  std::string other =
      InterpreterScript(otherDir + "/gs", "printf '%s\\n' \"$*\" >>'" + otherLog + "'\nexec \"$gs\" \"$@\"\n");
  ASSERT_NE("", interpreter);
  const QvpdfRender base = RenderSettings();
  auto changed = [&](auto change) { return Changed(base, change); };
  enum Change { NONE, OTHER_FILE, OTHER_INTERPRETER, OTHER_TIME_LIMIT };
  const struct {
    const char* Name;
    QvpdfRender Load;
    Change Also;
    bool Served;  // the load starts no interpreter
  } cases[] = {
      {"nothing changed", base, NONE, true},
      {"another file of the same size", base, OTHER_FILE, false},
      {"a resolution", changed([](QvpdfRender& r) { r.XResolution = r.YResolution = 150; }), NONE, false},
      {"the horizontal resolution", changed([](QvpdfRender& r) { r.XResolution = 120; }), NONE, false},
      {"a width", changed([](QvpdfRender& r) { r.Width = 90; }), NONE, false},
      {"a box to fit", changed([](QvpdfRender& r) { r.Width = r.Height = 70, r.Fit = 1; }), NONE, false},
      {"the anti-aliasing", changed([](QvpdfRender& r) { r.AntiAlias = 1; }), NONE, false},
      {"transparency", changed([](QvpdfRender& r) { r.Transparent = 1; }), NONE, false},
      {"CMYK", changed([](QvpdfRender& r) { r.Cmyk = 1; }), NONE, false},
      {"another interpreter", base, OTHER_INTERPRETER, false},
      {"another time limit", base, OTHER_TIME_LIMIT, false},
  };
  std::string tmp = ScratchDir() + "/tmp-drawn";
  ::mkdir(tmp.c_str(), 0755);
  {
    LoggedRuns runs(tmp, interpreter, "real-short");
    auto useInterpreter = PdfEntry<QvpdfSetInterpreterFn>(QVPDF_SET_INTERPRETER_ENTRY);
    auto timeLimit = PdfEntry<QvpdfSetTimeLimitFn>(QVPDF_SET_TIME_LIMIT_ENTRY);
    auto set = PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY);
    int serial = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      useInterpreter(interpreter.c_str());
      timeLimit(0);
      std::string program = IllustrationPage(++serial), otherProgram = program;
      otherProgram[otherProgram.find("0 0.4")] = '1';
      ASSERT_EQ(1, set(&base));
      std::remove(log.c_str());
      Host host;
      std::string path = WriteFile("drawn.eps", program);
      ASSERT_EQ(STATUS_SUCCESS, host.Describe(path)) << LastError();
      host.CloseFile();
      ASSERT_EQ(1u, InterpreterStarts(log)) << "the description runs once";
      EXPECT_TRUE(DirEntriesEmpty(tmp)) << "the page drawn has no name";
      std::remove(log.c_str());
      if (set(&c.Load) != 1) {
        // A build of the sibling without libpng draws no transparent pages.
        std::string why = LastError();
        ASSERT_TRUE(c.Load.Transparent != 0 && why.find("without libpng") != std::string::npos) << why;
        continue;
      }
      if (c.Also == OTHER_FILE) path = WriteFile("drawn.eps", otherProgram);
      if (c.Also == OTHER_INTERPRETER) useInterpreter(other.c_str());
      if (c.Also == OTHER_TIME_LIMIT) timeLimit(3);
      // The host's picture of the depth the load's settings make.
      if (c.Load.Transparent != 0 || c.Load.Cmyk != 0) host.Info.BitsPerPixel = 32;
      std::remove(otherLog.c_str());
      EXPECT_EQ(STATUS_SUCCESS, host.Load(path)) << LastError();
      EXPECT_EQ(c.Served, InterpreterStarts(log) + InterpreterStarts(otherLog) == 0);
      // What the load delivered is what a load of its own, drawn afresh, delivers.
      Host fresh;
      ASSERT_EQ(STATUS_SUCCESS, fresh.Describe(path)) << LastError();
      fresh.CloseFile();
      fresh.Info = host.Info;
      ASSERT_EQ(STATUS_SUCCESS, fresh.Load(path)) << LastError();
      EXPECT_TRUE(host.Rows.size() == fresh.Rows.size() &&
                  Picture(host.Rows, RowBytes(host)) == Picture(fresh.Rows, RowBytes(host)));
    }
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp));
}

// A page too large to be kept in memory waits in a file that has no name
// in the temporary directory, so nothing of it is left whatever ends the
// process; it serves its load as one kept in memory does.
TEST(PostScriptMemo, APageTooLargeForMemoryWaitsInAFileWithoutAName) {
  REQUIRE_RENDERER();
  std::string log = ScratchDir() + "/large-runs.log";
  std::string interpreter = LoggingInterpreter(log);
  ASSERT_NE("", interpreter);
  QvpdfRender dense = Dense(7500, 7500);  // 6250 x 4167 pixels: 78 MB of PPM
  std::string tmp = ScratchDir() + "/tmp-large";
  ::mkdir(tmp.c_str(), 0755);
  {
    LoggedRuns runs(tmp, interpreter, "real");
    ASSERT_EQ(1, PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY)(&dense)) << LastError();
    Host host;
    std::string path = WriteFile("large.eps", IllustrationPage(0));
    ASSERT_EQ(STATUS_SUCCESS, host.Describe(path)) << LastError();
    host.CloseFile();
    EXPECT_EQ(6250, host.Info.Width);
    EXPECT_TRUE(DirEntriesEmpty(tmp)) << "the page kept has a name";
    std::remove(log.c_str());
    ASSERT_EQ(STATUS_SUCCESS, host.Load(path)) << LastError();
    EXPECT_EQ(0u, InterpreterStarts(log)) << "the kept page did not serve the load";
    Host fresh;
    fresh.Info = host.Info;
    ASSERT_EQ(STATUS_SUCCESS, fresh.Load(path)) << LastError();
    EXPECT_EQ(1u, InterpreterStarts(log)) << "a page is served once";
    EXPECT_TRUE(host.Rows.size() == fresh.Rows.size() &&
                Picture(host.Rows, RowBytes(host)) == Picture(fresh.Rows, RowBytes(host)));
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp));
}

}  // namespace

#endif
