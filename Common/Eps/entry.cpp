// The three exported entry points and the frame of ScanEpsHeader.
#include "eps.h"

namespace {

// The frame of ScanEpsHeader. A describing frame (fltInfo's) offers a plain
// file that the raster scan cannot describe to the PostScript sibling; the
// rescan of a load only positions its handle and never calls a sibling.
int32_t ScanFrame(FilterRequest* request, bool describing) {
  if (request == nullptr || request->InfoFileInfo == nullptr || request->FileHandle == FILE_INVALID_HANDLE)
    return STATUS_INVALID_PARAMETER;
  FileSeek(request->FileHandle, 0, FILE_SEEK_SET);
  // The whole work buffer for a 30-byte read: each branch takes it over, and
  // the plain branch goes on using it as its line buffer.
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(EPS_WORK_BUFFER_SIZE, 1, QV_TAG));
  if (buffer == nullptr) return STATUS_NO_MEMORY;
  if (FileRead(request->FileHandle, buffer, EPS_HEADER_SIZE) != EPS_HEADER_SIZE) {
    MemFree(buffer, QV_TAG);
    return STATUS_FAILURE;
  }
  if (ReadLittleEndian32(buffer) == EPS_BINARY_MAGIC) return ProbeBinaryHeader(request, buffer);
  if (StartsWithPostScript(buffer)) {
    int32_t status = ScanRasterHeader(request, buffer);
    if (status == STATUS_FAILURE && describing) status = DescribeWholeFile(request);
    return status;
  }
  MemFree(buffer, QV_TAG);
  return STATUS_FAILURE;
}

}  // namespace

int32_t ScanEpsHeader(FilterRequest* request) { return ScanFrame(request, false); }

QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) { return ScanFrame(request, true); }

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  // The dispatch reads nothing but Format; a record that is not there at all
  // is refused like every other missing pointer.
  if (request == nullptr || request->LoadFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  switch (request->LoadFileInfo->Format) {
    case FORMAT_EPS_RASTER: return LoadHexRaster(request);
    case FORMAT_EPS_TIFF_PREVIEW: return LoadTiffPreview(request);
    case FORMAT_EPS_WMF_PREVIEW: return LoadWmfPreview(request);
    case FORMAT_EPS_POSTSCRIPT: return LoadPostScriptSection(request);
    default: return STATUS_FILE_FORMAT;
  }
}

QV_EXPORT int32_t QV_CDECL fltSave(FilterRequest* request) {
  if (request == nullptr || request->FileName == nullptr || request->Bitmap == nullptr) return STATUS_INVALID_PARAMETER;
  if (request->SaveBitsPerPixel != 8) return STATUS_BITS_PER_PIXEL;
  if (request->PrepareBitmap == nullptr || request->GetRow == nullptr || request->ReleaseBitmap == nullptr)
    return STATUS_INVALID_PARAMETER;
  return WriteEps(request);
}
