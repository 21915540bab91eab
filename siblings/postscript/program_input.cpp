// The program is copied for Ghostscript as it is scanned: it is read once.
#include "program_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eps_sections.h"
#include "program_grid.h"
#include "qvkernel.h"
#include "report.h"

namespace {

int32_t RefuseSize(int64_t end) {
  if (end >= 0)
    SetError("the program is larger than %u MB", PROGRAM_MAX_BYTES >> 20);
  else
    SetError("the program's size cannot be learnt");
  return end < 0 ? STATUS_FILE_READ : STATUS_FAILURE;
}

// A binary EPS's PostScript section, where the file is one: its place in
// the file, which must hold it whole.
bool FindSection(int fd, uint64_t fileSize, uint32_t* start, uint64_t* size) {
  uint8_t head[EPS_BINARY_HEADER_SIZE];
  if (fileSize < sizeof head || pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) ||
      ReadLittleEndian32(head) != EPS_BINARY_MAGIC)
    return false;
  const EpsSectionKind& kind = EPS_SECTION_TABLE[EPS_SECTION_POSTSCRIPT];
  uint64_t at = ReadLittleEndian32(head + kind.OffsetAt), length = ReadLittleEndian32(head + kind.LengthAt);
  if (at < sizeof head || at + length > fileSize) return false;
  *start = uint32_t(at);
  *size = length;
  return true;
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

bool Rewind(const ProgramInput& input) { return input.Fd >= 0 || FileSeek(input.Handle, 0, FILE_SEEK_SET) == 0; }

bool ReadChunk(const ProgramInput& input, uint32_t done, uint8_t* chunk, uint32_t want) {
  if (input.Fd < 0) return FileRead(input.Handle, chunk, want) == want;
  return pread(input.Fd, chunk, want, off_t(input.Start) + off_t(done)) == ssize_t(want);
}

// The two readings of the program's text: its comments and names, and the
// image its text places.
struct ProgramReading {
  ProgramScan Scan;
  GridScan Grid;
};

// Reads the program into both readings, and into `fd` too when it is open.
int32_t ScanProgram(const ProgramInput& input, uint8_t* chunk, int fd, ProgramReading* reading) {
  ProgramScanBegin(&reading->Scan);
  GridScanBegin(&reading->Grid);
  for (uint32_t done = 0; done < input.Size;) {
    uint32_t want = input.Size - done < PROGRAM_CHUNK_BYTES ? input.Size - done : PROGRAM_CHUNK_BYTES;
    if (!ReadChunk(input, done, chunk, want)) return STATUS_FILE_READ;
    if (fd >= 0 && !WriteAll(fd, chunk, want)) return STATUS_FILE_WRITE;
    ProgramScanFeed(&reading->Scan, chunk, want);
    GridScanFeed(&reading->Grid, chunk, want);
    done += want;
  }
  return STATUS_SUCCESS;
}

}  // namespace

int32_t OpenKernelInput(const char16_t* name, ProgramInput* input) {
  *input = ProgramInput{FileOpen(name, FILE_OPEN_READ, FILE_PERM_READ), -1, 0, 0};
  if (input->Handle == FILE_INVALID_HANDLE) {
    SetError("the program cannot be opened");
    return STATUS_FILE_OPEN;
  }
  int32_t end = FileSeek(input->Handle, 0, FILE_SEEK_END);
  if (end < 0 || uint32_t(end) > PROGRAM_MAX_BYTES || FileSeek(input->Handle, 0, FILE_SEEK_SET) != 0) {
    CloseInput(input);
    return RefuseSize(end);
  }
  input->Size = uint32_t(end);
  return STATUS_SUCCESS;
}

int32_t OpenNativeInput(const char* path, ProgramInput* input) {
  *input = ProgramInput{FILE_INVALID_HANDLE, open(path, O_RDONLY | O_CLOEXEC), 0, 0};
  struct stat s;
  if (input->Fd < 0 || fstat(input->Fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    CloseInput(input);
    SetError("the program cannot be opened");
    return STATUS_FILE_OPEN;
  }
  uint64_t size = uint64_t(s.st_size);
  FindSection(input->Fd, size, &input->Start, &size);
  if (size > PROGRAM_MAX_BYTES) {
    CloseInput(input);
    return RefuseSize(int64_t(size));
  }
  input->Size = uint32_t(size);
  return STATUS_SUCCESS;
}

void CloseInput(ProgramInput* input) {
  if (input->Handle != FILE_INVALID_HANDLE) FileClose(input->Handle);
  if (input->Fd >= 0) close(input->Fd);
  input->Handle = FILE_INVALID_HANDLE;
  input->Fd = -1;
}

int32_t ReadProgram(const ProgramInput& input, uint8_t* chunk, const char* copy, ProgramFacts* facts) {
  if (!Rewind(input)) {
    SetError("the program cannot be read");
    return STATUS_FILE_READ;
  }
  int fd = -1;
  if (copy != nullptr && (fd = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0) {
    SetError("no private copy of the program can be made");
    return STATUS_FILE_CREATE;
  }
  ProgramReading* reading = static_cast<ProgramReading*>(MemAlloc(1, sizeof(ProgramReading), QV_TAG));
  int32_t status = reading != nullptr ? ScanProgram(input, chunk, fd, reading) : STATUS_NO_MEMORY;
  if (fd >= 0 && close(fd) != 0 && status == STATUS_SUCCESS) status = STATUS_FILE_WRITE;
  if (status == STATUS_SUCCESS) {
    ProgramScanEnd(&reading->Scan, facts);
    facts->HasTextImage = GridScanEnd(&reading->Grid, &facts->Image);
  }
  if (reading != nullptr) MemFree(reading, QV_TAG);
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
