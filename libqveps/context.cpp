// The C API: a context holds one file, its description and its loaded
// picture; the filter under every context is one for the process, loaded
// once and called by one thread at a time.
#include <atomic>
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

void Close(qveps_ctx* ctx) {
  ForgetDescription(ctx);
  ctx->Open = false;
  ctx->Path.clear();
  ctx->Name.clear();
  ctx->InputNamed = ctx->OutputNamed = false;
  ctx->InputName.clear();
  ctx->OutputName.clear();
  ctx->Wide.clear();
  ctx->Compression.clear();
  ctx->Look = EpsFileLook();
  std::memset(&ctx->Info, 0, sizeof ctx->Info);
  ctx->BySibling = ctx->Scaling = false;
  ctx->PageCount = -1;
  ctx->Temporary.Clear();
  ctx->Warnings.clear();
}

// Under the lock: the PostScript sibling renders for this context as its
// options say (its settings are the process's; every call sets them).
int ApplySettings(qveps_ctx* ctx) {
  Filter& filter = TheFilter();
  if (!LoadPostScriptSibling(&filter)) return QVEPS_OK;
  if (filter.SetTimeLimit != nullptr) filter.SetTimeLimit(int(ctx->TimeLimit));
  if (filter.SetIsolation != nullptr)
    filter.SetIsolation(ctx->RequireIsolation ? QVPDF_ISOLATE_ALWAYS : QVPDF_ISOLATE_WHERE_POSSIBLE);
  if (filter.SetMaxPixels != nullptr) filter.SetMaxPixels(ctx->MaxPixels);
  return ApplyRender(ctx);
}

LoadSettings SettingsOf(const qveps_ctx* ctx) {
  return LoadSettings{ctx->ReadBufferSize, ctx->SkipPostScript, ctx->MaxPixels};
}

int StatusFor(ErrorKind cause, int otherwise) {
  switch (cause) {
    case QVEPS_ERROR_MISSING_SIBLING:
    case QVEPS_ERROR_MISSING_INTERPRETER: return QVEPS_ESIBLING;
    case QVEPS_ERROR_TOO_LARGE: return QVEPS_ETOOLARGE;
    case QVEPS_ERROR_UNREADABLE: return QVEPS_EREAD;
    case QVEPS_ERROR_NO_MEMORY: return QVEPS_ENOMEM;
    default: return otherwise;
  }
}

// A failure for a reason: its status, its words and its kind.
int FailFor(qveps_ctx* ctx, const Reason& why, int otherwise, int32_t filterStatus) {
  int status = Fail(ctx, StatusFor(why.Why, otherwise), why.Words, filterStatus);
  ctx->FailureKind = why.Why;
  return status;
}

// Why a binary file was drawn from its preview though it has a PostScript
// section the host did not skip.
std::string WhyNotItsPostScript(qveps_ctx* ctx) {
  const EpsFileLook& look = ctx->Look;
  const EpsSection& ps = look.PostScript();
  if (!look.PostScriptBegins) return "it does not begin with %!PS";
  if (ps.Length == 0) return "it is empty";
  if (uint64_t(ps.Offset) + ps.Length > look.Size) return "it runs past the end of the file, which is cut short";
  bool drawn = false;
  ErrorKind cause = QVEPS_ERROR_FAILED;
  return PostScriptTrouble(&TheFilter(), &drawn, &cause);
}

// Under the lock, after a description: what of it is not what was asked.
void WarnOfDescription(qveps_ctx* ctx) {
  const FileInfoRecord& info = ctx->Info;
  const EpsFileLook& look = ctx->Look;
  int32_t section = EpsSectionOfFormat(info.Format);
  std::string size = std::to_string(info.Width) + " x " + std::to_string(info.Height);
  bool preview = section > EPS_SECTION_POSTSCRIPT;
  if (preview && look.PostScript().Present() && !ctx->SkipPostScript)
    Warn(ctx, QVEPS_WARNING_PREVIEW_DRAWN,
         std::string("drawn from its ") + EPS_SECTION_TABLE[section].Section + " (" + size +
             " pixels), not from its PostScript section: " + WhyNotItsPostScript(ctx));
  // What only Ghostscript's drawing takes says nothing to pixels of the
  // file's own.
  if (info.Format != FORMAT_EPS_POSTSCRIPT) {
    std::string own = preview ? "its preview has pixels of its own (" + size + ")"
                              : std::string("the filter decodes this raster itself");
    if (ctx->AntiAlias != 0)
      Warn(ctx, QVEPS_WARNING_OPTION_IGNORED, "the anti-aliasing asked for does not apply: " + own);
    if (ctx->Transparent)
      Warn(ctx, QVEPS_WARNING_OPTION_IGNORED,
           "the transparency asked for does not apply: " + (preview ? own : "the raster covers its whole box"));
  }
  // Ghostscript's count, where it ran to describe the file, else the comments'.
  int32_t pages = ctx->PageCount > 0 ? ctx->PageCount : look.Program.Document.Pages;
  uint32_t page = ctx->Page > 0 ? ctx->Page : 1;
  if (pages > 1)
    Warn(ctx, QVEPS_WARNING_PAGES_NOT_DRAWN,
         "it has " + std::to_string(pages) + " pages; " +
             (page == 1 ? std::string("only the first is drawn") : "page " + std::to_string(page) + " is drawn"));
}

int Describe(qveps_ctx* ctx) {
  if (!ctx->Open) return Fail(ctx, QVEPS_ENOFILE, "no file is open");
  if (ctx->Described) return QVEPS_OK;
  std::lock_guard<std::mutex> hold(g_lock);
  if (int status = EnsureFilter(ctx)) return status;
  // What the file says of itself decides some settings (inks), so it is
  // read first.
  if (!LookAtFile(ctx->Path, &ctx->Look)) ctx->Look = EpsFileLook();
  if (int status = ApplySettings(ctx)) return status;
  ctx->BySibling = ctx->Scaling = false;
  ctx->PageCount = -1;
  int32_t status = DescribeFile(TheFilter(), ctx->Wide, SettingsOf(ctx), &ctx->Info);
  if (status == STATUS_FILE_OPEN)
    return Fail(ctx, QVEPS_EREAD, "cannot open for reading: " + SystemError(), STATUS_FILE_OPEN);
  if (status == STATUS_FAILURE) {
    Reason why = WhyNotDescribed(ctx->Path, ctx->SkipPostScript, &TheFilter());
    return FailFor(ctx, why, QVEPS_EFORMAT, status);
  }
  if (status != STATUS_SUCCESS) {
    Reason why;
    why.Words = StatusWords(status, "info");
    why.Why = status == STATUS_NO_MEMORY               ? QVEPS_ERROR_NO_MEMORY
              : EpsSectionOfMissingStatus(status) >= 0 ? QVEPS_ERROR_MISSING_SIBLING
                                                       : QVEPS_ERROR_DAMAGED;
    return FailFor(ctx, why, QVEPS_EFORMAT, status);
  }
  int sized = PlanSize(ctx, [ctx](bool bySibling, FileInfoRecord* info) {
    return DescribeFile(TheFilter(), ctx->Wide, SettingsOf(ctx), info,
                        bySibling ? Drawer::PostScriptSibling : Drawer::Filter);
  });
  if (sized != QVEPS_OK) return sized;
  ctx->Compression = Utf16ToUtf8(ctx->Info.Compression, COMPRESSION_CHARS);
  WarnOfDescription(ctx);
  if (int refused = FailIfStrict(ctx, QVEPS_EDECODE)) return refused;
  ctx->Described = true;
  return QVEPS_OK;
}

// Bytes of a row in the format; false when the picture cannot be had in it.
bool RowBytes(const qveps_ctx* ctx, int format, uint64_t* bytes) {
  uint64_t width = uint64_t(ctx->Info.Width > 0 ? ctx->Info.Width : 0);
  switch (format) {
    case QVEPS_FMT_G8: *bytes = width; return true;
    case QVEPS_FMT_RGB8: *bytes = 3 * width; return true;
    case QVEPS_FMT_GA8: *bytes = 2 * width; return true;
    case QVEPS_FMT_RGBA8:
    case QVEPS_FMT_CMYK8: *bytes = 4 * width; return true;
    case QVEPS_FMT_RAW:
      *bytes = (width * uint64_t(ctx->Info.BitsPerPixel > 0 ? ctx->Info.BitsPerPixel : 0) + 7) / 8;
      return true;
    default: return false;
  }
}

int Load(qveps_ctx* ctx) {
  if (int status = Describe(ctx)) return status;
  if (ctx->Loaded) return QVEPS_OK;
  const FileInfoRecord& info = ctx->Info;
  if (info.Width <= 0 || info.Height <= 0)
    return Fail(ctx, QVEPS_EDECODE,
                "the filter describes a picture of " + std::to_string(info.Width) + " x " +
                    std::to_string(info.Height) + " pixels, nothing to load");
  // What the filter loads: the picture delivered, or the one the library
  // then scales to it.
  FileInfoRecord loaded = ctx->Scaling ? ctx->Natural : info;
  // The guard stands between the description and the load: the bitmap the
  // load sets up is as large as the file says.
  if (int status = FailIfTooLarge(ctx, uint64_t(info.Width), uint64_t(info.Height))) return status;
  if (int status = FailIfTooLarge(ctx, uint64_t(loaded.Width), uint64_t(loaded.Height))) return status;
  std::lock_guard<std::mutex> hold(g_lock);
  if (int status = EnsureFilter(ctx)) return status;
  if (int status = ApplySettings(ctx)) return status;
  std::string detail;
  ProgressSink progress = {ReportProgress, ctx};
  int32_t status = LoadFile(TheFilter(), ctx->Wide, SettingsOf(ctx), &loaded, &ctx->Image, progress, &detail,
                            ctx->BySibling ? Drawer::PostScriptSibling : Drawer::Filter);
  if (status != STATUS_SUCCESS) {
    Reason why = WhyNotLoaded(status, loaded, &TheFilter(), detail);
    return FailFor(ctx, why, QVEPS_EDECODE, status);
  }
  const BitmapRecord& b = ctx->Image.Bitmap;
  if (b.Width != loaded.Width || b.Height != loaded.Height || b.BitsPerPixel != loaded.BitsPerPixel) {
    FreeImage(&ctx->Image);
    return Fail(ctx, QVEPS_EDECODE, "the filter loaded a picture other than the one it described", STATUS_FAILURE);
  }
  // A page the sibling drew in 32 bits is inks, or colour with alpha, as asked.
  if (loaded.Format == FORMAT_EPS_POSTSCRIPT && b.BitsPerPixel == 32) {
    ctx->Image.Cmyk = InksAsked(ctx);
    ctx->Image.Alpha = ctx->Transparent;
  }
  if (int scaled = ScaleLoaded(ctx)) return scaled;
  ctx->Scratch.resize(size_t(ctx->Image.Bitmap.Width) * 3);
  ctx->Alphas.resize(size_t(ctx->Image.Bitmap.Width));
  ctx->Loaded = true;
  return QVEPS_OK;
}

// Colour bytes of `channels` each, then alpha, from rows of each apart.
void Interleave(const uint8_t* colour, const uint8_t* alpha, size_t width, size_t channels, uint8_t* out) {
  for (size_t x = 0; x < width; ++x, out += channels + 1) {
    std::memcpy(out, colour + x * channels, channels);
    out[channels] = alpha[x];
  }
}

// Output row y (top first) in the format. Scratch holds a row of 3 bytes a
// pixel, Alphas one of a byte.
void WriteRow(qveps_ctx* ctx, int32_t y, int format, uint8_t* out) {
  const HostImage& image = ctx->Image;
  const BitmapRecord& b = image.Bitmap;
  int32_t stored = b.ViewPerspective == VIEW_BOTTOM_LEFT ? b.Height - 1 - y : y;
  size_t width = size_t(b.Width);
  uint8_t* rgb = ctx->Scratch.data();
  if (format == QVEPS_FMT_G8) {
    ExpandRowGrey(image, stored, rgb, out);
  } else if (format == QVEPS_FMT_RGB8) {
    ExpandRowRgb(image, stored, out);
  } else if (format == QVEPS_FMT_RGBA8 || format == QVEPS_FMT_GA8) {
    std::vector<uint8_t>& alpha = ctx->Alphas;
    ExpandRowAlpha(image, stored, alpha.data());
    std::vector<uint8_t> colour(width * 3);
    if (format == QVEPS_FMT_GA8)
      ExpandRowGrey(image, stored, rgb, colour.data());
    else
      ExpandRowRgb(image, stored, colour.data());
    Interleave(colour.data(), alpha.data(), width, format == QVEPS_FMT_GA8 ? 1 : 3, out);
  } else if (format == QVEPS_FMT_CMYK8 && !(image.Cmyk && b.BitsPerPixel == 32)) {
    ExpandRowRgb(image, stored, rgb);
    for (size_t x = 0; x < width; ++x) LightToInks(rgb + 3 * x, out + 4 * x);
  } else {
    std::memcpy(out, b.Pixels + size_t(stored) * size_t(b.BytesPerLine),
                (size_t(b.Width) * size_t(b.BitsPerPixel) + 7) / 8);
  }
}

bool OptionInRange(enum qveps_option option, uint64_t value) {
  uint64_t low = 0, high = 0;
  return qveps_option_range(option, &low, &high) == QVEPS_OK && value >= low && value <= high;
}

int OpenPath(qveps_ctx* ctx, const std::string& path) {
  if (IsDirectory(path)) return Fail(ctx, QVEPS_EREAD, "is a directory", STATUS_FILE_OPEN);
  std::FILE* probe = OpenStdio(path, "rb");
  if (probe == nullptr) return Fail(ctx, QVEPS_EREAD, "cannot open for reading: " + SystemError(), STATUS_FILE_OPEN);
  std::fclose(probe);
  ctx->Path = path;
  // The filter takes names as UTF-16 text; a name of other bytes is reached
  // through a link that has a text name.
  if (!Utf8ToUtf16(path, &ctx->Wide) &&
      !(ctx->Temporary.LinkTo(path, &ctx->Path) && Utf8ToUtf16(ctx->Path, &ctx->Wide)))
    return Fail(ctx, QVEPS_EREAD, "the file name is not UTF-8 text", STATUS_FILE_OPEN);
  ctx->Open = true;
  return Succeed(ctx);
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
  Close(ctx);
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
    case QVEPS_DENSITY: *value = uint64_t(ctx->DensityX + 0.5); return QVEPS_OK;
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

QVEPS_API int qveps_open_file(qveps_ctx* ctx, const char* path) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  Close(ctx);
  if (path == nullptr || path[0] == 0) return Fail(ctx, QVEPS_EINVAL, "no file name given");
  int status = OpenPath(ctx, path);
  if (status == QVEPS_OK) ctx->Name = path;
  return status;
}

QVEPS_API int qveps_open_buffer(qveps_ctx* ctx, const void* data, size_t size) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  Close(ctx);
  if (data == nullptr && size != 0) return Fail(ctx, QVEPS_EINVAL, "no bytes given");
  std::string path, error;
  if (!ctx->Temporary.Hold(data != nullptr ? data : "", size, &path, &error)) return Fail(ctx, QVEPS_EREAD, error);
  return OpenPath(ctx, path);
}

QVEPS_API int qveps_describe(qveps_ctx* ctx, struct qveps_info* info) {
  if (ctx == nullptr || info == nullptr) return QVEPS_EINVAL;
  std::memset(info, 0, sizeof *info);
  if (int status = Describe(ctx)) return status;
  const FileInfoRecord& record = ctx->Info;
  info->format = record.Format;
  info->format_name = FormatName(record.Format);
  info->width = record.Width;
  info->height = record.Height;
  info->bits_per_pixel = record.BitsPerPixel;
  info->color_model = ColourModelName(record, InksAsked(ctx) && record.Format == FORMAT_EPS_POSTSCRIPT, ctx->Scaling);
  info->image_size = ImageBytes(record);
  info->compression = ctx->Compression.c_str();
  info->has_bounding_box = ctx->Look.HasBox;
  for (int i = 0; i < 4; ++i) info->bounding_box[i] = ctx->Look.HasBox ? ctx->Look.Box[i] : 0;
  info->has_resolution = Resolution(record, ctx->Look, &info->resolution[0], &info->resolution[1]);
  info->described_from = DescribedFrom(record, ctx->Look.Binary);
  info->previews = PreviewsOf(ctx->Look);
  return Succeed(ctx);
}

QVEPS_API int qveps_describe_document(qveps_ctx* ctx, struct qveps_document* document) {
  if (ctx == nullptr || document == nullptr || document->size < sizeof(size_t)) return QVEPS_EINVAL;
  if (int status = Describe(ctx)) return status;
  const DocumentComments& d = ctx->Look.Program.Document;
  static const char* const kData[] = {"", "Clean7Bit", "Clean8Bit", "Binary"};
  struct qveps_document facts;
  facts.size = document->size < sizeof facts ? document->size : sizeof facts;
  facts.creator = d.Creator;
  facts.title = d.Title;
  facts.creation_date = d.CreationDate;
  facts.for_whom = d.For;
  facts.language_level = d.LanguageLevel;
  facts.pages = d.Pages;
  facts.document_data = d.Data >= 0 && d.Data <= DOCUMENT_DATA_BINARY ? kData[d.Data] : "";
  facts.source_color_model = SourceColourModel(ctx->Info, ctx->Look);
  facts.page_count = ctx->PageCount;
  facts.page = ctx->Page > 0 ? int(ctx->Page) : 1;
  // Only what the caller's record holds is written.
  std::memcpy(document, &facts, facts.size);
  return Succeed(ctx);
}

QVEPS_API int qveps_decoded_image_size(qveps_ctx* ctx, int format, size_t* size) {
  if (ctx == nullptr || size == nullptr) return QVEPS_EINVAL;
  *size = 0;
  if (int status = Describe(ctx)) return status;
  uint64_t row = 0;
  if (!RowBytes(ctx, format, &row)) return Fail(ctx, QVEPS_EINVAL, "no such format");
  uint64_t height = uint64_t(ctx->Info.Height > 0 ? ctx->Info.Height : 0);
  uint64_t width = uint64_t(ctx->Info.Width > 0 ? ctx->Info.Width : 0);
  // The size of a picture the load would refuse is none a caller should
  // allocate for.
  if (int status = FailIfTooLarge(ctx, width, height)) return status;
  if (height != 0 && row > std::numeric_limits<size_t>::max() / height)
    return Fail(ctx, QVEPS_ETOOLARGE, "the picture does not fit this process's memory");
  *size = size_t(row * height);
  return Succeed(ctx);
}

QVEPS_API int qveps_decode_image(qveps_ctx* ctx, void* out, size_t size, int format, int flags) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  uint64_t row = 0;
  if (!RowBytes(ctx, format, &row)) return Fail(ctx, QVEPS_EINVAL, "no such format");
  size_t needed = 0;
  if (int status = qveps_decoded_image_size(ctx, format, &needed)) return status;
  bool progressive = (flags & QVEPS_DECODE_PROGRESSIVE) != 0;
  if (!progressive && (out == nullptr || size < needed))
    return Fail(ctx, QVEPS_EINVAL,
                "the buffer holds " + std::to_string(size) + " bytes, the picture needs " + std::to_string(needed));
  if (int status = Load(ctx)) return status;
  if (progressive) {
    ctx->RowFormat = format;
    ctx->NextRow = 0;
    return Succeed(ctx);
  }
  uint8_t* bytes = static_cast<uint8_t*>(out);
  for (int32_t y = 0; y < ctx->Image.Bitmap.Height; ++y) WriteRow(ctx, y, format, bytes + size_t(y) * size_t(row));
  return Succeed(ctx);
}

QVEPS_API int qveps_decode_row(qveps_ctx* ctx, void* out, size_t size) {
  if (ctx == nullptr || out == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded || ctx->RowFormat == 0)
    return Fail(ctx, QVEPS_EINVAL, "rows come after qveps_decode_image with QVEPS_DECODE_PROGRESSIVE");
  if (ctx->NextRow >= ctx->Image.Bitmap.Height) return Fail(ctx, QVEPS_EOI, "every row has been read");
  uint64_t row = 0;
  RowBytes(ctx, ctx->RowFormat, &row);
  if (size < row)
    return Fail(ctx, QVEPS_EINVAL,
                "the row buffer holds " + std::to_string(size) + " bytes, a row needs " + std::to_string(row));
  WriteRow(ctx, ctx->NextRow++, ctx->RowFormat, static_cast<uint8_t*>(out));
  return Succeed(ctx);
}

QVEPS_API int qveps_has_colour(qveps_ctx* ctx, int* colour) {
  if (ctx == nullptr || colour == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  *colour = ImageHasColour(ctx->Image) ? 1 : 0;
  return Succeed(ctx);
}

QVEPS_API int qveps_get_palette(qveps_ctx* ctx, uint8_t rgb[768], uint32_t* count) {
  if (ctx == nullptr || rgb == nullptr || count == nullptr) return QVEPS_EINVAL;
  *count = 0;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  const BitmapRecord& b = ctx->Image.Bitmap;
  if (b.BitsPerPixel > 8 || b.ColorCount <= 0) return Succeed(ctx);
  uint32_t entries = uint32_t(b.ColorCount) < PALETTE_ENTRIES ? uint32_t(b.ColorCount) : PALETTE_ENTRIES;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(&b.Palette[i]);
    rgb[3 * i] = entry[2];
    rgb[3 * i + 1] = entry[1];
    rgb[3 * i + 2] = entry[0];
  }
  *count = entries;
  return Succeed(ctx);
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
