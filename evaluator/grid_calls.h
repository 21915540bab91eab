// Procedures of the program's run: their kept text is read before the
// program's next byte, at most GRID_CALLS calls deep and GRID_CALLED_BYTES
// in all (each run costs at least a byte); "for" runs one for each count,
// at most GRID_LOOP_TURNS times, and "if" and "ifelse" the one chosen.
#ifndef QV_GRID_CALLS_H
#define QV_GRID_CALLS_H

#include "program_grid.h"

namespace qvevaluator {

// A procedure whose text was kept is run: its text is read before the
// program's next byte.
bool Run(GridScan* scan, const GridOperand& proc);
// A name the program bound: a number, boolean or string is pushed as it
// is, a procedure is run.
bool Execute(GridScan* scan, const char* word);

// "j k l p for" of integers: p run for each count from j by k to l.
bool ForWord(GridScan* scan, const char* word);
// "b p if" and "b p q ifelse": the procedure chosen is run.
bool Conditional(GridScan* scan, const char* word);

// One step of the innermost call: its text's next byte, its end (which
// ends its last word), a loop's next turn, or the call's return, which
// ends a trial begun at it.
void StepCall(GridScan* scan);

}  // namespace qvevaluator

#endif
