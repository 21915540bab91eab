// Calls and loops: a call's room is taken only when every bound allows
// it, and its text is fed a byte a step, as the program's own bytes are.
#include "grid_calls.h"

#include <cmath>
#include <cstring>

#include "grid_names.h"
#include "grid_operands.h"
#include "grid_tokens.h"
#include "grid_trial.h"
#include "grid_words.h"

namespace qvevaluator {

namespace {

// A loop's next turn: its text again, after its count.
void NextTurn(GridScan* scan, GridCall* call) {
  uint32_t length = call->End - call->Start;
  // A turn is charged its length plus one, so a length equal to what is left is refused too.
  // CalledBytes thus never passes GRID_CALLED_BYTES and the subtraction cannot wrap.
  if (length >= GRID_CALLED_BYTES - scan->CalledBytes) {
    scan->Failed = true;
    return;
  }
  scan->CalledBytes += length + 1;
  call->At = call->Start;
  call->Ended = false;
  --call->Turns;
  call->Next += call->Step;
  if (!PushNumber(scan, call->Next, false)) scan->Failed = true;
}

}  // namespace

// Only sets the call up; StepCall reads the text later. A refusal leaves the scan unchanged.
bool Run(GridScan* scan, const GridOperand& proc) {
  if (proc.Kind != KIND_PROC || proc.TextStart >= GRID_TEXT_BYTES || scan->CallDepth == GRID_CALLS ||
      proc.TextLength >= GRID_CALLED_BYTES - scan->CalledBytes)
    return false;
  scan->CalledBytes += proc.TextLength + 1;  // an empty procedure costs its end
  GridCall* call = &scan->Calls[scan->CallDepth++];
  memset(call, 0, sizeof *call);
  call->At = call->Start = proc.TextStart;
  call->End = proc.TextStart + proc.TextLength;
  return true;
}

// False means either an unbound name or a value that could not be pushed or run.
bool Execute(GridScan* scan, const char* word) {
  const GridName* name = Bound(scan, word);
  if (name == nullptr) return false;
  const GridOperand& value = name->Value;
  if (value.Kind == KIND_NUMBER || value.Kind == KIND_BOOLEAN || value.Kind == KIND_STRING) {
    GridOperand* o = Push(scan, value.Kind);
    if (o != nullptr) *o = value;
    return o != nullptr;
  }
  return Run(scan, value);
}

bool ForWord(GridScan* scan, const char*) {
  const GridOperand* j = At(scan, 3, KIND_NUMBER);
  const GridOperand* k = At(scan, 2, KIND_NUMBER);
  const GridOperand* l = At(scan, 1, KIND_NUMBER);
  if (At(scan, 0, KIND_PROC) == nullptr || !IsInteger(j) || !IsInteger(k) || !IsInteger(l) || k->Values[0] == 0)
    return false;
  double from = j->Values[0], step = k->Values[0], to = l->Values[0];
  // The first count is included: 1 by 2 to 6 gives floor(5 / 2) + 1 = 3 turns (1, 3, 5), and 5 by
  // -2 to 0 also gives 3 (5, 3, 1).
  double turns = step > 0 ? (from > to ? 0 : std::floor((to - from) / step) + 1)
                          : (from < to ? 0 : std::floor((from - to) / -step) + 1);
  // Compared as a double, so the later cast to uint32_t is in range.
  if (turns > GRID_LOOP_TURNS) return false;
  // Copied before the operands are dropped, as the first count is pushed into their room.
  GridOperand proc = scan->Stack[scan->Depth - 1];
  scan->Depth -= 4;
  if (turns == 0) return true;
  if (!Run(scan, proc)) return false;
  // Run clears the record, so the loop's fields are set after it. Turns leaves out the first turn,
  // whose count is pushed here rather than by NextTurn.
  GridCall* call = &scan->Calls[scan->CallDepth - 1];
  call->Loop = true;
  call->Next = from;
  call->Step = step;
  call->Turns = uint32_t(turns) - 1;
  return PushNumber(scan, from, false);
}

bool Conditional(GridScan* scan, const char* word) {
  bool two = Is(word, "ifelse");
  const GridOperand* b = At(scan, two ? 2 : 1, KIND_BOOLEAN);
  if (b == nullptr || At(scan, 0, KIND_PROC) == nullptr || (two && At(scan, 1, KIND_PROC) == nullptr)) return false;
  bool yes = b->Values[0] != 0;
  // For "ifelse" the top is q and p lies beneath it.
  GridOperand chosen = scan->Stack[scan->Depth - 1 - (two && yes ? 1 : 0)];
  scan->Depth -= two ? 3 : 2;
  return !yes && !two ? true : Run(scan, chosen);
}

// Needs CallDepth above 0.
void StepCall(GridScan* scan) {
  GridCall* call = &scan->Calls[scan->CallDepth - 1];
  if (call->At < call->End) {
    // At moves on before the byte is fed: a word it ends may start a deeper call, and this one
    // must resume after it.
    Feed(scan, uint8_t(scan->Text[call->At++]));
  } else if (!call->Ended) {
    // The procedure's end ends its last word and any comment.
    call->Ended = true;
    Feed(scan, '\n');
  } else if (call->Loop && call->Turns > 0) {
    NextTurn(scan, call);
  } else {
    // Lowered first, so that Trial.Level is compared with the depth after the return.
    --scan->CallDepth;
    if (scan->Trial.Running && scan->CallDepth == scan->Trial.Level && !EndTrial(scan)) scan->Failed = true;
  }
}

}  // namespace qvevaluator
