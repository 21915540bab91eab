// Numbers a procedure reads from the program's own lines: "currentfile s
// readline" takes the program's next bytes to a newline (at most
// GRID_LINE_CHARS, kept in the operand), "token" a number from them, and
// the integer arithmetic and comparisons around them.
#ifndef QV_GRID_LINES_H
#define QV_GRID_LINES_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

// "currentfile s readline": the line is read from the program's next
// bytes, before anything after this word.
bool ReadLineWord(GridScan* scan, const char* word);
// The line ends at a newline, which is not kept; a line longer than its
// string is the interpreter's error, a return or a NUL in it is not read.
uint32_t ReadLine(GridScan* scan, const uint8_t* bytes, uint32_t count);

// "token" of a line: a number, with what is left of the line after it and
// the white byte that ends it; false for a line of white space alone.
bool TokenWord(GridScan* scan, const char* word);

// add, sub, mul and idiv of two numbers; gt and eq of two numbers, a
// boolean. Integers stay exact while they fit the interpreter's 32 bits;
// idiv takes integers alone, as the interpreter does.
bool Arithmetic(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
