// The one image of a raster program whose text places it with numbers
// alone, as image tools write it: literal operands before "image",
// "colorimage" or "imagemask", a literal image matrix, the placing
// "translate", "scale", "rotate" (by quarter turns) and "concat", names
// the program binds to numbers and strings, procedures of its own that do
// only these, and the samples read as hexadecimal from the program itself
// by a procedure of a known shape; and the numbers a procedure reads from
// the program's own lines ("currentfile s readline" and "token", with the
// integer arithmetic, comparisons and "if"/"ifelse" around them). Anything
// else (a name the reading relies on defined anew, a second image or page,
// a string, a dictionary image, an operator it does not know) leaves the
// grid unknown, for the interpreter to find. The program arrives in chunks
// of any size; nothing here allocates. The reading's parts are the
// grid_*.cpp files beside this one, one job each.
#ifndef QV_PROGRAM_GRID_H
#define QV_PROGRAM_GRID_H

#include <cstdint>

#include "program_scan.h"  // TextImage

enum : uint32_t {
  GRID_TOKEN_CHARS = 40,  // a name or number longer than this leaves the grid unknown
  GRID_OPERANDS = 24,
  GRID_SAVES = 16,      // gsave levels
  GRID_NAMES = 32,      // names the program defines
  GRID_PROC_WORDS = 4,  // the words of a procedure that may read samples
  GRID_MAX_SIDE = 1 << 24,
  GRID_TEXT_BYTES = 16384,      // the text of the procedures read, kept for calls
  GRID_CALLS = 8,               // procedures called within each other
  GRID_CALLED_BYTES = 1 << 20,  // of procedure text run in all
  GRID_LINE_CHARS = 160,        // a line read from the program, kept in an operand's words
  GRID_LOOP_TURNS = 256,        // of one "for"
};

// A value on the operand stack: a number, a boolean, an array of numbers, a
// procedure (its words when it is short and flat), a literal name, a
// string (with its text, when it is a line read), a dictionary, the
// program's file or a mark.
struct GridOperand {
  uint8_t Kind;
  uint8_t Count;     // an array's numbers (only six are kept); a procedure's words
  double Values[6];  // a number and whether it is real; a boolean; a string's length; an array's numbers
  // A procedure's words; a literal name in Words[0]; a line's text from
  // Words[0] on (GRID_LINE_CHARS bytes).
  char Words[GRID_PROC_WORDS][GRID_TOKEN_CHARS];
  // A procedure's text in GridScan::Text, for a call; TextStart is
  // GRID_TEXT_BYTES where it was not kept.
  uint32_t TextStart, TextLength;
};

// A name the program has defined, in the dictionary it was defined in.
struct GridName {
  char Text[GRID_TOKEN_CHARS];
  bool Bound;
  uint32_t Scope;  // how many dictionaries were begun when it was defined
  GridOperand Value;
  bool HexReader;  // { currentfile exch readhexstring pop }
};

// A procedure of the program's being run: how far its text is read; for
// "for", the counter's next value, its step and its limit.
struct GridCall {
  uint32_t At, Start, End;
  bool Ended;  // its last word ended
  bool Loop;
  double Next, Step;
  uint32_t Turns;  // left
};

// An image whose samples come from a procedure of the program's: the
// procedure is tried once, and what each call reads and gives decides how
// many digits the samples take.
struct GridTrial {
  bool Running;
  uint32_t Level;  // the calls under the trial's
  uint32_t Depth;  // operands under the trial's
  uint64_t Read;   // bytes the call read from the program
  uint64_t SampleBytes;
  uint32_t Operands;  // of the painting word, taken when the trial ends
};

struct GridScan {
  bool Failed;
  bool InComment, InToken, Literal;
  char Token[GRID_TOKEN_CHARS];
  uint32_t TokenLength;
  uint32_t ProcDepth;  // braces open
  GridOperand Proc;    // the procedure being read
  bool ProcTextKept;
  bool ProcFlat;     // no braces inside, no numbers, at most GRID_PROC_WORDS words
  uint64_t HexLeft;  // hexadecimal digits of samples still to pass
  GridOperand Stack[GRID_OPERANDS];
  uint32_t Depth;
  double Ctm[6];
  double Saved[GRID_SAVES][6];
  uint32_t Saves;
  GridName Names[GRID_NAMES];
  uint32_t NameCount;
  uint32_t Scope;
  uint32_t Pages, Images;
  TextImage Image;
  char Text[GRID_TEXT_BYTES];
  uint32_t TextUsed;
  GridCall Calls[GRID_CALLS];
  uint32_t CallDepth;
  uint32_t CalledBytes;
  GridTrial Trial;
  bool ReadingLine;  // "readline": the program's next bytes, to its newline, into Line
  char Line[GRID_LINE_CHARS];
  uint32_t LineLength, LineRoom;
};

void GridScanBegin(GridScan* scan);
void GridScanFeed(GridScan* scan, const uint8_t* bytes, uint32_t count);
// Whether the program paints exactly one image, placed as above, on at most
// one page: that image into *image.
bool GridScanEnd(GridScan* scan, TextImage* image);

#endif
