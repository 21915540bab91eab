// The reading follows the program as the interpreter would only as far as
// it can be sure of every step: each word it meets at the top level is one
// it knows the whole effect of, each operand is a literal, and the samples
// are passed over by count. The first step it cannot be sure of ends the
// reading, and the grid is left to the interpreter. Here, the entry points:
// each byte goes where the reading stands (samples to pass, a line to
// read, a procedure's text to run first, or the program's next token).
#include "program_grid.h"

#include <cstring>

#include "grid_calls.h"
#include "grid_image.h"
#include "grid_lines.h"
#include "grid_tokens.h"

using qvevaluator::EndToken;
using qvevaluator::Feed;
using qvevaluator::PassSamples;
using qvevaluator::ReadLine;
using qvevaluator::StepCall;

void GridScanBegin(GridScan* scan) {
  memset(scan, 0, sizeof *scan);
  scan->Ctm[0] = scan->Ctm[3] = 1;
}

// The samples of an image come from the program, whether it was painted at
// the top level or in a procedure called; a procedure's text runs before
// the program's next byte.
void GridScanFeed(GridScan* scan, const uint8_t* bytes, uint32_t count) {
  uint32_t i = 0;
  while (!scan->Failed) {
    if (scan->HexLeft > 0) {
      if (i == count) break;
      i += PassSamples(scan, bytes + i, count - i);
    } else if (scan->ReadingLine) {
      if (i == count) break;
      i += ReadLine(scan, bytes + i, count - i);
    } else if (scan->CallDepth > 0) {
      StepCall(scan);
    } else {
      if (i == count) break;
      Feed(scan, bytes[i++]);
    }
  }
}

bool GridScanEnd(GridScan* scan, TextImage* image) {
  if (!scan->Failed && !scan->InComment) {
    EndToken(scan);
    GridScanFeed(scan, nullptr, 0);  // a procedure called by the last word
  }
  if (scan->Failed || scan->HexLeft > 0 || scan->ReadingLine || scan->Trial.Running || scan->CallDepth > 0 ||
      scan->ProcDepth > 0 || scan->Images != 1)
    return false;
  *image = scan->Image;
  return true;
}
