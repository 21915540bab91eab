// The scanner of tokens: bytes into the token, the procedure or the array
// being read, and delimiters; where a call runs or a line is read before
// the next byte, anything but white space after the word ends the reading.
#include "grid_tokens.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grid_operands.h"
#include "grid_words.h"

namespace qvevaluator {

namespace {

void EndProcWord(GridScan* scan, const char* word, bool literal) {
  GridOperand* p = &scan->Proc;
  double unused;
  if (scan->ProcDepth > 1 || literal || ReadNumber(word, &unused) || p->Count == GRID_PROC_WORDS) {
    scan->ProcFlat = false;
    return;
  }
  memcpy(p->Words[p->Count++], word, strlen(word) + 1);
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

// White space or a delimiter (but '/') ends the token, and the word it
// was may have started what the next bytes must be.
void EndAtDelimiter(GridScan* scan, uint8_t c) {
  uint32_t calls = scan->CallDepth;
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
}

// A literal name starts here; "//" (an immediate name) and "a/b" are not read.
void StartLiteral(GridScan* scan) {
  uint32_t calls = scan->CallDepth;
  if (scan->InToken) EndToken(scan);
  if ((scan->Literal && scan->TokenLength == 0) || scan->CallDepth > calls || scan->HexLeft > 0 || scan->ReadingLine)
    scan->Failed = true;
  scan->InToken = true;
  scan->Literal = true;
  scan->TokenLength = 0;
}

// A byte of a name or a number; a token too long for its room ends the
// reading.
void AddToToken(GridScan* scan, uint8_t c) {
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

}  // namespace

bool IsWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

bool IsDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

bool IsRealText(const char* token) { return strpbrk(token, ".eE") != nullptr; }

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

void Feed(GridScan* scan, uint8_t c) {
  // A procedure's text is kept for its calls, all but the brace that ends it.
  if (scan->ProcDepth > 0 && !(c == '}' && scan->ProcDepth == 1 && !scan->InComment)) KeepText(scan, c);
  if (scan->InComment) {
    scan->InComment = c != '\n' && c != '\r' && c != '\f';
    return;
  }
  if (IsWhite(c) || (IsDelimiter(c) && c != '/'))
    EndAtDelimiter(scan, c);
  else if (c == '/')
    StartLiteral(scan);
  else
    AddToToken(scan, c);
}

}  // namespace qvevaluator
