// The library's side of the filter: the filter and its PostScript sibling
// loaded by name, the records and callbacks of describing, loading and
// saving, and the pictures the loads set up.
#ifndef QVEPS_LIB_FILTER_H
#define QVEPS_LIB_FILTER_H

#include <cstdint>
#include <string>

#include "qvhost.h"
#include "qvkernel.h"
#include "qvpdf.h"

namespace qveps {

// A picture as a load leaves it: a kernel bitmap of 1, 4, 8 (palette or
// grey), 16 (grey, native byte order), 24 or 32 bits per pixel. Cmyk marks
// 32-bit samples that are cyan, magenta, yellow and black (a four-component
// PostScript image) rather than three colours and a spare byte.
struct HostImage {
  BitmapRecord Bitmap;
  bool Cmyk;
};

void InitImage(HostImage* image);
void FreeImage(HostImage* image);
// Whether the picture is grey by its layout: a grey palette, 16-bit samples.
bool ImageIsGrey(const HostImage& image);
// Whether any pixel has colour: a palette entry, or samples that differ.
bool ImageHasColour(const HostImage& image);
// Whether the stored bytes are the grey levels themselves: 8 bits per
// pixel, no palette or the identity ramp. Such rows are copied as they are.
bool RowsAreGreyLevels(const HostImage& image);
// Whether the stored bytes are RGB triplets in that order.
bool RowsAreRgb(const HostImage& image);
// One stored row as RGB triplets, Width of them; palettes expanded, 16-bit
// samples reduced, colour order and CMYK honoured.
void ExpandRowRgb(const HostImage& image, int32_t row, uint8_t* rgb);
// One stored row as 8-bit grey levels, Width of them (the luma of its
// colours); `rgb` is room for Width triplets.
void ExpandRowGrey(const HostImage& image, int32_t row, uint8_t* rgb, uint8_t* grey);
uint8_t Luma(const uint8_t* rgb);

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
  QvpdfSetResolutionFn SetResolution = nullptr;
  QvpdfSetTimeLimitFn SetTimeLimit = nullptr;
  QvpdfSetIsolationFn SetIsolation = nullptr;
  QvpdfSandboxFn Sandbox = nullptr;
  QvpdfSetMaxPixelsFn SetMaxPixels = nullptr;
  QvpdfLastErrorFn LastError = nullptr;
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

// fltInfo on a file opened through the kernel. Returns the filter's status,
// or STATUS_FILE_OPEN when the file cannot be opened.
int32_t DescribeFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info);

// fltLoad into image (which is freed first). `detail` receives the reason
// when the row callback refused a row.
int32_t LoadFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info,
                 HostImage* image, const ProgressSink& progress, std::string* detail);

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
