// A PDF is read as a viewer reads it: from the cross-reference table that
// the last startxref points at, object by object, each stream's data
// skipped by its Length. Only a file laid out as pdfwrite lays one out
// (one classic table of one section from object 0, its entries of 20
// bytes, no update after it, so no object streams) can be vouched for;
// anything else is unreadable, and the caller refuses it.
#include "pdf_actions.h"

#include <cstring>

const char* const PDF_ACTION_NAMES[] = {"Launch", "JavaScript", "JS", "GoToE", "EmbeddedFile", "EmbeddedFiles", "EF"};
const size_t PDF_ACTION_NAME_COUNT = sizeof PDF_ACTION_NAMES / sizeof PDF_ACTION_NAMES[0];

namespace {

const size_t kNameChars = 32;    // more than any action name has: a longer name is none of them
const int kMostDepth = 256;      // arrays and dictionaries within each other
const size_t kTailBytes = 4096;  // where startxref is looked for
const size_t kMostDigits = 15;   // an integer of more is no offset, length or object number
const size_t kEntryBytes = 20;   // "oooooooooo ggggg n" and its end of line

enum TokenKind {
  TOKEN_END,
  TOKEN_BAD,
  TOKEN_NAME,
  TOKEN_INTEGER,
  TOKEN_NUMBER,
  TOKEN_KEYWORD,
  TOKEN_STRING,
  TOKEN_DICT_OPEN,
  TOKEN_DICT_CLOSE,
  TOKEN_ARRAY_OPEN,
  TOKEN_ARRAY_CLOSE,
};

struct Token {
  TokenKind Kind = TOKEN_END;
  int64_t Integer = 0;
  char Text[kNameChars + 1] = {0};  // a name decoded, or a keyword; cut at kNameChars
  size_t Length = 0;                // the whole name's or keyword's
};

struct Lexer {
  const uint8_t* Bytes;
  size_t Size, At;
};

bool IsWhite(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsDelimiter(uint8_t c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool IsRegular(uint8_t c) { return !IsWhite(c) && !IsDelimiter(c); }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past white space and comments.
void SkipWhite(Lexer* l) {
  while (l->At < l->Size) {
    uint8_t c = l->Bytes[l->At];
    if (c == '%') {
      while (l->At < l->Size && l->Bytes[l->At] != '\r' && l->Bytes[l->At] != '\n') ++l->At;
    } else if (IsWhite(c)) {
      ++l->At;
    } else {
      return;
    }
  }
}

// From a string's '(' past its ')': parentheses nest, a backslash takes
// the byte after it whatever it is.
bool SkipString(Lexer* l) {
  int depth = 0;
  while (l->At < l->Size) {
    uint8_t c = l->Bytes[l->At++];
    if (c == '\\') {
      ++l->At;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return true;
    }
  }
  l->At = l->Size;
  return false;
}

// From a hexadecimal string's '<' past its '>': digits and white space only.
bool SkipHexString(Lexer* l) {
  for (++l->At; l->At < l->Size; ++l->At) {
    uint8_t c = l->Bytes[l->At];
    if (c == '>') {
      ++l->At;
      return true;
    }
    if (HexValue(c) < 0 && !IsWhite(c)) return false;
  }
  return false;
}

void Keep(Token* t, uint8_t c) {
  if (t->Length < kNameChars) t->Text[t->Length] = char(c);
  ++t->Length;
}

// From a name's '/': its bytes with each #xx decoded, as a viewer reads it.
TokenKind ReadName(Lexer* l, Token* t) {
  for (++l->At; l->At < l->Size && IsRegular(l->Bytes[l->At]); ++l->At) {
    uint8_t c = l->Bytes[l->At];
    if (c == '#') {
      int high = l->At + 2 < l->Size ? HexValue(l->Bytes[l->At + 1]) : -1;
      int low = high >= 0 ? HexValue(l->Bytes[l->At + 2]) : -1;
      if (low < 0) return TOKEN_BAD;
      c = uint8_t(high * 16 + low);
      l->At += 2;
    }
    Keep(t, c);
  }
  return TOKEN_NAME;
}

// A run of regular bytes: an integer, another number, or a keyword.
TokenKind ReadWord(Lexer* l, Token* t) {
  size_t start = l->At, digits = 0;
  bool sign = false, point = false, other = false;
  for (; l->At < l->Size && IsRegular(l->Bytes[l->At]); ++l->At) {
    uint8_t c = l->Bytes[l->At];
    if (c >= '0' && c <= '9') {
      if (++digits <= kMostDigits) t->Integer = t->Integer * 10 + (c - '0');
    } else if ((c == '+' || c == '-') && l->At == start) {
      sign = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      other = true;
    }
    Keep(t, c);
  }
  if (!other && digits > 0 && (point || sign || digits > kMostDigits)) return TOKEN_NUMBER;
  if (!other && digits > 0) return TOKEN_INTEGER;
  return other || point || sign ? TOKEN_KEYWORD : TOKEN_BAD;
}

Token Next(Lexer* l) {
  Token t;
  SkipWhite(l);
  if (l->At >= l->Size) return t;
  uint8_t c = l->Bytes[l->At];
  bool twice = l->At + 1 < l->Size && l->Bytes[l->At + 1] == c;
  switch (c) {
    case '(': t.Kind = SkipString(l) ? TOKEN_STRING : TOKEN_BAD; break;
    case '<':
      if (twice) l->At += 2;
      t.Kind = twice ? TOKEN_DICT_OPEN : SkipHexString(l) ? TOKEN_STRING : TOKEN_BAD;
      break;
    case '>':
      l->At += twice ? 2 : 1;
      t.Kind = twice ? TOKEN_DICT_CLOSE : TOKEN_BAD;
      break;
    case '[': ++l->At, t.Kind = TOKEN_ARRAY_OPEN; break;
    case ']': ++l->At, t.Kind = TOKEN_ARRAY_CLOSE; break;
    case '/': t.Kind = ReadName(l, &t); break;
    case ')':
    case '{':
    case '}': ++l->At, t.Kind = TOKEN_BAD; break;
    default: t.Kind = ReadWord(l, &t);
  }
  return t;
}

bool IsKeyword(const Token& t, const char* word) {
  return t.Kind == TOKEN_KEYWORD && t.Length == std::strlen(word) && std::memcmp(t.Text, word, t.Length) == 0;
}

bool IsName(const Token& t, const char* name) {
  return t.Kind == TOKEN_NAME && t.Length == std::strlen(name) && std::memcmp(t.Text, name, t.Length) == 0;
}

bool SameLetters(const Token& t, const char* name) {
  if (t.Length != std::strlen(name)) return false;
  for (size_t i = 0; i < t.Length; ++i) {
    char a = t.Text[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

// -- The file's objects

struct Scan {
  const uint8_t* Bytes;
  size_t Size;
  size_t Entries;  // where the table's first entry is
  int64_t Count;   // how many it has: objects 0 to Count - 1
  const char* Found;
};

void Look(Scan* s, const Token& name) {
  for (size_t i = 0; i < PDF_ACTION_NAME_COUNT && s->Found == nullptr; ++i)
    if (SameLetters(name, PDF_ACTION_NAMES[i])) s->Found = PDF_ACTION_NAMES[i];
}

// What an object's own dictionary says of it: its stream's Length (an
// integer, or the number of the object that holds it), and of a trailer,
// whether the file was updated after it was written.
struct Own {
  bool Length = false, LengthReferred = false, Updated = false;
  int64_t LengthValue = 0;
};

struct Parsed {
  TokenKind Kind = TOKEN_END;
  int64_t Integer = 0;
  bool Reference = false;
};

bool Value(Lexer* l, Scan* s, const Token& first, int depth, Own* own, Parsed* parsed);

// "N G R" after an integer, or the integer alone.
void ReadReference(Lexer* l, Parsed* parsed) {
  size_t at = l->At;
  Token generation = Next(l);
  if (generation.Kind == TOKEN_INTEGER && IsKeyword(Next(l), "R")) {
    parsed->Reference = true;
    return;
  }
  l->At = at;
}

bool Dictionary(Lexer* l, Scan* s, int depth, Own* own) {
  for (;;) {
    Token key = Next(l);
    if (key.Kind == TOKEN_DICT_CLOSE) return true;
    if (key.Kind != TOKEN_NAME) return false;
    Look(s, key);
    Parsed value;
    if (!Value(l, s, Next(l), depth, nullptr, &value)) return false;
    if (own == nullptr) continue;
    if (IsName(key, "Prev") || IsName(key, "XRefStm")) own->Updated = true;
    if (IsName(key, "Length")) {
      own->Length = value.Kind == TOKEN_INTEGER;
      own->LengthReferred = value.Reference;
      own->LengthValue = value.Integer;
    }
  }
}

bool Array(Lexer* l, Scan* s, int depth) {
  for (;;) {
    Token item = Next(l);
    if (item.Kind == TOKEN_ARRAY_CLOSE) return true;
    Parsed value;
    if (!Value(l, s, item, depth, nullptr, &value)) return false;
  }
}

// One value from its first token; `own` is the object's, for the value
// that is the object itself.
bool Value(Lexer* l, Scan* s, const Token& first, int depth, Own* own, Parsed* parsed) {
  parsed->Kind = first.Kind;
  parsed->Integer = first.Integer;
  if (depth > kMostDepth) return false;
  switch (first.Kind) {
    case TOKEN_NAME: Look(s, first); return true;
    case TOKEN_INTEGER: ReadReference(l, parsed); return true;
    case TOKEN_NUMBER:
    case TOKEN_STRING: return true;
    case TOKEN_KEYWORD: return IsKeyword(first, "true") || IsKeyword(first, "false") || IsKeyword(first, "null");
    case TOKEN_DICT_OPEN: return Dictionary(l, s, depth + 1, own);
    case TOKEN_ARRAY_OPEN: return Array(l, s, depth + 1);
    default: return false;
  }
}

// The offset of object `number` as its entry gives it; 0 for an object
// not in use, -1 for an entry that is not one.
int64_t OffsetOf(const Scan& s, int64_t number) {
  if (number < 0 || number >= s.Count) return -1;
  const uint8_t* e = s.Bytes + s.Entries + size_t(number) * kEntryBytes;
  int64_t offset = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (e[i] < '0' || e[i] > '9') return -1;
    offset = offset * 10 + (e[i] - '0');
  }
  bool eol = (e[18] == ' ' && (e[19] == '\n' || e[19] == '\r')) || (e[18] == '\r' && e[19] == '\n');
  if (e[10] != ' ' || e[16] != ' ' || !eol) return -1;
  if (e[17] == 'f') return 0;
  return e[17] == 'n' && offset > 0 && size_t(offset) < s.Size ? offset : -1;
}

// "N G obj" at the lexer, of object `number`.
bool ObjectStart(Lexer* l, int64_t number) {
  Token n = Next(l), g = Next(l);
  return n.Kind == TOKEN_INTEGER && n.Integer == number && g.Kind == TOKEN_INTEGER && IsKeyword(Next(l), "obj");
}

// The stream's length as its dictionary gives it: an integer, or the one
// integer an object of the table holds.
bool StreamLength(const Scan& s, const Own& own, int64_t* length) {
  if (!own.Length) return false;
  *length = own.LengthValue;
  if (!own.LengthReferred) return true;
  int64_t offset = OffsetOf(s, own.LengthValue);
  if (offset <= 0) return false;
  Lexer l = {s.Bytes, s.Size, size_t(offset)};
  if (!ObjectStart(&l, own.LengthValue)) return false;
  Token value = Next(&l);
  *length = value.Integer;
  return value.Kind == TOKEN_INTEGER && IsKeyword(Next(&l), "endobj");
}

// From just past "stream": its end of line, its data, "endstream".
bool SkipStream(Lexer* l, const Scan& s, const Own& own) {
  int64_t length = 0;
  if (!StreamLength(s, own, &length) || length < 0) return false;
  if (l->At + 1 < l->Size && l->Bytes[l->At] == '\r' && l->Bytes[l->At + 1] == '\n')
    l->At += 2;
  else if (l->At < l->Size && l->Bytes[l->At] == '\n')
    ++l->At;
  else
    return false;
  if (uint64_t(length) > l->Size - l->At) return false;
  l->At += size_t(length);
  return IsKeyword(Next(l), "endstream");
}

bool Object(Scan* s, int64_t number, size_t offset) {
  Lexer l = {s->Bytes, s->Size, offset};
  if (!ObjectStart(&l, number)) return false;
  Own own;
  Parsed parsed;
  if (!Value(&l, s, Next(&l), 0, &own, &parsed)) return false;
  Token after = Next(&l);
  if (IsKeyword(after, "stream")) {
    if (parsed.Kind != TOKEN_DICT_OPEN || !SkipStream(&l, *s, own)) return false;
    after = Next(&l);
  }
  return IsKeyword(after, "endobj");
}

// -- The table

// Where the last "startxref" says the table is.
bool TableOffset(const Scan& s, size_t* offset) {
  static const char kWord[] = "startxref";
  const size_t n = sizeof kWord - 1;
  size_t lowest = s.Size > kTailBytes ? s.Size - kTailBytes : 0;
  for (size_t at = s.Size >= n ? s.Size - n + 1 : 0; at-- > lowest;) {
    if (std::memcmp(s.Bytes + at, kWord, n) != 0) continue;
    Lexer l = {s.Bytes, s.Size, at + n};
    Token t = Next(&l);
    *offset = size_t(t.Integer);
    return t.Kind == TOKEN_INTEGER && *offset < s.Size;
  }
  return false;
}

// The table (one section, from object 0) and its trailer, whose names are
// looked at too.
bool Table(Scan* s) {
  size_t offset = 0;
  if (!TableOffset(*s, &offset)) return false;
  Lexer l = {s->Bytes, s->Size, offset};
  Token start = Next(&l), count;
  if (!IsKeyword(start, "xref") || (start = Next(&l)).Kind != TOKEN_INTEGER || start.Integer != 0 ||
      (count = Next(&l)).Kind != TOKEN_INTEGER)
    return false;
  // The entries begin on the line after the count.
  if (l.At < l.Size && l.Bytes[l.At] == '\r') ++l.At;
  if (l.At < l.Size && l.Bytes[l.At] == '\n') ++l.At;
  if (uint64_t(count.Integer) > (l.Size - l.At) / kEntryBytes) return false;
  s->Entries = l.At;
  s->Count = count.Integer;
  l.At += size_t(count.Integer) * kEntryBytes;
  Own own;
  Parsed parsed;
  Token first;
  if (!IsKeyword(Next(&l), "trailer") || (first = Next(&l)).Kind != TOKEN_DICT_OPEN) return false;
  return Value(&l, s, first, 0, &own, &parsed) && !own.Updated;
}

}  // namespace

PdfActionsFound FindPdfActions(const uint8_t* bytes, size_t size, char* found, size_t foundSize) {
  Scan s = {bytes, size, 0, 0, nullptr};
  bool read = Table(&s);
  for (int64_t number = 0; read && number < s.Count && s.Found == nullptr; ++number) {
    int64_t offset = OffsetOf(s, number);
    read = offset == 0 || (offset > 0 && Object(&s, number, size_t(offset)));
  }
  if (s.Found != nullptr) {
    if (foundSize > 0) {
      std::strncpy(found, s.Found, foundSize - 1);
      found[foundSize - 1] = 0;
    }
    return PDF_ACTIONS_FOUND;
  }
  return read ? PDF_ACTIONS_NONE : PDF_ACTIONS_UNREADABLE;
}
