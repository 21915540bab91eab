// The PDF comes through the pipe like a rendered page, so that the program
// never names a file of the host's; it is complete only when Ghostscript
// ends well, and it is bounded like everything else a run may make.
#include "pdf_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "page_finder.h"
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

// Runs pdfwrite on the program in the sandbox into `fd`.
int32_t RunPdfwrite(const char* ghostscript, const Sandbox* sandbox, const PageGeometry& page, int32_t pageNumber,
                    const PdfRequest& pdf, uint32_t size, int fd) {
  char* message = static_cast<char*>(MemAlloc(kMessageBytes, 1, QV_TAG));
  if (message == nullptr) {
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  RunOutput output = {message, kMessageBytes, 0};
  PdfFile file = {fd, 0, PdfLimit(size), STATUS_SUCCESS};
  PageSink sink = {TakePdf, &file};
  RunEnd end = SandboxWritePdf(ghostscript, sandbox, &page, pageNumber, pdf, size, file.Limit, &output, &sink);
  int32_t status = file.Status;
  if (status == STATUS_SUCCESS && end != RUN_DONE) {
    SetRunError(end, output);
    status = end == RUN_ERROR ? STATUS_FILE_FORMAT : STATUS_FAILURE;
  } else if (status == STATUS_SUCCESS && file.Written == 0) {
    SetError("Ghostscript wrote no PDF");
    status = STATUS_FAILURE;
  }
  MemFree(message, QV_TAG);
  return status;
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
  if (status == STATUS_SUCCESS) status = RunPdfwrite(ghostscript, &sandbox, page, pageNumber, request, input.Size, fd);
  if (fd >= 0 && close(fd) != 0 && status == STATUS_SUCCESS) {
    SetError("the PDF cannot be written");
    status = STATUS_FILE_WRITE;
  }
  SandboxClose(&sandbox);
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
