// qvpdf, the PostScript sibling. fltInfo reads the program through the
// kernel and chooses its page for the host's render settings (page.cpp): a
// raster EPS at its sample grid, anything else at 96 pixels per inch, sized
// as Ghostscript crops an EPS, unless the host asks for a size or a
// resolution. Where only running the program can tell (no bounding box, an
// image of unknown size, a page past the first), a describing run of
// Ghostscript measures it (page_finder.cpp). fltLoad copies the program into
// a private directory, has Ghostscript render that page (sandbox.cpp), and
// hands the rows to the host's RowCallback (page_reader.cpp). qvpdfWritePdf
// makes a PDF of the page instead (pdf_output.cpp).
#include <cstring>

#include "page_finder.h"
#include "page_memo.h"
#include "page_reader.h"
#include "pdf_output.h"
#include "qvkernel.h"
#include "qvpdf.h"
#include "render_settings.h"
#include "report.h"

namespace {

// The host's pixels for the request's page: 32 bits for colour and alpha or
// for ink, else 8 for a grey raster and 24 for everything else.
int32_t BitsFor(const PageGeometry& page, const PageRequest& request) {
  if (request.Pixels != PAGE_PIXELS_OPAQUE) return 32;
  return page.Grey ? 8 : 24;
}

// Whether the host's bitmap, described earlier, has pixels of the kind the
// settings in force make.
bool BitsMatch(int32_t bits, const PageRequest& request) {
  return request.Pixels != PAGE_PIXELS_OPAQUE ? bits == 32 : bits == 24 || bits == 8;
}

bool UsableGeometry(const FileInfoRecord* info) {
  return info->Width >= 1 && info->Width <= PAGE_MAX_SIDE && info->Height >= 1 && info->Height <= PAGE_MAX_SIDE &&
         uint64_t(info->Width) * uint64_t(info->Height) <= PageMaxPixels();
}

void Describe(const PageGeometry& page, const PageRequest& request, FileInfoRecord* info) {
  int32_t bits = BitsFor(page, request);
  info->Width = page.Width;
  info->Height = page.Height;
  info->BitsPerPixel = bits;
  info->ImageSize = ((uint32_t(page.Width) * uint32_t(bits) + 31) / 32) * 4 * uint32_t(page.Height);
  static const char16_t kNone[] = u"None";
  memset(info->Compression, 0, sizeof info->Compression);
  memcpy(info->Compression, kNone, sizeof kNone);
}

// The page of the named program for the request, with `sandbox` holding
// its copy when `copy` asks (or a describing run needed one).
int32_t PageOf(const char* ghostscript, const char16_t* name, const PageRequest& request, bool copy, Sandbox* sandbox,
               PageGeometry* page, uint32_t* size, uint64_t* digest) {
  ProgramInput input;
  int32_t status = OpenKernelInput(name, &input);
  if (status != STATUS_SUCCESS) return status;
  *size = input.Size;
  uint8_t* chunk = static_cast<uint8_t*>(MemAlloc(PROGRAM_CHUNK_BYTES, 1, QV_TAG));
  if (chunk == nullptr) {
    SetError("out of memory");
    status = STATUS_NO_MEMORY;
  } else {
    status = FindPage(ghostscript, input, request, copy, sandbox, chunk, page, digest);
    MemFree(chunk, QV_TAG);
    // What a load could describe once and now cannot is a program that changed.
    if (copy && status == STATUS_FAILURE) status = STATUS_FILE_FORMAT;
  }
  CloseInput(&input);
  return status;
}

}  // namespace

// Without Ghostscript nothing described here could be loaded: the filter
// then describes the file from its previews instead.
QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  ClearReport();
  if (request == nullptr || request->InfoFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindRenderer(ghostscript, sizeof ghostscript)) return STATUS_FAILURE;
  PageRequest settings = CurrentRequest();
  Sandbox sandbox;
  sandbox.Dir[0] = 0;
  PageGeometry page;
  uint32_t size = 0;
  uint64_t digest = 0;
  int32_t status = PageOf(ghostscript, request->FileName != nullptr ? request->FileName : u"section", settings, false,
                          &sandbox, &page, &size, &digest);
  SandboxClose(&sandbox);
  if (status == STATUS_SUCCESS) Describe(page, settings, request->InfoFileInfo);
  return status;
}

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  ClearReport();
  if (request == nullptr || request->FileName == nullptr || request->RowCallback == nullptr ||
      request->Bitmap == nullptr || request->LoadFileInfo == nullptr)
    return STATUS_INVALID_PARAMETER;
  // The host sized its bitmap from what fltInfo described: that size it gets.
  const FileInfoRecord* info = request->LoadFileInfo;
  PageRequest settings = CurrentRequest();
  if (!BitsMatch(info->BitsPerPixel, settings)) {
    SetError("the host's picture of %d bits a pixel is not what the render settings make", int(info->BitsPerPixel));
    return STATUS_BITS_PER_PIXEL;
  }
  if (!UsableGeometry(info)) return STATUS_FILE_FORMAT;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindRenderer(ghostscript, sizeof ghostscript)) return STATUS_POSTSCRIPT_FILTER_MISSING;
  Sandbox sandbox;
  sandbox.Dir[0] = 0;
  PageGeometry page;
  uint32_t size = 0;
  uint64_t digest = 0;
  int32_t status = PageOf(ghostscript, request->FileName, settings, true, &sandbox, &page, &size, &digest);
  if (status == STATUS_SUCCESS) {
    FitPage(&page, info->Width, info->Height);
    status = RenderToHost(request, ghostscript, &sandbox, PageMemoKey{digest, size, settings, page});
  }
  SandboxClose(&sandbox);
  return status;
}

QV_EXPORT void qvpdfSetResolution(double pixelsPerInch) { SetBothResolutions(pixelsPerInch); }

QV_EXPORT int qvpdfSetRender(const struct QvpdfRender* render) {
  ClearReport();
  const char* reason = "";
  if (SetRenderSettings(render, &reason)) return 1;
  SetError("%s", reason);
  return 0;
}

QV_EXPORT int qvpdfWritePdf(const char* program, const char* pdf) {
  ClearReport();
  if (program == nullptr || pdf == nullptr) return STATUS_INVALID_PARAMETER;
  return WritePdf(program, pdf, CurrentRequest().Page, CurrentPdfRequest());
}

QV_EXPORT int qvpdfLastPageCount() { return LastPageCount(); }

QV_EXPORT int qvpdfLastDroppedActions() { return LastDroppedActions(); }

QV_EXPORT void qvpdfSetTimeLimit(int seconds) { SandboxSetTimeLimit(seconds); }

QV_EXPORT void qvpdfSetIsolation(int isolation) { SandboxSetIsolation(isolation); }

QV_EXPORT void qvpdfSetInterpreter(const char* path) { SandboxSetInterpreter(path); }

QV_EXPORT void qvpdfAbort() { SandboxAbort(); }

QV_EXPORT void qvpdfSetMaxPixels(unsigned long long pixels) { PageSetMaxPixels(pixels); }

QV_EXPORT const char* qvpdfSandbox() {
  const char* words = "";
  SandboxDescribeIsolation(&words);
  return words;
}

QV_EXPORT const char* qvpdfLastError() { return LastError(); }

QV_EXPORT const char* qvpdfInterpreterVersion() { return SandboxInterpreterVersion(); }

QV_EXPORT void qvpdfPrepare(int loads) {
  SetLoadsFollow(loads != 0);
  SandboxPrepare(CurrentRequest(), loads != 0);
}

QV_EXPORT int qvpdfWarm(const char** words) {
  const char* said = "";
  bool warm = SandboxDescribeWarm(&said);
  if (words != nullptr) *words = said;
  return warm ? 1 : 0;
}
