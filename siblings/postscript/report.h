// What this thread's last call of qvpdf's leaves for the host: why it
// failed, in words, how many pages a describing run saw the program show,
// and how many of its marks a PDF dropped.
#ifndef QVPDF_REPORT_H
#define QVPDF_REPORT_H

#include <cstdint>

#include "sandbox.h"

// A call begins with no failure and no pages counted.
void ClearReport();

__attribute__((format(printf, 1, 2))) void SetError(const char* format, ...);
// Why a run of Ghostscript did not end well: the limit it met, or its first
// "Error: " line (else its first line), printable bytes only. Nothing for a
// run that ended well, or that the page's receiver stopped (it said why).
void SetRunError(RunEnd end, const RunOutput& output);
const char* LastError();

// -1: not counted.
void SetPageCount(int32_t pages);
int32_t LastPageCount();

// 0 unless a PDF was written that dropped marks.
void SetDroppedActions(int32_t marks);
int32_t LastDroppedActions();

#endif
