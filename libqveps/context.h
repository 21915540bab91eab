// The context behind the C API, and what the library's entry points share:
// success and failure with their words, warnings, the pixel guard, files
// written aside, the filter's own writer.
#ifndef QVEPS_LIB_CONTEXT_H
#define QVEPS_LIB_CONTEXT_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "facts.h"
#include "files.h"
#include "filter.h"
#include "pixels.h"
#include "reasons.h"
#include "qveps.h"
#include "request.h"

struct qveps_ctx {
  // Options.
  uint32_t ReadBufferSize = 65536;
  bool SkipPostScript = false;
  // How pages are drawn and pictures sized (QVEPS_WIDTH ... QVEPS_CMYK).
  double DensityX = 0, DensityY = 0;
  uint32_t Width = 0, Height = 0;
  bool Fit = false;
  uint32_t AntiAlias = 0;
  uint32_t Page = 0;
  bool Transparent = false;
  uint32_t Cmyk = 0;  // QVEPS_CMYK: 0 light, 1 inks, 2 inks where the file says it is drawn in them
  uint64_t MaxPixels = qveps::kDefaultMaxPixels;
  uint32_t TimeLimit = 0;
  bool RequireIsolation = false;
  bool WriteInPlace = false;
  qveps_progress_fn Progress = nullptr;
  void* ProgressUser = nullptr;
  // What a conversion is doing while the progress calls come.
  const char* Phase = "";
  uint32_t PhaseWidth = 0, PhaseHeight = 0;
  bool Strict = false;  // a warning fails the describing, loading or conversion that made it
  // The last conversion's picture and kind.
  int32_t ResultWidth = 0, ResultHeight = 0;
  const char* ResultKind = "";
  // The file.
  bool Open = false;
  std::string Path;  // what is opened: the caller's file, a copy, or a link with a UTF-8 name
  std::string Name;  // the caller's name for it; "" for bytes opened from memory
  // The caller's names for the input and a conversion's output, where they
  // are not the files opened and written.
  bool InputNamed = false, OutputNamed = false;
  std::string InputName, OutputName;
  std::u16string Wide;
  bool Described = false;
  // A load follows the description (the sibling may then draw the page while
  // it describes, for the load to take).
  bool LoadsFollow = false;
  FileInfoRecord Info;  // the picture as delivered
  // A raster drawn by the PostScript sibling at the size asked, rather than
  // by the filter at its own.
  bool BySibling = false;
  // The picture the filter or sibling loads, where the library scales it
  // to Info's size afterwards; Scaling unset, Info's own.
  bool Scaling = false;
  FileInfoRecord Natural;
  int32_t PageCount = -1;  // as Ghostscript counted them, or -1
  qveps::EpsFileLook Look;
  std::string Compression;
  bool Loaded = false;
  qveps::HostImage Image;
  int RowFormat = 0;  // set by a progressive decode
  int32_t NextRow = 0;
  std::vector<uint8_t> Scratch;  // a row of triplets
  std::vector<uint8_t> Alphas;   // a row of alpha
  qveps::PrivateFiles Temporary;
  // What the calls since the open did that was not quite what was asked.
  struct Warning {
    int Kind;     // QVEPS_WARNING_*
    int Subject;  // QVEPS_SAID_OF_*
    std::string Words;
  };
  std::vector<Warning> Warnings;
  // The last failure.
  std::string Error;
  int FailureKind = QVEPS_ERROR_NONE;
  int32_t FilterStatus = STATUS_SUCCESS;
  std::string Mode, Version;
  std::string Json;  // the facts qveps_describe_json gave
};

namespace qveps {

int Succeed(qveps_ctx* ctx);
// The failure's status, with its words and kind for the context.
int Fail(qveps_ctx* ctx, int status, const std::string& words, int32_t filterStatus = STATUS_SUCCESS);
// A warning, once for the same words.
void Warn(qveps_ctx* ctx, int kind, const std::string& words, int subject = QVEPS_SAID_OF_INPUT);
// -- Opening and describing (describing.cpp), loading (decoding.cpp)

// The file closed, its description and picture gone, its temporary files
// removed.
void CloseFile(qveps_ctx* ctx);
// Under the lock: the PostScript sibling told how to draw for this context
// (its settings are the process's; every call sets them), and whether a
// load follows.
int ApplySettings(qveps_ctx* ctx);
// The PostScript sibling readied for a conversion that may run Ghostscript,
// before the filter is loaded and the input read: its warm interpreter
// starts while the conversion goes on; `loads`: a page is to be drawn.
void PreparePostScript(qveps_ctx* ctx, bool loads);
LoadSettings SettingsOf(const qveps_ctx* ctx);
// A failure for a reason: its status, its words and its kind.
int FailFor(qveps_ctx* ctx, const Reason& why, int otherwise, int32_t filterStatus);
// The open file described, once for its options.
int Describe(qveps_ctx* ctx);

// The conversion's phase, for the progress calls.
void SetPhase(qveps_ctx* ctx, const char* phase, uint32_t width, uint32_t height);
// The file as it was opened: no description, no picture loaded.
void ForgetDescription(qveps_ctx* ctx);
// Under strict, the first warning is a failure (QVEPS_ERROR_WARNING) of the
// call that made it; `status` is the one it fails with.
int FailIfStrict(qveps_ctx* ctx, int status);
// The guard against pictures larger than the limit, before anything is
// allocated for them.
int FailIfTooLarge(qveps_ctx* ctx, uint64_t width, uint64_t height);
// A file made under its own name and put in place whole, unless the caller
// has set the file aside itself: `write` makes it at the name it is given.
int WriteAside(qveps_ctx* ctx, const char* path, const std::function<int(const std::string&)>& write);
// The progress callback the filter's calls are given (user is the context).
void ReportProgress(void* user, uint32_t done, uint32_t total);
// The filter's own 8-bit grey writer, to the file of that name.
int SaveGrey(qveps_ctx* ctx, const std::string& path, const SaveSource& source);
// qveps_encode_file and qveps_write_eps, keeping the warnings so far.
int EncodeGrey(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width, uint32_t height,
               int format);
int WriteEpsPixels(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width, uint32_t height,
                   int format, const struct qveps_eps_options* options);

// The filter and its siblings, one for the process, called under the lock.
std::mutex& FilterLock();
Filter& TheFilter();
// Under the lock: the filter loaded, once; its PostScript sibling too.
int EnsureFilter(qveps_ctx* ctx);

// -- Sizes and how pages are drawn (rendering.cpp)

// Whether PostScript is drawn in inks for this file.
bool InksAsked(const qveps_ctx* ctx);
// Whether a size, a density or a page past the first was asked.
bool SizeAsked(const qveps_ctx* ctx);
// Under the lock: the PostScript sibling told how to draw; a failure in
// words where it refuses the settings.
int ApplyRender(qveps_ctx* ctx);
// Under the lock, after the filter described the file: a raster or
// preview the filter decodes at its own size, where another was asked, is
// drawn by the sibling or scaled by the library; Info then says so.
int PlanSize(qveps_ctx* ctx, const std::function<int32_t(bool bySibling, FileInfoRecord*)>& describe);
// After a load: the picture scaled to Info's size where PlanSize chose to.
int ScaleLoaded(qveps_ctx* ctx);
// What a PDF is made with beside its page: its colours (0 as painted, else
// QVPDF_COLOURS_GREY, _RGB or _CMYK), a colour under the page (-1 for
// none, else 0xRRGGBB), and whether the program's actions are kept.
struct PdfLook {
  int Colours = 0;
  int64_t Background = -1;
  bool KeepActions = false;
};
// The open file's page as a PDF at path, written by the PostScript sibling
// (qveps_write_pdf with the look given).
int WritePdf(qveps_ctx* ctx, const char* path, const PdfLook& look);

}  // namespace qveps

#endif
