// Memory: every block carries a header with its size and source tag; in the
// test kernel the blocks are kept in a list, so the diagnostics can name
// what is still allocated.
#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"

namespace {
const uint64_t kMagic = 0x51564B4D454D4F52ull;  // guards against a foreign or twice-freed pointer

struct alignas(16) Block {
  Block* Prev;
  Block* Next;
  uint64_t Bytes;
  uint64_t Magic;
  const char16_t* File;
  int32_t Line;
};

#ifdef QVKERNEL_DIAGNOSTICS
Block* g_head;
Block* g_tail;
uint32_t g_live;
uint64_t g_liveBytes;
uint64_t g_peakBytes;
#endif

// Largest block handed out: what a 32-bit count times size can name, and no
// more than the address space can hold beside the header.
uint64_t MaxBlockBytes() {
  uint64_t limit = SIZE_MAX / 2 - sizeof(Block);
  return limit < 0xFFFFFFFFull ? limit : 0xFFFFFFFFull;
}
}  // namespace

extern "C" {
QVK_API void* QV_CDECL MemAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file) {
  if (KernelFaultFor(QV_OP_MEMALLOC) >= 0) return nullptr;
  uint64_t bytes = uint64_t(count) * uint64_t(size);
  if (bytes > MaxBlockBytes()) return nullptr;
  Block* block = static_cast<Block*>(std::malloc(sizeof(Block) + (bytes ? bytes : 1)));
  if (block == nullptr) return nullptr;
  block->Prev = nullptr;
  block->Next = nullptr;
  block->Bytes = bytes;
  block->Magic = kMagic;
  block->File = file;
  block->Line = line;
#ifdef QVKERNEL_DIAGNOSTICS
  block->Prev = g_tail;
  if (g_tail)
    g_tail->Next = block;
  else
    g_head = block;
  g_tail = block;
  ++g_live;
  g_liveBytes += bytes;
  if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
#endif
  return block + 1;
}

QVK_API void QV_CDECL MemFree(void* pointer, int32_t, const char16_t*) {
  if (pointer == nullptr) return;
  Block* block = static_cast<Block*>(pointer) - 1;
  if (block->Magic != kMagic) std::abort();
  block->Magic = 0;
#ifdef QVKERNEL_DIAGNOSTICS
  if (block->Prev)
    block->Prev->Next = block->Next;
  else
    g_head = block->Next;
  if (block->Next)
    block->Next->Prev = block->Prev;
  else
    g_tail = block->Prev;
  --g_live;
  g_liveBytes -= block->Bytes;
#endif
  std::free(block);
}

QVK_API void QV_CDECL MemCopy(void* destination, const void* source, uint32_t count) {
  if (count) std::memmove(destination, source, count);
}

QVK_API void QV_CDECL MemFill(void* destination, int32_t value, uint32_t count) {
  if (count) std::memset(destination, value, count);
}

#ifdef QVKERNEL_DIAGNOSTICS
QVK_API uint32_t QV_CDECL QvDiagLiveAllocations() { return g_live; }
QVK_API uint64_t QV_CDECL QvDiagLiveBytes() { return g_liveBytes; }
QVK_API uint64_t QV_CDECL QvDiagPeakBytes() { return g_peakBytes; }
QVK_API void QV_CDECL QvDiagResetPeak() { g_peakBytes = g_liveBytes; }

QVK_API int32_t QV_CDECL QvDiagAllocationTag(uint32_t index, int32_t* line, const char16_t** file, uint64_t* bytes) {
  Block* block = g_head;
  for (uint32_t i = 0; block != nullptr && i < index; ++i) block = block->Next;
  if (block == nullptr) return 0;
  if (line) *line = block->Line;
  if (file) *file = block->File;
  if (bytes) *bytes = block->Bytes;
  return 1;
}
#endif
}
