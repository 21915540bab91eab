// Loading the sections of a binary EPS file through the siblings: the
// previews through a section view on the filter's own handle, the PostScript
// section through a temporary file that holds a copy of it. A plain file
// described as format 300 is its own PostScript section: the sibling loads
// it by its own name, and no copy is made.
#include "binary_header.h"
#include "siblings.h"
#include "temp_files.h"

enum : uint32_t { NAME_BUFFER_CHARS = 5000 };

namespace {

// The file a load opens by name, with its first 30 bytes as they are and as
// a header.
struct OpenedFile {
  int32_t Handle;
  uint8_t Bytes[EPS_BINARY_HEADER_SIZE];
  EpsBinaryHeader Header;
};

// STATUS_SUCCESS with the file open, or the failure with nothing left open.
int32_t OpenWithHeader(const FilterRequest* request, OpenedFile* file) {
  // The sibling delivers into the host's bitmap through its callback: a
  // request without them is refused like one without a name.
  if (request == nullptr || request->FileName == nullptr || request->Bitmap == nullptr ||
      request->RowCallback == nullptr)
    return STATUS_INVALID_PARAMETER;
  file->Handle = FileOpen(request->FileName, FILE_OPEN_READ, FILE_PERM_READ);
  if (file->Handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  if (FileRead(file->Handle, file->Bytes, EPS_BINARY_HEADER_SIZE) != EPS_BINARY_HEADER_SIZE) {
    FileClose(file->Handle);
    return STATUS_FILE_READ;
  }
  ReadEpsBinaryHeader(file->Bytes, &file->Header);
  return STATUS_SUCCESS;
}

}  // namespace

// The format code from fltInfo stands for the section: neither the magic nor
// the offsets are checked again. The kind's sibling reads it in its slot.
int32_t LoadPreview(FilterRequest* request, int32_t kind) {
  OpenedFile file;
  int32_t status = OpenWithHeader(request, &file);
  if (status != STATUS_SUCCESS) return status;
  uint32_t offset = EpsSectionOffset(file.Bytes, kind), length = EpsSectionLength(file.Bytes, kind);
  status = CallSiblingLoad(kind, request, file.Handle, offset, length);
  FileClose(file.Handle);
  return status;
}

int32_t LoadTiffPreview(FilterRequest* request) { return LoadPreview(request, EPS_SECTION_TIFF); }

int32_t LoadWmfPreview(FilterRequest* request) { return LoadPreview(request, EPS_SECTION_WMF); }

namespace {

// The section must lie wholly within the file before anything is sized by
// its length: a header may claim far more than the file holds. A size the
// seek cannot tell (a file past 2 GiB) leaves it to the read of the section
// to find out.
bool SectionWithinFile(int32_t handle, const EpsBinaryHeader& header) {
  int32_t size = FileSeek(handle, 0, FILE_SEEK_END);
  if (size < 0) return true;
  return header.PostScriptOffset <= uint32_t(size) &&
         header.PostScriptLength <= uint32_t(size) - header.PostScriptOffset;
}

// Reads the whole section into buffer; a seek that misses the section or a
// short read is a failure, so the copy never holds bytes that were not read.
bool ReadSection(int32_t handle, const EpsBinaryHeader& header, uint8_t* buffer) {
  if (FileSeek(handle, int32_t(header.PostScriptOffset), FILE_SEEK_SET) != int32_t(header.PostScriptOffset))
    return false;
  return FileRead(handle, buffer, header.PostScriptLength) == header.PostScriptLength;
}

void CopyName(char16_t* to, const char16_t* from, uint32_t capacity) {
  uint32_t i = 0;
  for (; i + 1 < capacity && from[i] != 0; ++i) to[i] = from[i];
  to[i] = 0;
}

// Undoes a PostScript load that failed after the temporary file was made:
// buffers released name buffer first, files closed temporary file first
// (-1 when not open), then the temporary file removed. The removal comes last
// because a file still open cannot be removed on every platform the kernel
// runs on.
int32_t AbandonCopy(int32_t status, char16_t* nameBuffer, uint8_t* section, int32_t temp, int32_t source,
                    const char16_t* tempName) {
  MemFree(nameBuffer, QV_TAG);
  if (section != nullptr) MemFree(section, QV_TAG);
  if (temp != FILE_INVALID_HANDLE) FileClose(temp);
  FileClose(source);
  RemoveTempFile(tempName);
  return status;
}

// The sibling opens the file by the host's name, through a private copy of
// the request like a section's load.
int32_t LoadWholeFile(const FilterRequest* request) {
  FilterRequest copy;
  MemCopy(&copy, request, sizeof copy);
  return CallSiblingLoadDirect(SIBLING_POSTSCRIPT, &copy);
}

}  // namespace

// The sibling loads a temporary copy of the section, named in a private copy
// of the request; the host's request is never changed. The temporary file
// is gone again on every way out.
int32_t LoadPostScriptSection(FilterRequest* request) {
  OpenedFile file;
  int32_t status = OpenWithHeader(request, &file);
  if (status != STATUS_SUCCESS) return status;
  const int32_t source = file.Handle;
  const EpsBinaryHeader& header = file.Header;
  if (header.Magic != EPS_BINARY_MAGIC && StartsWithPostScript(file.Bytes)) {
    FileClose(source);
    return LoadWholeFile(request);
  }
  if (header.Magic != EPS_BINARY_MAGIC || header.PostScriptOffset == 0 || header.PostScriptLength == 0) {
    FileClose(source);
    return STATUS_FILE_FORMAT;
  }
  if (!SectionWithinFile(source, header)) {
    FileClose(source);
    return STATUS_FILE_READ;
  }

  FilterRequest copy;
  MemCopy(&copy, request, sizeof copy);
  char16_t* nameBuffer = static_cast<char16_t*>(MemAlloc(NAME_BUFFER_CHARS, 2, QV_TAG));
  if (nameBuffer == nullptr) {
    FileClose(source);
    return STATUS_NO_MEMORY;
  }
  MemFill(nameBuffer, 0, NAME_BUFFER_CHARS);
  copy.FileName = nameBuffer;

  // Neither name is read unless it was written.
  char16_t directory[TEMP_NAME_CHARS];
  char16_t tempName[TEMP_NAME_CHARS];
  if (TempDirectory(TEMP_NAME_CHARS, directory) == 0 || CreateTempFile(directory, u"eps", tempName) == 0) {
    MemFree(nameBuffer, QV_TAG);
    FileClose(source);
    return STATUS_FILE_CREATE;
  }

  uint8_t* section = static_cast<uint8_t*>(MemAlloc(header.PostScriptLength, 1, QV_TAG));
  if (section == nullptr)
    return AbandonCopy(STATUS_NO_MEMORY, nameBuffer, nullptr, FILE_INVALID_HANDLE, source, tempName);
  if (!ReadSection(source, header, section))
    return AbandonCopy(STATUS_FILE_READ, nameBuffer, section, FILE_INVALID_HANDLE, source, tempName);
  int32_t temp = FileOpen(tempName, FILE_CREATE_FLAGS, FILE_PERM_WRITE);
  if (temp == FILE_INVALID_HANDLE)
    return AbandonCopy(STATUS_FILE_CREATE, nameBuffer, section, FILE_INVALID_HANDLE, source, tempName);
  CopyName(nameBuffer, tempName, NAME_BUFFER_CHARS);
  if (FileWrite(temp, section, header.PostScriptLength) != header.PostScriptLength)
    return AbandonCopy(STATUS_FILE_WRITE, nameBuffer, section, temp, source, tempName);
  // The close's answer is not the filter's to read (the kernel defines
  // none); bytes it lost are the host's to learn of from its kernel.
  FileClose(temp);
  FileClose(source);

  status = CallSiblingLoadDirect(SIBLING_POSTSCRIPT, &copy);
  RemoveTempFile(tempName);
  MemFree(nameBuffer, QV_TAG);
  MemFree(section, QV_TAG);
  return status;
}
