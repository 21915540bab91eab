// Raster header scan, the plain "%!PS" branch of ScanEpsHeader: collects the
// prolog's definitions, follows the program text to the "image" or
// "colorimage" operator and resolves its width, height and bits per sample.
// It leaves the file just after the line that held the operator, where the
// hex samples begin.
#include <cstring>

#include "prolog.h"

namespace {

enum : uint32_t {
  NAME_BUCKETS = 1024,
  // Tokens one scan examines at most: far beyond any prolog (128 MiB of
  // one-letter tokens), it bounds the time a file made of nothing else takes.
  MAX_SCANNED_TOKENS = 1u << 26,
  // A definition line ends in " def"; its shortened line is what comes
  // before those four characters.
  DEFINITION_END_CHARS = 4,
  // The alias pattern, "bind def" or "load def", counts only where two more
  // characters follow it, as in "/bd {bind def} bind def" (the procedure is
  // itself bound); "/bd {bind def} def" sets no alias.
  ALIAS_PATTERN_CHARS = 8,
  ALIAS_PATTERN_FOLLOWERS = 2,
  // The shortest shortened line that can hold the pattern after the
  // name's first character.
  ALIAS_LINE_MIN_CHARS = 1 + ALIAS_PATTERN_CHARS + ALIAS_PATTERN_FOLLOWERS,
  // "false 3 colorimage": the component digit stands this far from the end
  // of the line (" colorimage" and the digit).
  COMPONENT_DIGIT_FROM_END = 12,
};

struct RasterScan {
  int32_t Handle;
  char* Line;
  char* Texts[DEFINITION_SLOTS];
  uint32_t Count;
  char Alias[ALIAS_BUFFER_SIZE];
  int32_t Components;
  int32_t OperandOffset;
  // The image search from an entry's value depends only on the entry and the
  // table, so an entry met twice in one search is a cycle, and an entry whose
  // search found no operator finds none until the table grows.
  uint32_t Search;                     // serial of the current image search
  uint32_t OnPath[DEFINITION_SLOTS];   // the search that substituted the entry
  uint32_t Epoch;                      // grows with every definition added
  uint32_t Nowhere[DEFINITION_SLOTS];  // the epoch in which the entry led nowhere
  uint16_t Path[DEFINITION_SLOTS];
  uint32_t PathLength;
  uint32_t Tokens;  // examined so far, against MAX_SCANNED_TOKENS
  // The entries by their names' hash, each chain in table order, so that a
  // lookup costs the same however many definitions there are. Links are an
  // entry's index plus 1; 0 ends a chain.
  uint16_t First[NAME_BUCKETS];
  uint16_t Last[NAME_BUCKETS];
  uint16_t Next[DEFINITION_SLOTS];
};

enum SearchOutcome { SEARCH_DONE, SEARCH_FOUND, SEARCH_FAILED };

bool EndsWith(const char* text, uint32_t length, const char* tail) {
  uint32_t tailLength = uint32_t(strlen(tail));
  return length >= tailLength && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

uint32_t NameLength(const char* text) { return uint32_t(strcspn(text, " ")); }

// The text after the name and the one space behind it; "" when there is none.
const char* EntryValue(const char* text) {
  const char* end = text + NameLength(text);
  return *end == ' ' ? end + 1 : end;
}

// A name is taken as a token buffer holds it, its first 99 characters, so
// a long name used as an operand (itself cut to 99) is found.
uint32_t HeldNameLength(const char* text) {
  uint32_t name = NameLength(text);
  return name > TOKEN_BUFFER_SIZE - 1 ? TOKEN_BUFFER_SIZE - 1 : name;
}

uint32_t NameBucket(const char* name, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ uint8_t(name[i])) * 16777619u;
  return hash % NAME_BUCKETS;
}

void IndexEntry(RasterScan* s, uint32_t entry) {
  uint32_t length = HeldNameLength(s->Texts[entry]);
  if (length == 0) return;  // an empty name matches nothing
  uint32_t bucket = NameBucket(s->Texts[entry], length);
  if (s->Last[bucket] == 0)
    s->First[bucket] = uint16_t(entry + 1);
  else
    s->Next[s->Last[bucket] - 1] = uint16_t(entry + 1);
  s->Last[bucket] = uint16_t(entry + 1);
}

// The first entry whose name is the token; -1 when none is.
int32_t FindEntry(const RasterScan& s, const char* token, uint32_t length) {
  if (length == 0) return -1;
  if (length > TOKEN_BUFFER_SIZE - 1) return -1;
  for (uint32_t link = s.First[NameBucket(token, length)]; link != 0; link = s.Next[link - 1]) {
    const char* text = s.Texts[link - 1];
    if (HeldNameLength(text) == length && memcmp(text, token, length) == 0) return int32_t(link - 1);
  }
  return -1;
}

void ReleaseScan(RasterScan* s) {
  MemFree(s->Line, QV_TAG);
  for (uint32_t i = 0; i < s->Count; ++i) MemFree(s->Texts[i], QV_TAG);
}

// "/bd {bind def} bind def": a procedure that closes definitions like "def".
bool HasAliasPattern(const char* line, uint32_t length) {
  for (uint32_t p = 1; p + ALIAS_PATTERN_CHARS + ALIAS_PATTERN_FOLLOWERS <= length; ++p)
    if ((memcmp(line + p, "bind", 4) == 0 || memcmp(line + p, "load", 4) == 0) && memcmp(line + p + 4, " def", 4) == 0)
      return true;
  return false;
}

// A line "/name value def" becomes the entry "name value". A line that is
// only "/def" defines nothing, and definitions past the table are ignored.
int32_t AddDefinition(RasterScan* s, uint32_t lineLength) {
  uint32_t length = lineLength - DEFINITION_END_CHARS;
  s->Line[length] = 0;
  if (length == 0 || s->Count >= DEFINITION_SLOTS) return STATUS_SUCCESS;
  char* text = static_cast<char*>(MemAlloc(length, 1, QV_TAG));
  if (text == nullptr) return STATUS_NO_MEMORY;
  memcpy(text, s->Line + 1, length - 1);
  text[length - 1] = 0;
  if (length >= ALIAS_LINE_MIN_CHARS && HasAliasPattern(s->Line, length)) {
    // The pattern starts after the name's first character, so "name def"
    // is shorter than the text it replaces.
    uint32_t name = NameLength(text);
    if (name + sizeof " def" <= length) memcpy(text + name, " def", sizeof " def");
    // A name of ten or more characters would not fit the alias buffer; the
    // earlier alias then stays.
    if (name < ALIAS_BUFFER_SIZE) {
      memcpy(s->Alias, text, name);
      s->Alias[name] = 0;
    }
  }
  s->Texts[s->Count] = text;
  IndexEntry(s, s->Count);
  ++s->Count;
  ++s->Epoch;
  return STATUS_SUCCESS;
}

SearchOutcome EndSearch(RasterScan* s, SearchOutcome outcome) {
  if (outcome == SEARCH_DONE)
    for (uint32_t i = 0; i < s->PathLength; ++i) s->Nowhere[s->Path[i]] = s->Epoch;
  return outcome;
}

// The entry's value takes the line's place, the entry now on the search's
// path. A value of two tokens only is cut to its second; an "image" third
// (or second) token moves the operands one token along.
void Substitute(RasterScan* s, int32_t entry, const char* value) {
  s->OnPath[entry] = s->Search;
  s->Path[s->PathLength++] = uint16_t(entry);
  strcpy(s->Line, value);
  char examined[TOKEN_BUFFER_SIZE];
  bool examinedSome = GetToken(s->Line, examined, 3) == TOKEN_COPIED;
  if (!examinedSome && GetToken(s->Line, examined, 2) == TOKEN_COPIED) {
    strcpy(s->Line, examined);
    examinedSome = true;
  }
  if (examinedSome && strcmp(examined, "image") == 0) s->OperandOffset = 1;
}

// Follows the line from its end towards its start, through the definitions,
// to the image operator.
SearchOutcome SearchImage(RasterScan* s) {
  ++s->Search;
  s->PathLength = 0;
  uint32_t length = uint32_t(strlen(s->Line));
  // Each pass cuts the line or substitutes an entry not yet on the path.
  for (;;) {
    if (++s->Tokens > MAX_SCANNED_TOKENS) return SEARCH_FAILED;
    uint32_t start = LastTokenStart(s->Line, length);
    const char* token = s->Line + start;
    if (strcmp(token, "image") == 0) {
      s->Components = 1;
      return SEARCH_FOUND;
    }
    if (strcmp(token, "colorimage") == 0) {
      // The component count is the digit in "false 3 colorimage"; a shorter
      // line has no room for it, nor for the operands.
      if (length < COMPONENT_DIGIT_FROM_END) return SEARCH_FAILED;
      s->Components = int32_t(int8_t(s->Line[length - COMPONENT_DIGIT_FROM_END])) - '0';
      return SEARCH_FOUND;
    }
    int32_t entry = FindEntry(*s, token, length - start);
    if (entry < 0) {
      if (start == 0) return EndSearch(s, SEARCH_DONE);
      length = start - 1;
      s->Line[length] = 0;
      continue;
    }
    if (s->Nowhere[entry] == s->Epoch) return EndSearch(s, SEARCH_DONE);
    if (s->OnPath[entry] == s->Search) return SEARCH_FAILED;
    const char* value = EntryValue(s->Texts[entry]);
    if (*value == 0) return SEARCH_FAILED;
    Substitute(s, entry, value);
    length = uint32_t(strlen(s->Line));
  }
}

// The operand at a token position of the line, through the definitions.
// A zero goes to the fallback position (0: none, the table instead).
int32_t ResolveOperand(const RasterScan& s, int32_t position, int32_t fallback, int32_t* value) {
  char token[TOKEN_BUFFER_SIZE];
  if (GetToken(s.Line, token, position) != TOKEN_COPIED) return STATUS_FAILURE;
  // Each pass takes the fallback or an entry's second token; more passes
  // than there are of them repeat one, and would repeat forever.
  for (uint32_t pass = 0; pass <= s.Count + 1; ++pass) {
    // A value past 2^31 - 1 is no operand either: it is looked up like a name.
    uint32_t number = 0;
    int32_t v = ParseOperand(token, &number) == OPERAND_NUMBER ? int32_t(number) : -1;
    if (v > 0) {
      *value = v;
      return STATUS_SUCCESS;
    }
    if (v == 0 && fallback > 0) {
      if (GetToken(s.Line, token, fallback) != TOKEN_COPIED) return STATUS_FAILURE;
      continue;
    }
    int32_t entry = FindEntry(s, token, uint32_t(strlen(token)));
    if (entry < 0 || GetToken(s.Texts[entry], token, 2) != TOKEN_COPIED) return STATUS_FAILURE;
  }
  return STATUS_FAILURE;
}

int32_t ReadOperands(const RasterScan& s, FileInfoRecord* info) {
  int32_t k = s.OperandOffset + (strncmp(s.Line, "gsave", 5) == 0 ? 1 : 0);
  int32_t width = 0, height = 0, bits = 0;
  if (ResolveOperand(s, k + 1, k + 4, &width) != STATUS_SUCCESS) return STATUS_FAILURE;
  info->Width = width;
  if (ResolveOperand(s, k + 2, k + 9, &height) != STATUS_SUCCESS) return STATUS_FAILURE;
  info->Height = height;
  if (ResolveOperand(s, k + 3, 0, &bits) != STATUS_SUCCESS) return STATUS_FAILURE;
  info->BitsPerPixel = bits == 8 ? s.Components * 8 : bits;
  info->Format = FORMAT_EPS_RASTER;
  uint32_t rowBits = uint32_t(info->BitsPerPixel) * uint32_t(width) + 31u;
  info->ImageSize = 4u * (rowBits / 32u) * uint32_t(height);
  static const char16_t kNone[] = u"None";
  memcpy(info->Compression, kNone, sizeof kNone);
  return STATUS_SUCCESS;
}

}  // namespace

int32_t ScanRasterHeader(FilterRequest* request, uint8_t* lineBuffer) {
  if (lineBuffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (request == nullptr || request->InfoFileInfo == nullptr || request->FileHandle == FILE_INVALID_HANDLE) {
    MemFree(lineBuffer, QV_TAG);
    return STATUS_INVALID_PARAMETER;
  }
  RasterScan s;
  memset(&s, 0, sizeof s);
  s.Handle = request->FileHandle;
  s.Line = reinterpret_cast<char*>(lineBuffer);
  s.Epoch = 1;
  FileSeek(s.Handle, 0, FILE_SEEK_SET);
  ReadLogicalLine(s.Handle, lineBuffer, s.Alias);  // the "%!PS" line
  // Every line read consumes input, so the loop ends with the file.
  SearchOutcome outcome = SEARCH_DONE;
  while (outcome == SEARCH_DONE && ReadLogicalLine(s.Handle, lineBuffer, s.Alias) == LINE_READ) {
    uint32_t length = uint32_t(strlen(s.Line));
    if (s.Line[0] == '%') continue;
    if (s.Line[0] == '/' && length >= 4 && EndsWith(s.Line, length, "def")) {
      if (AddDefinition(&s, length) == STATUS_NO_MEMORY) {
        ReleaseScan(&s);
        return STATUS_NO_MEMORY;
      }
      continue;
    }
    outcome = SearchImage(&s);
  }
  // Input that ends before an operator describes no image.
  int32_t status = outcome == SEARCH_FOUND ? ReadOperands(s, request->InfoFileInfo) : STATUS_FAILURE;
  ReleaseScan(&s);
  return status;
}

// The start of every scan, the frame's: its result is not examined, since a
// handle that cannot seek shows in the read that follows.
int32_t ReadFileStart(int32_t handle, uint8_t** buffer) {
  FileSeek(handle, 0, FILE_SEEK_SET);
  // The whole work buffer for a 30-byte read: each branch takes it over, and
  // the plain branch goes on using it as its line buffer.
  *buffer = static_cast<uint8_t*>(MemAlloc(EPS_WORK_BUFFER_SIZE, 1, QV_TAG));
  if (*buffer == nullptr) return STATUS_NO_MEMORY;
  if (FileRead(handle, *buffer, EPS_BINARY_HEADER_SIZE) != EPS_BINARY_HEADER_SIZE) {
    MemFree(*buffer, QV_TAG);
    *buffer = nullptr;
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

int32_t ScanPlainHeader(int32_t handle, FileInfoRecord* info) {
  FilterRequest scan;
  memset(&scan, 0, sizeof scan);
  scan.FileHandle = handle;
  scan.InfoFileInfo = info;
  uint8_t* buffer = nullptr;
  int32_t status = ReadFileStart(handle, &buffer);
  if (status != STATUS_SUCCESS) return status;
  if (StartsWithPostScript(buffer)) return ScanRasterHeader(&scan, buffer);
  MemFree(buffer, QV_TAG);
  return STATUS_FAILURE;
}
