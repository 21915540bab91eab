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
    bool store = false;
    if (c == '/') {
      ++s.OpenDefinitions;
      s.SlashPending = true;
      s.LastSlash = s.Length;
    } else if (c == '{') {
      ++s.BraceDepth;
    } else if (c == '}') {
      --s.BraceDepth;
    } else if ((c == ' ' || c == '\t') && s.Length > 0) {
      s.PendingSpace = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && (!ReadByte(handle, &c) || c != '\n')) return LINE_END;
      if (s.OpenDefinitions > 0) {
        s.PendingSpace = true;
      } else if (s.Length > 0 && s.LetterSeen) {
        line[s.Length] = 0;
        return LINE_READ;
      }
      // An empty line is skipped; a line with no letter runs on into the next.
    } else {
      store = true;
    }
    if (store) {
      if (!StoreByte(&s, c)) return LINE_END;
      if (ClosesLastDefinition(&s, stopName)) {
        uint8_t next;
        if (!ReadByte(handle, &next)) return LINE_END;
        FileSeek(handle, -1, FILE_SEEK_CUR);
        if (next >= 0x20) return LINE_READ;
      }
    }
    if (!ReadByte(handle, &c)) return LINE_END;
  }
}
