// The library's side of the filter: the filter and its PostScript sibling
// loaded by name, and the records and callbacks of describing, loading and
// saving.
#ifndef QVEPS_LIB_FILTER_H
#define QVEPS_LIB_FILTER_H

#include <cstdint>
#include <string>

#include "pixels.h"
#include "qvkernel.h"
#include "qvpdf.h"

namespace qveps {

// Rows as they arrive, for a progress display: done of total.
struct ProgressSink {
  void (*Report)(void* user, uint32_t done, uint32_t total);
  void* User;
};

// The filter library, loaded by its documented name from the kernel's
// plug-in directory; beside it, for its own settings and report, the
// PostScript sibling (the very library the filter loads).
struct Filter {
  Qv_DllLoader Loader;
  FilterEntryFn Info = nullptr;
  FilterEntryFn Load = nullptr;
  FilterEntryFn Save = nullptr;
  Qv_DllLoader PostScriptLoader;
  bool PostScriptTried = false;
  // A loader takes eight entry points: the rest of the sibling's come
  // through a second one of the same library.
  Qv_DllLoader PostScriptMoreLoader;
  // The sibling's own entry points, for a raster the host has it draw.
  FilterEntryFn PostScriptInfo = nullptr;
  FilterEntryFn PostScriptLoad = nullptr;
  QvpdfSetRenderFn SetRender = nullptr;
  QvpdfWritePdfFn WritePdf = nullptr;
  QvpdfLastPageCountFn LastPageCount = nullptr;
  QvpdfLastDroppedActionsFn LastDroppedActions = nullptr;
  QvpdfPrepareFn Prepare = nullptr;
  QvpdfWarmFn Warm = nullptr;
  QvpdfSetResolutionFn SetResolution = nullptr;
  QvpdfSetTimeLimitFn SetTimeLimit = nullptr;
  QvpdfSetIsolationFn SetIsolation = nullptr;
  QvpdfSandboxFn Sandbox = nullptr;
  QvpdfSetMaxPixelsFn SetMaxPixels = nullptr;
  QvpdfLastErrorFn LastError = nullptr;
  QvpdfInterpreterVersionFn InterpreterVersion = nullptr;
  QvpdfAbortFn Abort = nullptr;
};
bool LoadFilter(Filter* filter);
// False when the PostScript sibling is not in the plug-in directory.
bool LoadPostScriptSibling(Filter* filter);
// Why the PostScript sibling's last call on this thread failed; "" when it
// did not, or when the sibling is not there.
std::string PostScriptSiblingError(Filter* filter);
// Whether a sibling library of that documented name ("QVTIF.DLL") loads
// from the plug-in directory.
bool SiblingPresent(const char16_t* libraryName);
// Its file name on this system ("qvtif.so").
std::string SiblingFile(const char* stem);

struct LoadSettings {
  uint32_t ReadBufferSize;
  bool SkipPostScript;
  uint64_t MaxPixels;  // the host's guard, also for bitmaps the host sets up during a load
};

// Who describes and loads: the filter, or the PostScript sibling itself
// (for a whole file the host has it draw).
enum class Drawer { Filter, PostScriptSibling };

// fltInfo on a file opened through the kernel. Returns the filter's status,
// or STATUS_FILE_OPEN when the file cannot be opened.
int32_t DescribeFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info,
                     Drawer drawer = Drawer::Filter);

// fltLoad into image (which is freed first). `detail` receives the reason
// when the row callback refused a row.
int32_t LoadFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info,
                 HostImage* image, const ProgressSink& progress, std::string* detail, Drawer drawer = Drawer::Filter);

// Pixels handed to a save: rows top first, `Stride` bytes apart, one grey
// byte or three RGB bytes a pixel.
struct SaveSource {
  const uint8_t* Pixels;
  size_t Stride;
  int32_t Width, Height;
  bool Rgb;
};

// fltSave of the source to `name`.
int32_t SaveFile(Filter& filter, const std::u16string& name, const SaveSource& source, const ProgressSink& progress,
                 std::string* detail);

}  // namespace qveps

#endif
