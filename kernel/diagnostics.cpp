// Call counters and the fault plan of the diagnostics (the test build of
// the kernel only).
#include "kernel_internal.h"

#ifdef QVKERNEL_DIAGNOSTICS

namespace {
// Each operation has its own running call count, and a planned fault is stored as the absolute
// count at which it strikes. Reset the counts before planning a fault, since a reset leaves
// planned positions unshifted.
uint64_t g_calls[QV_OP_COUNT];
uint64_t g_faultAt[QV_OP_COUNT];  // 0: no fault planned
QvFaultMode g_faultMode[QV_OP_COUNT];
uint64_t g_systemCalls;
}  // namespace

int32_t KernelFaultFor(QvDiagOp op) {
  uint64_t call = ++g_calls[op];
  if (g_faultAt[op] != 0 && call == g_faultAt[op]) {
    // Cleared as it strikes, so one plan affects one call.
    g_faultAt[op] = 0;
    return g_faultMode[op];
  }
  return -1;
}

void KernelCountSystemCall() { ++g_systemCalls; }

extern "C" {
QVK_API uint64_t QV_CDECL QvDiagCallCount(QvDiagOp op) { return op >= 0 && op < QV_OP_COUNT ? g_calls[op] : 0; }

QVK_API void QV_CDECL QvDiagResetCounts() {
  for (int i = 0; i < QV_OP_COUNT; ++i) g_calls[i] = 0;
  g_systemCalls = 0;
}

QVK_API void QV_CDECL QvDiagSetFault(QvDiagOp op, uint64_t nth, QvFaultMode mode) {
  if (op < 0 || op >= QV_OP_COUNT) return;
  // With 5 calls counted, nth 3 stores 8: the third call from now is hit. An nth of 0 cancels the
  // plan.
  g_faultAt[op] = nth == 0 ? 0 : g_calls[op] + nth;
  g_faultMode[op] = mode;
}

QVK_API void QV_CDECL QvDiagClearFaults() {
  for (int i = 0; i < QV_OP_COUNT; ++i) g_faultAt[i] = 0;
}

QVK_API uint64_t QV_CDECL QvDiagSystemCalls() { return g_systemCalls; }
}
#endif
