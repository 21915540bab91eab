// The operand stack: every push is bounded by GRID_OPERANDS, every look at
// an operand by what the word may reach.
#include "grid_operands.h"

#include <cmath>

#include "grid_words.h"

namespace qvevaluator {

// Values are left as the slot's last user had them, so the caller must set those its kind is read
// by.
GridOperand* Push(GridScan* scan, uint8_t kind) {
  if (scan->Depth == GRID_OPERANDS) {
    scan->Failed = true;
    return nullptr;
  }
  GridOperand* o = &scan->Stack[scan->Depth++];
  o->Kind = kind;
  o->Count = 0;
  return o;
}

bool PushNumber(GridScan* scan, double value, bool real) {
  GridOperand* o = Push(scan, KIND_NUMBER);
  if (o == nullptr) return false;
  o->Values[0] = value;
  // Values[1] tells a real from an integer, and IsInteger reads it there.
  o->Values[1] = real;
  return true;
}

bool PushBoolean(GridScan* scan, bool value) {
  GridOperand* o = Push(scan, KIND_BOOLEAN);
  if (o != nullptr) o->Values[0] = value;
  return o != nullptr;
}

bool IsInteger(const GridOperand* o) { return o != nullptr && o->Kind == KIND_NUMBER && o->Values[1] == 0; }

bool IsString(const GridOperand* o) { return o != nullptr && (o->Kind == KIND_STRING || o->Kind == KIND_TEXT); }

static_assert(sizeof(GridOperand::Words) >= GRID_LINE_CHARS, "a line fits an operand's words");
// The text has no closing NUL; its length is in Values[0], as a string's size is.
char* LineText(GridOperand* o) { return reinterpret_cast<char*>(o->Words); }

// With 7 operands and a trial begun at depth 5, a word reaches 2. Words that check this before
// they pop keep Depth from falling below the trial's, so the difference cannot wrap.
uint32_t Reachable(const GridScan* scan) { return scan->Depth - (scan->Trial.Running ? scan->Trial.Depth : 0); }

const GridOperand* At(const GridScan* scan, uint32_t back, uint8_t kind) {
  // This test comes first, as it keeps the index below from wrapping on a short stack.
  if (back >= Reachable(scan)) return nullptr;
  const GridOperand* o = &scan->Stack[scan->Depth - 1 - back];
  return o->Kind == kind ? o : nullptr;
}

// Nothing is popped, so the caller lowers Depth itself. For "10 20 translate" out[0] is 10 and
// out[1] is 20; after a false, out may be partly written.
bool Numbers(const GridScan* scan, uint32_t count, double* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const GridOperand* o = At(scan, count - 1 - i, KIND_NUMBER);
    if (o == nullptr) return false;
    out[i] = o->Values[0];
  }
  return true;
}

// A NaN fails every comparison, so it is never whole.
bool Whole(double v, double least, double most) { return v == std::floor(v) && v >= least && v <= most; }

// Only the kind changes, so Values[0] goes on as the size that readline and getinterval check
// against. A real such as 10.0 is refused, though it is whole.
bool Sized(GridScan* scan, uint8_t kind) {
  GridOperand* n = Reachable(scan) > 0 ? &scan->Stack[scan->Depth - 1] : nullptr;
  if (!IsInteger(n) || !Whole(n->Values[0], 0, 65535)) return false;
  n->Kind = kind;
  return true;
}

bool BooleanWord(GridScan* scan, const char* word) { return PushBoolean(scan, Is(word, "true")); }

bool PopWord(GridScan* scan, const char*) {
  if (Reachable(scan) == 0) return false;
  --scan->Depth;
  return true;
}

bool ExchWord(GridScan* scan, const char*) {
  if (Reachable(scan) < 2) return false;
  // Whole operands are swapped, with any words or line text they hold.
  GridOperand top = scan->Stack[scan->Depth - 1];
  scan->Stack[scan->Depth - 1] = scan->Stack[scan->Depth - 2];
  scan->Stack[scan->Depth - 2] = top;
  return true;
}

// The sign changes in place, so the number stays the integer or real it was.
bool NegWord(GridScan* scan, const char*) {
  if (At(scan, 0, KIND_NUMBER) == nullptr) return false;
  scan->Stack[scan->Depth - 1].Values[0] = -scan->Stack[scan->Depth - 1].Values[0];
  return true;
}

bool BindWord(GridScan* scan, const char*) { return At(scan, 0, KIND_PROC) != nullptr; }

bool StringWord(GridScan* scan, const char*) { return Sized(scan, KIND_STRING); }

// The operand is a bare marker with no position; readline and readhexstring look for it just below
// their string.
bool CurrentFileWord(GridScan* scan, const char*) { return Push(scan, KIND_FILE) != nullptr; }

}  // namespace qvevaluator
