// The known words, each to the job that does it, in one table: the words
// the reading gives a meaning are the ones the program may not define
// anew, and what a trial's procedure may not do is barred before any of
// them runs.
#include "grid_words.h"

#include "grid_calls.h"
#include "grid_image.h"
#include "grid_lines.h"
#include "grid_names.h"
#include "grid_operands.h"
#include "grid_placement.h"
#include "grid_trial.h"

namespace qvevaluator {

namespace {

struct WordMeaning {
  const char* Name;
  WordEffect Effect;
  // What a trial's procedure may not do: change the page, paint, read the
  // program's lines, or change dictionaries.
  bool BarredInTrial;
};

const WordMeaning kKnownWords[] = {
    {"true", BooleanWord, false},
    {"false", BooleanWord, false},
    {"gsave", SaveWord, true},
    {"grestore", RestoreWord, true},
    {"translate", Place, true},
    {"scale", Place, true},
    {"rotate", Place, true},
    {"concat", Place, true},
    {"image", Paint, true},
    {"colorimage", Paint, true},
    {"imagemask", Paint, true},
    {"showpage", ShowPageWord, true},
    {"pop", PopWord, false},
    {"bind", BindWord, false},
    {"string", StringWord, false},
    {"def", DefWord, false},
    {"dict", DictWord, false},
    {"begin", BeginWord, true},
    {"end", EndWord, true},
    {"currentdict", CurrentDictWord, false},
    {"undef", UndefWord, true},
    {"userdict", UserDictWord, false},
    {"systemdict", SystemDictWord, false},
    {"known", KnownWord, false},
    {"exch", ExchWord, false},
    {"currentfile", CurrentFileWord, false},
    {"readline", ReadLineWord, true},
    {"token", TokenWord, false},
    {"add", Arithmetic, false},
    {"sub", Arithmetic, false},
    {"mul", Arithmetic, false},
    {"idiv", Arithmetic, false},
    {"gt", Arithmetic, false},
    {"eq", Arithmetic, false},
    {"if", Conditional, false},
    {"ifelse", Conditional, false},
    {"for", ForWord, false},
    {"readhexstring", ReadHexWord, false},
    {"putinterval", IntervalWord, false},
    {"getinterval", IntervalWord, false},
    {"neg", NegWord, false},
};

const WordMeaning* MeaningOf(const char* word) {
  for (const WordMeaning& meaning : kKnownWords)
    if (Is(word, meaning.Name)) return &meaning;
  return nullptr;
}

}  // namespace

bool IsReserved(const char* name) { return MeaningOf(name) != nullptr; }

bool Word(GridScan* scan, const char* word) {
  const WordMeaning* meaning = MeaningOf(word);
  if (meaning == nullptr) return Execute(scan, word);
  if (scan->Trial.Running && meaning->BarredInTrial) return false;
  return meaning->Effect(scan, word);
}

}  // namespace qvevaluator
