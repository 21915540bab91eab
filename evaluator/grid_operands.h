// The operand stack of the reading: the kinds of value it holds, and how a
// word takes its operands and pushes its results. A push past
// GRID_OPERANDS fails the reading; a word in a trial reaches only the
// operands the trial's procedure pushed.
#ifndef QV_GRID_OPERANDS_H
#define QV_GRID_OPERANDS_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

enum OperandKind : uint8_t {
  KIND_NONE = 0,
  KIND_NUMBER,
  KIND_BOOLEAN,
  KIND_ARRAY,
  KIND_PROC,
  KIND_LITERAL,
  KIND_STRING,
  KIND_DICT,  // a new dictionary
  KIND_CURRENTDICT,
  KIND_MARK,
  KIND_SYSTEMDICT,
  KIND_FILE,  // currentfile: the program itself
  KIND_TEXT,  // a string whose text is known: a line read, or what is left of it
};

// An operand of `kind` on top (its Count 0); nullptr, and the reading
// failed, where the stack is full.
GridOperand* Push(GridScan* scan, uint8_t kind);
bool PushNumber(GridScan* scan, double value, bool real);
bool PushBoolean(GridScan* scan, bool value);
// A number the interpreter keeps as an integer.
bool IsInteger(const GridOperand* o);
// A string, or a line's text.
bool IsString(const GridOperand* o);
// A line's text, kept in the room of a procedure's words.
char* LineText(GridOperand* o);

// The operands a word may take: in a trial, only those the trial's
// procedure pushed (the painting word's own are not its to take).
uint32_t Reachable(const GridScan* scan);
// The operand `back` places below the top (0: the top), when it is of `kind`.
const GridOperand* At(const GridScan* scan, uint32_t back, uint8_t kind);
// The `count` numbers on top, the deepest first.
bool Numbers(const GridScan* scan, uint32_t count, double* out);
// Whether v is a whole number from least to most.
bool Whole(double v, double least, double most);

// "n string" and "n dict": the count on top becomes the object, its size kept.
bool Sized(GridScan* scan, uint8_t kind);

// The words that only push, take or change operands: "true", "false",
// "pop", "exch", "neg", "bind" (a procedure's known words are reserved,
// and mean the same bound or not), "string" and "currentfile".
bool BooleanWord(GridScan* scan, const char* word);
bool PopWord(GridScan* scan, const char* word);
bool ExchWord(GridScan* scan, const char* word);
bool NegWord(GridScan* scan, const char* word);
bool BindWord(GridScan* scan, const char* word);
bool StringWord(GridScan* scan, const char* word);
bool CurrentFileWord(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
