// qvpdf, the PostScript sibling. fltInfo describes the page from the
// bounding box in the DSC header, as rendered at 96 pixels per inch, 24 bits
// per pixel. fltLoad copies the bytes it reads through the kernel into a
// private directory, has Ghostscript render them there (sandbox.cpp), and
// hands the rendered rows to the host's RowCallback.
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include "qvkernel.h"
#include "sandbox.h"

namespace {

const uint32_t kHeadBytes = 64 * 1024;       // where the DSC header comments must lie
const uint32_t kMaxInput = 256u << 20;       // the largest program we render
const int32_t kMaxSide = 20000;              // pixels per side
const uint64_t kMaxPixels = uint64_t(1) << 26;
const double kPixelsPerPoint = 96.0 / 72.0;
const uint32_t kPpmHeaderBytes = 512;

// -- The bounding box

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// A decimal number, [sign] digits [. digits], read without the locale.
bool ReadNumber(const char** cursor, const char* end, double* value) {
  const char* p = SkipBlanks(*cursor, end);
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  double v = 0, scale = 1;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9' && digits < 12; ++p, ++digits) v = v * 10 + (*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (digits++ < 24) v += (*p - '0') * (scale /= 10);
    }
  }
  if (digits == 0 || (p < end && *p >= '0' && *p <= '9')) return false;
  *value = negative ? -v : v;
  *cursor = p;
  return true;
}

bool ReadBox(const char* p, const char* end, double box[4]) {
  for (int i = 0; i < 4; ++i)
    if (!ReadNumber(&p, end, &box[i])) return false;
  return true;
}

bool StartsWith(const char* p, const char* end, const char* word) {
  size_t n = strlen(word);
  return size_t(end - p) >= n && memcmp(p, word, n) == 0;
}

// The page of the program at `text`: "%!PS" first, then the header comments
// up to %%EndComments or the first line that is no comment. The
// %%HiResBoundingBox wins over %%BoundingBox, as in Ghostscript. A box given
// "(atend)" is not looked for at the end: such a program is not described.
int32_t DescribePage(const uint8_t* bytes, uint32_t length, PageGeometry* page) {
  const char* text = reinterpret_cast<const char*>(bytes);
  const char* end = text + length;
  if (!StartsWith(text, end, "%!PS")) return STATUS_FAILURE;
  double box[4] = {0, 0, 0, 0};
  bool haveBox = false, haveHiRes = false;
  const char* line = text;
  while (line < end) {
    const char* stop = line;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    if (line != text && (line == stop || *line != '%')) break;
    if (StartsWith(line, stop, "%%EndComments")) break;
    double found[4];
    if (StartsWith(line, stop, "%%HiResBoundingBox:")) {
      if (ReadBox(line + 19, stop, found)) {
        memcpy(box, found, sizeof box);
        haveHiRes = haveBox = true;
      }
    } else if (!haveHiRes && StartsWith(line, stop, "%%BoundingBox:")) {
      if (ReadBox(line + 14, stop, found)) {
        memcpy(box, found, sizeof box);
        haveBox = true;
      }
    }
    line = stop;
    if (line < end && *line == '\r') ++line;
    if (line < end && *line == '\n') ++line;
  }
  if (!haveBox) return STATUS_FAILURE;
  double width = box[2] - box[0], height = box[3] - box[1];
  if (!(width > 0) || !(height > 0) || width * kPixelsPerPoint > kMaxSide || height * kPixelsPerPoint > kMaxSide)
    return STATUS_FAILURE;
  // Up to the next whole pixel: the writer gives a picture of w pixels the
  // width w * 72 / 96 cut to whole points, and this brings w back (except
  // for w = 4k + 1, whose width in points is that of 4k).
  int32_t w = int32_t(ceil(width * kPixelsPerPoint - 1e-6));
  int32_t h = int32_t(ceil(height * kPixelsPerPoint - 1e-6));
  if (w < 1 || h < 1 || uint64_t(w) * uint64_t(h) > kMaxPixels) return STATUS_FAILURE;
  *page = PageGeometry{box[0], box[1], width, height, w, h};
  return STATUS_SUCCESS;
}

// -- Input through the kernel

// Opens the input by name (inside a section view any name gives the
// section) and learns its size from the end.
int32_t OpenInput(const char16_t* name, int32_t* handle, uint32_t* size) {
  *handle = FileOpen(name, FILE_OPEN_READ, FILE_PERM_READ);
  if (*handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  int32_t end = FileSeek(*handle, 0, FILE_SEEK_END);
  if (end < 0 || uint32_t(end) > kMaxInput || FileSeek(*handle, 0, FILE_SEEK_SET) != 0) {
    FileClose(*handle);
    return end < 0 ? STATUS_FILE_READ : STATUS_FAILURE;
  }
  *size = uint32_t(end);
  return STATUS_SUCCESS;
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

bool ReadAll(int fd, uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    ssize_t n = read(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= uint32_t(n);
  }
  return true;
}

// Copies the input into the sandbox's private file in chunks and describes
// the page from its first chunk. `chunk` holds kHeadBytes.
int32_t CopyInput(int32_t handle, uint32_t size, const Sandbox* sandbox, uint8_t* chunk, PageGeometry* page) {
  int fd = open(sandbox->Input, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return STATUS_FILE_CREATE;
  int32_t status = STATUS_SUCCESS;
  for (uint32_t done = 0; done < size && status == STATUS_SUCCESS;) {
    uint32_t want = size - done < kHeadBytes ? size - done : kHeadBytes;
    uint32_t got = FileRead(handle, chunk, want);
    if (got != want) {
      status = STATUS_FILE_READ;
    } else if (done == 0 && DescribePage(chunk, got, page) != STATUS_SUCCESS) {
      status = STATUS_FILE_FORMAT;
    } else if (!WriteAll(fd, chunk, got)) {
      status = STATUS_FILE_WRITE;
    }
    done += got;
  }
  if (size == 0) status = STATUS_FILE_FORMAT;
  if (close(fd) != 0 && status == STATUS_SUCCESS) status = STATUS_FILE_WRITE;
  return status;
}

// -- The rendered page

int32_t ReadPpmNumber(const uint8_t* p, uint32_t length, uint32_t* at, int32_t* value) {
  // Blanks and comments before the number.
  while (*at < length) {
    uint8_t c = p[*at];
    if (c == '#') {
      while (*at < length && p[*at] != '\n') ++*at;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*at;
    } else {
      break;
    }
  }
  int64_t v = 0;
  uint32_t digits = 0;
  for (; *at < length && p[*at] >= '0' && p[*at] <= '9'; ++*at, ++digits) {
    v = v * 10 + (p[*at] - '0');
    if (v > kMaxSide) return STATUS_FILE_FORMAT;
  }
  if (digits == 0) return STATUS_FILE_FORMAT;
  *value = int32_t(v);
  return STATUS_SUCCESS;
}

struct Ppm {
  int fd;
  int32_t Width, Height;
  uint32_t DataOffset;
};

// "P6", width, height, maxval 255, one blank, then Width * Height * 3
// bytes; the file must hold all of them.
int32_t OpenPpm(const char* path, Ppm* ppm) {
  ppm->fd = open(path, O_RDONLY | O_CLOEXEC);
  if (ppm->fd < 0) return STATUS_FILE_FORMAT;
  uint8_t head[kPpmHeaderBytes];
  ssize_t n = read(ppm->fd, head, sizeof head);
  uint32_t length = n > 0 ? uint32_t(n) : 0, at = 2;
  int32_t maxval = 0;
  int32_t status = length > 2 && head[0] == 'P' && head[1] == '6' ? STATUS_SUCCESS : STATUS_FILE_FORMAT;
  if (status == STATUS_SUCCESS) status = ReadPpmNumber(head, length, &at, &ppm->Width);
  if (status == STATUS_SUCCESS) status = ReadPpmNumber(head, length, &at, &ppm->Height);
  if (status == STATUS_SUCCESS) status = ReadPpmNumber(head, length, &at, &maxval);
  if (status == STATUS_SUCCESS && (maxval != 255 || ppm->Width < 1 || ppm->Height < 1 || at >= length ||
                                   (head[at] != ' ' && head[at] != '\t' && head[at] != '\r' && head[at] != '\n')))
    status = STATUS_FILE_FORMAT;
  ppm->DataOffset = at + 1;
  off_t fileSize = status == STATUS_SUCCESS ? lseek(ppm->fd, 0, SEEK_END) : -1;
  uint64_t need = uint64_t(ppm->DataOffset) + uint64_t(ppm->Width) * uint64_t(ppm->Height) * 3;
  if (status == STATUS_SUCCESS && (fileSize < 0 || uint64_t(fileSize) < need ||
                                   lseek(ppm->fd, off_t(ppm->DataOffset), SEEK_SET) != off_t(ppm->DataOffset)))
    status = STATUS_FILE_READ;
  if (status != STATUS_SUCCESS) {
    close(ppm->fd);
    ppm->fd = -1;
  }
  return status;
}

void SetUpBitmap(BitmapRecord* bitmap, const FileInfoRecord* info, int32_t savedOrder, int32_t* status) {
  if ((bitmap->BitmapFlags & BITMAP_ALLOCATED) == 0)
    *status = BitmapInit(bitmap, bitmap->StructSize, info->Width, info->Height, 24);
  bitmap->ViewPerspective = VIEW_TOP_LEFT;
  bitmap->ColorOrder = savedOrder == 0 || savedOrder == 1 ? savedOrder : 0;
}

// The rendered rows at the described size: a rendering that came out larger
// is cut at the right and the bottom, a smaller one is filled with white
// (the colour of the page) there.
int32_t DeliverRows(FilterRequest* request, Ppm* ppm, uint8_t* rendered, uint8_t* row) {
  const FileInfoRecord* info = request->LoadFileInfo;
  int32_t width = info->Width, height = info->Height;
  uint32_t shared = uint32_t(width < ppm->Width ? width : ppm->Width) * 3;
  bool bgr = request->Bitmap->ColorOrder == 0;
  for (int32_t y = 0; y < height; ++y) {
    memset(row, 0xFF, size_t(width) * 3);
    if (y < ppm->Height) {
      if (!ReadAll(ppm->fd, rendered, uint32_t(ppm->Width) * 3)) return STATUS_FILE_READ;
      memcpy(row, rendered, shared);
    }
    if (bgr) {
      for (uint32_t x = 0; x < shared; x += 3) {
        uint8_t red = row[x];
        row[x] = row[x + 2];
        row[x + 2] = red;
      }
    }
    uint32_t flags = ROW_DELIVERED;
    if (y == 0) flags |= ROW_FIRST;
    if (y == height - 1) flags |= ROW_LAST;
    int32_t answer = request->RowCallback(request->LoadFileInfo, request->Bitmap, row, flags, y, 1,
                                          request->CallbackUserData);
    if (answer != STATUS_SUCCESS) return answer;
  }
  return STATUS_SUCCESS;
}

int32_t LoadRendered(FilterRequest* request, const Sandbox* sandbox, int32_t savedOrder) {
  Ppm ppm;
  int32_t status = OpenPpm(sandbox->Output, &ppm);
  if (status != STATUS_SUCCESS) return status;
  uint8_t* rendered = static_cast<uint8_t*>(MemAlloc(uint32_t(ppm.Width) * 3, 1, QV_TAG));
  // Rows of the host's depth, padded to four bytes like the bitmap's own.
  uint32_t rowBytes = (uint32_t(request->LoadFileInfo->Width) * 3 + 3) & ~3u;
  uint8_t* row = static_cast<uint8_t*>(MemAlloc(rowBytes, 1, QV_TAG));
  if (rendered == nullptr || row == nullptr) status = STATUS_NO_MEMORY;
  if (status == STATUS_SUCCESS) {
    memset(row, 0xFF, rowBytes);
    SetUpBitmap(request->Bitmap, request->LoadFileInfo, savedOrder, &status);
  }
  if (status == STATUS_SUCCESS) status = DeliverRows(request, &ppm, rendered, row);
  if (row != nullptr) MemFree(row, QV_TAG);
  if (rendered != nullptr) MemFree(rendered, QV_TAG);
  close(ppm.fd);
  return status;
}

bool UsableGeometry(const FileInfoRecord* info) {
  return info->Width >= 1 && info->Width <= kMaxSide && info->Height >= 1 && info->Height <= kMaxSide &&
         uint64_t(info->Width) * uint64_t(info->Height) <= kMaxPixels;
}

}  // namespace

// Without Ghostscript nothing described here could be loaded: the filter
// then describes the file from its previews instead.
QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  if (request == nullptr || request->InfoFileInfo == nullptr) return STATUS_INVALID_PARAMETER;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindGhostscript(ghostscript, sizeof ghostscript)) return STATUS_FAILURE;
  int32_t handle;
  uint32_t size;
  int32_t status = OpenInput(request->FileName != nullptr ? request->FileName : u"section", &handle, &size);
  if (status != STATUS_SUCCESS) return status;
  uint32_t want = size < kHeadBytes ? size : kHeadBytes;
  uint8_t* head = static_cast<uint8_t*>(MemAlloc(want + 1, 1, QV_TAG));
  PageGeometry page;
  if (head == nullptr) {
    status = STATUS_NO_MEMORY;
  } else if (FileRead(handle, head, want) != want) {
    status = STATUS_FILE_READ;
  } else {
    status = DescribePage(head, want, &page);
  }
  if (head != nullptr) MemFree(head, QV_TAG);
  FileClose(handle);
  if (status != STATUS_SUCCESS) return status;
  FileInfoRecord* info = request->InfoFileInfo;
  info->Width = page.Width;
  info->Height = page.Height;
  info->BitsPerPixel = 24;
  info->ImageSize = ((uint32_t(page.Width) * 24 + 31) / 32) * 4 * uint32_t(page.Height);
  static const char16_t kNone[] = u"None";
  memset(info->Compression, 0, sizeof info->Compression);
  memcpy(info->Compression, kNone, sizeof kNone);
  return STATUS_SUCCESS;
}

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  if (request == nullptr || request->FileName == nullptr || request->RowCallback == nullptr ||
      request->Bitmap == nullptr || request->LoadFileInfo == nullptr)
    return STATUS_INVALID_PARAMETER;
  // The host sized its bitmap from what fltInfo described: that size it gets.
  const FileInfoRecord* info = request->LoadFileInfo;
  if (info->BitsPerPixel != 24) return STATUS_BITS_PER_PIXEL;
  if (!UsableGeometry(info)) return STATUS_FILE_FORMAT;
  char ghostscript[SANDBOX_PATH_CHARS];
  if (!FindGhostscript(ghostscript, sizeof ghostscript)) return STATUS_POSTSCRIPT_FILTER_MISSING;
  int32_t savedOrder = request->Bitmap->ColorOrder;
  int32_t handle;
  uint32_t size;
  int32_t status = OpenInput(request->FileName, &handle, &size);
  if (status != STATUS_SUCCESS) return status;
  Sandbox sandbox;
  status = SandboxOpen(&sandbox);
  uint8_t* chunk = nullptr;
  if (status == STATUS_SUCCESS) {
    chunk = static_cast<uint8_t*>(MemAlloc(kHeadBytes, 1, QV_TAG));
    if (chunk == nullptr) status = STATUS_NO_MEMORY;
  }
  PageGeometry page;
  if (status == STATUS_SUCCESS) status = CopyInput(handle, size, &sandbox, chunk, &page);
  if (chunk != nullptr) MemFree(chunk, QV_TAG);
  FileClose(handle);
  if (status == STATUS_SUCCESS) {
    // Rendered straight at the described size; the box is the program's own.
    page.Width = info->Width;
    page.Height = info->Height;
    status = SandboxRender(ghostscript, &sandbox, &page);
  }
  if (status == STATUS_SUCCESS) status = LoadRendered(request, &sandbox, savedOrder);
  SandboxClose(&sandbox);
  return status;
}
