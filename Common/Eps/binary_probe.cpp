// Binary header probing: a binary EPS file is described by the sibling that
// reads one of its sections, PostScript first, then the TIFF preview, else
// the WMF preview. A plain file that the raster scan cannot describe is, to
// the PostScript sibling, one section as long as the file.
#include "binary_header.h"
#include "siblings.h"

void ReadEpsBinaryHeader(const uint8_t* bytes, EpsBinaryHeader* header) {
  header->Magic = ReadLittleEndian32(bytes);
  header->PostScriptOffset = EpsSectionOffset(bytes, EPS_SECTION_POSTSCRIPT);
  header->PostScriptLength = EpsSectionLength(bytes, EPS_SECTION_POSTSCRIPT);
  header->WmfOffset = EpsSectionOffset(bytes, EPS_SECTION_WMF);
  header->WmfLength = EpsSectionLength(bytes, EPS_SECTION_WMF);
  header->TiffOffset = EpsSectionOffset(bytes, EPS_SECTION_TIFF);
  header->TiffLength = EpsSectionLength(bytes, EPS_SECTION_TIFF);
}

namespace {

// A request without load options (the hex loader's rescan builds one) has
// every option bit clear.
bool SkipsPostScript(const FilterRequest* request) {
  return request->LoadOptions != nullptr && (request->LoadOptions->OptionFlags & LOAD_SKIP_POSTSCRIPT) != 0;
}

// STATUS_SUCCESS with *qualifies set when the section's first 30 bytes were
// read, the file then back at 0; STATUS_FAILURE when they cannot be read,
// STATUS_NO_MEMORY.
int32_t CheckPostScriptStart(int32_t handle, uint32_t offset, bool* qualifies) {
  uint8_t* start = static_cast<uint8_t*>(MemAlloc(EPS_WORK_BUFFER_SIZE, 1, QV_TAG));
  if (start == nullptr) return STATUS_NO_MEMORY;
  // A seek that does not land on the section reads other bytes than its
  // start: that is as good as not being able to read them.
  bool read = offset <= 0x7FFFFFFFu && FileSeek(handle, int32_t(offset), FILE_SEEK_SET) == int32_t(offset) &&
              FileRead(handle, start, EPS_BINARY_HEADER_SIZE) == EPS_BINARY_HEADER_SIZE;
  *qualifies = read && StartsWithPostScript(start);
  MemFree(start, QV_TAG);
  if (!read) return STATUS_FAILURE;
  FileSeek(handle, 0, FILE_SEEK_SET);
  return STATUS_SUCCESS;
}

// The first preview the header names decides, in the table's order (the
// TIFF preview before the WMF preview): a refusal is not followed by
// another preview.
int32_t DescribePreview(FilterRequest* request, const uint8_t* bytes) {
  for (int32_t kind = EPS_SECTION_POSTSCRIPT + 1; kind < EPS_SECTION_KINDS; ++kind) {
    uint32_t offset = EpsSectionOffset(bytes, kind);
    if (offset == 0) continue;
    if (CallSiblingInfo(kind, request, offset, EpsSectionLength(bytes, kind)) != STATUS_SUCCESS) return STATUS_FAILURE;
    request->InfoFileInfo->Format = EPS_SECTION_TABLE[kind].Format;
    if (kind == EPS_SECTION_TIFF) request->InfoFileInfo->FromTiffPreview = 1;
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

int32_t Describe(FilterRequest* request, const uint8_t* bytes) {
  EpsBinaryHeader header;
  ReadEpsBinaryHeader(bytes, &header);
  if (header.PostScriptOffset != 0 && !SkipsPostScript(request)) {
    bool qualifies = false;
    int32_t status = CheckPostScriptStart(request->FileHandle, header.PostScriptOffset, &qualifies);
    if (status != STATUS_SUCCESS) return status;
    // A refusal here is not reported: the previews are tried instead.
    if (qualifies && header.PostScriptLength != 0 &&
        CallSiblingInfo(SIBLING_POSTSCRIPT, request, header.PostScriptOffset, header.PostScriptLength) ==
            STATUS_SUCCESS) {
      request->InfoFileInfo->Format = FORMAT_EPS_POSTSCRIPT;
      return STATUS_SUCCESS;
    }
  }
  return DescribePreview(request, bytes);
}

}  // namespace

int32_t ProbeBinaryHeader(FilterRequest* request, uint8_t* workBuffer) {
  int32_t status = Describe(request, workBuffer);
  MemFree(workBuffer, QV_TAG);
  return status;
}

int32_t DescribeWholeFile(FilterRequest* request) {
  if (SkipsPostScript(request)) return STATUS_FAILURE;
  // A size the seek cannot tell (past 2 GiB, or a failed seek) leaves the
  // section open-ended: seeks from its end then reach the file's end.
  int32_t size = FileSeek(request->FileHandle, 0, FILE_SEEK_END);
  uint32_t length = size < 0 ? SECTION_LENGTH_UNKNOWN : uint32_t(size);
  FileSeek(request->FileHandle, 0, FILE_SEEK_SET);
  if (CallSiblingInfo(SIBLING_POSTSCRIPT, request, 0, length) != STATUS_SUCCESS) return STATUS_FAILURE;
  request->InfoFileInfo->Format = FORMAT_EPS_POSTSCRIPT;
  return STATUS_SUCCESS;
}
