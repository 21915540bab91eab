// The scanner: the program's bytes, and a called procedure's text, made
// tokens in the scan's own room (GRID_TOKEN_CHARS a token). A number or a
// literal name is pushed and a word is done; braces gather a procedure's
// text for later calls, brackets an array of numbers. A string, a
// hexadecimal string, a dictionary or an immediate name ends the reading.
#ifndef QV_GRID_TOKENS_H
#define QV_GRID_TOKENS_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

// PostScript's white space (a NUL among it) and its delimiters.
bool IsWhite(uint8_t c);
bool IsDelimiter(uint8_t c);
// Whether a number's text makes it a real: a fraction or an exponent.
bool IsRealText(const char* token);
// A PostScript number without a radix: sign, digits, fraction, exponent.
bool ReadNumber(const char* token, double* value);

// The token being read ends: a number or name is pushed, a word done.
void EndToken(GridScan* scan);
// One byte of the program, or of a procedure's text being run.
void Feed(GridScan* scan, uint8_t c);

}  // namespace qvevaluator

#endif
