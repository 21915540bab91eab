// State the kernel's files share: the fault plan and call counters of the
// diagnostics (built into the test kernel only, QVKERNEL_DIAGNOSTICS), and
// UTF-16 to UTF-8 conversion of names.
#ifndef KERNEL_INTERNAL_H
#define KERNEL_INTERNAL_H

#include <string>

#include "qvdiag.h"

#ifdef QVKERNEL_DIAGNOSTICS
// Counts a call of op and tells whether the fault plan makes this call fail.
// Returns -1 for a normal call, else the QvFaultMode to apply.
int32_t KernelFaultFor(QvDiagOp op);
void KernelCountSystemCall();
#else
// The kernel hosts install: no fault plan and nothing counted, at no cost.
inline int32_t KernelFaultFor(QvDiagOp) { return -1; }
inline void KernelCountSystemCall() {}
#endif

// UTF-8 of a zero-terminated UTF-16 text; false for a null text or an
// unpaired surrogate.
bool KernelToUtf8(const char16_t* text, std::string* out);

#endif
