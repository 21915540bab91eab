// The names a program defines: looked up, defined and forgotten with the
// dictionaries that hold them.
#include "grid_names.h"

#include <cstring>

#include "grid_operands.h"
#include "grid_words.h"

namespace qvevaluator {

namespace {

// Slots are only marked unbound and NameCount never falls; Define fills them again.
void ForgetScope(GridScan* scan, uint32_t scope) {
  for (uint32_t i = 0; i < scan->NameCount; ++i)
    if (scan->Names[i].Scope > scope) scan->Names[i].Bound = false;
}

// The name defined in the current dictionary; false for a reserved word, or
// where no room is left.
bool Define(GridScan* scan, const char* text, const GridOperand& value) {
  if (IsReserved(text)) return false;
  GridName* n = nullptr;
  // A slot with the same name and scope is taken first, bound or not, so no two slots ever hold
  // the same pair. Only then is any unbound slot reused, and the table grows last.
  for (uint32_t i = 0; i < scan->NameCount && n == nullptr; ++i)
    if (Is(scan->Names[i].Text, text) && scan->Names[i].Scope == scan->Scope) n = &scan->Names[i];
  for (uint32_t i = 0; i < scan->NameCount && n == nullptr; ++i)
    if (!scan->Names[i].Bound) n = &scan->Names[i];
  if (n == nullptr) {
    if (scan->NameCount == GRID_NAMES) return false;
    n = &scan->Names[scan->NameCount++];
  }
  memcpy(n->Text, text, strlen(text) + 1);
  n->Bound = true;
  n->Scope = scan->Scope;
  n->Value = value;
  // Marks exactly { currentfile exch readhexstring pop }; it is worked out again at each
  // definition, so a reused slot keeps no old answer.
  n->HexReader = value.Kind == KIND_PROC && value.Count == 4 && Is(value.Words[0], "currentfile") &&
                 Is(value.Words[1], "exch") && Is(value.Words[2], "readhexstring") && Is(value.Words[3], "pop");
  return true;
}

}  // namespace

// Reused slots leave the table in no order of scope, so all of it is searched. A name defined in
// scopes 0 and 2 gives the one in 2, and the one in 0 again once scope 2 has ended.
GridName* Bound(GridScan* scan, const char* text) {
  GridName* found = nullptr;
  for (uint32_t i = 0; i < scan->NameCount; ++i) {
    GridName* n = &scan->Names[i];
    if (n->Bound && Is(n->Text, text) && (found == nullptr || n->Scope >= found->Scope)) found = n;
  }
  return found;
}

// The value may be of any kind. Finding the literal one place down also proves that there is a
// value on top, and the operands are dropped only after Define has copied them.
bool DefWord(GridScan* scan, const char*) {
  const GridOperand* name = At(scan, 1, KIND_LITERAL);
  if (name == nullptr || !Define(scan, name->Words[0], scan->Stack[scan->Depth - 1])) return false;
  scan->Depth -= 2;
  return true;
}

bool DictWord(GridScan* scan, const char*) { return Sized(scan, KIND_DICT); }

// The operand is not tied to any names: a begin just opens the next scope, and the names defined
// from then on carry its number.
bool BeginWord(GridScan* scan, const char*) {
  if (At(scan, 0, KIND_DICT) == nullptr || scan->Scope == UINT32_MAX) return false;
  --scan->Depth;
  ++scan->Scope;
  return true;
}

// The outermost scope cannot be ended, which also keeps the count from wrapping below 0. The scope
// is lowered first, so the names forgotten are those just above the new one.
bool EndWord(GridScan* scan, const char*) {
  if (scan->Scope == 0) return false;
  ForgetScope(scan, --scan->Scope);
  return true;
}

bool CurrentDictWord(GridScan* scan, const char*) { return Push(scan, KIND_CURRENTDICT) != nullptr; }

bool UserDictWord(GridScan* scan, const char*) { return Push(scan, KIND_DICT) != nullptr; }

bool SystemDictWord(GridScan* scan, const char*) { return Push(scan, KIND_SYSTEMDICT) != nullptr; }

// systemdict /colorimage known: the interpreter has every Level 2 operator.
bool KnownWord(GridScan* scan, const char*) {
  const GridOperand* name = At(scan, 0, KIND_LITERAL);
  if (name == nullptr || At(scan, 1, KIND_SYSTEMDICT) == nullptr || !Is(name->Words[0], "colorimage")) return false;
  // The name is dropped and the systemdict operand becomes true in place, so no push can fail
  // here.
  --scan->Depth;
  scan->Stack[scan->Depth - 1].Kind = KIND_BOOLEAN;
  scan->Stack[scan->Depth - 1].Values[0] = 1;
  return true;
}

// currentdict /name undef
bool UndefWord(GridScan* scan, const char*) {
  const GridOperand* name = At(scan, 0, KIND_LITERAL);
  if (name == nullptr || At(scan, 1, KIND_CURRENTDICT) == nullptr || IsReserved(name->Words[0])) return false;
  // Only the current scope's definition goes; one in an outer scope shows through again, and a
  // name not defined here is no error.
  for (uint32_t i = 0; i < scan->NameCount; ++i)
    if (Is(scan->Names[i].Text, name->Words[0]) && scan->Names[i].Scope == scan->Scope) scan->Names[i].Bound = false;
  scan->Depth -= 2;
  return true;
}

}  // namespace qvevaluator
