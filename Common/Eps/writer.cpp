// The EPS writer: the host's bitmap, through an 8-bit working copy the host
// prepares, as a plain EPS file with one 8-bit grey image in hex text.
//
// After the first write that comes up short nothing more is written but the
// trailer, and no further row is requested: the file is damaged already, and
// the save reports STATUS_FILE_WRITE. The created file is never removed; the
// create mode leaves it holding only what was written.
#include <cstdio>
#include <cstring>

#include "hex_digits.h"
#include "writer.h"

namespace {

// Everything one save holds between PrepareBitmap and ReleaseBitmap.
struct Save {
  FilterRequest* Request;
  BitmapRecord* Working;
  uint32_t Flags;
  uint8_t* Row;
  uintptr_t State;
  int32_t File;
  char* Text;
  int32_t Status;  // PrepareBitmap's result, then the last GetRow's
  bool WriteFailed;
};

void ReleaseWorkingBitmap(Save* save) {
  save->Request->ReleaseBitmap(save->Request->Bitmap, &save->Working, &save->Flags, &save->Row, &save->State);
}

// One text line, unless an earlier write has already failed.
void PutText(Save* save, const char* text) {
  if (save->WriteFailed) return;
  if (WriteText(save->File, text) != STATUS_SUCCESS) save->WriteFailed = true;
}

// Size in points at 96 pixels per inch, truncated toward zero.
int32_t PointSize(int32_t pixels) { return int32_t(double(pixels) * 72.0 / 96.0); }

void PutProlog(Save* save) {
  const BitmapRecord* source = save->Request->Bitmap;
  uint32_t width = uint32_t(save->Working->Width);
  uint32_t height = uint32_t(save->Working->Height);
  int32_t pointWidth = PointSize(source->Width);
  int32_t pointHeight = PointSize(source->Height);
  char* text = save->Text;
  const uint32_t size = WRITER_TEXT_BUFFER_SIZE;
  std::snprintf(text, size, "%%%%TemplateBox:0 0 %u %u\r\n", width, height);
  PutText(save, text);
  std::snprintf(text, size, "%%%%BoundingBox: 0 0 %d %d\r\n", pointWidth, pointHeight);
  PutText(save, text);
  PutText(save, "%%PageOrigin:0 0\r\n");
  std::snprintf(text, size, "/width %u def\r\n", width);
  PutText(save, text);
  std::snprintf(text, size, "/height %u def\r\n", height);
  PutText(save, text);
  std::snprintf(text, size, "/pixwidth %u def\r\n", uint32_t(pointWidth));
  PutText(save, text);
  std::snprintf(text, size, "/pixheight %u def\r\n", uint32_t(pointHeight));
  PutText(save, text);
  static const char* const fixedLines[] = {
      "/picstr width string def\r\n",
      "/dopic {\r\n",
      "gsave\r\n",
      "width height 8\r\n",
      "[width 0 0 height neg 0 height]\r\n",
      "{currentfile picstr readhexstring pop}\r\n",
      "image\r\n",
      "grestore\r\n",
      "} def\r\n",
      "pixwidth pixheight scale\r\n",
      "dopic\r\n",
  };
  for (const char* line : fixedLines) PutText(save, line);
}

// One sample line: the hex text of count bytes and its line end, in one
// FileWrite. Its length is known, so it is not measured again (on a large
// picture that measuring cost as much as the copy into the kernel's buffer).
void PutSampleLine(Save* save, const uint8_t* bytes, uint32_t count) {
  if (save->WriteFailed) return;
  EncodeHex(bytes, count, save->Text);
  std::memcpy(save->Text + 2 * count, "\r\n", 2);
  uint32_t length = 2 * count + 2;
  if (FileWrite(save->File, save->Text, length) != length) save->WriteFailed = true;
}

// Full 120-character lines, then the rest of the row with its line end; a
// row that fills its last line exactly ends with an empty line.
void PutRow(Save* save) {
  uint32_t count = save->Working->Width > 0 ? uint32_t(save->Working->Width) : 0;
  const uint8_t* bytes = save->Row;
  while (count >= WRITER_BYTES_PER_LINE && !save->WriteFailed) {
    PutSampleLine(save, bytes, WRITER_BYTES_PER_LINE);
    bytes += WRITER_BYTES_PER_LINE;
    count -= WRITER_BYTES_PER_LINE;
  }
  PutSampleLine(save, bytes, count);
}

// The rows from the host's bitmap, top first unless row 0 is its bottom
// row; a negative Height has no rows. False when GetRow failed: its result
// is then the save's.
bool PutRows(Save* save) {
  const FilterRequest* request = save->Request;
  int32_t rows = request->Bitmap->Height > 0 ? request->Bitmap->Height : 0;
  bool bottomFirst = request->Bitmap->ViewPerspective == VIEW_BOTTOM_LEFT;
  for (int32_t i = 0; i < rows && !save->WriteFailed; ++i) {
    int32_t index = bottomFirst ? rows - 1 - i : i;
    save->Status = request->GetRow(request->Bitmap, save->Working, save->Row, index, 1, request->SaveFlags,
                                   request->SaveExtra1, request->SaveExtra2, save->State);
    if (save->Status != STATUS_SUCCESS) return false;
    PutRow(save);
  }
  return true;
}

}  // namespace

int32_t WriteText(int32_t file, const char* text) {
  if (text == nullptr || file == FILE_INVALID_HANDLE) return STATUS_INVALID_PARAMETER;
  uint32_t length = uint32_t(std::strlen(text));
  return FileWrite(file, text, length) == length ? STATUS_SUCCESS : STATUS_FAILURE;
}

int32_t WriteEps(FilterRequest* request) {
  Save save = {
      request,        nullptr, request->SaveFlags | SAVE_FLAG_WORKING, nullptr, 0, FILE_INVALID_HANDLE, nullptr,
      STATUS_FAILURE, false};
  save.Status = request->PrepareBitmap(request->Bitmap, &save.Working, 8, &save.Flags, &save.Row, 1,
                                       request->SaveExtra1, request->SaveExtra2, &save.State);
  request->SaveFlags = save.Flags;
  if (save.Status < 1) {
    ReleaseWorkingBitmap(&save);
    return save.Status;
  }
  // A success without a working bitmap or a row to read is no success.
  if (save.Working == nullptr || save.Row == nullptr) {
    ReleaseWorkingBitmap(&save);
    return STATUS_INVALID_PARAMETER;
  }
  save.File = FileOpen(request->FileName, FILE_CREATE_FLAGS, FILE_PERM_WRITE);
  if (save.File == FILE_INVALID_HANDLE) {
    ReleaseWorkingBitmap(&save);
    return STATUS_FILE_CREATE;
  }
  PutText(&save, "%!PS-Adobe-3.0 EPSF-3.0\r\n");
  save.Text = static_cast<char*>(MemAlloc(WRITER_TEXT_BUFFER_SIZE, 1, QV_TAG));
  if (save.Text == nullptr) {
    FileClose(save.File);
    ReleaseWorkingBitmap(&save);
    return STATUS_NO_MEMORY;
  }
  PutProlog(&save);
  if (!PutRows(&save)) {
    // No trailer: the file ends after the last row delivered.
    FileClose(save.File);
    ReleaseWorkingBitmap(&save);
    MemFree(save.Text, QV_TAG);
    return save.Status;
  }
  // The trailer is attempted even after a failed write, so a damaged file
  // still ends as a page.
  if (WriteText(save.File, "%%Trailer\r\n") != STATUS_SUCCESS) save.WriteFailed = true;
  if (WriteText(save.File, "showpage\r\n") != STATUS_SUCCESS) save.WriteFailed = true;
  MemFree(save.Text, QV_TAG);
  // The kernel gives the close no answer a filter may rely on; a host that
  // can learn of bytes lost at the close (ours counts them) reports it.
  FileClose(save.File);
  ReleaseWorkingBitmap(&save);
  return save.WriteFailed ? STATUS_FILE_WRITE : save.Status;
}
