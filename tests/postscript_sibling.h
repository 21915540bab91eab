// Helpers for the suites of qvpdf, the PostScript sibling on Ghostscript:
// the real sibling (the short variant, which gives up a run after 2
// seconds) loaded through the filter with no other sibling, its own entry
// points, files described and loaded under its settings, and Ghostscript
// itself run directly on a file for what qvpdf must match.
#ifndef POSTSCRIPT_SIBLING_H
#define POSTSCRIPT_SIBLING_H

#include "preview_sibling.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvpdf.h"

namespace postscripttest {

using namespace previewtest;

inline bool HaveRenderer() {
  return FileExists(VariantPath("real-short", SIBLING_POSTSCRIPT)) && std::system("command -v gs >/dev/null 2>&1") == 0;
}

#define REQUIRE_RENDERER() \
  if (!postscripttest::HaveRenderer()) GTEST_SKIP() << "no Ghostscript or no qvpdf in this build"

inline std::string ToolFile(const std::string& name) { return SamplesDir() + "/../tools/" + name; }

// A netpbm picture (P5 or P6, maxval 255) as its rows of RGB.
struct Rgb {
  int32_t Width = 0, Height = 0;
  std::string Pixels;
};

inline Rgb ParseNetpbm(const std::string& bytes) {
  Rgb p;
  size_t at = 2;
  int32_t numbers[3] = {0, 0, 0};
  for (int32_t& n : numbers) {
    while (at < bytes.size() && (std::isspace(uint8_t(bytes[at])) || bytes[at] == '#')) {
      if (bytes[at] == '#')
        at = bytes.find('\n', at);
      else
        ++at;
    }
    while (at < bytes.size() && std::isdigit(uint8_t(bytes[at]))) n = n * 10 + (bytes[at++] - '0');
  }
  bool grey = bytes.compare(0, 2, "P5") == 0;
  p.Width = numbers[0];
  p.Height = numbers[1];
  std::string data = at + 1 < bytes.size() ? bytes.substr(at + 1) : std::string();
  for (size_t i = 0; i < size_t(p.Width) * p.Height && i * (grey ? 1 : 3) < data.size(); ++i)
    p.Pixels += grey ? std::string(3, data[i]) : data.substr(3 * i, 3);
  return p;
}

inline Rgb ReadNetpbm(const std::string& path) { return ParseNetpbm(ReadFile(path)); }

// Ghostscript itself on the file with `options` into a file of `device`:
// that file's bytes ("" when it failed).
inline std::string GhostscriptDirect(const std::string& path, const std::string& options,
                                     const std::string& device = "ppmraw") {
  std::string out = ScratchDir() + "/gs-direct.out";
  std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE " + options + " -sDEVICE=" + device + " -sOutputFile='" + out +
                        "' '" + path + "' >/dev/null 2>&1";
  std::remove(out.c_str());
  if (std::system(command.c_str()) != 0) return "";
  return ReadFile(out);
}

// Ghostscript itself on the file, as a user crops an EPS: the page size and
// the pixels qvpdf must match. `extra`: more options.
inline Rgb GhostscriptCrop(const std::string& path, double resolution = 96, const std::string& extra = "") {
  char r[32];
  std::snprintf(r, sizeof r, "%g", resolution);
  return ParseNetpbm(
      GhostscriptDirect(path, "-dEPSCrop -r" + std::string(r) + " -dTextAlphaBits=4 -dGraphicsAlphaBits=4 " + extra));
}

// The delivered rows as RGB, whatever their depth.
inline std::string RowsAsRgb(const std::vector<RowCall>& rows, int32_t width, int32_t bits) {
  std::string rgb;
  for (const RowCall& row : rows)
    for (int32_t x = 0; x < width; ++x)
      rgb += bits == 8 ? std::string(3, row.Bytes[size_t(x)]) : row.Bytes.substr(size_t(x) * 3, 3);
  return rgb;
}

inline bool DirEntriesEmpty(const std::string& dir) {
  int entries = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
  }
  return entries == 0;
}

inline std::string InBinary(const std::string& postscript) {
  BinaryEps eps;
  eps.PostScript = postscript;
  return eps.Bytes();
}

// qvpdf's own entry points beside the filter's calls; the slot must be loaded.
template <typename Fn>
Fn PdfEntry(const char* name) {
  Qv_DllLoader& loader = SiblingLoaders[SIBLING_POSTSCRIPT];
  if (!loader.IsLoaded()) EnsureSiblingLoaded(SIBLING_POSTSCRIPT);
  loader.AddFunction(name);
  return reinterpret_cast<Fn>(loader.GetFunction(name));
}

// An entry point beyond the eight the filter's own loader of the sibling
// holds: through a loader of its own, of the library the filter loaded.
template <typename Fn>
int CallMoreEntry(const char* name) {
  Qv_DllLoader loader;
  if (!loader.LoadWithPath(nullptr, u"QVPDF.DLL", u"QVPDF.DLL", nullptr) || !loader.AddFunction(name)) return -1;
  return reinterpret_cast<Fn>(loader.GetFunction(name))();
}

inline std::string LastError() {
  QvpdfLastErrorFn last = PdfEntry<QvpdfLastErrorFn>(QVPDF_LAST_ERROR_ENTRY);
  return last != nullptr ? last() : "(no qvpdfLastError)";
}

// Describes and loads a file (plain or binary) through the filter with the
// short qvpdf and no other sibling; nothing may be left in the temporary
// directory.
struct Outcome {
  int32_t DescribeStatus = 0, LoadStatus = 0;
  FileInfoRecord Info;
  std::vector<RowCall> Rows;
  std::string Error;   // qvpdf's reason after the last failure
  int PageCount = -1;  // as qvpdfLastPageCount says after the description
  std::string Rgb() const { return RowsAsRgb(Rows, Info.Width, Info.BitsPerPixel); }
  // The status of the first step that failed: the load's when the
  // description needed no interpreter.
  int32_t FirstFailure() const { return DescribeStatus != STATUS_SUCCESS ? DescribeStatus : LoadStatus; }
  // The rows as delivered, each cut to its pixels.
  std::string Bytes() const { return Picture(Rows, size_t(Info.Width) * size_t(Info.BitsPerPixel / 8)); }
};

// How Ghostscript runs in DescribeAndLoad: isolated where bubblewrap can
// run (the default), or contained only.
inline int g_isolation = QVPDF_ISOLATE_WHERE_POSSIBLE;
// Which qvpdf DescribeAndLoad loads.
inline std::string g_variant = "real-short";

// Render settings with their size set: the defaults until a test sets more.
inline QvpdfRender RenderSettings() {
  QvpdfRender render = {};
  render.Size = sizeof render;
  return render;
}

// The defaults with one whole-number setting (&QvpdfRender::Page, ...) set.
inline QvpdfRender With(int QvpdfRender::*setting, int value) {
  QvpdfRender render = RenderSettings();
  render.*setting = value;
  return render;
}

// The Ghostscript on PATH, "" when there is none.
inline std::string GhostscriptPath() {
  std::string found = ScratchDir() + "/gs-path.txt";
  if (std::system(("command -v gs >'" + found + "'").c_str()) != 0) return "";
  std::string ghostscript = ReadFile(found);
  ghostscript.erase(ghostscript.find_last_not_of("\n") + 1);
  return ghostscript;
}

// An interpreter for qvpdf to run instead of Ghostscript: a shell script at
// `path` that runs `body` with $gs the real one ("" when there is none).
inline std::string InterpreterScript(const std::string& path, const std::string& body) {
  std::string ghostscript = GhostscriptPath();
  if (ghostscript.empty()) return "";
  WriteFile(path, "#!/bin/sh\ngs='" + ghostscript + "'\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A private temporary directory that must be empty when it goes.
struct EmptiedDirectory {
  std::string Dir;
  explicit EmptiedDirectory(const std::string& dir) : Dir(dir) { ::mkdir(dir.c_str(), 0755); }
  ~EmptiedDirectory() { EXPECT_TRUE(DirEntriesEmpty(Dir)) << "temporary files left behind in " << Dir; }
};

// One call's surroundings: a temporary directory of its own, the short
// qvpdf (g_variant) alone beside the filter, the isolation of g_isolation
// and the render settings given (or the defaults), put back at the end.
class QvpdfSession {
 public:
  QvpdfSession(const std::string& name, const QvpdfRender* render)
      : dir_(ScratchDir() + "/tmp-" + name), scoped_(dir_.Dir.c_str()), plugins_(g_variant, "absent", "absent") {
    PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(g_isolation);
    if (render != nullptr) {
      EXPECT_EQ(1, PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY)(render)) << LastError();
    }
  }
  ~QvpdfSession() {
    PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY)(nullptr);
    PdfEntry<QvpdfSetIsolationFn>(QVPDF_SET_ISOLATION_ENTRY)(QVPDF_ISOLATE_WHERE_POSSIBLE);
  }
  int PageCount() { return PdfEntry<QvpdfLastPageCountFn>(QVPDF_LAST_PAGE_COUNT_ENTRY)(); }

 private:
  EmptiedDirectory dir_;  // first: checked after the others have gone
  TmpDir scoped_;
  Plugins plugins_;
};

// The file described and loaded under a resolution (qvpdfSetResolution) or
// under render settings (qvpdfSetRender), each put back afterwards.
inline Outcome DescribeAndLoad(const std::string& name, const std::string& bytes, double resolution = 0,
                               const QvpdfRender* render = nullptr) {
  Outcome run;
  QvpdfSession session(name, render);
  if (resolution != 0) PdfEntry<QvpdfSetResolutionFn>(QVPDF_SET_RESOLUTION_ENTRY)(resolution);
  Host host;
  std::string path = WriteFile(name, bytes);
  run.DescribeStatus = host.Describe(path);
  run.PageCount = session.PageCount();
  host.CloseFile();
  run.Info = host.Info;
  if (run.DescribeStatus == STATUS_SUCCESS) {
    host.Bitmap.ColorOrder = 1;  // red first
    run.LoadStatus = host.Load(path);
    run.Rows = host.Rows;
  }
  run.Error = LastError();
  if (resolution != 0) PdfEntry<QvpdfSetResolutionFn>(QVPDF_SET_RESOLUTION_ENTRY)(0);
  return run;
}

// A PDF written by qvpdfWritePdf from a program given as bytes, in a
// session of its own.
struct PdfOutcome {
  int32_t Status = 0;
  std::string Error;
  std::string Path;  // the PDF
  int PageCount = -1;
  int Dropped = 0;  // the program's marks dropped
};

inline PdfOutcome WriteAsPdf(const std::string& name, const std::string& bytes, const QvpdfRender* render = nullptr) {
  PdfOutcome run;
  QvpdfSession session("pdf-" + name, render);
  std::string program = WriteFile(name, bytes);
  run.Path = program + ".pdf";
  std::remove(run.Path.c_str());
  run.Status = PdfEntry<QvpdfWritePdfFn>(QVPDF_WRITE_PDF_ENTRY)(program.c_str(), run.Path.c_str());
  run.Error = LastError();
  run.PageCount = session.PageCount();
  run.Dropped = CallMoreEntry<QvpdfLastDroppedActionsFn>(QVPDF_LAST_DROPPED_ACTIONS_ENTRY);
  return run;
}

}  // namespace postscripttest

#endif
#endif
