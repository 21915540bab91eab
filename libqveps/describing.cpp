// Files opened and described: the filter's description, the size the
// picture is delivered at, and what of the description is not what was
// asked.
#include <cstring>
#include <mutex>
#include <string>

#include "context.h"
#include "facts.h"
#include "filter.h"
#include "paths.h"
#include "reasons.h"

using namespace qveps;

namespace qveps {

// Puts the context back to having no file, while options such as MaxPixels, Page and
// SkipPostScript stay for the next one. Both open functions call it first.
void CloseFile(qveps_ctx* ctx) {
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
  // -1 stands for pages not counted; WarnOfDescription then falls back on the number in the file's
  // comments.
  ctx->PageCount = -1;
  ctx->Temporary.Clear();
  ctx->Warnings.clear();
}

// Under the lock: the PostScript sibling renders for this context as its
// options say (its settings are the process's; every call sets them).
int ApplySettings(qveps_ctx* ctx) {
  // Without a sibling there is nothing to set, and that is no failure: the filter can still handle
  // files that do not need it. The caller must hold FilterLock, and must keep it through the
  // filter call that relies on these settings, or another context could replace them.
  Filter& filter = TheFilter();
  if (!LoadPostScriptSibling(&filter)) return QVEPS_OK;
  // Each of these entry points may be absent from the sibling that was loaded, and an absent one
  // is passed over without an error.
  if (filter.SetTimeLimit != nullptr) filter.SetTimeLimit(int(ctx->TimeLimit));
  if (filter.SetIsolation != nullptr)
    filter.SetIsolation(ctx->RequireIsolation ? QVPDF_ISOLATE_ALWAYS : QVPDF_ISOLATE_WHERE_POSSIBLE);
  if (filter.SetMaxPixels != nullptr) filter.SetMaxPixels(ctx->MaxPixels);
  int status = ApplyRender(ctx);
  // Prepare comes last so that it sees the settings made above. It is left out when they failed or
  // when PostScript is to be skipped.
  if (status == QVEPS_OK && filter.Prepare != nullptr && !ctx->SkipPostScript) filter.Prepare(ctx->LoadsFollow ? 1 : 0);
  return status;
}

// Gets the sibling ready ahead of a description or load. It takes FilterLock itself, so it must
// not be called with the lock held. The status is dropped here because Describe applies the
// settings again and returns any failure then.
void PreparePostScript(qveps_ctx* ctx, bool loads) {
  if (ctx->SkipPostScript) return;
  std::lock_guard<std::mutex> hold(FilterLock());
  ctx->LoadsFollow = loads;
  ApplySettings(ctx);
  ctx->LoadsFollow = false;
}

LoadSettings SettingsOf(const qveps_ctx* ctx) {
  return LoadSettings{ctx->ReadBufferSize, ctx->SkipPostScript, ctx->MaxPixels};
}

// Causes with a status of their own keep it wherever they arise, and the rest take the caller's. A
// missing interpreter gives QVEPS_ESIBLING both in Describe and in Load, while an unlisted cause
// gives QVEPS_EFORMAT in the one and QVEPS_EDECODE in the other.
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

}  // namespace qveps

namespace {

// Why a binary file was drawn from its preview though it has a PostScript
// section the host did not skip.
std::string WhyNotItsPostScript(qveps_ctx* ctx) {
  // Faults of the file itself are tried first, and only when none is found is the filter asked
  // what kept the sibling from drawing.
  const EpsFileLook& look = ctx->Look;
  const EpsSection& ps = look.PostScript();
  if (!look.PostScriptBegins) return "it does not begin with %!PS";
  if (ps.Length == 0) return "it is empty";
  // The sum is made in 64 bits: in 32 bits, an offset of 4294967290 and a length of 10 would wrap
  // to 4 and look as if they fitted.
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
  // This leans on the order of the section table, where the kinds after PostScript are the
  // previews.
  bool preview = section > EPS_SECTION_POSTSCRIPT;
  // A preview is worth a warning only if the file has a PostScript section and the host did not
  // ask to skip it.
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
  // Page 0 means none was chosen, which draws the first. For a file of 5 pages, 0 and 1 both warn
  // that only the first is drawn, and 3 warns that page 3 is.
  uint32_t page = ctx->Page > 0 ? ctx->Page : 1;
  if (pages > 1)
    Warn(ctx, QVEPS_WARNING_PAGES_NOT_DRAWN,
         "it has " + std::to_string(pages) + " pages; " +
             (page == 1 ? std::string("only the first is drawn") : "page " + std::to_string(page) + " is drawn"));
}

int OpenPath(qveps_ctx* ctx, const std::string& path) {
  // Directories are sorted out first because on some systems fopen opens one for reading without
  // complaint, and the probe below would then pass.
  if (IsDirectory(path)) return Fail(ctx, QVEPS_EREAD, "is a directory", STATUS_FILE_OPEN);
  // The file is opened just to learn now, with the system's own words, whether it can be read; the
  // handle is closed at once and the filter later opens the file by name.
  std::FILE* probe = OpenStdio(path, "rb");
  if (probe == nullptr) return Fail(ctx, QVEPS_EREAD, "cannot open for reading: " + SystemError(), STATUS_FILE_OPEN);
  std::fclose(probe);
  ctx->Path = path;
  // The filter takes names as UTF-16 text; a name of other bytes is reached
  // through a link that has a text name.
  if (!Utf8ToUtf16(path, &ctx->Wide) &&
      !(ctx->Temporary.LinkTo(path, &ctx->Path) && Utf8ToUtf16(ctx->Path, &ctx->Wide)))
    return Fail(ctx, QVEPS_EREAD, "the file name is not UTF-8 text", STATUS_FILE_OPEN);
  // Set only when the file has proved readable and has a UTF-16 name, so after a failure Describe
  // still answers that no file is open.
  ctx->Open = true;
  return Succeed(ctx);
}
}  // namespace

namespace qveps {

// Fills Info, Look and the warnings once per description; later calls return at the Described
// test. It holds FilterLock from there to the end, so no caller may hold it already.
int Describe(qveps_ctx* ctx) {
  if (!ctx->Open) return Fail(ctx, QVEPS_ENOFILE, "no file is open");
  if (ctx->Described) return QVEPS_OK;
  std::lock_guard<std::mutex> hold(FilterLock());
  if (int status = EnsureFilter(ctx)) return status;
  // What the file says of itself decides some settings (inks), so it is
  // read first.
  if (!LookAtFile(ctx->Path, &ctx->Look)) ctx->Look = EpsFileLook();
  if (int status = ApplySettings(ctx)) return status;
  // These go back to their defaults before each attempt, as an earlier one that failed partway may
  // have left them changed.
  ctx->BySibling = ctx->Scaling = false;
  ctx->PageCount = -1;
  int32_t status = DescribeFile(TheFilter(), ctx->Wide, SettingsOf(ctx), &ctx->Info);
  if (status == STATUS_FILE_OPEN)
    return Fail(ctx, QVEPS_EREAD, "cannot open for reading: " + SystemError(), STATUS_FILE_OPEN);
  // The plain failure status says nothing of the cause, so the file and the filter are examined
  // for one. The other statuses below carry their meaning themselves.
  if (status == STATUS_FAILURE) {
    Reason why = WhyNotDescribed(ctx->Path, ctx->SkipPostScript, &TheFilter());
    return FailFor(ctx, why, QVEPS_EFORMAT, status);
  }
  if (status != STATUS_SUCCESS) {
    Reason why;
    why.Words = StatusWords(status, "info");
    // A status that names a missing section drawer becomes a missing sibling; whatever is neither
    // that nor lack of memory counts as a damaged file.
    why.Why = status == STATUS_NO_MEMORY               ? QVEPS_ERROR_NO_MEMORY
              : EpsSectionOfMissingStatus(status) >= 0 ? QVEPS_ERROR_MISSING_SIBLING
                                                       : QVEPS_ERROR_DAMAGED;
    return FailFor(ctx, why, QVEPS_EFORMAT, status);
  }
  // PlanSize gets a way to describe the file again, by the filter or by the sibling, with the same
  // name and settings. The lambda takes no lock because Describe already holds it.
  int sized = PlanSize(ctx, [ctx](bool bySibling, FileInfoRecord* info) {
    return DescribeFile(TheFilter(), ctx->Wide, SettingsOf(ctx), info,
                        bySibling ? Drawer::PostScriptSibling : Drawer::Filter);
  });
  if (sized != QVEPS_OK) return sized;
  ctx->Compression = Utf16ToUtf8(ctx->Info.Compression, COMPRESSION_CHARS);
  WarnOfDescription(ctx);
  if (int refused = FailIfStrict(ctx, QVEPS_EDECODE)) return refused;
  // Reached only when every step has passed, including the strict check that follows the warnings.
  // A failed description is therefore not remembered, and the next call does the work afresh.
  ctx->Described = true;
  return QVEPS_OK;
}

}  // namespace qveps

extern "C" {

QVEPS_API int qveps_open_file(qveps_ctx* ctx, const char* path) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  // The old file is closed before the new name is checked, so even a refused call leaves the
  // context with no file open.
  CloseFile(ctx);
  if (path == nullptr || path[0] == 0) return Fail(ctx, QVEPS_EINVAL, "no file name given");
  int status = OpenPath(ctx, path);
  // Name keeps what the caller gave, whereas Path may by now be a link made for a name that is not
  // UTF-8.
  if (status == QVEPS_OK) ctx->Name = path;
  return status;
}

QVEPS_API int qveps_open_buffer(qveps_ctx* ctx, const void* data, size_t size) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  CloseFile(ctx);
  // No bytes at all is allowed, as a null pointer with size 0; Hold is then given an empty
  // string's address in place of null.
  if (data == nullptr && size != 0) return Fail(ctx, QVEPS_EINVAL, "no bytes given");
  std::string path, error;
  if (!ctx->Temporary.Hold(data != nullptr ? data : "", size, &path, &error)) return Fail(ctx, QVEPS_EREAD, error);
  return OpenPath(ctx, path);
}

QVEPS_API int qveps_describe(qveps_ctx* ctx, struct qveps_info* info) {
  if (ctx == nullptr || info == nullptr) return QVEPS_EINVAL;
  // Cleared before describing, so that after a failure the caller finds zeros and null pointers,
  // not leftovers.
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
  // This points into the context's own string, which CloseFile clears, so it must not be used once
  // another file is opened.
  info->compression = ctx->Compression.c_str();
  info->has_bounding_box = ctx->Look.HasBox;
  for (int i = 0; i < 4; ++i) info->bounding_box[i] = ctx->Look.HasBox ? ctx->Look.Box[i] : 0;
  info->has_resolution = Resolution(record, ctx->Look, &info->resolution[0], &info->resolution[1]);
  info->described_from = DescribedFrom(record, ctx->Look.Binary);
  info->previews = PreviewsOf(ctx->Look);
  return Succeed(ctx);
}

QVEPS_API int qveps_describe_document(qveps_ctx* ctx, struct qveps_document* document) {
  // The caller must set size before the call; it tells how much of the record the caller knows,
  // and has to cover at least one size_t.
  if (ctx == nullptr || document == nullptr || document->size < sizeof(size_t)) return QVEPS_EINVAL;
  if (int status = Describe(ctx)) return status;
  const DocumentComments& d = ctx->Look.Program.Document;
  static const char* const kData[] = {"", "Clean7Bit", "Clean8Bit", "Binary"};
  struct qveps_document facts;
  // A caller whose record is 40 bytes long gets the first 40 bytes of facts and reads back 40 as
  // the size. New fields can thus be added only at the end of the struct.
  facts.size = document->size < sizeof facts ? document->size : sizeof facts;
  facts.creator = d.Creator;
  facts.title = d.Title;
  facts.creation_date = d.CreationDate;
  facts.for_whom = d.For;
  facts.language_level = d.LanguageLevel;
  facts.pages = d.Pages;
  // The bounds are tested before the value is used as an index, so one outside the table gives an
  // empty string. The order of kData must follow the DOCUMENT_DATA values.
  facts.document_data = d.Data >= 0 && d.Data <= DOCUMENT_DATA_BINARY ? kData[d.Data] : "";
  facts.source_color_model = SourceColourModel(ctx->Info, ctx->Look);
  // Unlike pages, which repeats the file's comments, this is a count made while describing, or -1
  // if none was made.
  facts.page_count = ctx->PageCount;
  facts.page = ctx->Page > 0 ? int(ctx->Page) : 1;
  // Only what the caller's record holds is written.
  std::memcpy(document, &facts, facts.size);
  return Succeed(ctx);
}

}  // extern "C"
