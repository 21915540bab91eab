// Diagnostics of the kernel, for tests only: the filter never calls them.
// They let a test assert that nothing allocated or opened is left, that the
// file callbacks are the ones from before, and make the Nth call of a kernel
// operation fail or come up short.
#ifndef QVDIAG_H
#define QVDIAG_H

#include "qvkernel.h"

enum QvDiagOp : int32_t {
  QV_OP_MEMALLOC = 0,
  QV_OP_FILEOPEN = 1,
  QV_OP_FILEREAD = 2,
  QV_OP_FILEWRITE = 3,
  QV_OP_FILESEEK = 4,
  QV_OP_COUNT = 5,
};

enum QvFaultMode : int32_t {
  QV_FAULT_FAIL = 0,   // null allocation, -1 handle or position, zero bytes
  QV_FAULT_SHORT = 1,  // read and write: half the bytes asked for (count - 1 for 1); else as FAIL
};

extern "C" {
QVK_API uint32_t QV_CDECL QvDiagLiveAllocations();
QVK_API uint64_t QV_CDECL QvDiagLiveBytes();
QVK_API uint64_t QV_CDECL QvDiagPeakBytes();  // highest live byte count since the last reset
QVK_API void QV_CDECL QvDiagResetPeak();
// The tag of the index-th live allocation (0-based, oldest first); 0 when there is none.
QVK_API int32_t QV_CDECL QvDiagAllocationTag(uint32_t index, int32_t* line, const char16_t** file, uint64_t* bytes);
QVK_API uint32_t QV_CDECL QvDiagOpenHandles();
// The kernel's ten callback words, in the order of ExchangeIoCallbacks.
QVK_API void QV_CDECL QvDiagCallbackSlots(void* slots[10]);
// Calls of an operation since the last reset, faulted ones included.
QVK_API uint64_t QV_CDECL QvDiagCallCount(QvDiagOp op);
QVK_API void QV_CDECL QvDiagResetCounts();
// Makes the nth call (1-based, counted from now) of op fail; 0 clears it.
QVK_API void QV_CDECL QvDiagSetFault(QvDiagOp op, uint64_t nth, QvFaultMode mode);
QVK_API void QV_CDECL QvDiagClearFaults();
// System calls that the file layer made (read, write, lseek), to show buffering.
QVK_API uint64_t QV_CDECL QvDiagSystemCalls();
// A file held in memory under a name FileOpen then takes for it: an input
// (these bytes; write opens are refused) or, with output set, one that a
// create-mode open starts empty and whose bytes QvDiagMemoryFile gives
// back. Null bytes without output forgets the name. Open handles must not
// outlive a change of their file.
QVK_API void QV_CDECL QvDiagSetMemoryFile(const char16_t* name, const void* bytes, uint32_t size, int32_t output);
// The memory file's bytes (valid until it next changes) and their count; 0 and null for no such file.
QVK_API uint32_t QV_CDECL QvDiagMemoryFile(const char16_t* name, const void** bytes);
}

#endif
