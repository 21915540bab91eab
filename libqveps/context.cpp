// The context: its options, its last failure and its warnings; the filter
// under every context, one for the process, loaded once and called by one
// thread at a time; files written aside.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"
#include "facts.h"
#include "files.h"
#include "filter.h"
#include "ink.h"
#include "qveps.h"
#include "reasons.h"
#include "output_files.h"
#include "paths.h"

using namespace qveps;

namespace {
// The filter, its siblings and the kernel keep process-wide state (the
// section view swaps the kernel's file callbacks for everyone): every call
// into them holds this lock. The filter stays loaded to the process's end.
std::mutex g_lock;
Filter* g_filter = nullptr;
bool g_filterTried = false;
bool g_filterLoaded = false;
std::string g_pluginDirectory;  // as the caller set it, for messages
std::atomic<QvpdfAbortFn> g_abort{nullptr};

}  // namespace

namespace qveps {

std::mutex& FilterLock() { return g_lock; }

Filter& TheFilter() {
  if (g_filter == nullptr) g_filter = new Filter();
  return *g_filter;
}

int EnsureFilter(qveps_ctx* ctx) {
  Filter& filter = TheFilter();
  if (!g_filterTried) {
    g_filterTried = true;
    g_filterLoaded = LoadFilter(&filter);
    if (LoadPostScriptSibling(&filter)) g_abort.store(filter.Abort);
  }
  if (g_filterLoaded) return QVEPS_OK;
  std::string where = g_pluginDirectory.empty() ? "the plug-in directory" : g_pluginDirectory;
  return Fail(ctx, QVEPS_ENOFILTER, "cannot load the filter " + SiblingFile("qveps") + " from " + where);
}

}  // namespace qveps

namespace {

bool OptionInRange(enum qveps_option option, uint64_t value) {
  uint64_t low = 0, high = 0;
  return qveps_option_range(option, &low, &high) == QVEPS_OK && value >= low && value <= high;
}

}  // namespace

namespace qveps {

void ForgetDescription(qveps_ctx* ctx) {
  FreeImage(&ctx->Image);
  ctx->Described = ctx->Loaded = false;
  ctx->RowFormat = 0;
  ctx->NextRow = 0;
}

void SetPhase(qveps_ctx* ctx, const char* phase, uint32_t width, uint32_t height) {
  ctx->Phase = phase;
  ctx->PhaseWidth = width;
  ctx->PhaseHeight = height;
}

int FailIfStrict(qveps_ctx* ctx, int status) {
  if (!ctx->Strict || ctx->Warnings.empty()) return QVEPS_OK;
  Fail(ctx, status, "the strict setting refuses what is not as asked: " + ctx->Warnings.front().Words);
  ctx->FailureKind = QVEPS_ERROR_WARNING;
  return status;
}

int Succeed(qveps_ctx* ctx) {
  ctx->Error.clear();
  ctx->FailureKind = QVEPS_ERROR_NONE;
  ctx->FilterStatus = STATUS_SUCCESS;
  return QVEPS_OK;
}

// The kind of a failure the status tells by itself.
namespace {
int KindOfStatus(int status) {
  switch (status) {
    case QVEPS_EINVAL: return QVEPS_ERROR_INVALID_ARGUMENT;
    case QVEPS_ENOMEM: return QVEPS_ERROR_NO_MEMORY;
    case QVEPS_ENOFILTER: return QVEPS_ERROR_MISSING_FILTER;
    case QVEPS_EREAD: return QVEPS_ERROR_UNREADABLE;
    case QVEPS_EFORMAT: return QVEPS_ERROR_NOT_EPS;
    case QVEPS_ESIBLING: return QVEPS_ERROR_MISSING_SIBLING;
    case QVEPS_ETOOLARGE: return QVEPS_ERROR_TOO_LARGE;
    case QVEPS_EWRITE: return QVEPS_ERROR_NOT_WRITTEN;
    default: return QVEPS_ERROR_FAILED;
  }
}
}  // namespace

int Fail(qveps_ctx* ctx, int status, const std::string& words, int32_t filterStatus) {
  ctx->Error = words;
  ctx->FailureKind = KindOfStatus(status);
  ctx->FilterStatus = filterStatus;
  return status;
}

void Warn(qveps_ctx* ctx, int kind, const std::string& words, int subject) {
  for (const auto& w : ctx->Warnings)
    if (w.Words == words) return;
  ctx->Warnings.push_back({kind, subject, words});
}

void ReportProgress(void* user, uint32_t done, uint32_t total) {
  const qveps_ctx* ctx = static_cast<const qveps_ctx*>(user);
  if (ctx->Progress != nullptr) ctx->Progress(ctx->ProgressUser, done, total);
}

// The filter's own 8-bit grey writer, to the file of that name.
int SaveGrey(qveps_ctx* ctx, const std::string& path, const SaveSource& source) {
  std::u16string wide;
  std::string name = path;
  PrivateFiles links;
  if (!Utf8ToUtf16(name, &wide) && !(links.LinkTo(path, &name) && Utf8ToUtf16(name, &wide)))
    return Fail(ctx, QVEPS_EWRITE, "the file name is not UTF-8 text");
  std::lock_guard<std::mutex> hold(g_lock);
  if (int status = EnsureFilter(ctx)) return status;
  std::string detail;
  ProgressSink progress = {ReportProgress, ctx};
  int32_t status = SaveFile(TheFilter(), wide, source, progress, &detail);
  if (status == STATUS_SUCCESS) return Succeed(ctx);
  std::string words = StatusWords(status, "save");
  if (!detail.empty()) words += ": " + detail;
  bool output = status == STATUS_FILE_CREATE || status == STATUS_FILE_WRITE;
  return Fail(ctx, output ? QVEPS_EWRITE : status == STATUS_NO_MEMORY ? QVEPS_ENOMEM : QVEPS_EENCODE, words, status);
}

// The guard against pictures larger than the limit, before anything is
// allocated for them.
int FailIfTooLarge(qveps_ctx* ctx, uint64_t width, uint64_t height) {
  if (width * height <= ctx->MaxPixels) return QVEPS_OK;
  return Fail(ctx, QVEPS_ETOOLARGE,
              "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels, more than the limit of " + std::to_string(ctx->MaxPixels) + " allows");
}

// A file made under its own name and put in place whole, unless the caller
// has set the file aside itself: `write` makes it at the name it is given.
int WriteAside(qveps_ctx* ctx, const char* path, const std::function<int(const std::string&)>& write) {
  // "-" is a file of that name here, not standard output.
  std::string destination = std::strcmp(path, "-") == 0 ? "./-" : path;
  if (ctx->WriteInPlace) return write(destination);
  OutputFile out;
  std::string error;
  if (!BeginOutput(destination, &out, &error)) return Fail(ctx, QVEPS_EWRITE, error, STATUS_FILE_CREATE);
  int status = write(out.WritePath);
  if (status == QVEPS_OK && !CommitOutput(&out, &error)) status = Fail(ctx, QVEPS_EWRITE, error, STATUS_FILE_WRITE);
  if (status != QVEPS_OK) AbandonOutput(&out);
  return status;
}

}  // namespace qveps

extern "C" {

QVEPS_API const char* qveps_last_error(const qveps_ctx* ctx) { return ctx != nullptr ? ctx->Error.c_str() : ""; }

QVEPS_API int32_t qveps_filter_status(const qveps_ctx* ctx) { return ctx != nullptr ? ctx->FilterStatus : 1; }

QVEPS_API int qveps_error_kind_code(const qveps_ctx* ctx) {
  return ctx != nullptr ? ctx->FailureKind : QVEPS_ERROR_NONE;
}

QVEPS_API const char* qveps_error_kind(const qveps_ctx* ctx) {
  const char* name = qveps_error_kind_name(qveps_error_kind_code(ctx));
  return name != nullptr ? name : "";
}

QVEPS_API size_t qveps_warning_count(const qveps_ctx* ctx) { return ctx != nullptr ? ctx->Warnings.size() : 0; }

QVEPS_API const char* qveps_warning(const qveps_ctx* ctx, size_t index) {
  return ctx != nullptr && index < ctx->Warnings.size() ? ctx->Warnings[index].Words.c_str() : nullptr;
}

QVEPS_API const char* qveps_warning_kind(const qveps_ctx* ctx, size_t index) {
  return ctx != nullptr && index < ctx->Warnings.size() ? qveps_warning_kind_name(ctx->Warnings[index].Kind) : nullptr;
}

QVEPS_API int qveps_warning_kind_code(const qveps_ctx* ctx, size_t index) {
  return ctx != nullptr && index < ctx->Warnings.size() ? ctx->Warnings[index].Kind : 0;
}

QVEPS_API int qveps_warning_subject(const qveps_ctx* ctx, size_t index) {
  return ctx != nullptr && index < ctx->Warnings.size() ? ctx->Warnings[index].Subject : -1;
}

QVEPS_API const char* qveps_version(void) { return QV_VERSION; }

QVEPS_API qveps_ctx* qveps_ctx_new(void) {
  qveps_ctx* ctx = new (std::nothrow) qveps_ctx();
  if (ctx != nullptr) {
    std::memset(&ctx->Info, 0, sizeof ctx->Info);
    InitImage(&ctx->Image);
  }
  return ctx;
}

QVEPS_API void qveps_ctx_free(qveps_ctx* ctx) {
  if (ctx == nullptr) return;
  CloseFile(ctx);
  delete ctx;
}

QVEPS_API int qveps_set_option(qveps_ctx* ctx, enum qveps_option option, uint64_t value) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  if (!OptionInRange(option, value)) return Fail(ctx, QVEPS_EINVAL, "an option value out of its range");
  switch (option) {
    case QVEPS_READ_BUFFER_SIZE: ctx->ReadBufferSize = uint32_t(value); break;
    case QVEPS_SKIP_POSTSCRIPT: ctx->SkipPostScript = value != 0; break;
    case QVEPS_DENSITY: ctx->DensityX = ctx->DensityY = double(value); break;
    case QVEPS_MAX_PIXELS: ctx->MaxPixels = value; break;
    case QVEPS_TIME_LIMIT: ctx->TimeLimit = uint32_t(value); break;
    case QVEPS_REQUIRE_ISOLATION: ctx->RequireIsolation = value != 0; break;
    case QVEPS_WRITE_IN_PLACE: ctx->WriteInPlace = value != 0; break;
    case QVEPS_WIDTH: ctx->Width = uint32_t(value); break;
    case QVEPS_HEIGHT: ctx->Height = uint32_t(value); break;
    case QVEPS_FIT: ctx->Fit = value != 0; break;
    case QVEPS_ANTIALIAS:
      if (value == 3) return Fail(ctx, QVEPS_EINVAL, "anti-aliasing takes 1, 2 or 4 bits");
      ctx->AntiAlias = uint32_t(value);
      break;
    case QVEPS_PAGE: ctx->Page = uint32_t(value); break;
    case QVEPS_TRANSPARENT: ctx->Transparent = value != 0; break;
    case QVEPS_CMYK: ctx->Cmyk = uint32_t(value); break;
  }
  // A file already described was described under the options before.
  if (ctx->Open && !ctx->Loaded) {
    ctx->Described = false;
    ctx->Warnings.clear();
  }
  return Succeed(ctx);
}

QVEPS_API int qveps_get_option(const qveps_ctx* ctx, enum qveps_option option, uint64_t* value) {
  if (ctx == nullptr || value == nullptr) return QVEPS_EINVAL;
  switch (option) {
    case QVEPS_READ_BUFFER_SIZE: *value = ctx->ReadBufferSize; return QVEPS_OK;
    case QVEPS_SKIP_POSTSCRIPT: *value = ctx->SkipPostScript; return QVEPS_OK;
    case QVEPS_DENSITY: *value = uint64_t(std::llround(ctx->DensityX)); return QVEPS_OK;
    case QVEPS_MAX_PIXELS: *value = ctx->MaxPixels; return QVEPS_OK;
    case QVEPS_TIME_LIMIT: *value = ctx->TimeLimit; return QVEPS_OK;
    case QVEPS_REQUIRE_ISOLATION: *value = ctx->RequireIsolation; return QVEPS_OK;
    case QVEPS_WRITE_IN_PLACE: *value = ctx->WriteInPlace; return QVEPS_OK;
    case QVEPS_WIDTH: *value = ctx->Width; return QVEPS_OK;
    case QVEPS_HEIGHT: *value = ctx->Height; return QVEPS_OK;
    case QVEPS_FIT: *value = ctx->Fit; return QVEPS_OK;
    case QVEPS_ANTIALIAS: *value = ctx->AntiAlias; return QVEPS_OK;
    case QVEPS_PAGE: *value = ctx->Page; return QVEPS_OK;
    case QVEPS_TRANSPARENT: *value = ctx->Transparent; return QVEPS_OK;
    case QVEPS_CMYK: *value = ctx->Cmyk; return QVEPS_OK;
  }
  return QVEPS_EINVAL;
}

QVEPS_API int qveps_set_plugin_dir(qveps_ctx* ctx, const char* directory) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  std::u16string wide;
  if (directory != nullptr && !Utf8ToUtf16(directory, &wide))
    return Fail(ctx, QVEPS_EINVAL, "the plug-in directory's name is not UTF-8 text");
  std::lock_guard<std::mutex> hold(g_lock);
  g_pluginDirectory = directory != nullptr ? directory : "";
  KernelSetPluginDirectory(directory != nullptr ? wide.c_str() : nullptr);
  return Succeed(ctx);
}

QVEPS_API int qveps_load_filter(qveps_ctx* ctx) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  std::lock_guard<std::mutex> hold(g_lock);
  if (int status = EnsureFilter(ctx)) return status;
  return Succeed(ctx);
}

QVEPS_API void qveps_interrupt(void) {
  QvpdfAbortFn abort = g_abort.load();
  if (abort != nullptr) abort();
}

QVEPS_API const char* qveps_postscript_mode(qveps_ctx* ctx) {
  if (ctx == nullptr) return "";
  std::lock_guard<std::mutex> hold(g_lock);
  Filter& filter = TheFilter();
  if (LoadPostScriptSibling(&filter)) g_abort.store(filter.Abort);
  const char* mode = filter.Sandbox != nullptr ? filter.Sandbox() : nullptr;
  ctx->Mode = mode != nullptr ? mode : "";
  // Where it is isolated, whether its runs are forked from a warm start.
  const char* warm = nullptr;
  if (ctx->Mode.rfind("isolated", 0) == 0 && filter.Warm != nullptr) filter.Warm(&warm);
  if (warm != nullptr && warm[0] != 0) ctx->Mode += std::string("; ") + warm;
  return ctx->Mode.c_str();
}

QVEPS_API const char* qveps_postscript_version(qveps_ctx* ctx) {
  if (ctx == nullptr) return "";
  std::lock_guard<std::mutex> hold(g_lock);
  Filter& filter = TheFilter();
  const char* version =
      LoadPostScriptSibling(&filter) && filter.InterpreterVersion != nullptr ? filter.InterpreterVersion() : nullptr;
  ctx->Version = version != nullptr ? version : "";
  return ctx->Version.c_str();
}

QVEPS_API const char* qveps_progress_phase(const qveps_ctx* ctx, uint32_t* width, uint32_t* height) {
  if (width != nullptr) *width = ctx != nullptr ? ctx->PhaseWidth : 0;
  if (height != nullptr) *height = ctx != nullptr ? ctx->PhaseHeight : 0;
  return ctx != nullptr ? ctx->Phase : "";
}

QVEPS_API int qveps_set_progress(qveps_ctx* ctx, qveps_progress_fn progress, void* user) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  ctx->Progress = progress;
  ctx->ProgressUser = user;
  return Succeed(ctx);
}

}  // extern "C"
