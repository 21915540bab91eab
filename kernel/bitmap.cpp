// Bitmap set-up for this host: pixel storage of Height rows, each padded to a
// multiple of 4 bytes, and a 256-entry palette inside the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "kernel_internal.h"

namespace {
// Large pixel storage asks for huge pages where the system gives them on
// request: a picture's first touch then costs a few faults, not one per page.
const uint64_t kHugePageBytes = uint64_t(1) << 21;

void PreferHugePages(uint8_t* pixels, uint64_t total) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (total < 2 * kHugePageBytes) return;
  // The huge pages wholly inside the storage. madvise is handed pixels and an
  // offset, not an address made from an integer: the compiler then still
  // knows which storage the pointer is into.
  uintptr_t address = reinterpret_cast<uintptr_t>(pixels);
  uintptr_t start = (address + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  uintptr_t end = (address + uintptr_t(total)) & ~uintptr_t(kHugePageBytes - 1);
  if (end > start) madvise(pixels + (start - address), end - start, MADV_HUGEPAGE);
#else
  (void)pixels;
  (void)total;
#endif
}

// Storage beyond this is refused rather than attempted: it is no picture a
// host could show, and on 32-bit builds it would not fit the address space.
const uint64_t kMaxPixelBytes = uint64_t(1) << 31;
}  // namespace

extern "C" {
QVK_API int32_t QV_CDECL BitmapInit(BitmapRecord* bitmap, uint32_t structSize, int32_t width, int32_t height,
                                    int32_t bitsPerPixel) {
  if (bitmap == nullptr || structSize < sizeof(BitmapRecord) || width < 0 || height < 0 ||
      !BitmapDepthKnown(bitsPerPixel))
    return STATUS_INVALID_PARAMETER;
  BitmapFree(bitmap);
  uint64_t bytesPerLine = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
  uint64_t total = bytesPerLine * uint64_t(height);
  if (bytesPerLine > 0x7FFFFFFF || total > kMaxPixelBytes) return STATUS_NO_MEMORY;
  uint8_t* pixels = static_cast<uint8_t*>(std::calloc(size_t(total ? total : 1), 1));
  if (pixels == nullptr) return STATUS_NO_MEMORY;
  PreferHugePages(pixels, total);
  bitmap->Pixels = pixels;
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = bitsPerPixel;
  bitmap->BytesPerLine = int32_t(bytesPerLine);
  bitmap->ColorCount = 0;
  std::memset(bitmap->Palette, 0, sizeof bitmap->Palette);
  return STATUS_SUCCESS;
}

QVK_API int32_t QV_CDECL BitmapSetPalette(BitmapRecord* bitmap, const void* entries, int32_t count) {
  if (bitmap == nullptr || entries == nullptr || count < 0) return STATUS_INVALID_PARAMETER;
  int32_t taken = count < int32_t(PALETTE_ENTRIES) ? count : int32_t(PALETTE_ENTRIES);
  std::memcpy(bitmap->Palette, entries, size_t(taken) * 4);
  return taken == count ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

QVK_API void QV_CDECL BitmapFree(BitmapRecord* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->Pixels);
  bitmap->Pixels = nullptr;
  bitmap->BytesPerLine = 0;
}
}
