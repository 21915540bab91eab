// Logical line reader: PostScript text as normalised lines, one byte per
// FileRead, the one-byte look-ahead given back by seeking, so the file
// position is exact after every call.
#include <cstring>

#include "prolog.h"

namespace {

struct LineState {
  uint8_t* Line;
  uint32_t Length;
  bool PendingSpace;
  int32_t BraceDepth;
  bool LetterSeen;
  uint32_t InsertedSpaces;
  uint32_t LastSlash;
  bool SlashPending;
  uint32_t OpenDefinitions;
  uint32_t StopLength;  // of the alias, measured once a line
};

bool ReadByte(int32_t handle, uint8_t* byte) { return FileRead(handle, byte, 1) == 1; }

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Asked after every stored byte: the last byte decides most cases alone.
bool EndsWith(const LineState& s, const char* text, uint32_t length) {
  return s.Length >= length && s.Line[s.Length - 1] == uint8_t(text[length - 1]) &&
         memcmp(s.Line + s.Length - length, text, length) == 0;
}

// Stores the byte with the space and slash it may owe. False when they would
// not fit with the terminator: the line then ends as end of input.
bool StoreByte(LineState* s, uint8_t c) {
  bool space = s->PendingSpace && s->Length > 0;
  uint32_t needed = 1 + (space ? 1 : 0) + (s->SlashPending ? 1 : 0);
  if (s->Length + needed >= LINE_BUFFER_SIZE) return false;
  if (space) {
    s->Line[s->Length++] = ' ';
    ++s->InsertedSpaces;
    s->PendingSpace = false;
  }
  if (s->SlashPending) {
    s->Line[s->Length++] = '/';
    // A slash in front of a digit opens no definition.
    if (c >= '0' && c <= '9' && s->OpenDefinitions > 0) --s->OpenDefinitions;
  }
  s->Line[s->Length++] = c;
  s->SlashPending = false;
  s->Line[s->Length] = 0;
  return true;
}

// True when the stored text closes the last open definition.
bool ClosesLastDefinition(LineState* s, const char* stopName) {
  if (s->OpenDefinitions == 0) return false;
  if ((s->BraceDepth == 0 || s->LastSlash > 0) && EndsWith(*s, "def", 3)) {
    --s->OpenDefinitions;
    return s->OpenDefinitions == 0;
  }
  uint32_t stopLength = s->StopLength;
  if (s->BraceDepth == 0 && stopLength > 0 && s->Length > stopLength && EndsWith(*s, stopName, stopLength)) {
    // "/p {3} bd": a one-word body closes every definition still open. Two
    // inserted spaces mean the line is just that (a name, one word and the
    // alias), whatever slashes before the name opened.
    if (s->InsertedSpaces == 2)
      s->OpenDefinitions = 0;
    else
      --s->OpenDefinitions;
    return s->OpenDefinitions == 0;
  }
  return false;
}

// What a byte is to the line: a mark (a slash, a brace, a blank between
// characters) that changes the state and stores nothing, a line break
// ("\r\n" or "\n"), a carriage return that breaks the input, or text.
enum ByteKind { BYTE_MARK, BYTE_LINE_BREAK, BYTE_BROKEN_BREAK, BYTE_TEXT };

// Reads the line feed of a carriage return into *c.
ByteKind KindOf(LineState* s, int32_t handle, uint8_t* c) {
  switch (*c) {
    case '/':
      ++s->OpenDefinitions;
      s->SlashPending = true;
      s->LastSlash = s->Length;
      return BYTE_MARK;
    case '{': ++s->BraceDepth; return BYTE_MARK;
    case '}': --s->BraceDepth; return BYTE_MARK;
    case ' ':
    case '\t':
      // A blank before the first character is the line's own.
      if (s->Length == 0) return BYTE_TEXT;
      s->PendingSpace = true;
      return BYTE_MARK;
    case '\r': return ReadByte(handle, c) && *c == '\n' ? BYTE_LINE_BREAK : BYTE_BROKEN_BREAK;
    case '\n': return BYTE_LINE_BREAK;
    default: return BYTE_TEXT;
  }
}

// What a byte did to the call: nothing yet, or it ended the line or the input.
enum Step { STEP_GO_ON, STEP_LINE, STEP_END };

// Inside a definition a line break is a blank. Outside, it ends a line that
// holds a letter; an empty line is skipped and a line with no letter runs on
// into the next.
Step AtLineBreak(LineState* s) {
  if (s->OpenDefinitions > 0) {
    s->PendingSpace = true;
    return STEP_GO_ON;
  }
  if (s->Length == 0 || !s->LetterSeen) return STEP_GO_ON;
  s->Line[s->Length] = 0;
  return STEP_LINE;
}

// A stored character that closes the last open definition ends the line,
// unless a control character (a line break) follows, which the line then
// takes too. The byte after the close is looked at and given back.
Step AtText(LineState* s, int32_t handle, uint8_t c, const char* stopName) {
  if (!StoreByte(s, c)) return STEP_END;
  if (!ClosesLastDefinition(s, stopName)) return STEP_GO_ON;
  uint8_t next;
  if (!ReadByte(handle, &next)) return STEP_END;
  FileSeek(handle, -1, FILE_SEEK_CUR);
  return next >= 0x20 ? STEP_LINE : STEP_GO_ON;
}

}  // namespace

LineResult ReadLogicalLine(int32_t handle, uint8_t* line, const char* stopName) {
  if (handle == FILE_INVALID_HANDLE || line == nullptr) return LINE_NO_ARGUMENT;
  if (stopName == nullptr) stopName = "";
  LineState s;
  memset(&s, 0, sizeof s);
  s.Line = line;
  s.StopLength = uint32_t(strlen(stopName));
  uint8_t c;
  if (!ReadByte(handle, &c)) return LINE_END;
  // Every pass consumes one byte, so the loop ends with the file.
  for (;;) {
    if (s.Length > LINE_MAX_CHARS) return LINE_END;
    if (IsLetter(c)) s.LetterSeen = true;
    Step step = STEP_GO_ON;
    switch (KindOf(&s, handle, &c)) {
      case BYTE_MARK: break;
      case BYTE_BROKEN_BREAK: return LINE_END;
      case BYTE_LINE_BREAK: step = AtLineBreak(&s); break;
      case BYTE_TEXT: step = AtText(&s, handle, c, stopName); break;
    }
    if (step == STEP_LINE) return LINE_READ;
    if (step == STEP_END || !ReadByte(handle, &c)) return LINE_END;
  }
}
