// Call counters and the fault plan of the diagnostics.
#include "kernel_internal.h"

namespace {
uint64_t g_calls[QV_OP_COUNT];
uint64_t g_faultAt[QV_OP_COUNT];  // 0: no fault planned
QvFaultMode g_faultMode[QV_OP_COUNT];
uint64_t g_systemCalls;
}  // namespace

int32_t KernelFaultFor(QvDiagOp op) {
  uint64_t call = ++g_calls[op];
  if (g_faultAt[op] != 0 && call == g_faultAt[op]) {
    g_faultAt[op] = 0;
    return g_faultMode[op];
  }
  return -1;
}

void KernelCountSystemCall() { ++g_systemCalls; }

bool KernelToUtf8(const char16_t* text, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      out->push_back(char(0xC0 | c >> 6));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(char(0xE0 | c >> 12));
      out->push_back(char(0x80 | (c >> 6 & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xF0 | c >> 18));
      out->push_back(char(0x80 | (c >> 12 & 0x3F)));
      out->push_back(char(0x80 | (c >> 6 & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

extern "C" {
QVK_API uint64_t QV_CDECL QvDiagCallCount(QvDiagOp op) { return op >= 0 && op < QV_OP_COUNT ? g_calls[op] : 0; }

QVK_API void QV_CDECL QvDiagResetCounts() {
  for (int i = 0; i < QV_OP_COUNT; ++i) g_calls[i] = 0;
  g_systemCalls = 0;
}

QVK_API void QV_CDECL QvDiagSetFault(QvDiagOp op, uint64_t nth, QvFaultMode mode) {
  if (op < 0 || op >= QV_OP_COUNT) return;
  g_faultAt[op] = nth == 0 ? 0 : g_calls[op] + nth;
  g_faultMode[op] = mode;
}

QVK_API void QV_CDECL QvDiagClearFaults() {
  for (int i = 0; i < QV_OP_COUNT; ++i) g_faultAt[i] = 0;
}

QVK_API uint64_t QV_CDECL QvDiagSystemCalls() { return g_systemCalls; }
}
