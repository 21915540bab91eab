// Geometry, descriptions and the input for the preview siblings.
#include "preview_output.h"

#include <cstring>

uint32_t PreviewRowBytes(const PreviewPicture* picture) {
  uint64_t bits = uint64_t(picture->Width > 0 ? picture->Width : 0) * uint64_t(picture->BitsPerPixel);
  return uint32_t((bits + 7) / 8);
}

int32_t PreviewCheckGeometry(const PreviewPicture* picture, uint32_t* imageSize) {
  int32_t bits = picture->BitsPerPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return STATUS_FAILURE;
  if (picture->Width <= 0 || picture->Height <= 0) return STATUS_FAILURE;
  if (uint32_t(picture->Width) > PREVIEW_MAX_SIDE || uint32_t(picture->Height) > PREVIEW_MAX_SIDE)
    return STATUS_FAILURE;
  uint64_t padded = (uint64_t(picture->Width) * uint64_t(bits) + 31) / 32 * 4;
  uint64_t total = padded * uint64_t(picture->Height);
  if (total > PREVIEW_MAX_IMAGE_BYTES) return STATUS_FAILURE;
  *imageSize = uint32_t(total);
  return STATUS_SUCCESS;
}

int32_t PreviewDescribe(FileInfoRecord* info, const PreviewPicture* picture, const char16_t* compression) {
  uint32_t imageSize = 0;
  int32_t status = PreviewCheckGeometry(picture, &imageSize);
  if (status != STATUS_SUCCESS) return status;
  info->Width = picture->Width;
  info->Height = picture->Height;
  info->BitsPerPixel = picture->BitsPerPixel;
  info->ImageSize = imageSize;
  uint32_t i = 0;
  for (; i + 1 < COMPRESSION_CHARS && compression[i] != 0; ++i) info->Compression[i] = compression[i];
  info->Compression[i] = 0;
  return STATUS_SUCCESS;
}

namespace {

// The size from the end, then back to the start; a position past 2 GiB or a
// start that is not 0 is not a file this sibling can read.
int32_t LearnSize(int32_t handle, uint32_t* size) {
  int32_t end = FileSeek(handle, 0, FILE_SEEK_END);
  int32_t start = FileSeek(handle, 0, FILE_SEEK_SET);
  if (end < 0 || start != 0) return STATUS_FILE_READ;
  *size = uint32_t(end);
  return STATUS_SUCCESS;
}

}  // namespace

int32_t PreviewInfoHandle(FilterRequest* request, int32_t* handle, uint32_t* size) {
  if (request == nullptr || request->InfoFileInfo == nullptr || request->FileHandle < 0)
    return STATUS_INVALID_PARAMETER;
  *handle = request->FileHandle;
  return LearnSize(*handle, size);
}

int32_t PreviewOpenLoad(FilterRequest* request, int32_t* handle, uint32_t* size) {
  if (request == nullptr || request->FileName == nullptr || request->Bitmap == nullptr ||
      request->RowCallback == nullptr || request->LoadFileInfo == nullptr)
    return STATUS_INVALID_PARAMETER;
  *handle = FileOpen(request->FileName, FILE_OPEN_READ, FILE_PERM_READ);
  if (*handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  int32_t status = LearnSize(*handle, size);
  if (status != STATUS_SUCCESS) FileClose(*handle);
  return status;
}
