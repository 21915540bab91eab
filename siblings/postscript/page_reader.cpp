// A rendering that came out larger than the host's bitmap is cut at the
// right and the bottom, a smaller one is filled with the page's own
// background there: white, or transparent white, or no ink. Grey rows take
// each pixel's luma, which for a grey pixel is its level.
#include "page_reader.h"

#include <cstring>

#include "host_rows.h"
#include "luma.h"
#include "png_stream.h"
#include "qvkernel.h"
#include "report.h"

namespace {

struct PageReader {
  FilterRequest* Request;
  int32_t Pixels;  // PagePixels: what comes through the pipe
  uint8_t Head[SANDBOX_PPM_HEADER_BYTES];
  uint32_t HeadLength;
  bool Started;           // the header is read and the bitmap set up
  int32_t Width, Height;  // of the rendering
  uint32_t PixelBytes;    // of a rendered pixel: 3 (RGB) or 4 (CMYK, RGBA)
  uint8_t* Rendered;      // one rendered row as it fills
  uint32_t Filled;
  HostRows Rows;         // the host's bitmap and one row of its depth
  int32_t RenderedRows;  // rendered rows received whole
  int32_t Status;        // the first failure, which stops the run
  bool BadHeader;        // what came was no page (or no whole PNG)
  PngStream* Png;        // the reader of a transparent page
};

// -- Headers: "P6 width height 255" and one blank; or PAM's lines from
// "P7" to "ENDHDR" (WIDTH, HEIGHT, DEPTH 4, MAXVAL 255, TUPLTYPE CMYK)

enum HeadState { HEAD_INCOMPLETE, HEAD_COMPLETE, HEAD_BAD };

bool Blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t ReadNumber(const uint8_t* p, uint32_t length, uint32_t* at, int32_t* value) {
  // Blanks and comments before the number.
  while (*at < length) {
    uint8_t c = p[*at];
    if (c == '#') {
      while (*at < length && p[*at] != '\n') ++*at;
    } else if (Blank(c)) {
      ++*at;
    } else {
      break;
    }
  }
  int64_t v = 0;
  uint32_t digits = 0;
  for (; *at < length && p[*at] >= '0' && p[*at] <= '9'; ++*at, ++digits) {
    v = v * 10 + (p[*at] - '0');
    if (v > PAGE_MAX_SIDE) return STATUS_FILE_FORMAT;
  }
  if (digits == 0) return STATUS_FILE_FORMAT;
  *value = int32_t(v);
  return STATUS_SUCCESS;
}

// Each piece adds to Head and the header is read again from its start, so a
// number is never taken before its end has arrived.
HeadState ReadPpmHead(PageReader* reader, uint32_t* dataOffset) {
  const uint8_t* head = reader->Head;
  uint32_t length = reader->HeadLength, at = 2;
  int32_t maxval = 0;
  if (length < 2) return HEAD_INCOMPLETE;
  if (head[0] != 'P' || head[1] != '6') return HEAD_BAD;
  bool read = ReadNumber(head, length, &at, &reader->Width) == STATUS_SUCCESS &&
              ReadNumber(head, length, &at, &reader->Height) == STATUS_SUCCESS &&
              ReadNumber(head, length, &at, &maxval) == STATUS_SUCCESS && at < length;
  if (!read) return length < sizeof reader->Head ? HEAD_INCOMPLETE : HEAD_BAD;
  if (maxval != 255 || reader->Width < 1 || reader->Height < 1 || !Blank(head[at])) return HEAD_BAD;
  *dataOffset = at + 1;
  return HEAD_COMPLETE;
}

bool LineIs(const uint8_t* line, uint32_t length, const char* word) {
  uint32_t n = uint32_t(strlen(word));
  return length >= n && memcmp(line, word, n) == 0 && (length == n || Blank(line[n]));
}

// One line of a PAM header; false for one that is not this page's.
bool ReadPamLine(PageReader* reader, const uint8_t* line, uint32_t length, int32_t* depth, int32_t* maxval) {
  const struct {
    const char* Key;
    int32_t* Value;
  } numbers[] = {{"WIDTH", &reader->Width}, {"HEIGHT", &reader->Height}, {"DEPTH", depth}, {"MAXVAL", maxval}};
  for (const auto& n : numbers)
    if (LineIs(line, length, n.Key)) {
      uint32_t at = uint32_t(strlen(n.Key));
      return ReadNumber(line, length, &at, n.Value) == STATUS_SUCCESS;
    }
  return LineIs(line, length, "TUPLTYPE CMYK") || length == 0 || line[0] == '#';
}

HeadState ReadPamHead(PageReader* reader, uint32_t* dataOffset) {
  const uint8_t* head = reader->Head;
  uint32_t length = reader->HeadLength;
  if (length < 3) return HEAD_INCOMPLETE;
  if (head[0] != 'P' || head[1] != '7' || head[2] != '\n') return HEAD_BAD;
  int32_t depth = 0, maxval = 0;
  for (uint32_t start = 3, i = 3; i < length; ++i) {
    if (head[i] != '\n') continue;
    if (LineIs(head + start, i - start, "ENDHDR")) {
      if (depth != 4 || maxval != 255 || reader->Width < 1 || reader->Height < 1) return HEAD_BAD;
      *dataOffset = i + 1;
      return HEAD_COMPLETE;
    }
    if (!ReadPamLine(reader, head + start, i - start, &depth, &maxval)) return HEAD_BAD;
    start = i + 1;
  }
  return length < sizeof reader->Head ? HEAD_INCOMPLETE : HEAD_BAD;
}

// -- Rows

const FileInfoRecord* Described(const PageReader* reader) { return reader->Request->LoadFileInfo; }

// The page's background across a row of the host's bitmap and its padding
// (for 8 bits as far as a padded row of 24).
void BlankRow(const PageReader* reader, uint8_t* row) {
  const FileInfoRecord* info = Described(reader);
  uint32_t bytes = (uint32_t(info->Width) * (info->BitsPerPixel == 32 ? 4 : 3) + 3) & ~3u;
  memset(row, reader->Pixels == PAGE_PIXELS_CMYK ? 0 : 0xFF, bytes);
  if (reader->Pixels == PAGE_PIXELS_TRANSPARENT)
    for (uint32_t x = 3; x < bytes; x += 4) row[x] = 0;
}

// One row of the host's bitmap from a rendered row (or none: background).
int32_t DeliverRow(PageReader* reader, int32_t y, const uint8_t* rendered) {
  const FileInfoRecord* info = Described(reader);
  uint8_t* row = reader->Rows.Row;
  BlankRow(reader, row);
  uint32_t shared = rendered == nullptr ? 0 : uint32_t(info->Width < reader->Width ? info->Width : reader->Width);
  bool bgr = reader->Rows.ColorOrder == COLOR_ORDER_BGR;
  if (reader->Pixels == PAGE_PIXELS_CMYK) {
    memcpy(row, rendered, size_t(shared) * 4);
  } else if (info->BitsPerPixel == 8) {
    for (uint32_t x = 0; x < shared; ++x) row[x] = LumaOf(rendered + 3 * x);
  } else {
    uint32_t in = reader->PixelBytes, out = uint32_t(info->BitsPerPixel) / 8;
    for (uint32_t x = 0; x < shared; ++x) {
      const uint8_t* p = rendered + in * x;
      uint8_t* q = row + out * x;
      q[0] = p[bgr ? 2 : 0], q[1] = p[1], q[2] = p[bgr ? 0 : 2];
      if (out == 4) q[3] = p[3];
    }
  }
  return DeliverHostRow(&reader->Rows, y, info->Height);
}

// The header has arrived: the rendered row and the host's bitmap and row;
// an 8-bit page is grey, through a ramp.
int32_t StartPage(PageReader* reader) {
  const FileInfoRecord* info = Described(reader);
  reader->Rendered = static_cast<uint8_t*>(MemAlloc(uint32_t(reader->Width) * reader->PixelBytes, 1, QV_TAG));
  if (reader->Rendered == nullptr) return STATUS_NO_MEMORY;
  bool grey = info->BitsPerPixel == 8;
  uint8_t ramp[4 * PALETTE_ENTRIES];
  for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i) {
    ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = uint8_t(i);
    ramp[4 * i + 3] = 0;
  }
  HostPicture picture = {info->Width, info->Height, info->BitsPerPixel, grey ? int32_t(PALETTE_ENTRIES) : 0,
                         grey ? ramp : nullptr};
  int32_t status = BeginHostRows(reader->Request, picture, &reader->Rows);
  if (status != STATUS_SUCCESS) return status;
  BlankRow(reader, reader->Rows.Row);
  reader->Started = true;
  return STATUS_SUCCESS;
}

// A whole rendered row: to the host, unless the bitmap has no room for it.
int32_t TakeRow(PageReader* reader, const uint8_t* rendered) {
  int32_t y = reader->RenderedRows++;
  return y < Described(reader)->Height ? DeliverRow(reader, y, rendered) : STATUS_SUCCESS;
}

// Pixel bytes after the header, into whole rendered rows.
int32_t TakePixels(PageReader* reader, const uint8_t* bytes, uint32_t count) {
  uint32_t rowBytes = uint32_t(reader->Width) * reader->PixelBytes;
  while (count > 0 && reader->RenderedRows < reader->Height) {
    uint32_t part = rowBytes - reader->Filled < count ? rowBytes - reader->Filled : count;
    memcpy(reader->Rendered + reader->Filled, bytes, part);
    reader->Filled += part;
    bytes += part;
    count -= part;
    if (reader->Filled < rowBytes) break;
    reader->Filled = 0;
    int32_t answer = TakeRow(reader, reader->Rendered);
    if (answer != STATUS_SUCCESS) return answer;
  }
  return STATUS_SUCCESS;
}

// A PPM's or PAM's bytes: the header, then its pixels.
bool TakeNetpbm(PageReader* reader, const uint8_t* bytes, uint32_t count) {
  if (!reader->Started) {
    uint32_t room = uint32_t(sizeof reader->Head) - reader->HeadLength;
    uint32_t part = count < room ? count : room;
    memcpy(reader->Head + reader->HeadLength, bytes, part);
    reader->HeadLength += part;
    uint32_t dataOffset = 0;
    HeadState state =
        reader->Pixels == PAGE_PIXELS_CMYK ? ReadPamHead(reader, &dataOffset) : ReadPpmHead(reader, &dataOffset);
    if (state == HEAD_INCOMPLETE) return true;
    if (state == HEAD_BAD) {
      reader->Status = STATUS_FILE_FORMAT;
      reader->BadHeader = true;
      return false;
    }
    reader->Status = StartPage(reader);
    if (reader->Status != STATUS_SUCCESS) return false;
    // What came with the header beyond it is the first pixels.
    reader->Status = TakePixels(reader, reader->Head + dataOffset, reader->HeadLength - dataOffset);
    bytes += part;
    count -= part;
  }
  if (reader->Status == STATUS_SUCCESS) reader->Status = TakePixels(reader, bytes, count);
  return reader->Status == STATUS_SUCCESS;
}

// A transparent page is a PNG of 8-bit RGBA, as Ghostscript's pngalpha
// device writes it; anything else is no page of ours.
bool TakePngHeader(void* context, const PngStreamHeader& header) {
  PageReader* reader = static_cast<PageReader*>(context);
  bool rgba = header.Depth == 8 && !header.Palette && header.Colour && header.Alpha && header.Channels == 4;
  if (!rgba || header.Width < 1 || header.Height < 1 || header.Width > PAGE_MAX_SIDE || header.Height > PAGE_MAX_SIDE)
    return false;
  reader->Width = int32_t(header.Width), reader->Height = int32_t(header.Height);
  reader->Status = StartPage(reader);
  return reader->Status == STATUS_SUCCESS;
}

bool TakePngRow(void* context, const uint8_t* rgba) {
  PageReader* reader = static_cast<PageReader*>(context);
  if (reader->RenderedRows < reader->Height) reader->Status = TakeRow(reader, rgba);
  return reader->Status == STATUS_SUCCESS;
}

bool TakePage(void* context, const uint8_t* bytes, uint32_t count) {
  PageReader* reader = static_cast<PageReader*>(context);
  if (reader->Status != STATUS_SUCCESS) return false;
  if (reader->Png == nullptr) return TakeNetpbm(reader, bytes, count);
  if (PngStreamFeed(reader->Png, bytes, count)) return true;
  if (reader->Status == STATUS_SUCCESS) {
    reader->Status = STATUS_FILE_FORMAT;
    reader->BadHeader = true;
  }
  return false;
}

// The run is over and the page came whole: the rows it did not cover.
int32_t FinishPage(PageReader* reader) {
  for (int32_t y = reader->Height; y < Described(reader)->Height; ++y) {
    int32_t answer = DeliverRow(reader, y, nullptr);
    if (answer != STATUS_SUCCESS) return answer;
  }
  return STATUS_SUCCESS;
}

bool PageWhole(const PageReader& reader) { return reader.Started && reader.RenderedRows == reader.Height; }

// How the run and the page it sent end the load.
int32_t RenderedStatus(PageReader* reader, RunEnd end, const RunOutput& output) {
  if (end == RUN_STOPPED || reader->Status != STATUS_SUCCESS) {
    if (reader->Status == STATUS_NO_MEMORY)
      SetError("out of memory");
    else if (reader->BadHeader)
      SetError("Ghostscript rendered no page");
    return reader->Status;
  }
  // A page written whole before an error or the time limit stopped the
  // program is the page: Ghostscript itself leaves the same one.
  if (PageWhole(*reader) && (end == RUN_DONE || end == RUN_ERROR || end == RUN_TIMED_OUT)) return FinishPage(reader);
  if (end == RUN_DONE) {
    SetError("Ghostscript rendered no page");
    return reader->Started ? STATUS_FILE_READ : STATUS_FILE_FORMAT;
  }
  SetRunError(end, output);
  return end == RUN_ERROR ? STATUS_FILE_FORMAT : STATUS_FAILURE;
}

void ReleasePage(PageReader* reader) {
  EndHostRows(&reader->Rows);
  PngStreamEnd(reader->Png);
  if (reader->Rendered != nullptr) MemFree(reader->Rendered, QV_TAG);
}

const uint32_t kMessageBytes = 2048;       // what is kept of Ghostscript's complaints
const size_t kMaxPngChunkBytes = 1 << 20;  // no chunk of a page's is larger than its colour profile

// The PNG reader's memory is the kernel's, so that its diagnostics see it.
void* KernelAllocate(void*, size_t size) { return size <= UINT32_MAX ? MemAlloc(uint32_t(size), 1, QV_TAG) : nullptr; }
void KernelRelease(void*, void* pointer) { MemFree(pointer, QV_TAG); }

}  // namespace

int32_t RenderToHost(FilterRequest* request, const char* ghostscript, const Sandbox* sandbox, const PageMemoKey& key) {
  const PageGeometry& page = key.Page;
  const PageRequest& pageRequest = key.Request;
  PageReader reader;
  memset(&reader, 0, sizeof reader);
  reader.Request = request;
  reader.Pixels = pageRequest.Pixels;
  reader.PixelBytes = pageRequest.Pixels == PAGE_PIXELS_OPAQUE ? 3 : 4;
  reader.Status = STATUS_SUCCESS;
  char* message = static_cast<char*>(MemAlloc(kMessageBytes, 1, QV_TAG));
  if (message != nullptr && pageRequest.Pixels == PAGE_PIXELS_TRANSPARENT)
    reader.Png = PngStreamBegin(PngStreamCalls{TakePngHeader, TakePngRow, &reader, KernelAllocate, KernelRelease},
                                PAGE_MAX_SIDE, kMaxPngChunkBytes);
  if (message == nullptr || (pageRequest.Pixels == PAGE_PIXELS_TRANSPARENT && reader.Png == nullptr)) {
    if (message != nullptr) MemFree(message, QV_TAG);
    ReleasePage(&reader);
    SetError("out of memory");
    return STATUS_NO_MEMORY;
  }
  RunOutput output = {message, kMessageBytes, 0, nullptr};
  PageSink sink = {TakePage, &reader};
  RunEnd end = RUN_DONE;
  switch (PageMemoReplay(key, sink)) {
    case PAGE_MEMO_NONE:
      end = SandboxRender(ghostscript, sandbox, &page, &pageRequest, key.Size, &output, &sink);
      break;
    case PAGE_MEMO_WHOLE: break;
    case PAGE_MEMO_STOPPED: end = RUN_STOPPED; break;
    case PAGE_MEMO_UNREADABLE:
      SetError("the page drawn when the file was described cannot be read back");
      end = RUN_STOPPED;
      if (reader.Status == STATUS_SUCCESS) reader.Status = STATUS_FILE_READ;
      break;
  }
  int32_t status = RenderedStatus(&reader, end, output);
  ReleasePage(&reader);
  MemFree(message, QV_TAG);
  return status;
}
