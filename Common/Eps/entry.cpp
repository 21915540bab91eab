// The three exported entry points and the frame of ScanEpsHeader.
#include "eps.h"

// The frame: a binary start goes to the probe, a "%!PS" start to the raster
// scan, and a plain file that the raster scan cannot describe is offered to
// the PostScript sibling. (The hex loader's rescan runs the plain branch
// alone, through ScanPlainHeader, and never reaches a sibling.)
int32_t ScanEpsHeader(FilterRequest* request) {
  if (request == nullptr || request->InfoFileInfo == nullptr || request->FileHandle == FILE_INVALID_HANDLE)
    return STATUS_INVALID_PARAMETER;
  uint8_t* buffer = nullptr;
  int32_t status = ReadFileStart(request->FileHandle, &buffer);
  if (status != STATUS_SUCCESS) return status;
  if (IsEpsBinary(buffer)) return ProbeBinaryHeader(request, buffer);
  if (StartsWithPostScript(buffer)) {
    status = ScanRasterHeader(request, buffer);
    if (status == STATUS_FAILURE) status = DescribeWholeFile(request);
    return status;
  }
  MemFree(buffer, QV_TAG);
  return STATUS_FAILURE;
}

QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) { return ScanEpsHeader(request); }

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  // The dispatch reads nothing but Format; a record that is not there at all
  // is refused like every other missing pointer.
  if (request == nullptr || request->LoadFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  int32_t format = request->LoadFileInfo->Format;
  if (format == FORMAT_EPS_RASTER) return LoadHexRaster(request);
  if (format == FORMAT_EPS_POSTSCRIPT) return LoadPostScriptSection(request);
  // Every other section is a preview, loaded through a view on the file.
  int32_t kind = EpsSectionOfFormat(format);
  return kind >= 0 ? LoadPreview(request, kind) : STATUS_FILE_FORMAT;
}

QV_EXPORT int32_t QV_CDECL fltSave(FilterRequest* request) {
  if (request == nullptr || request->FileName == nullptr || request->Bitmap == nullptr) return STATUS_INVALID_PARAMETER;
  if (request->SaveBitsPerPixel != 8) return STATUS_BITS_PER_PIXEL;
  if (request->PrepareBitmap == nullptr || request->GetRow == nullptr || request->ReleaseBitmap == nullptr)
    return STATUS_INVALID_PARAMETER;
  return WriteEps(request);
}
