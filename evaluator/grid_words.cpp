// The known words, each to the job that does it; what a trial's procedure
// may not do is barred here, before any of them.
#include "grid_words.h"

#include <cstring>

#include "grid_calls.h"
#include "grid_image.h"
#include "grid_lines.h"
#include "grid_names.h"
#include "grid_operands.h"
#include "grid_placement.h"
#include "grid_trial.h"

namespace qvevaluator {

namespace {

// The words whose meaning the reading relies on: the program may not
// define them anew.
const char* const kReservedWords[] = {
    "gsave",       "grestore",  "translate",     "scale", "rotate",      "concat",     "image",
    "colorimage",  "imagemask", "showpage",      "def",   "bind",        "string",     "dict",
    "begin",       "end",       "currentdict",   "undef", "pop",         "true",       "false",
    "currentfile", "exch",      "readhexstring", "neg",   "readline",    "token",      "add",
    "sub",         "mul",       "idiv",          "gt",    "eq",          "if",         "ifelse",
    "known",       "userdict",  "systemdict",    "for",   "putinterval", "getinterval"};

// What a trial's procedure may not do: change the page, paint, read the
// program's lines, or change dictionaries.
const char* const kNotInTrial[] = {"gsave",      "grestore",  "translate", "scale",    "rotate", "concat", "image",
                                   "colorimage", "imagemask", "showpage",  "readline", "begin",  "end",    "undef"};

}  // namespace

bool IsReserved(const char* name) {
  for (const char* word : kReservedWords)
    if (Is(name, word)) return true;
  return false;
}

bool Word(GridScan* scan, const char* word) {
  if (scan->Trial.Running)
    for (const char* barred : kNotInTrial)
      if (Is(word, barred)) return false;
  if (Is(word, "true") || Is(word, "false")) {
    return PushBoolean(scan, Is(word, "true"));
  }
  if (Is(word, "gsave")) {
    if (scan->Saves == GRID_SAVES) return false;
    memcpy(scan->Saved[scan->Saves++], scan->Ctm, sizeof scan->Ctm);
    return true;
  }
  if (Is(word, "grestore")) {
    if (scan->Saves == 0) return false;
    memcpy(scan->Ctm, scan->Saved[--scan->Saves], sizeof scan->Ctm);
    return true;
  }
  if (Is(word, "translate") || Is(word, "scale") || Is(word, "rotate") || Is(word, "concat")) return Place(scan, word);
  if (Is(word, "image") || Is(word, "colorimage") || Is(word, "imagemask")) return Paint(scan, word);
  if (Is(word, "showpage")) return ++scan->Pages == 1;
  if (Is(word, "pop")) {
    if (Reachable(scan) == 0) return false;
    --scan->Depth;
    return true;
  }
  if (Is(word, "bind")) return At(scan, 0, KIND_PROC) != nullptr;
  if (Is(word, "string")) return Sized(scan, KIND_STRING);
  if (Is(word, "def")) {
    const GridOperand* name = At(scan, 1, KIND_LITERAL);
    if (name == nullptr || !Define(scan, name->Words[0], scan->Stack[scan->Depth - 1])) return false;
    scan->Depth -= 2;
    return true;
  }
  if (Is(word, "dict") || Is(word, "begin") || Is(word, "end") || Is(word, "currentdict") || Is(word, "undef") ||
      Is(word, "userdict") || Is(word, "systemdict") || Is(word, "known"))
    return Dictionaries(scan, word);
  if (Is(word, "exch")) {
    if (Reachable(scan) < 2) return false;
    GridOperand top = scan->Stack[scan->Depth - 1];
    scan->Stack[scan->Depth - 1] = scan->Stack[scan->Depth - 2];
    scan->Stack[scan->Depth - 2] = top;
    return true;
  }
  if (Is(word, "currentfile")) return Push(scan, KIND_FILE) != nullptr;
  if (Is(word, "readline")) return ReadLineWord(scan);
  if (Is(word, "token")) return TokenWord(scan);
  if (Is(word, "add") || Is(word, "sub") || Is(word, "mul") || Is(word, "idiv") || Is(word, "gt") || Is(word, "eq"))
    return Arithmetic(scan, word);
  if (Is(word, "if") || Is(word, "ifelse")) return Conditional(scan, word);
  if (Is(word, "for")) return ForWord(scan);
  if (Is(word, "readhexstring")) return ReadHexWord(scan);
  if (Is(word, "putinterval") || Is(word, "getinterval")) return IntervalWord(scan, word);
  if (Is(word, "neg")) {
    if (At(scan, 0, KIND_NUMBER) == nullptr) return false;
    scan->Stack[scan->Depth - 1].Values[0] = -scan->Stack[scan->Depth - 1].Values[0];
    return true;
  }
  return Execute(scan, word);
}

}  // namespace qvevaluator
