// qvpdf, the PostScript sibling. fltInfo reads the program through the
// kernel and chooses its page (page.cpp): a raster EPS at its sample grid,
// anything else at 96 pixels per inch, sized as Ghostscript crops an EPS.
// Where only running the program can tell (no bounding box, or an image of
// unknown size), a describing run of Ghostscript measures it. fltLoad copies
// the program into a private directory, has Ghostscript render that page
// (sandbox.cpp), and hands the rows to the host's RowCallback: 24-bit colour,
// or 8-bit grey for a grey raster.
#include <fcntl.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <mutex>

#include "qvkernel.h"
#include "qvpdf.h"
#include "host_rows.h"
#include "luma.h"
#include "sandbox.h"

namespace {

const uint32_t kChunkBytes = 64 * 1024;
const uint32_t kMaxInput = 256u << 20;    // the largest program we run
const uint32_t kAnswerBytes = 64 * 1024;  // what is kept of a describing run's report
const uint32_t kMessageBytes = 2048;      // what is kept of Ghostscript's complaints
const double kMaxResolution = 10000;

// -- Settings and the report of the last failure

std::mutex g_settingsLock;
double g_resolution = 0;

double Resolution() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return g_resolution;
}

thread_local char t_lastError[512];

void SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(t_lastError, sizeof t_lastError, format, args);
  va_end(args);
}

// What stopped Ghostscript: its first "Error: " line, or else its first line.
void SetRunError(RunEnd end, const RunOutput& output) {
  switch (end) {
    case RUN_DONE: return;
    case RUN_TIMED_OUT: SetError("Ghostscript ran past its %d s time limit", SandboxTimeLimit()); return;
    case RUN_KILLED: SetError("Ghostscript was stopped by its memory or file-size limit, or by a signal"); return;
    case RUN_NOT_STARTED: SetError("Ghostscript could not be started"); return;
    case RUN_OVER_BUDGET: SetError("Ghostscript wrote more than its disk budget and was stopped"); return;
    case RUN_NOT_ISOLATED: {
      const char* words = "";
      SandboxDescribeIsolation(&words);
      SetError("Ghostscript must run isolated and cannot (%s)", words);
      return;
    }
    case RUN_STOPPED: return;  // the page's receiver said why
    case RUN_ERROR: break;
  }
  const char* text = output.Text;
  uint32_t length = output.Length, start = 0, chosen = 0, chosenLength = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n') continue;
    uint32_t n = i - start;
    if (n > 7 && memcmp(text + start, "Error: ", 7) == 0) {
      chosen = start + 7, chosenLength = n - 7;
      break;
    }
    if (chosenLength == 0 && n > 0) chosen = start, chosenLength = n;
    start = i + 1;
  }
  if (chosenLength > 200) chosenLength = 200;
  // Only printable bytes of the program's text reach the host's message.
  char line[201];
  for (uint32_t i = 0; i < chosenLength; ++i) {
    char c = text[chosen + i];
    line[i] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  line[chosenLength] = 0;
  if (chosenLength == 0)
    SetError("Ghostscript stopped at an error in the program");
  else
    SetError("Ghostscript stopped at an error in the program: %s", line);
}

// -- Pages measured by a describing run, for the load that follows

struct Measured {
  bool Used;
  uint64_t Digest, Size;
  double Resolution;
  PageGeometry Page;
};

std::mutex g_measuredLock;
Measured g_measured[8];
uint32_t g_nextMeasured = 0;

bool RecallPage(const ProgramFacts& facts, double resolution, PageGeometry* page) {
  std::lock_guard<std::mutex> hold(g_measuredLock);
  for (const Measured& m : g_measured)
    if (m.Used && m.Digest == facts.Digest && m.Size == facts.Size && m.Resolution == resolution) {
      *page = m.Page;
      return true;
    }
  return false;
}

void RememberPage(const ProgramFacts& facts, double resolution, const PageGeometry& page) {
  std::lock_guard<std::mutex> hold(g_measuredLock);
  g_measured[g_nextMeasured] = Measured{true, facts.Digest, facts.Size, resolution, page};
  g_nextMeasured = (g_nextMeasured + 1) % (sizeof g_measured / sizeof g_measured[0]);
}

// -- The program, through the kernel

// Opens the input by name (inside a section view any name gives the
// section) and learns its size from the end.
int32_t OpenInput(const char16_t* name, int32_t* handle, uint32_t* size) {
  *handle = FileOpen(name, FILE_OPEN_READ, FILE_PERM_READ);
  if (*handle == FILE_INVALID_HANDLE) {
    SetError("the program cannot be opened");
    return STATUS_FILE_OPEN;
  }
  int32_t end = FileSeek(*handle, 0, FILE_SEEK_END);
  if (end < 0 || uint32_t(end) > kMaxInput || FileSeek(*handle, 0, FILE_SEEK_SET) != 0) {
    FileClose(*handle);
    if (end >= 0)
      SetError("the program is larger than %u MB", kMaxInput >> 20);
    else
      SetError("the program's size cannot be learnt");
    return end < 0 ? STATUS_FILE_READ : STATUS_FAILURE;
  }
  *size = uint32_t(end);
  return STATUS_SUCCESS;
}

bool WriteAll(int fd, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= uint32_t(n);
  }
  return true;
}

// Reads the whole program from its start through `chunk` (kChunkBytes) into
// the scan, and into `path` too when one is given.
int32_t ReadProgram(int32_t handle, uint32_t size, uint8_t* chunk, const char* path, ProgramFacts* facts) {
  if (FileSeek(handle, 0, FILE_SEEK_SET) != 0) {
    SetError("the program cannot be read");
    return STATUS_FILE_READ;
  }
  int fd = -1;
  if (path != nullptr && (fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0) {
    SetError("no private copy of the program can be made");
    return STATUS_FILE_CREATE;
  }
  ProgramScan* scan = static_cast<ProgramScan*>(MemAlloc(1, sizeof(ProgramScan), QV_TAG));
  int32_t status = scan != nullptr ? STATUS_SUCCESS : STATUS_NO_MEMORY;
  if (scan != nullptr) ProgramScanBegin(scan);
  for (uint32_t done = 0; done < size && status == STATUS_SUCCESS;) {
    uint32_t want = size - done < kChunkBytes ? size - done : kChunkBytes;
    uint32_t got = FileRead(handle, chunk, want);
    if (got != want)
      status = STATUS_FILE_READ;
    else if (fd >= 0 && !WriteAll(fd, chunk, got))
      status = STATUS_FILE_WRITE;
    else
      ProgramScanFeed(scan, chunk, got);
    done += got;
  }
  if (fd >= 0 && close(fd) != 0 && status == STATUS_SUCCESS) status = STATUS_FILE_WRITE;
  if (status == STATUS_SUCCESS) ProgramScanEnd(scan, facts);
  if (scan != nullptr) MemFree(scan, QV_TAG);
  if (status == STATUS_SUCCESS && !facts->StartsWithPostScript) {
    SetError("it does not begin with %%!PS");
    status = STATUS_FAILURE;
  }
  if (status == STATUS_FILE_READ)
    SetError("the program cannot be read to its end");
  else if (status == STATUS_FILE_WRITE)
    SetError("the private copy of the program cannot be written");
  else if (status == STATUS_NO_MEMORY)
    SetError("out of memory");
  return status;
}

// The page of a program whose copy is in the sandbox and whose facts are
// known: by a describing run when the facts cannot tell.
int32_t MeasurePage(const char* ghostscript, const Sandbox* sandbox, const ProgramFacts& facts, double resolution,
                    PageGeometry* page) {
  const char* reason = "";
  if (!PageNeedsRun(facts, resolution)) {
    if (ChoosePage(facts, nullptr, resolution, page, &reason) == STATUS_SUCCESS) return STATUS_SUCCESS;
    SetError("%s", reason);
    return STATUS_FAILURE;
  }
  char* text = static_cast<char*>(MemAlloc(kAnswerBytes, 1, QV_TAG));
  RunAnswer* answer = static_cast<RunAnswer*>(MemAlloc(1, sizeof(RunAnswer), QV_TAG));
  int32_t status = STATUS_NO_MEMORY;
  if (text != nullptr && answer != nullptr) {
    RunOutput output = {text, kAnswerBytes, 0};
    RunEnd end = SandboxDescribe(ghostscript, sandbox, PAGE_DESCRIBING_PROLOG, PAGE_DESCRIBING_EPILOGUE, !facts.HasBox,
                                 facts.Size, &output);
    // A program with a box that stops at an error still has its box, and
    // what it painted before the error; without a box there is nothing.
    if (end == RUN_DONE || (end == RUN_ERROR && facts.HasBox)) {
      ParseRunAnswer(text, output.Length, answer);
      status = ChoosePage(facts, answer, resolution, page, &reason);
      if (status != STATUS_SUCCESS) SetError("%s", reason);
    } else {
      SetRunError(end, output);
      status = STATUS_FAILURE;
    }
  } else {
    SetError("out of memory");
  }
  if (answer != nullptr) MemFree(answer, QV_TAG);
  if (text != nullptr) MemFree(text, QV_TAG);
  return status;
}

// The page of an open program: read once for its facts; copied into a
// sandbox and run when they cannot tell, unless an earlier run measured the
// same bytes. `sandbox` is opened when the copy is needed (or `copy` is set).
int32_t FindPage(const char* ghostscript, int32_t handle, uint32_t size, double resolution, bool copy, Sandbox* sandbox,
                 uint8_t* chunk, PageGeometry* page) {
  ProgramFacts facts;
  int32_t status = STATUS_SUCCESS;
  if (copy && (status = SandboxOpen(sandbox)) != STATUS_SUCCESS) {
    SetError("no private directory can be made for Ghostscript");
    return status;
  }
  status = ReadProgram(handle, size, chunk, copy ? sandbox->Input : nullptr, &facts);
  if (status != STATUS_SUCCESS) return status;
  bool run = PageNeedsRun(facts, resolution);
  if (run && RecallPage(facts, resolution, page)) return STATUS_SUCCESS;
  if (run && !copy) {
    if ((status = SandboxOpen(sandbox)) != STATUS_SUCCESS) {
      SetError("no private directory can be made for Ghostscript");
      return status;
    }
    status = ReadProgram(handle, size, chunk, sandbox->Input, &facts);
    if (status != STATUS_SUCCESS) return status;
  }
  status = MeasurePage(ghostscript, sandbox, facts, resolution, page);
  if (status == STATUS_SUCCESS && run) RememberPage(facts, resolution, *page);
  return status;
}

// -- The rendered page

int32_t ReadPpmNumber(const uint8_t* p, uint32_t length, uint32_t* at, int32_t* value) {
  // Blanks and comments before the number.
  while (*at < length) {
    uint8_t c = p[*at];
    if (c == '#') {
      while (*at < length && p[*at] != '\n') ++*at;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*at;
    } else {
      break;
    }
  }
  int64_t v = 0;
  uint32_t digits = 0;
  for (; *at < length && p[*at] >= '0' && p[*at] <= '9'; ++*at, ++digits) {
    v = v * 10 + (p[*at] - '0');
    if (v > PAGE_MAX_SIDE) return STATUS_FILE_FORMAT;
  }
  if (digits == 0) return STATUS_FILE_FORMAT;
  *value = int32_t(v);
  return STATUS_SUCCESS;
}

// The page as it comes through the pipe: "P6", width, height, maxval 255,
// one blank, then Width * Height * 3 bytes. Each rendered row goes to the
// host as soon as it is whole, at the described size: a rendering that came
// out larger is cut at the right and the bottom, a smaller one is filled
// with white (the colour of the page) there. Grey rows take each pixel's
// luma, which for a grey pixel is its level.
struct PageReader {
  FilterRequest* Request;
  uint8_t Head[SANDBOX_PPM_HEADER_BYTES];
  uint32_t HeadLength;
  bool Started;           // the header is read and the bitmap set up
  int32_t Width, Height;  // of the rendering
  uint8_t* Rendered;      // one rendered row as it fills
  uint32_t Filled;
  HostRows Rows;         // the host's bitmap and one row of its depth
  int32_t RenderedRows;  // rendered rows received whole
  int32_t Status;        // the first failure, which stops the run
  bool BadHeader;        // what came was no page
};

enum HeadState { HEAD_INCOMPLETE, HEAD_COMPLETE, HEAD_BAD };

// The header, once all of it (its last blank included) is in Head. Each
// piece adds to Head and the header is read again from its start, so a
// number is never taken before its end has arrived.
HeadState ReadHead(PageReader* reader, uint32_t* dataOffset) {
  const uint8_t* head = reader->Head;
  uint32_t length = reader->HeadLength, at = 2;
  int32_t maxval = 0;
  if (length < 2) return HEAD_INCOMPLETE;
  if (head[0] != 'P' || head[1] != '6') return HEAD_BAD;
  bool read = ReadPpmNumber(head, length, &at, &reader->Width) == STATUS_SUCCESS &&
              ReadPpmNumber(head, length, &at, &reader->Height) == STATUS_SUCCESS &&
              ReadPpmNumber(head, length, &at, &maxval) == STATUS_SUCCESS && at < length;
  if (!read) return length < sizeof reader->Head ? HEAD_INCOMPLETE : HEAD_BAD;
  if (maxval != 255 || reader->Width < 1 || reader->Height < 1 ||
      (head[at] != ' ' && head[at] != '\t' && head[at] != '\r' && head[at] != '\n'))
    return HEAD_BAD;
  *dataOffset = at + 1;
  return HEAD_COMPLETE;
}

int32_t DeliverRow(PageReader* reader, int32_t y, const uint8_t* rendered) {
  FilterRequest* request = reader->Request;
  const FileInfoRecord* info = request->LoadFileInfo;
  int32_t width = info->Width;
  bool grey = info->BitsPerPixel == 8;
  uint8_t* row = reader->Rows.Row;
  memset(row, 0xFF, size_t(width) * (grey ? 1 : 3));
  uint32_t shared = rendered == nullptr ? 0 : uint32_t(width < reader->Width ? width : reader->Width);
  bool bgr = reader->Rows.ColorOrder == COLOR_ORDER_BGR;
  for (uint32_t x = 0; x < shared; ++x) {
    const uint8_t* p = rendered + 3 * x;
    if (grey) {
      row[x] = LumaOf(p);
    } else {
      row[3 * x] = p[bgr ? 2 : 0];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[bgr ? 0 : 2];
    }
  }
  return DeliverHostRow(&reader->Rows, y, info->Height);
}

// The header has arrived: the rendered row and the host's bitmap and row;
// an 8-bit page is grey, through a ramp.
int32_t StartPage(PageReader* reader) {
  const FileInfoRecord* info = reader->Request->LoadFileInfo;
  reader->Rendered = static_cast<uint8_t*>(MemAlloc(uint32_t(reader->Width) * 3, 1, QV_TAG));
  if (reader->Rendered == nullptr) return STATUS_NO_MEMORY;
  bool grey = info->BitsPerPixel == 8;
  uint8_t ramp[4 * PALETTE_ENTRIES];
  for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i) {
    ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = uint8_t(i);
    ramp[4 * i + 3] = 0;
  }
  HostPicture picture = {info->Width, info->Height, info->BitsPerPixel, grey ? int32_t(PALETTE_ENTRIES) : 0,
                         grey ? ramp : nullptr};
  int32_t status = BeginHostRows(reader->Request, picture, &reader->Rows);
  if (status != STATUS_SUCCESS) return status;
  // The row starts white, the page's colour, to the end of a padded row.
  memset(reader->Rows.Row, 0xFF, (uint32_t(info->Width) * 3 + 3) & ~3u);
  reader->Started = true;
  return STATUS_SUCCESS;
}

// Pixel bytes after the header, into whole rendered rows.
int32_t TakePixels(PageReader* reader, const uint8_t* bytes, uint32_t count) {
  uint32_t rowBytes = uint32_t(reader->Width) * 3;
  int32_t height = reader->Request->LoadFileInfo->Height;
  while (count > 0 && reader->RenderedRows < reader->Height) {
    uint32_t part = rowBytes - reader->Filled < count ? rowBytes - reader->Filled : count;
    memcpy(reader->Rendered + reader->Filled, bytes, part);
    reader->Filled += part;
    bytes += part;
    count -= part;
    if (reader->Filled < rowBytes) break;
    reader->Filled = 0;
    int32_t y = reader->RenderedRows++;
    if (y < height) {
      int32_t answer = DeliverRow(reader, y, reader->Rendered);
      if (answer != STATUS_SUCCESS) return answer;
    }
  }
  return STATUS_SUCCESS;
}

bool TakePage(void* context, const uint8_t* bytes, uint32_t count) {
  PageReader* reader = static_cast<PageReader*>(context);
  if (reader->Status != STATUS_SUCCESS) return false;
  if (!reader->Started) {
    uint32_t room = uint32_t(sizeof reader->Head) - reader->HeadLength;
    uint32_t part = count < room ? count : room;
    memcpy(reader->Head + reader->HeadLength, bytes, part);
    reader->HeadLength += part;
    uint32_t dataOffset = 0;
    HeadState state = ReadHead(reader, &dataOffset);
    if (state == HEAD_INCOMPLETE) return true;
    if (state == HEAD_BAD) {
      reader->Status = STATUS_FILE_FORMAT;
      reader->BadHeader = true;
      return false;
    }
    reader->Status = StartPage(reader);
    if (reader->Status != STATUS_SUCCESS) return false;
    // What came with the header beyond it is the first pixels.
    reader->Status = TakePixels(reader, reader->Head + dataOffset, reader->HeadLength - dataOffset);
    bytes += part;
    count -= part;
  }
  if (reader->Status == STATUS_SUCCESS) reader->Status = TakePixels(reader, bytes, count);
  return reader->Status == STATUS_SUCCESS;
}

// The run is over and the page came whole: the rows it did not cover.
int32_t FinishPage(PageReader* reader) {
  for (int32_t y = reader->Height; y < reader->Request->LoadFileInfo->Height; ++y) {
    int32_t answer = DeliverRow(reader, y, nullptr);
    if (answer != STATUS_SUCCESS) return answer;
  }
  return STATUS_SUCCESS;
}

bool PageWhole(const PageReader& reader) { return reader.Started && reader.RenderedRows == reader.Height; }

void ReleasePage(PageReader* reader) {
  EndHostRows(&reader->Rows);
  if (reader->Rendered != nullptr) MemFree(reader->Rendered, QV_TAG);
}

// How the run and the page it sent end the load.
int32_t RenderedStatus(PageReader* reader, RunEnd end, const RunOutput& output) {
  if (end == RUN_STOPPED || reader->Status != STATUS_SUCCESS) {
    if (reader->Status == STATUS_NO_MEMORY)
      SetError("out of memory");
    else if (reader->BadHeader)
      SetError("Ghostscript rendered no page");
    return reader->Status;
  }
  // A page written whole before an error or the time limit stopped the
  // program is the page: Ghostscript itself leaves the same one.
  if (PageWhole(*reader) && (end == RUN_DONE || end == RUN_ERROR || end == RUN_TIMED_OUT)) return FinishPage(reader);
  if (end == RUN_DONE) {
    SetError("Ghostscript rendered no page");
    return reader->Started ? STATUS_FILE_READ : STATUS_FILE_FORMAT;
  }
  SetRunError(end, output);
  return end == RUN_ERROR ? STATUS_FILE_FORMAT : STATUS_FAILURE;
}

// Renders the program in the sandbox at the page's size, its rows to the
// host as they arrive.
int32_t RenderToHost(FilterRequest* request, const char* ghostscript, const Sandbox* sandbox, const PageGeometry& page,
                     uint32_t size) {
  char* message = static_cast<char*>(MemAlloc(kMessageBytes, 1, QV_TAG));
  if (message == nullptr) {
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  RunOutput output = {message, kMessageBytes, 0};
  PageReader reader;
  memset(&reader, 0, sizeof reader);
  reader.Request = request;
  reader.Status = STATUS_SUCCESS;
  PageSink sink = {TakePage, &reader};
  RunEnd end = SandboxRender(ghostscript, sandbox, &page, size, &output, &sink);
  int32_t status = RenderedStatus(&reader, end, output);
  ReleasePage(&reader);
  MemFree(message, QV_TAG);
  return status;
}

bool UsableGeometry(const FileInfoRecord* info) {
  return info->Width >= 1 && info->Width <= PAGE_MAX_SIDE && info->Height >= 1 && info->Height <= PAGE_MAX_SIDE &&
         uint64_t(info->Width) * uint64_t(info->Height) <= PageMaxPixels();
}

bool FindRenderer(char* path, size_t size) {
  if (FindGhostscript(path, size)) return true;
  SetError("Ghostscript is not installed (no %s)", path);
  return false;
}

}  // namespace

// Without Ghostscript nothing described here could be loaded: the filter
// then describes the file from its previews instead.
QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  t_lastError[0] = 0;
  if (request == nullptr || request->InfoFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindRenderer(ghostscript, sizeof ghostscript)) return STATUS_FAILURE;
  int32_t handle;
  uint32_t size;
  int32_t status = OpenInput(request->FileName != nullptr ? request->FileName : u"section", &handle, &size);
  if (status != STATUS_SUCCESS) return status;
  uint8_t* chunk = static_cast<uint8_t*>(MemAlloc(kChunkBytes, 1, QV_TAG));
  Sandbox sandbox;
  sandbox.Dir[0] = 0;
  PageGeometry page;
  if (chunk == nullptr) {
    SetError("out of memory");
    status = STATUS_NO_MEMORY;
  } else {
    status = FindPage(ghostscript, handle, size, Resolution(), false, &sandbox, chunk, &page);
  }
  SandboxClose(&sandbox);
  if (chunk != nullptr) MemFree(chunk, QV_TAG);
  FileClose(handle);
  if (status != STATUS_SUCCESS) return status;
  FileInfoRecord* info = request->InfoFileInfo;
  int32_t bits = page.Grey ? 8 : 24;
  info->Width = page.Width;
  info->Height = page.Height;
  info->BitsPerPixel = bits;
  info->ImageSize = ((uint32_t(page.Width) * uint32_t(bits) + 31) / 32) * 4 * uint32_t(page.Height);
  static const char16_t kNone[] = u"None";
  memset(info->Compression, 0, sizeof info->Compression);
  memcpy(info->Compression, kNone, sizeof kNone);
  return STATUS_SUCCESS;
}

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  t_lastError[0] = 0;
  if (request == nullptr || request->FileName == nullptr || request->RowCallback == nullptr ||
      request->Bitmap == nullptr || request->LoadFileInfo == nullptr)
    return STATUS_INVALID_PARAMETER;
  // The host sized its bitmap from what fltInfo described: that size it gets.
  const FileInfoRecord* info = request->LoadFileInfo;
  if (info->BitsPerPixel != 24 && info->BitsPerPixel != 8) return STATUS_BITS_PER_PIXEL;
  if (!UsableGeometry(info)) return STATUS_FILE_FORMAT;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindRenderer(ghostscript, sizeof ghostscript)) return STATUS_POSTSCRIPT_FILTER_MISSING;
  int32_t handle;
  uint32_t size;
  int32_t status = OpenInput(request->FileName, &handle, &size);
  if (status != STATUS_SUCCESS) return status;
  Sandbox sandbox;
  sandbox.Dir[0] = 0;
  PageGeometry page;
  uint8_t* chunk = static_cast<uint8_t*>(MemAlloc(kChunkBytes, 1, QV_TAG));
  if (chunk == nullptr) {
    SetError("out of memory");
    status = STATUS_NO_MEMORY;
  } else {
    status = FindPage(ghostscript, handle, size, Resolution(), true, &sandbox, chunk, &page);
    MemFree(chunk, QV_TAG);
  }
  FileClose(handle);
  // What could be described once and now cannot is a program that changed.
  if (status == STATUS_FAILURE) status = STATUS_FILE_FORMAT;
  if (status == STATUS_SUCCESS) {
    FitPage(&page, info->Width, info->Height);
    status = RenderToHost(request, ghostscript, &sandbox, page, size);
  }
  SandboxClose(&sandbox);
  return status;
}

QV_EXPORT void qvpdfSetResolution(double pixelsPerInch) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_resolution = pixelsPerInch > 0 && pixelsPerInch <= kMaxResolution ? pixelsPerInch : 0;
}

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

QV_EXPORT const char* qvpdfLastError() { return t_lastError; }

QV_EXPORT const char* qvpdfInterpreterVersion() { return SandboxInterpreterVersion(); }
