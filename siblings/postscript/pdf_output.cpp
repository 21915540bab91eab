// The PDF comes through the pipe like a rendered page, so that the program
// never names a file of the host's; it is complete only when Ghostscript
// ends well, and it is bounded like everything else a run may make. Where
// actions are dropped, the marks dropped are counted from the lines the
// filter prints, and the PDF written is looked through for any the program
// got in another way: one found refuses it.
#include "pdf_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "page_finder.h"
#include "pdf_actions.h"
#include "pdf_marks.h"
#include "qvkernel.h"
#include "report.h"

namespace {

// The largest PDF a program may make: generous for what its own bytes can
// hold (a PDF keeps images compressed, as programs rarely do), far from a
// disk's worth.
const uint64_t kPdfBaseBytes = uint64_t(128) << 20;
const uint64_t kPdfBytesPerProgramByte = 4;

uint64_t PdfLimit(uint32_t programBytes) { return kPdfBaseBytes + kPdfBytesPerProgramByte * programBytes; }
const uint32_t kMessageBytes = 2048;  // what is kept of Ghostscript's complaints

struct PdfFile {
  int Fd;
  uint64_t Written, Limit;
  int32_t Status;  // the first failure, which stops the run
};

bool TakePdf(void* context, const uint8_t* bytes, uint32_t count) {
  PdfFile* file = static_cast<PdfFile*>(context);
  if (file->Written + count > file->Limit) {
    SetError("the PDF grew past %llu MB and was stopped", (unsigned long long)(file->Limit >> 20));
    file->Status = STATUS_FAILURE;
    return false;
  }
  for (uint32_t done = 0; done < count;) {
    ssize_t n = write(file->Fd, bytes + done, count - done);
    if (n <= 0) {
      SetError("the PDF cannot be written");
      file->Status = STATUS_FILE_WRITE;
      return false;
    }
    done += uint32_t(n);
  }
  file->Written += count;
  return true;
}

// The most marks the filter's lines say it dropped: a program's own line
// of the kind can add to the count, never take from it.
void TakeLine(void* context, const char* line, uint32_t length) {
  int32_t* dropped = static_cast<int32_t*>(context);
  int32_t n = 0;
  if (ReadDroppedLine(line, length, &n) && n > *dropped) *dropped = n;
}

// What Ghostscript said of the program: after the filter's last line,
// where it ran (Ghostscript's own notice of systemdict left writable for
// it comes before).
RunOutput OfTheProgram(const RunOutput& output) {
  size_t marker = std::strlen(PDF_PROGRAM_LINE);
  for (uint32_t at = 0; at + marker < output.Length; ++at)
    if (std::memcmp(output.Text + at, PDF_PROGRAM_LINE, marker) == 0 && output.Text[at + marker] == '\n') {
      uint32_t from = at + uint32_t(marker) + 1;
      return RunOutput{output.Text + from, output.Capacity - from, output.Length - from, nullptr};
    }
  return output;
}

// Runs pdfwrite on the program in the sandbox into `fd`; *dropped: how
// many marks it dropped.
int32_t RunPdfwrite(const char* ghostscript, const Sandbox* sandbox, const PageGeometry& page, int32_t pageNumber,
                    const PdfRequest& pdf, uint32_t size, int fd, int32_t* dropped) {
  char* message = static_cast<char*>(MemAlloc(kMessageBytes, 1, QV_TAG));
  if (message == nullptr) {
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  RunLines lines = {TakeLine, dropped, {0}, 0};
  RunOutput output = {message, kMessageBytes, 0, &lines};
  PdfFile file = {fd, 0, PdfLimit(size), STATUS_SUCCESS};
  PageSink sink = {TakePdf, &file};
  RunEnd end = SandboxWritePdf(ghostscript, sandbox, &page, pageNumber, pdf, size, file.Limit, &output, &sink);
  int32_t status = file.Status;
  if (status == STATUS_SUCCESS && end != RUN_DONE) {
    SetRunError(end, OfTheProgram(output));
    status = end == RUN_ERROR ? STATUS_FILE_FORMAT : STATUS_FAILURE;
  } else if (status == STATUS_SUCCESS && file.Written == 0) {
    SetError("Ghostscript wrote no PDF");
    status = STATUS_FAILURE;
  }
  MemFree(message, QV_TAG);
  return status;
}

// The PDF written, looked through whole for an action that is not to be
// there.
int32_t CheckActions(const char* pdf) {
  int fd = open(pdf, O_RDONLY | O_CLOEXEC);
  struct stat s;
  void* bytes = MAP_FAILED;
  if (fd >= 0 && fstat(fd, &s) == 0 && s.st_size > 0)
    bytes = mmap(nullptr, size_t(s.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (fd >= 0) close(fd);
  if (bytes == MAP_FAILED) {
    SetError("the PDF cannot be read back to be looked through for actions");
    return STATUS_FILE_READ;
  }
  char name[32];
  PdfActionsFound found = FindPdfActions(static_cast<const uint8_t*>(bytes), size_t(s.st_size), name, sizeof name);
  munmap(bytes, size_t(s.st_size));
  if (found == PDF_ACTIONS_NONE) return STATUS_SUCCESS;
  if (found == PDF_ACTIONS_FOUND)
    SetError("the program got /%s into the PDF past the dropping of its pdfmarks: refused", name);
  else
    SetError("the PDF Ghostscript wrote cannot be looked through for actions: refused");
  return STATUS_FILE_FORMAT;
}

// The PDF of the program in the sandbox, its page found first.
int32_t WriteOpenedPdf(const char* ghostscript, const ProgramInput& input, int32_t pageNumber,
                       const PdfRequest& request, const char* pdf) {
  uint8_t* chunk = static_cast<uint8_t*>(MemAlloc(PROGRAM_CHUNK_BYTES, 1, QV_TAG));
  if (chunk == nullptr) {
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  Sandbox sandbox;
  sandbox.Dir[0] = 0;
  PageGeometry page;
  int32_t status = FindPdfPage(ghostscript, input, pageNumber, &sandbox, chunk, &page);
  MemFree(chunk, QV_TAG);
  int fd = -1;
  if (status == STATUS_SUCCESS && (fd = open(pdf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
    SetError("the PDF cannot be created");
    status = STATUS_FILE_CREATE;
  }
  int32_t dropped = 0;
  if (status == STATUS_SUCCESS)
    status = RunPdfwrite(ghostscript, &sandbox, page, pageNumber, request, input.Size, fd, &dropped);
  if (fd >= 0 && close(fd) != 0 && status == STATUS_SUCCESS) {
    SetError("the PDF cannot be written");
    status = STATUS_FILE_WRITE;
  }
  SandboxClose(&sandbox);
  if (status == STATUS_SUCCESS && !request.KeepActions) status = CheckActions(pdf);
  if (status == STATUS_SUCCESS) SetDroppedActions(dropped);
  return status;
}

}  // namespace

int32_t WritePdf(const char* program, const char* pdf, int32_t pageNumber, const PdfRequest& request) {
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindRenderer(ghostscript, sizeof ghostscript)) return STATUS_POSTSCRIPT_FILTER_MISSING;
  ProgramInput input;
  int32_t status = OpenNativeInput(program, &input);
  if (status != STATUS_SUCCESS) return status;
  status = WriteOpenedPdf(ghostscript, input, pageNumber, request, pdf);
  CloseInput(&input);
  return status;
}
