// A line read from the program and the numbers taken from it: the line is
// bounded by its string and by GRID_LINE_CHARS, a number by
// GRID_TOKEN_CHARS.
#include "grid_lines.h"

#include <cmath>
#include <cstring>

#include "grid_operands.h"
#include "grid_tokens.h"
#include "grid_words.h"

namespace qvevaluator {

// The word only takes its operands and sets ReadingLine; ReadLine then takes the bytes and pushes
// the text and true in their place.
bool ReadLineWord(GridScan* scan, const char*) {
  const GridOperand* s = At(scan, 0, KIND_STRING);
  if (s == nullptr || At(scan, 1, KIND_FILE) == nullptr) return false;
  scan->LineRoom = uint32_t(s->Values[0]);
  scan->Depth -= 2;
  scan->ReadingLine = true;
  scan->LineLength = 0;
  return true;
}

uint32_t ReadLine(GridScan* scan, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    // The newline is tested before the room, so a line that exactly fills its string is read: with
    // a room of 3, "abc" and a newline passes, while "abcd" fails at the d.
    if (c == '\n') {
      scan->ReadingLine = false;
      GridOperand* line = Push(scan, KIND_TEXT);
      if (line == nullptr) return i + 1;
      memcpy(LineText(line), scan->Line, scan->LineLength);
      line->Values[0] = scan->LineLength;
      PushBoolean(scan, true);
      return i + 1;
    }
    if (c == '\r' || c == 0 || scan->LineLength == scan->LineRoom || scan->LineLength == GRID_LINE_CHARS) {
      scan->Failed = true;
      return i;
    }
    scan->Line[scan->LineLength++] = char(c);
  }
  return count;
}

bool TokenWord(GridScan* scan, const char*) {
  if (At(scan, 0, KIND_TEXT) == nullptr) return false;
  GridOperand* line = &scan->Stack[scan->Depth - 1];
  char* text = LineText(line);
  uint32_t length = uint32_t(line->Values[0]), at = 0;
  while (at < length && IsWhite(uint8_t(text[at]))) ++at;
  // For white space alone the line operand itself turns into false, so no text stays on the stack.
  if (at == length) {
    line->Kind = KIND_BOOLEAN;
    line->Values[0] = 0;
    return true;
  }
  uint32_t end = at;
  while (end < length && !IsWhite(uint8_t(text[end])) && !IsDelimiter(uint8_t(text[end]))) ++end;
  char word[GRID_TOKEN_CHARS];
  double value;
  // A delimiter right after the white space leaves an empty word; the second test keeps one byte
  // for the closing NUL.
  if (end == at || end - at >= GRID_TOKEN_CHARS) return false;
  memcpy(word, text + at, end - at);
  word[end - at] = 0;
  if (!ReadNumber(word, &value)) return false;
  if (end < length && IsWhite(uint8_t(text[end]))) ++end;
  // The rest moves to the front of the same operand, below the results: "12 0.5" leaves "0.5" with
  // 12 and true above it.
  memmove(text, text + end, length - end);
  line->Values[0] = length - end;
  if (!PushNumber(scan, value, IsRealText(word))) return false;
  return PushBoolean(scan, true);
}

bool Arithmetic(GridScan* scan, const char* word) {
  const GridOperand* a = At(scan, 1, KIND_NUMBER);
  const GridOperand* b = At(scan, 0, KIND_NUMBER);
  if (a == nullptr || b == nullptr) return false;
  // Both values and the integer test are taken before the pop, because the push of the result
  // reuses a's slot.
  double x = a->Values[0], y = b->Values[0];
  bool integers = IsInteger(a) && IsInteger(b);
  scan->Depth -= 2;
  if (Is(word, "gt") || Is(word, "eq")) {
    return PushBoolean(scan, Is(word, "gt") ? x > y : x == y);
  }
  const double kIntegers = 2147483648.0;
  if (Is(word, "idiv") && (!integers || y == 0)) return false;
  // The quotient is cut toward zero, so -7 idiv 2 gives -3; a word not named here multiplies.
  double r = Is(word, "idiv") ? std::trunc(x / y) : Is(word, "add") ? x + y : Is(word, "sub") ? x - y : x * y;
  if (integers) return std::fabs(r) < kIntegers && PushNumber(scan, r, false);
  // One real operand is enough to come here; the negated test refuses a NaN as well as a value too
  // large.
  if (!(std::fabs(r) <= 1e30)) return false;
  return PushNumber(scan, double(float(r)), true);
}

}  // namespace qvevaluator
