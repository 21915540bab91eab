// A test sibling filter: one source, built as qvpdf, qvtif and qvwmf in
// variants (present, without fltLoad, answering a chosen status). It reads
// its input only through the kernel, as a filter of this toolkit does, so a
// test sees exactly which bytes a section view or a temporary file gave it.
#include <cstring>

#include "qvdiag.h"
#include "test_sibling.h"

#ifndef _WIN32
#pragma weak QvDiagCallbackSlots
#endif

#ifndef QV_SIBLING_INFO_STATUS
#define QV_SIBLING_INFO_STATUS STATUS_SUCCESS
#endif
#ifndef QV_SIBLING_LOAD_STATUS
#define QV_SIBLING_LOAD_STATUS STATUS_SUCCESS
#endif
#define QV_SIBLING_TEXT2(tag) u"" #tag
#define QV_SIBLING_TEXT(tag) QV_SIBLING_TEXT2(tag)

namespace {

TestSiblingState g_state;

}  // namespace

QV_EXPORT TestSiblingState* QV_CDECL qvTestSiblingState() { return &g_state; }

namespace {

// Open by name, learn the size from the end, go back to the start, read it
// all, close. *bytes is the caller's to free on success.
int32_t ReadInput(const char16_t* name, uint8_t** bytes) {
  g_state.BytesRead = 0;
  g_state.Checksum = TestSiblingChecksum(nullptr, 0);
  int32_t handle = FileOpen(name, FILE_OPEN_READ, FILE_PERM_READ);
  g_state.OpenedHandle = handle;
  if (handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  g_state.PositionAtOpen = FileSeek(handle, 0, FILE_SEEK_CUR);
  g_state.EndPosition = FileSeek(handle, 0, FILE_SEEK_END);
  g_state.StartPosition = FileSeek(handle, 0, FILE_SEEK_SET);
  int32_t size = g_state.EndPosition;
  int32_t status = STATUS_SUCCESS;
  uint8_t* buffer = nullptr;
  if (size < 0 || uint32_t(size) > TEST_SIBLING_MAX_INPUT || g_state.StartPosition != 0) {
    status = STATUS_FILE_READ;
  } else if ((buffer = static_cast<uint8_t*>(MemAlloc(uint32_t(size) + 1, 1, QV_TAG))) == nullptr) {
    status = STATUS_NO_MEMORY;
  } else {
    g_state.BytesRead = FileRead(handle, buffer, uint32_t(size));
    if (g_state.BytesRead != uint32_t(size)) status = STATUS_FILE_READ;
  }
  g_state.CloseResult = FileClose(handle);
  if (status != STATUS_SUCCESS) {
    if (buffer != nullptr) MemFree(buffer, QV_TAG);
    return status;
  }
  g_state.Checksum = TestSiblingChecksum(buffer, g_state.BytesRead);
  *bytes = buffer;
  return STATUS_SUCCESS;
}

void DescribeInput(FileInfoRecord* info, uint32_t length) {
  info->Reserved0 = g_state.Checksum;
  info->Format = TEST_SIBLING_FORMAT;
  info->Width = TEST_SIBLING_ROW_BYTES;
  info->Height = int32_t((length + TEST_SIBLING_ROW_BYTES - 1) / TEST_SIBLING_ROW_BYTES);
  info->BitsPerPixel = 8;
  info->ImageSize = length;
  const char16_t* tag = QV_SIBLING_TEXT(QV_SIBLING_TAG);
  uint32_t i = 0;
  for (; i + 1 < COMPRESSION_CHARS && tag[i] != 0; ++i) info->Compression[i] = tag[i];
  info->Compression[i] = 0;
}

}  // namespace

// In the info view the request names no file: a sibling opens one by any
// name, and the section view in force hands it the section.
QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  ++g_state.InfoCalls;
  if (request == nullptr || request->InfoFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  uint8_t* bytes = nullptr;
  int32_t status = ReadInput(u"section", &bytes);
  if (status != STATUS_SUCCESS) return status;
  DescribeInput(request->InfoFileInfo, g_state.BytesRead);
  MemFree(bytes, QV_TAG);
  return QV_SIBLING_INFO_STATUS;
}

#ifndef QV_SIBLING_NO_FLTLOAD
namespace {

// Hands the bytes to RowCallback in rows of TEST_SIBLING_ROW_BYTES, the last
// one padded with zeros.
int32_t DeliverRows(FilterRequest* request, const uint8_t* bytes, uint32_t length) {
  uint32_t rows = (length + TEST_SIBLING_ROW_BYTES - 1) / TEST_SIBLING_ROW_BYTES;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t row[TEST_SIBLING_ROW_BYTES];
    uint32_t start = y * TEST_SIBLING_ROW_BYTES;
    uint32_t count = length - start < TEST_SIBLING_ROW_BYTES ? length - start : TEST_SIBLING_ROW_BYTES;
    memset(row, 0, sizeof row);
    memcpy(row, bytes + start, count);
    int32_t answer =
        request->RowCallback(request->LoadFileInfo, request->Bitmap, row, RowFlagsFor(int32_t(y), int32_t(rows)),
                             int32_t(y), 1, request->CallbackUserData);
    if (answer != STATUS_SUCCESS) return answer;
  }
  return STATUS_SUCCESS;
}

}  // namespace

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  ++g_state.LoadCalls;
  // The test kernel's diagnostics, where this double runs over it (a
  // command-line host runs it over the installed kernel, which has none).
#ifdef _WIN32
  QvDiagCallbackSlots(g_state.CallbackSlotsDuringLoad);
#else
  if (&QvDiagCallbackSlots != nullptr) QvDiagCallbackSlots(g_state.CallbackSlotsDuringLoad);
#endif
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  memcpy(&g_state.LoadRequest, request, sizeof g_state.LoadRequest);
  memset(g_state.LoadFileName, 0, sizeof g_state.LoadFileName);
  if (request->FileName == nullptr || request->RowCallback == nullptr) return STATUS_INVALID_PARAMETER;
  for (uint32_t i = 0; i + 1 < TEST_SIBLING_NAME_CHARS && request->FileName[i] != 0; ++i)
    g_state.LoadFileName[i] = request->FileName[i];
  uint8_t* bytes = nullptr;
  int32_t status = ReadInput(request->FileName, &bytes);
  if (status != STATUS_SUCCESS) return status;
  status = DeliverRows(request, bytes, g_state.BytesRead);
  MemFree(bytes, QV_TAG);
  return status == STATUS_SUCCESS ? QV_SIBLING_LOAD_STATUS : status;
}
#endif

// Registered by the filter like every sibling's; the test siblings write nothing.
QV_EXPORT int32_t QV_CDECL fltSave(FilterRequest*) { return STATUS_FAILURE; }
