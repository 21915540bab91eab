// libpng reports errors by longjmp: the functions it may jump out of hold
// nothing that needs to be destroyed, and the callbacks never jump (they
// only note that the page is refused).
#include "png_page.h"

#include "page.h"
#include "qvkernel.h"

#ifdef QV_PDF_PNG
#include <png.h>

#include <csetjmp>

struct PngPage {
  PngPageCalls Calls;
  png_structp Png;
  png_infop Info;
  bool Failed;    // libpng met an error, or a call refused
  bool HeaderOk;  // the header was read and taken
};

namespace {

const png_alloc_size_t kMaxChunkBytes = 1 << 20;  // no chunk of a page's is larger than its colour profile

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp, png_alloc_size_t size) {
  return size > 0 && size <= UINT32_MAX ? MemAlloc(uint32_t(size), 1, QV_TAG) : nullptr;
}
void Release(png_structp, png_voidp pointer) {
  if (pointer != nullptr) MemFree(pointer, QV_TAG);
}

void OnHeader(png_structp png, png_infop info) {
  PngPage* page = static_cast<PngPage*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (depth != 8 || colour != PNG_COLOR_TYPE_RGB_ALPHA || interlace != PNG_INTERLACE_NONE || width < 1 || height < 1 ||
      width > PAGE_MAX_SIDE || height > PAGE_MAX_SIDE ||
      !page->Calls.Header(page->Calls.Context, int32_t(width), int32_t(height))) {
    page->Failed = true;
    return;
  }
  page->HeaderOk = true;
  png_read_update_info(png, info);
}

void OnRow(png_structp png, png_bytep row, png_uint_32, int) {
  PngPage* page = static_cast<PngPage*>(png_get_progressive_ptr(png));
  if (page->Failed || !page->HeaderOk || row == nullptr) return;
  if (!page->Calls.Row(page->Calls.Context, row)) page->Failed = true;
}

// Apart from PngPageFeed so that nothing of its frame is live across the
// jump.
bool Process(PngPage* page, png_bytep bytes, size_t count) {
  if (setjmp(png_jmpbuf(page->Png)) != 0) return false;
  png_process_data(page->Png, page->Info, bytes, count);
  return true;
}

}  // namespace

PngPage* PngPageBegin(const PngPageCalls& calls) {
  PngPage* page = static_cast<PngPage*>(MemAlloc(1, sizeof(PngPage), QV_TAG));
  if (page == nullptr) return nullptr;
  *page = PngPage{calls, nullptr, nullptr, false, false};
  page->Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, page, OnError, OnWarning, page, Allocate, Release);
  if (page->Png != nullptr) page->Info = png_create_info_struct(page->Png);
  if (page->Info == nullptr) {
    PngPageEnd(page);
    return nullptr;
  }
  png_set_user_limits(page->Png, PAGE_MAX_SIDE, PAGE_MAX_SIDE);
  png_set_chunk_malloc_max(page->Png, kMaxChunkBytes);
  png_set_progressive_read_fn(page->Png, page, OnHeader, OnRow, nullptr);
  return page;
}

bool PngPageFeed(PngPage* page, const uint8_t* bytes, uint32_t count) {
  if (page->Failed) return false;
  if (!Process(page, const_cast<png_bytep>(bytes), count)) page->Failed = true;
  return !page->Failed;
}

void PngPageEnd(PngPage* page) {
  if (page == nullptr) return;
  if (page->Png != nullptr) png_destroy_read_struct(&page->Png, page->Info != nullptr ? &page->Info : nullptr, nullptr);
  MemFree(page, QV_TAG);
}

#else

struct PngPage {};

PngPage* PngPageBegin(const PngPageCalls&) { return nullptr; }
bool PngPageFeed(PngPage*, const uint8_t*, uint32_t) { return false; }
void PngPageEnd(PngPage*) {}

#endif
