// The memo keys on the program's bytes and on the whole request: any
// setting the host changes between a description and a load makes the
// load find its page again rather than take a stale one.
#include "page_finder.h"

#include <cstring>

#include <mutex>

#include "ghostscript_command.h"
#include "page_memo.h"
#include "qvkernel.h"
#include "render_settings.h"
#include "report.h"

namespace {

// A describing run's render: the page, the request, where its bytes go,
// and how the run ended.
struct PageDrawing {
  PageGeometry Page;
  PageRequest Request;
  PageSink Sink;
  RunEnd* End;
};

const uint32_t kAnswerBytes = 64 * 1024;  // what is kept of a describing run's report

// -- Pages measured by a describing run, for the load that follows

struct Measured {
  bool Used;
  uint64_t Digest, Size;
  PageRequest Request;
  PageGeometry Page;
  int32_t PageCount;
};

std::mutex g_measuredLock;
Measured g_measured[8];
uint32_t g_nextMeasured = 0;

bool RecallPage(const ProgramFacts& facts, const PageRequest& request, PageGeometry* page) {
  std::lock_guard<std::mutex> hold(g_measuredLock);
  for (const Measured& m : g_measured)
    if (m.Used && m.Digest == facts.Digest && m.Size == facts.Size && SamePageRequest(m.Request, request)) {
      *page = m.Page;
      SetPageCount(m.PageCount);
      return true;
    }
  return false;
}

void RememberPage(const ProgramFacts& facts, const PageRequest& request, const PageGeometry& page) {
  std::lock_guard<std::mutex> hold(g_measuredLock);
  g_measured[g_nextMeasured] = Measured{true, facts.Digest, facts.Size, request, page, LastPageCount()};
  g_nextMeasured = (g_nextMeasured + 1) % (sizeof g_measured / sizeof g_measured[0]);
}

// -- Describing runs

// What a describing run of the program in the sandbox saw of page
// `pageNumber`; the pages it counted go to the report. With `drawn`, the
// run renders that page on its way into `sink` and *end says how it ended.
int32_t Describe(const char* ghostscript, const Sandbox* sandbox, const ProgramFacts& facts, int32_t pageNumber,
                 const PageDrawing* drawing, RunAnswer* answer) {
  char* text = static_cast<char*>(MemAlloc(kAnswerBytes, 1, QV_TAG));
  if (text == nullptr) {
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  RunOutput output = {text, kAnswerBytes, 0, nullptr};
  RunEnd end = drawing != nullptr
                   ? SandboxDescribeAndRender(ghostscript, sandbox, PAGE_DESCRIBING_PROLOG, PAGE_DRAWING_EPILOGUE,
                                              &drawing->Page, &drawing->Request, facts.Size, &output, &drawing->Sink)
                   : SandboxDescribe(ghostscript, sandbox, PAGE_DESCRIBING_PROLOG, PAGE_DESCRIBING_EPILOGUE,
                                     !facts.HasBox, facts.Size, &output);
  if (drawing != nullptr) *drawing->End = end;
  // A program with a box that stops at an error still has its box, and
  // what it painted before the error; without a box there is nothing.
  int32_t status = STATUS_SUCCESS;
  if (end == RUN_DONE || (end == RUN_ERROR && facts.HasBox)) {
    ParseRunAnswer(text, output.Length, pageNumber, answer);
    SetPageCount(answer->PageCount);
  } else {
    SetRunError(end, output);
    status = STATUS_FAILURE;
  }
  MemFree(text, QV_TAG);
  return status;
}

RunAnswer* NewAnswer() {
  RunAnswer* answer = static_cast<RunAnswer*>(MemAlloc(1, sizeof(RunAnswer), QV_TAG));
  if (answer == nullptr) SetError("out of memory");
  return answer;
}

// A describing run's answer when one is `needed` (else *answer is null),
// allocated for the caller to free.
int32_t AnswerIfNeeded(bool needed, const char* ghostscript, const Sandbox* sandbox, const ProgramFacts& facts,
                       int32_t pageNumber, RunAnswer** answer) {
  *answer = nullptr;
  if (!needed) return STATUS_SUCCESS;
  if ((*answer = NewAnswer()) == nullptr) return STATUS_NO_MEMORY;
  return Describe(ghostscript, sandbox, facts, pageNumber, nullptr, *answer);
}

// Whether Ghostscript draws the two pages alike: their command lines are
// the same (a grey raster at its own grid is the page of its box at the
// same resolution, delivered grey).
bool DrawnAlike(const PageGeometry& a, const PageGeometry& b, const PageRequest& request) {
  GhostscriptCommand one, other;
  RenderingCommand(&one, &a, &request);
  RenderingCommand(&other, &b, &request);
  if (one.Count != other.Count) return false;
  for (int i = 0; i < one.Count; ++i)
    if (strcmp(one.Args[i], other.Args[i]) != 0) return false;
  return true;
}

// The describing run that renders on its way the page the request would
// have were the program no raster: that page, when it is the one chosen, a
// run the program ended well and showing one page, is kept for the load.
int32_t DescribeDrawing(const char* ghostscript, const Sandbox* sandbox, const ProgramFacts& facts,
                        const PageRequest& request, const PageGeometry& drawn, PageGeometry* page) {
  RunAnswer* answer = NewAnswer();
  if (answer == nullptr) return STATUS_NO_MEMORY;
  PageRecording recording;
  bool recorded = PageRecordingBegin(&recording, SandboxPageBytes(&drawn, &request));
  RunEnd end = RUN_NOT_STARTED;
  PageDrawing drawing = {drawn, request, PageRecordingSink(&recording), &end};
  int32_t status = Describe(ghostscript, sandbox, facts, request.Page, &drawing, answer);
  const char* reason = "";
  if (status == STATUS_SUCCESS && (status = ChoosePage(facts, answer, request, page, &reason)) != STATUS_SUCCESS)
    SetError("%s", reason);
  if (status == STATUS_SUCCESS && recorded && !recording.Failed && end == RUN_DONE && answer->PageCount == 1 &&
      DrawnAlike(*page, drawn, request))
    PageMemoKeep(PageMemoKey{facts.Digest, facts.Size, request, *page}, &recording);
  PageRecordingEnd(&recording);
  MemFree(answer, QV_TAG);
  return status;
}

// The page of a program whose copy is in the sandbox (where a run needs it)
// and whose facts are known: by a describing run when the facts cannot tell.
int32_t MeasurePage(const char* ghostscript, const Sandbox* sandbox, const ProgramFacts& facts,
                    const PageRequest& request, PageGeometry* page) {
  const char* reason = "";
  bool run = PageNeedsRun(facts, request);
  PageGeometry drawn;
  // Were the program no raster, its page would be this: drawn by the run.
  if (run && LoadsFollow() && PageDrawnWhileDescribed(facts, request) &&
      ChoosePage(facts, nullptr, request, &drawn, &reason) == STATUS_SUCCESS)
    return DescribeDrawing(ghostscript, sandbox, facts, request, drawn, page);
  RunAnswer* answer;
  int32_t status = AnswerIfNeeded(run, ghostscript, sandbox, facts, request.Page, &answer);
  if (status == STATUS_SUCCESS && (status = ChoosePage(facts, answer, request, page, &reason)) != STATUS_SUCCESS)
    SetError("%s", reason);
  if (answer != nullptr) MemFree(answer, QV_TAG);
  return status;
}

int32_t OpenSandbox(Sandbox* sandbox) {
  char why[SANDBOX_PATH_CHARS + 128];
  int32_t status = SandboxOpen(sandbox, why, sizeof why);
  if (status != STATUS_SUCCESS) SetError("%s", why);
  return status;
}

}  // namespace

bool FindRenderer(char* path, size_t size) {
  if (FindGhostscript(path, size)) return true;
  SetError("Ghostscript is not installed (no %s)", path);
  return false;
}

int32_t FindPage(const char* ghostscript, const ProgramInput& input, const PageRequest& request, bool copy,
                 Sandbox* sandbox, uint8_t* chunk, PageGeometry* page, uint64_t* digest) {
  ProgramFacts facts;
  int32_t status = STATUS_SUCCESS;
  if (copy && (status = OpenSandbox(sandbox)) != STATUS_SUCCESS) return status;
  status = ReadProgram(input, chunk, copy ? sandbox->Input : nullptr, &facts);
  if (status != STATUS_SUCCESS) return status;
  *digest = facts.Digest;
  bool run = PageNeedsRun(facts, request);
  if (run && RecallPage(facts, request, page)) return STATUS_SUCCESS;
  if (run && !copy) {
    if ((status = OpenSandbox(sandbox)) != STATUS_SUCCESS) return status;
    status = ReadProgram(input, chunk, sandbox->Input, &facts);
    if (status != STATUS_SUCCESS) return status;
  }
  status = MeasurePage(ghostscript, sandbox, facts, request, page);
  if (status == STATUS_SUCCESS && run) RememberPage(facts, request, *page);
  return status;
}

int32_t FindPdfPage(const char* ghostscript, const ProgramInput& input, int32_t pageNumber, Sandbox* sandbox,
                    uint8_t* chunk, PageGeometry* page) {
  ProgramFacts facts;
  int32_t status = OpenSandbox(sandbox);
  if (status == STATUS_SUCCESS) status = ReadProgram(input, chunk, sandbox->Input, &facts);
  if (status != STATUS_SUCCESS) return status;
  RunAnswer* answer;
  status = AnswerIfNeeded(BoxNeedsRun(facts, pageNumber), ghostscript, sandbox, facts, pageNumber, &answer);
  Box box = {0, 0, 0, 0};
  float width = 0, height = 0;
  const char* reason = "";
  if (status == STATUS_SUCCESS &&
      (status = ChooseBox(facts, answer, pageNumber, &box, &width, &height, &reason)) != STATUS_SUCCESS)
    SetError("%s", reason);
  if (answer != nullptr) MemFree(answer, QV_TAG);
  memset(page, 0, sizeof *page);
  page->Left = box.Left, page->Bottom = box.Bottom, page->WidthPoints = width, page->HeightPoints = height;
  return status;
}
