// The reading follows the program as the interpreter would only as far as
// it can be sure of every step: each word it meets at the top level is one
// it knows the whole effect of, each operand is a literal, and the samples
// are passed over by count. The first step it cannot be sure of ends the
// reading, and the grid is left to the interpreter.
#include "program_grid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_scan.h"

namespace {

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

// The words whose meaning the reading relies on: the program may not
// define them anew.
const char* const kReservedWords[] = {
    "gsave",       "grestore",  "translate",     "scale", "rotate",      "concat",     "image",
    "colorimage",  "imagemask", "showpage",      "def",   "bind",        "string",     "dict",
    "begin",       "end",       "currentdict",   "undef", "pop",         "true",       "false",
    "currentfile", "exch",      "readhexstring", "neg",   "readline",    "token",      "add",
    "sub",         "mul",       "idiv",          "gt",    "eq",          "if",         "ifelse",
    "known",       "userdict",  "systemdict",    "for",   "putinterval", "getinterval"};

bool Is(const char* token, const char* word) { return strcmp(token, word) == 0; }

bool IsReserved(const char* name) {
  for (const char* word : kReservedWords)
    if (Is(name, word)) return true;
  return false;
}

bool IsWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

bool IsDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Whether a number's text makes it a real: a fraction or an exponent.
bool IsRealText(const char* token) { return strpbrk(token, ".eE") != nullptr; }

uint32_t IsHexDigit(uint8_t c) {
  uint8_t folded = c | 0x20;  // 'A'..'F' to 'a'..'f'; no other byte becomes a digit
  return uint32_t(uint8_t(c - '0') < 10) | uint32_t(uint8_t(folded - 'a') < 6);
}

// A PostScript number without a radix: sign, digits, fraction, exponent.
bool ReadNumber(const char* token, double* value) {
  const char* p = token;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p != 0) return false;
  double v = strtod(token, nullptr);
  if (!std::isfinite(v) || std::fabs(v) > 1e30) return false;
  *value = double(float(v));  // the interpreter's reals are single precision
  return true;
}

// -- Names the program defines

GridName* Bound(GridScan* scan, const char* text) {
  GridName* found = nullptr;
  for (uint32_t i = 0; i < scan->NameCount; ++i) {
    GridName* n = &scan->Names[i];
    if (n->Bound && Is(n->Text, text) && (found == nullptr || n->Scope >= found->Scope)) found = n;
  }
  return found;
}

bool Define(GridScan* scan, const char* text, const GridOperand& value) {
  if (IsReserved(text)) return false;
  GridName* n = nullptr;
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
  n->HexReader = value.Kind == KIND_PROC && value.Count == 4 && Is(value.Words[0], "currentfile") &&
                 Is(value.Words[1], "exch") && Is(value.Words[2], "readhexstring") && Is(value.Words[3], "pop");
  return true;
}

void ForgetScope(GridScan* scan, uint32_t scope) {
  for (uint32_t i = 0; i < scan->NameCount; ++i)
    if (scan->Names[i].Scope > scope) scan->Names[i].Bound = false;
}

// The bytes a procedure reads into its string each time it is called, or 0
// when it is not one of the two shapes that read hexadecimal samples from
// the program: { currentfile S readhexstring pop } and { S R } where R is
// { currentfile exch readhexstring pop }.
double ReadsHex(GridScan* scan, const GridOperand& proc) {
  if (proc.Kind != KIND_PROC) return 0;
  const char* s = nullptr;
  if (proc.Count == 4 && Is(proc.Words[0], "currentfile") && Is(proc.Words[2], "readhexstring") &&
      Is(proc.Words[3], "pop"))
    s = proc.Words[1];
  if (proc.Count == 2) {
    const GridName* reader = Bound(scan, proc.Words[1]);
    if (reader != nullptr && reader->HexReader) s = proc.Words[0];
  }
  if (s == nullptr) return 0;
  const GridName* string = Bound(scan, s);
  return string != nullptr && string->Value.Kind == KIND_STRING ? string->Value.Values[0] : 0;
}

// -- The matrix

// a x b: first a, then b, as PostScript concatenates.
void Multiply(const double* a, const double* b, double* out) {
  double r[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
                 a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  memcpy(out, r, sizeof r);
}

// False for a matrix past single precision, which the interpreter cannot keep.
bool Concat(GridScan* scan, const double* m) {
  Multiply(m, scan->Ctm, scan->Ctm);
  for (double& v : scan->Ctm) {
    if (!(std::fabs(v) <= 1e30)) return false;
    v = double(float(v));  // the interpreter keeps its matrix in single precision
  }
  return true;
}

// A coordinate as the describing run reports it: single precision, printed
// with six significant digits ("%g", as the interpreter's cvs prints reals).
double AsReported(double v) {
  char text[32];
  snprintf(text, sizeof text, "%g", double(float(v)));
  double n = 0;
  return ReadNumbers(text, uint32_t(strlen(text)), &n, 1) == 1 ? n : v;
}

// A grid point through the inverse of the image matrix and the current
// matrix into default user space.
bool PlacePoint(const double* ctm, const double* im, double gx, double gy, double* x, double* y) {
  double det = im[0] * im[3] - im[1] * im[2];
  if (!(std::fabs(det) > 1e-12)) return false;
  double px = gx - im[4], py = gy - im[5];
  double ux = (px * im[3] - py * im[2]) / det, uy = (py * im[0] - px * im[1]) / det;
  double dx = ux * ctm[0] + uy * ctm[2] + ctm[4], dy = ux * ctm[1] + uy * ctm[3] + ctm[5];
  if (!(std::fabs(dx) < 1e30) || !(std::fabs(dy) < 1e30)) return false;
  *x = AsReported(dx);
  *y = AsReported(dy);
  return true;
}

// -- Operands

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
  o->Values[1] = real;
  return true;
}

bool PushBoolean(GridScan* scan, bool value) {
  GridOperand* o = Push(scan, KIND_BOOLEAN);
  if (o != nullptr) o->Values[0] = value;
  return o != nullptr;
}

bool IsInteger(const GridOperand* o) { return o != nullptr && o->Kind == KIND_NUMBER && o->Values[1] == 0; }

// A line's text, kept in the room of a procedure's words.
static_assert(sizeof(GridOperand::Words) >= GRID_LINE_CHARS, "a line fits an operand's words");
char* LineText(GridOperand* o) { return reinterpret_cast<char*>(o->Words); }

// The operands a word may take: in a trial, only those the trial's
// procedure pushed (the painting word's own are not its to take).
uint32_t Reachable(const GridScan* scan) { return scan->Depth - (scan->Trial.Running ? scan->Trial.Depth : 0); }

// The operand `back` places below the top (0: the top), when it is of `kind`.
const GridOperand* At(const GridScan* scan, uint32_t back, uint8_t kind) {
  if (back >= Reachable(scan)) return nullptr;
  const GridOperand* o = &scan->Stack[scan->Depth - 1 - back];
  return o->Kind == kind ? o : nullptr;
}

bool Numbers(const GridScan* scan, uint32_t count, double* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const GridOperand* o = At(scan, count - 1 - i, KIND_NUMBER);
    if (o == nullptr) return false;
    out[i] = o->Values[0];
  }
  return true;
}

bool Whole(double v, double least, double most) { return v == std::floor(v) && v >= least && v <= most; }

// -- Images

bool Run(GridScan* scan, const GridOperand& proc);

// The painting word's operands taken, and `digits` hexadecimal digits of
// samples to pass.
bool PassPainted(GridScan* scan, uint64_t digits, uint32_t operands) {
  scan->Depth -= operands;
  scan->HexLeft = digits;
  return ++scan->Images == 1 && scan->Pages == 0;
}

// Samples given by a procedure of the program's, { name }: it is run once,
// reading nothing of the program, to learn what each call reads and gives
// (the same each time, as it may look at no sample it reads).
bool TryReader(GridScan* scan, const GridOperand& proc, uint64_t sampleBytes, uint32_t operands) {
  if (proc.Kind != KIND_PROC || proc.Count != 1) return false;
  const GridName* reader = Bound(scan, proc.Words[0]);
  if (reader == nullptr || reader->Value.Kind != KIND_PROC) return false;
  scan->Trial = GridTrial{true, scan->CallDepth, scan->Depth, 0, sampleBytes, operands};
  return Run(scan, reader->Value);
}

// `image`, `colorimage` or `imagemask` with the operands on the stack: the
// grid, its place, and the samples to pass.
bool Paint(GridScan* scan, const char* word) {
  bool color = Is(word, "colorimage"), mask = Is(word, "imagemask");
  uint32_t procs = 1, components = 1, above = 0;  // above: operands after the procedures
  bool multi = false;
  if (color) {
    const GridOperand* n = At(scan, 0, KIND_NUMBER);
    const GridOperand* m = At(scan, 1, KIND_BOOLEAN);
    if (n == nullptr || m == nullptr || !Whole(n->Values[0], 1, 4) || n->Values[0] == 2) return false;
    components = uint32_t(n->Values[0]);
    multi = m->Values[0] != 0;
    procs = multi ? components : 1;
    above = 2;
  }
  const GridOperand* matrix = At(scan, above + procs, KIND_ARRAY);
  double grid[3];
  if (matrix == nullptr || matrix->Count != 6) return false;
  // Columns, rows, and bits a sample (imagemask: its polarity, a boolean).
  const GridOperand* c = At(scan, above + procs + 3, KIND_NUMBER);
  const GridOperand* r = At(scan, above + procs + 2, KIND_NUMBER);
  const GridOperand* b = At(scan, above + procs + 1, mask ? KIND_BOOLEAN : KIND_NUMBER);
  if (c == nullptr || r == nullptr || b == nullptr) return false;
  grid[0] = c->Values[0], grid[1] = r->Values[0], grid[2] = mask ? 1 : b->Values[0];
  if (!Whole(grid[0], 1, GRID_MAX_SIDE) || !Whole(grid[1], 1, GRID_MAX_SIDE)) return false;
  double bits = grid[2];
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12) return false;
  // At most 2^24 x 48 bits a row and 2^24 rows: exact in 64 bits.
  uint64_t rowBits = uint64_t(grid[0]) * uint64_t(bits) * (multi ? 1 : components);
  uint64_t perProc = (rowBits + 7) / 8 * uint64_t(grid[1]), digits = 0;
  TextImage* image = &scan->Image;
  image->Mask = mask;
  image->Components = int32_t(components);
  image->Columns = grid[0];
  image->Rows = grid[1];
  const double* im = matrix->Values;
  if (!PlacePoint(scan->Ctm, im, 0, 0, &image->X0, &image->Y0) ||
      !PlacePoint(scan->Ctm, im, grid[0], 0, &image->X1, &image->Y1) ||
      !PlacePoint(scan->Ctm, im, 0, grid[1], &image->X2, &image->Y2))
    return false;
  uint32_t operands = above + procs + 4;
  const GridOperand& first = scan->Stack[scan->Depth - 1 - above];
  if (procs == 1 && ReadsHex(scan, first) == 0) return TryReader(scan, first, perProc, operands);
  for (uint32_t i = 0; i < procs; ++i) {
    double bytes = ReadsHex(scan, scan->Stack[scan->Depth - 1 - above - i]);
    // Each call reads a whole string: the samples must end with one.
    if (!(bytes >= 1) || perProc % uint64_t(bytes) != 0) return false;
    digits += 2 * perProc;
  }
  return PassPainted(scan, digits, operands);
}

// The trial's call has ended: what it left is what each call gives.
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

// -- Words at the top level

// A procedure whose text was kept is run: its text is read before the
// program's next byte.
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

// A name the program bound: a number, boolean or string is pushed as it
// is, a procedure is run.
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

// -- Numbers read from the program's own lines

// "currentfile s readline": the line is read from the program's next
// bytes, before anything after this word.
bool ReadLineWord(GridScan* scan) {
  const GridOperand* s = At(scan, 0, KIND_STRING);
  if (s == nullptr || At(scan, 1, KIND_FILE) == nullptr) return false;
  scan->LineRoom = uint32_t(s->Values[0]);
  scan->Depth -= 2;
  scan->ReadingLine = true;
  scan->LineLength = 0;
  return true;
}

// The line ends at a newline, which is not kept; a line longer than its
// string is the interpreter's error, a return or a NUL in it is not read.
uint32_t ReadLine(GridScan* scan, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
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

// "token" of a line: a number, with what is left of the line after it and
// the white byte that ends it; false for a line of white space alone.
bool TokenWord(GridScan* scan) {
  if (At(scan, 0, KIND_TEXT) == nullptr) return false;
  GridOperand* line = &scan->Stack[scan->Depth - 1];
  char* text = LineText(line);
  uint32_t length = uint32_t(line->Values[0]), at = 0;
  while (at < length && IsWhite(uint8_t(text[at]))) ++at;
  if (at == length) {
    line->Kind = KIND_BOOLEAN;
    line->Values[0] = 0;
    return true;
  }
  uint32_t end = at;
  while (end < length && !IsWhite(uint8_t(text[end])) && !IsDelimiter(uint8_t(text[end]))) ++end;
  char word[GRID_TOKEN_CHARS];
  double value;
  if (end == at || end - at >= GRID_TOKEN_CHARS) return false;
  memcpy(word, text + at, end - at);
  word[end - at] = 0;
  if (!ReadNumber(word, &value)) return false;
  if (end < length && IsWhite(uint8_t(text[end]))) ++end;
  memmove(text, text + end, length - end);
  line->Values[0] = length - end;
  if (!PushNumber(scan, value, IsRealText(word))) return false;
  return PushBoolean(scan, true);
}

// add, sub, mul and idiv of two numbers; gt and eq of two numbers, a
// boolean. Integers stay exact while they fit the interpreter's 32 bits;
// idiv takes integers alone, as the interpreter does.
bool Arithmetic(GridScan* scan, const char* word) {
  const GridOperand* a = At(scan, 1, KIND_NUMBER);
  const GridOperand* b = At(scan, 0, KIND_NUMBER);
  if (a == nullptr || b == nullptr) return false;
  double x = a->Values[0], y = b->Values[0];
  bool integers = IsInteger(a) && IsInteger(b);
  scan->Depth -= 2;
  if (Is(word, "gt") || Is(word, "eq")) {
    return PushBoolean(scan, Is(word, "gt") ? x > y : x == y);
  }
  const double kIntegers = 2147483648.0;
  if (Is(word, "idiv") && (!integers || y == 0)) return false;
  double r = Is(word, "idiv") ? std::trunc(x / y) : Is(word, "add") ? x + y : Is(word, "sub") ? x - y : x * y;
  if (integers) return std::fabs(r) < kIntegers && PushNumber(scan, r, false);
  if (!(std::fabs(r) <= 1e30)) return false;
  return PushNumber(scan, double(float(r)), true);
}

// -- What a reading procedure does with its strings: their lengths alone
// are followed, never their bytes.

// "currentfile s readhexstring": in a trial alone, s's length read.
bool ReadHexWord(GridScan* scan) {
  const GridOperand* s = At(scan, 0, KIND_STRING);
  if (!scan->Trial.Running || s == nullptr || At(scan, 1, KIND_FILE) == nullptr || !(s->Values[0] >= 1)) return false;
  double length = s->Values[0];
  scan->Trial.Read += uint64_t(length);
  scan->Depth -= 2;
  GridOperand* read = Push(scan, KIND_STRING);
  if (read != nullptr) read->Values[0] = length;
  return PushBoolean(scan, true);
}

bool IsString(const GridOperand* o) { return o != nullptr && (o->Kind == KIND_STRING || o->Kind == KIND_TEXT); }

// "s i t putinterval" and "s i n getinterval", within s's length.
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

// "j k l p for" of integers: p run for each count from j by k to l.
bool ForWord(GridScan* scan) {
  const GridOperand* j = At(scan, 3, KIND_NUMBER);
  const GridOperand* k = At(scan, 2, KIND_NUMBER);
  const GridOperand* l = At(scan, 1, KIND_NUMBER);
  if (At(scan, 0, KIND_PROC) == nullptr || !IsInteger(j) || !IsInteger(k) || !IsInteger(l) || k->Values[0] == 0)
    return false;
  double from = j->Values[0], step = k->Values[0], to = l->Values[0];
  double turns = step > 0 ? (from > to ? 0 : std::floor((to - from) / step) + 1)
                          : (from < to ? 0 : std::floor((from - to) / -step) + 1);
  if (turns > GRID_LOOP_TURNS) return false;
  GridOperand proc = scan->Stack[scan->Depth - 1];
  scan->Depth -= 4;
  if (turns == 0) return true;
  if (!Run(scan, proc)) return false;
  GridCall* call = &scan->Calls[scan->CallDepth - 1];
  call->Loop = true;
  call->Next = from;
  call->Step = step;
  call->Turns = uint32_t(turns) - 1;
  return PushNumber(scan, from, false);
}

// "b p if" and "b p q ifelse": the procedure chosen is run.
bool Conditional(GridScan* scan, const char* word) {
  bool two = Is(word, "ifelse");
  const GridOperand* b = At(scan, two ? 2 : 1, KIND_BOOLEAN);
  if (b == nullptr || At(scan, 0, KIND_PROC) == nullptr || (two && At(scan, 1, KIND_PROC) == nullptr)) return false;
  bool yes = b->Values[0] != 0;
  GridOperand chosen = scan->Stack[scan->Depth - 1 - (two && yes ? 1 : 0)];
  scan->Depth -= two ? 3 : 2;
  return !yes && !two ? true : Run(scan, chosen);
}

bool Place(GridScan* scan, const char* word) {
  double n[6];
  if (Is(word, "translate") || Is(word, "scale")) {
    if (!Numbers(scan, 2, n)) return false;
    scan->Depth -= 2;
    double m[6] = {1, 0, 0, 1, n[0], n[1]};
    if (Is(word, "scale")) m[0] = n[0], m[3] = n[1], m[4] = m[5] = 0;
    return Concat(scan, m);
  }
  if (Is(word, "rotate")) {
    // Quarter turns only: their sines and cosines are exact.
    if (!Numbers(scan, 1, n) || std::fmod(n[0], 90) != 0) return false;
    scan->Depth -= 1;
    int quarter = int(std::fmod(std::fmod(n[0], 360) + 360, 360) / 90);
    const double cosines[4] = {1, 0, -1, 0}, sines[4] = {0, 1, 0, -1};
    double m[6] = {cosines[quarter], sines[quarter], -sines[quarter], cosines[quarter], 0, 0};
    return Concat(scan, m);
  }
  const GridOperand* a = At(scan, 0, KIND_ARRAY);
  if (a == nullptr || a->Count != 6) return false;
  memcpy(n, a->Values, sizeof n);
  scan->Depth -= 1;
  return Concat(scan, n);
}

// "n string" and "n dict": the count on top becomes the object, its size kept.
bool Sized(GridScan* scan, uint8_t kind) {
  GridOperand* n = Reachable(scan) > 0 ? &scan->Stack[scan->Depth - 1] : nullptr;
  if (!IsInteger(n) || !Whole(n->Values[0], 0, 65535)) return false;
  n->Kind = kind;
  return true;
}

bool Dictionaries(GridScan* scan, const char* word) {
  if (Is(word, "dict")) return Sized(scan, KIND_DICT);
  if (Is(word, "begin")) {
    if (At(scan, 0, KIND_DICT) == nullptr || scan->Scope == UINT32_MAX) return false;
    --scan->Depth;
    ++scan->Scope;
    return true;
  }
  if (Is(word, "end")) {
    if (scan->Scope == 0) return false;
    ForgetScope(scan, --scan->Scope);
    return true;
  }
  if (Is(word, "currentdict")) return Push(scan, KIND_CURRENTDICT) != nullptr;
  if (Is(word, "userdict")) return Push(scan, KIND_DICT) != nullptr;
  if (Is(word, "systemdict")) return Push(scan, KIND_SYSTEMDICT) != nullptr;
  if (Is(word, "known")) {
    // systemdict /colorimage known: the interpreter has every Level 2 operator.
    const GridOperand* name = At(scan, 0, KIND_LITERAL);
    if (name == nullptr || At(scan, 1, KIND_SYSTEMDICT) == nullptr || !Is(name->Words[0], "colorimage")) return false;
    --scan->Depth;
    scan->Stack[scan->Depth - 1].Kind = KIND_BOOLEAN;
    scan->Stack[scan->Depth - 1].Values[0] = 1;
    return true;
  }
  // currentdict /name undef
  const GridOperand* name = At(scan, 0, KIND_LITERAL);
  if (name == nullptr || At(scan, 1, KIND_CURRENTDICT) == nullptr || IsReserved(name->Words[0])) return false;
  for (uint32_t i = 0; i < scan->NameCount; ++i)
    if (Is(scan->Names[i].Text, name->Words[0]) && scan->Names[i].Scope == scan->Scope) scan->Names[i].Bound = false;
  scan->Depth -= 2;
  return true;
}

// What a trial's procedure may not do: change the page, paint, read the
// program's lines, or change dictionaries.
const char* const kNotInTrial[] = {"gsave",      "grestore",  "translate", "scale",    "rotate", "concat", "image",
                                   "colorimage", "imagemask", "showpage",  "readline", "begin",  "end",    "undef"};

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

// -- Tokens

void EndProcWord(GridScan* scan, const char* word, bool literal) {
  GridOperand* p = &scan->Proc;
  double unused;
  if (scan->ProcDepth > 1 || literal || ReadNumber(word, &unused) || p->Count == GRID_PROC_WORDS) {
    scan->ProcFlat = false;
    return;
  }
  memcpy(p->Words[p->Count++], word, strlen(word) + 1);
}

void EndToken(GridScan* scan) {
  if (!scan->InToken) return;
  scan->InToken = false;
  scan->Token[scan->TokenLength] = 0;
  const char* token = scan->Token;
  if (scan->ProcDepth > 0) return EndProcWord(scan, token, scan->Literal);
  if (scan->Literal) {
    GridOperand* o = Push(scan, KIND_LITERAL);
    if (o != nullptr) memcpy(o->Words[0], token, scan->TokenLength + 1);
    return;
  }
  double value;
  if (ReadNumber(token, &value)) {
    PushNumber(scan, value, IsRealText(token));
    return;
  }
  if (!Word(scan, token)) scan->Failed = true;
}

void OpenProc(GridScan* scan) {
  if (scan->ProcDepth++ > 0) {
    scan->ProcFlat = false;
    return;
  }
  scan->Proc.Kind = KIND_PROC;
  scan->Proc.Count = 0;
  scan->Proc.TextStart = scan->TextUsed;
  scan->ProcFlat = true;
  scan->ProcTextKept = true;
}

void CloseProc(GridScan* scan) {
  if (scan->ProcDepth == 0) {
    scan->Failed = true;  // a brace that closes nothing
    return;
  }
  if (--scan->ProcDepth > 0) return;
  GridOperand* o = Push(scan, KIND_PROC);
  if (o == nullptr) return;
  *o = scan->Proc;
  if (!scan->ProcFlat) o->Count = GRID_PROC_WORDS + 1;  // no shape that reads samples
  o->TextLength = scan->TextUsed - o->TextStart;
  if (!scan->ProcTextKept) {
    // Too long to keep: it cannot be called, and its room is given back.
    scan->TextUsed = o->TextStart;
    o->TextStart = GRID_TEXT_BYTES;
  }
}

// A byte of the procedure being read, kept for a call.
void KeepText(GridScan* scan, uint8_t c) {
  if (scan->TextUsed < GRID_TEXT_BYTES)
    scan->Text[scan->TextUsed++] = char(c);
  else
    scan->ProcTextKept = false;
}

// `]` closes the array its mark opened: numbers only.
void CloseArray(GridScan* scan) {
  uint32_t mark = scan->Depth, floor = scan->Depth - Reachable(scan);
  while (mark > floor && scan->Stack[mark - 1].Kind != KIND_MARK) --mark;
  if (mark == floor || scan->Depth - mark > 6) {
    scan->Failed = true;
    return;
  }
  GridOperand* array = &scan->Stack[mark - 1];
  uint8_t count = uint8_t(scan->Depth - mark);
  for (uint8_t i = 0; i < count; ++i) {
    if (scan->Stack[mark + i].Kind != KIND_NUMBER) {
      scan->Failed = true;
      return;
    }
    array->Values[i] = scan->Stack[mark + i].Values[0];
  }
  array->Kind = KIND_ARRAY;
  array->Count = count;
  scan->Depth = mark;
}

void Delimiter(GridScan* scan, uint8_t c) {
  switch (c) {
    case '{': return OpenProc(scan);
    case '}': return CloseProc(scan);
    case '[':
      if (scan->ProcDepth > 0) {
        scan->ProcFlat = false;
      } else {
        Push(scan, KIND_MARK);
      }
      return;
    case ']':
      if (scan->ProcDepth > 0) {
        scan->ProcFlat = false;
      } else {
        CloseArray(scan);
      }
      return;
    default: scan->Failed = true;  // strings, hexadecimal strings, dictionaries
  }
}

// Passes over the samples of the image just painted: hexadecimal digits,
// whatever else lies between them. How many bytes were used.
uint32_t PassSamples(GridScan* scan, const uint8_t* bytes, uint32_t count) {
  uint64_t left = scan->HexLeft;
  uint32_t i = 0;
  // A piece with fewer bytes than digits left cannot hold the end: its
  // digits are counted without looking for it.
  while (count - i >= 4096 && left > 4096) {
    uint32_t found = 0;
    for (uint32_t k = 0; k < 4096; ++k) found += IsHexDigit(bytes[i + k]);
    left -= found;
    i += 4096;
  }
  for (; i < count && left > 0; ++i) left -= IsHexDigit(bytes[i]);
  scan->HexLeft = left;
  return i;
}

void Feed(GridScan* scan, uint8_t c) {
  if (scan->ProcDepth > 0 && !(c == '}' && scan->ProcDepth == 1 && !scan->InComment)) KeepText(scan, c);
  uint32_t calls = scan->CallDepth;
  if (scan->InComment) {
    scan->InComment = c != '\n' && c != '\r' && c != '\f';
    return;
  }
  if (IsWhite(c) || (IsDelimiter(c) && c != '/')) {
    EndToken(scan);
    // A painting word's samples start at the delimiter after it; a call
    // runs, and a line is read, before anything after the word but white
    // space (one byte of it, and a return might be taken with a newline).
    if (scan->HexLeft > 0) return;
    if (scan->ReadingLine && (!IsWhite(c) || c == '\r')) scan->Failed = true;
    if (scan->ReadingLine) return;
    if (scan->CallDepth > calls && !IsWhite(c)) scan->Failed = true;
    if (c == '%') scan->InComment = true;
    if (!IsWhite(c) && c != '%') Delimiter(scan, c);
    return;
  }
  if (c == '/') {
    // A literal name starts here; "//" (an immediate name) and "a/b" are not read.
    if (scan->InToken) EndToken(scan);
    if ((scan->Literal && scan->TokenLength == 0) || scan->CallDepth > calls || scan->HexLeft > 0 || scan->ReadingLine)
      scan->Failed = true;
    scan->InToken = true;
    scan->Literal = true;
    scan->TokenLength = 0;
    return;
  }
  if (!scan->InToken) {
    scan->InToken = true;
    scan->Literal = false;
    scan->TokenLength = 0;
  }
  if (scan->TokenLength + 1 >= GRID_TOKEN_CHARS) {
    scan->Failed = true;
    return;
  }
  scan->Token[scan->TokenLength++] = char(c);
}

// A loop's next turn: its text again, after its count.
void NextTurn(GridScan* scan, GridCall* call) {
  uint32_t length = call->End - call->Start;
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

void GridScanBegin(GridScan* scan) {
  memset(scan, 0, sizeof *scan);
  scan->Ctm[0] = scan->Ctm[3] = 1;
}

// The samples of an image come from the program, whether it was painted at
// the top level or in a procedure called; a procedure's text runs before
// the program's next byte.
void GridScanFeed(GridScan* scan, const uint8_t* bytes, uint32_t count) {
  uint32_t i = 0;
  while (!scan->Failed) {
    if (scan->HexLeft > 0) {
      if (i == count) break;
      i += PassSamples(scan, bytes + i, count - i);
    } else if (scan->ReadingLine) {
      if (i == count) break;
      i += ReadLine(scan, bytes + i, count - i);
    } else if (scan->CallDepth > 0) {
      GridCall* call = &scan->Calls[scan->CallDepth - 1];
      if (call->At < call->End) {
        Feed(scan, uint8_t(scan->Text[call->At++]));
      } else if (!call->Ended) {
        // The procedure's end ends its last word and any comment.
        call->Ended = true;
        Feed(scan, '\n');
      } else if (call->Loop && call->Turns > 0) {
        NextTurn(scan, call);
      } else {
        --scan->CallDepth;
        if (scan->Trial.Running && scan->CallDepth == scan->Trial.Level && !EndTrial(scan)) scan->Failed = true;
      }
    } else {
      if (i == count) break;
      Feed(scan, bytes[i++]);
    }
  }
}

bool GridScanEnd(GridScan* scan, TextImage* image) {
  if (!scan->Failed && !scan->InComment) {
    EndToken(scan);
    GridScanFeed(scan, nullptr, 0);  // a procedure called by the last word
  }
  if (scan->Failed || scan->HexLeft > 0 || scan->ReadingLine || scan->Trial.Running || scan->CallDepth > 0 ||
      scan->ProcDepth > 0 || scan->Images != 1)
    return false;
  *image = scan->Image;
  return true;
}
