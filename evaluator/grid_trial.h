// The trial of a procedure that gives an image's samples: it is run once,
// before the samples, and what the call reads of the program and gives
// decides how many digits the samples take. What it does with its strings
// is followed by their lengths alone, never their bytes.
#ifndef QV_GRID_TRIAL_H
#define QV_GRID_TRIAL_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

// Samples given by a procedure of the program's, { name }: it is run once,
// reading nothing of the program, to learn what each call reads and gives
// (the same each time, as it may look at no sample it reads).
bool TryReader(GridScan* scan, const GridOperand& proc, uint64_t sampleBytes, uint32_t operands);
// The trial's call has ended: what it left is what each call gives.
bool EndTrial(GridScan* scan);

// "currentfile s readhexstring": in a trial alone, s's length read.
bool ReadHexWord(GridScan* scan, const char* word);
// "s i t putinterval" and "s i n getinterval", within s's length.
bool IntervalWord(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
