// A trial, begun by the painting word and ended with its procedure's call,
// and the words a reading procedure uses on its strings.
#include "grid_trial.h"

#include "grid_calls.h"
#include "grid_image.h"
#include "grid_names.h"
#include "grid_operands.h"
#include "grid_words.h"

namespace qvevaluator {

bool TryReader(GridScan* scan, const GridOperand& proc, uint64_t sampleBytes, uint32_t operands) {
  if (proc.Kind != KIND_PROC || proc.Count != 1) return false;
  const GridName* reader = Bound(scan, proc.Words[0]);
  if (reader == nullptr || reader->Value.Kind != KIND_PROC) return false;
  scan->Trial = GridTrial{true, scan->CallDepth, scan->Depth, 0, sampleBytes, operands};
  return Run(scan, reader->Value);
}

bool EndTrial(GridScan* scan) {
  GridTrial* trial = &scan->Trial;
  trial->Running = false;
  const GridOperand* given = scan->Depth == trial->Depth + 1 ? &scan->Stack[scan->Depth - 1] : nullptr;
  if (given == nullptr || (given->Kind != KIND_STRING && given->Kind != KIND_TEXT) || !(given->Values[0] >= 1))
    return false;
  uint64_t bytes = uint64_t(given->Values[0]), calls = trial->SampleBytes / bytes;
  // Each call gives a whole string, and reads some of the program: a
  // reading of none (the same samples each time) is not followed.
  if (trial->SampleBytes % bytes != 0 || trial->Read == 0 || calls > UINT64_MAX / 2 / trial->Read) return false;
  --scan->Depth;
  return PassPainted(scan, 2 * trial->Read * calls, trial->Operands);
}

bool ReadHexWord(GridScan* scan, const char*) {
  const GridOperand* s = At(scan, 0, KIND_STRING);
  if (!scan->Trial.Running || s == nullptr || At(scan, 1, KIND_FILE) == nullptr || !(s->Values[0] >= 1)) return false;
  double length = s->Values[0];
  scan->Trial.Read += uint64_t(length);
  scan->Depth -= 2;
  GridOperand* read = Push(scan, KIND_STRING);
  if (read != nullptr) read->Values[0] = length;
  return PushBoolean(scan, true);
}

bool IntervalWord(GridScan* scan, const char* word) {
  bool put = Is(word, "putinterval");
  if (Reachable(scan) < 3) return false;
  const GridOperand* s = &scan->Stack[scan->Depth - 3];
  const GridOperand* i = &scan->Stack[scan->Depth - 2];
  const GridOperand* n = &scan->Stack[scan->Depth - 1];
  if (s->Kind != KIND_STRING || !IsInteger(i) || !(put ? IsString(n) : IsInteger(n))) return false;
  double start = i->Values[0], count = n->Values[0];
  if (!(start >= 0 && count >= 0 && start + count <= s->Values[0])) return false;
  scan->Depth -= 3;
  if (put) return true;
  GridOperand* part = Push(scan, KIND_STRING);
  if (part != nullptr) part->Values[0] = count;
  return part != nullptr;
}

}  // namespace qvevaluator
