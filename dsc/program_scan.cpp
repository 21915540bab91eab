// The front-to-back scan of a PostScript program: comment lines are cut to
// their first PROGRAM_LINE_KEEP bytes and read as DSC; names are followed
// only as long as they could still be one of the image operators.
#include "program_scan.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "byte_order.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// PostScript's white space and delimiters: what ends a name.
bool EndsName(uint8_t c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%': return true;
    default: return false;
  }
}

bool StartsWith(const char* text, uint32_t length, const char* word) {
  uint32_t n = uint32_t(strlen(word));
  return length >= n && memcmp(text, word, n) == 0;
}

bool IsImageOperator(const char* name, uint32_t length) {
  return (length == 5 && memcmp(name, "image", 5) == 0) || (length == 9 && memcmp(name, "imagemask", 9) == 0) ||
         (length == 10 && memcmp(name, "colorimage", 10) == 0);
}

// "%%BoundingBox: llx lly urx ury", or "(atend)": the first usable one of
// each kind counts, as in Ghostscript; the width and height are taken in
// single precision as its interpreter takes them.
void ReadBoxComment(ProgramScan* scan, BoxComment* comment, bool hiRes, const char* value, uint32_t length) {
  while (length > 0 && IsBlank(*value)) ++value, --length;
  if (StartsWith(value, length, "(atend)")) {
    if (comment == &scan->Header) scan->BoxAtEnd = true;
    return;
  }
  double n[4];
  if (ReadNumbers(value, length, n, 4) != 4) return;
  // Coordinates past single precision make no page: such a box is not usable.
  for (double v : n)
    if (!(std::fabs(v) <= FLT_MAX)) return;
  Box box = {n[0], n[1], n[2], n[3]};
  float width = float(n[2]) - float(n[0]), height = float(n[3]) - float(n[1]);
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  if (hiRes && !comment->HiRes) {
    comment->HiRes = true;
    comment->HiResBox = box;
    comment->HiResWidth = width;
    comment->HiResHeight = height;
  } else if (!hiRes && !comment->Plain) {
    comment->Plain = true;
    comment->PlainBox = box;
    comment->PlainWidth = width;
    comment->PlainHeight = height;
  }
}

// The boxes of one place (header or trailer): the high-resolution one wins.
bool TakeBox(const BoxComment& comment, ProgramFacts* facts) {
  if (!comment.HiRes && !comment.Plain) return false;
  facts->HasBox = true;
  facts->BoundingBox = comment.HiRes ? comment.HiResBox : comment.PlainBox;
  facts->BoxWidth = comment.HiRes ? comment.HiResWidth : comment.PlainWidth;
  facts->BoxHeight = comment.HiRes ? comment.HiResHeight : comment.PlainHeight;
  return true;
}

// Whether text leads with as many whole numbers from low to high as there
// are places for them (at most four); they are stored only when all are.
bool ReadWholeNumbers(const char* value, uint32_t length, double low, double high, int32_t* const* places,
                      uint32_t count) {
  double n[4];
  if (count > 4 || ReadNumbers(value, length, n, count) != count) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!(n[i] >= low && n[i] <= high) || n[i] != floor(n[i])) return false;
  for (uint32_t i = 0; i < count; ++i) *places[i] = int32_t(n[i]);
  return true;
}

// "%ImageData: columns rows depth components ...".
void ReadImageData(ProgramFacts* facts, const char* value, uint32_t length) {
  int32_t* const places[] = {&facts->ImageColumns, &facts->ImageRows, &facts->ImageDepth, &facts->ImageComponents};
  facts->HasImageData = ReadWholeNumbers(value, length, 0, 1e9, places, 4);
}

// The box comments, and how many characters their names take.
const char kBox[] = "%%BoundingBox:", kHiResBox[] = "%%HiResBoundingBox:", kImageData[] = "%ImageData:";
const uint32_t kBoxChars = sizeof kBox - 1, kHiResBoxChars = sizeof kHiResBox - 1,
               kImageDataChars = sizeof kImageData - 1;
const char kPreview[] = "%%BeginPreview:";

// -- Document comments

enum FieldKind { FIELD_TEXT, FIELD_NUMBER, FIELD_DATA, FIELD_INKS };

struct Field {
  const char* Name;
  FieldKind Kind;
  size_t Offset;  // of its member in DocumentComments
};

const Field kFields[] = {
    {"%%Creator:", FIELD_TEXT, offsetof(DocumentComments, Creator)},
    {"%%Title:", FIELD_TEXT, offsetof(DocumentComments, Title)},
    {"%%CreationDate:", FIELD_TEXT, offsetof(DocumentComments, CreationDate)},
    {"%%For:", FIELD_TEXT, offsetof(DocumentComments, For)},
    {"%%LanguageLevel:", FIELD_NUMBER, offsetof(DocumentComments, LanguageLevel)},
    {"%%Pages:", FIELD_NUMBER, offsetof(DocumentComments, Pages)},
    {"%%DocumentData:", FIELD_DATA, offsetof(DocumentComments, Data)},
    {"%%DocumentProcessColors:", FIELD_INKS, offsetof(DocumentComments, ProcessInks)},
};
const uint32_t kFieldCount = sizeof kFields / sizeof kFields[0];

void StoreText(char* to, const char* value, uint32_t length) {
  while (length > 0 && IsBlank(value[length - 1])) --length;
  if (length >= 2 && value[0] == '(' && value[length - 1] == ')') ++value, length -= 2;
  if (length > PROGRAM_TEXT_CHARS - 1) length = PROGRAM_TEXT_CHARS - 1;
  for (uint32_t i = 0; i < length; ++i) to[i] = value[i] != 0 ? value[i] : '?';
  to[length] = 0;
}

// A whole number from 0 to 2^31 - 1 leads the value ("%%Pages: 3 1"
// names the page order after the count); false otherwise.
bool ReadCount(const char* value, uint32_t length, int32_t* count) {
  int32_t* const places[] = {count};
  return ReadWholeNumbers(value, length, 0, 2147483647.0, places, 1);
}

// Whether the list of process colours names one of the three colour inks,
// as a word of its own.
bool NamesColourInk(const char* value, uint32_t length) {
  uint32_t at = 0;
  while (at < length) {
    while (at < length && IsBlank(value[at])) ++at;
    uint32_t start = at;
    while (at < length && !IsBlank(value[at])) ++at;
    static const char* const kInks[] = {"Cyan", "Magenta", "Yellow"};
    for (const char* ink : kInks)
      if (at - start == strlen(ink) && memcmp(value + start, ink, at - start) == 0) return true;
  }
  return false;
}

// The kind of data, in whatever case the writer spelt it ("Clean7bit" is
// seen in real files).
int32_t DataKind(const char* value, uint32_t length) {
  static const struct {
    const char* Word;
    int32_t Kind;
  } kKinds[] = {
      {"clean7bit", DOCUMENT_DATA_CLEAN7BIT}, {"clean8bit", DOCUMENT_DATA_CLEAN8BIT}, {"binary", DOCUMENT_DATA_BINARY}};
  for (const auto& kind : kKinds) {
    uint32_t n = uint32_t(strlen(kind.Word)), i = 0;
    while (i < n && i < length && (value[i] | 0x20) == kind.Word[i]) ++i;
    if (i == n) return kind.Kind;
  }
  return DOCUMENT_DATA_NONE;
}

// One document comment into `into`, unless one of its kind was seen there
// (its bit in *seen). "(atend)" in the header defers it to the trailer.
void ReadField(ProgramScan* scan, uint32_t field, bool header, const char* value, uint32_t length) {
  uint32_t bit = 1u << field;
  uint32_t* seen = header ? &scan->HeaderFields : &scan->TrailerFields;
  if (*seen & bit) return;
  while (length > 0 && IsBlank(*value)) ++value, --length;
  if (header && StartsWith(value, length, "(atend)")) {
    *seen |= bit;
    scan->FieldsAtEnd |= bit;
    return;
  }
  char* member =
      reinterpret_cast<char*>(header ? &scan->HeaderDocument : &scan->TrailerDocument) + kFields[field].Offset;
  int32_t number = 0;
  switch (kFields[field].Kind) {
    case FIELD_TEXT: StoreText(member, value, length); break;
    case FIELD_NUMBER:
      if (!ReadCount(value, length, &number)) return;
      memcpy(member, &number, sizeof number);
      break;
    case FIELD_DATA:
      number = DataKind(value, length);
      if (number == DOCUMENT_DATA_NONE) return;
      memcpy(member, &number, sizeof number);
      break;
    case FIELD_INKS:
      number = NamesColourInk(value, length) ? 1 : 0;
      memcpy(member, &number, sizeof number);
      break;
  }
  *seen |= bit;
}

// Whether the line is a document comment, read into the header's or the
// trailer's set.
bool ReadDocumentComment(ProgramScan* scan, bool header, const char* line, uint32_t length) {
  for (uint32_t field = 0; field < kFieldCount; ++field) {
    uint32_t n = uint32_t(strlen(kFields[field].Name));
    if (!StartsWith(line, length, kFields[field].Name)) continue;
    ReadField(scan, field, header, line + n, length - n);
    return true;
  }
  return false;
}

// The trailer's comments for those the header deferred.
void TakeDeferredFields(const ProgramScan& scan, DocumentComments* document) {
  for (uint32_t field = 0; field < kFieldCount; ++field) {
    uint32_t bit = 1u << field;
    if (!(scan.FieldsAtEnd & bit) || !(scan.TrailerFields & bit)) continue;
    size_t size = kFields[field].Kind == FIELD_TEXT ? size_t(PROGRAM_TEXT_CHARS) : sizeof(int32_t);
    memcpy(reinterpret_cast<char*>(document) + kFields[field].Offset,
           reinterpret_cast<const char*>(&scan.TrailerDocument) + kFields[field].Offset, size);
  }
}

void EmptyDocument(DocumentComments* document) {
  memset(document, 0, sizeof *document);
  document->Pages = -1;
}

void ReadPreview(ProgramFacts* facts, const char* value, uint32_t length) {
  int32_t* const places[] = {&facts->PreviewWidth, &facts->PreviewHeight, &facts->PreviewDepth};
  facts->HasPreview = ReadWholeNumbers(value, length, 1, 1e6, places, 3);
}

void ReadComment(ProgramScan* scan, const char* line, uint32_t length) {
  if (scan->LineNumber == 0) {
    scan->Facts.StartsWithPostScript = StartsWith(line, length, "%!PS");
    return;
  }
  // A trailer ends the header too, where nothing ended it before.
  if (StartsWith(line, length, "%%Trailer")) scan->HeaderDone = true;
  if (!scan->HeaderDone && ReadDocumentComment(scan, true, line, length)) return;
  if (!scan->HeaderDone) {
    if (StartsWith(line, length, kBox))
      ReadBoxComment(scan, &scan->Header, false, line + kBoxChars, length - kBoxChars);
    else if (StartsWith(line, length, kHiResBox))
      ReadBoxComment(scan, &scan->Header, true, line + kHiResBoxChars, length - kHiResBoxChars);
    else if (StartsWith(line, length, "%%EndComments") || StartsWith(line, length, "%%BeginProlog") ||
             StartsWith(line, length, "%%BeginSetup"))
      scan->HeaderDone = true;
  }
  // A document's last trailer is its own; the ones before belong to
  // documents embedded in it.
  if (StartsWith(line, length, "%%Trailer")) {
    scan->InTrailer = true;
    memset(&scan->Trailer, 0, sizeof scan->Trailer);
    EmptyDocument(&scan->TrailerDocument);
    scan->TrailerFields = 0;
  } else if (scan->InTrailer && ReadDocumentComment(scan, false, line, length)) {
    return;
  } else if (scan->InTrailer && StartsWith(line, length, kBox)) {
    ReadBoxComment(scan, &scan->Trailer, false, line + kBoxChars, length - kBoxChars);
  } else if (scan->InTrailer && StartsWith(line, length, kHiResBox)) {
    ReadBoxComment(scan, &scan->Trailer, true, line + kHiResBoxChars, length - kHiResBoxChars);
  }
  if (!scan->Facts.HasImageData && StartsWith(line, length, kImageData))
    ReadImageData(&scan->Facts, line + kImageDataChars, length - kImageDataChars);
  else if (!scan->Facts.HasPreview && !scan->InTrailer && StartsWith(line, length, kPreview))
    ReadPreview(&scan->Facts, line + sizeof kPreview - 1, length - uint32_t(sizeof kPreview - 1));
}

void EndLine(ProgramScan* scan) {
  uint32_t kept = scan->LineLength < PROGRAM_LINE_KEEP ? scan->LineLength : PROGRAM_LINE_KEEP;
  if (kept > 0 && scan->Line[0] == '%') ReadComment(scan, scan->Line, kept);
  ++scan->LineNumber;
  scan->LineLength = 0;
}

void EndName(ProgramScan* scan) {
  if (IsImageOperator(scan->Token, scan->TokenLength)) scan->Facts.NamesImageOperator = true;
  scan->TokenLength = 0;
}

// The digest takes the program eight bytes at a time, a word's bytes low
// first; what a chunk leaves of a word waits for the next chunk, and the
// last bytes count with their number.
uint64_t MixWord(uint64_t digest, uint64_t word) {
  digest = (digest ^ word) * 0x9E3779B97F4A7C15ull;
  return digest ^ (digest >> 29);
}

void AddToDigest(ProgramScan* scan, const uint8_t* bytes, uint32_t count) {
  uint64_t digest = scan->Facts.Digest;
  uint32_t i = 0;
  if (scan->DigestTailLength > 0) {
    while (scan->DigestTailLength < 8 && i < count) scan->DigestTail[scan->DigestTailLength++] = bytes[i++];
    if (scan->DigestTailLength < 8) return;
    digest = MixWord(digest, ReadLittleEndian64(scan->DigestTail));
    scan->DigestTailLength = 0;
  }
  for (; count - i >= 8; i += 8) digest = MixWord(digest, ReadLittleEndian64(bytes + i));
  while (i < count) scan->DigestTail[scan->DigestTailLength++] = bytes[i++];
  scan->Facts.Digest = digest;
}

void FinishDigest(ProgramScan* scan) {
  uint8_t last[8] = {0};
  memcpy(last, scan->DigestTail, scan->DigestTailLength);
  scan->Facts.Digest = MixWord(scan->Facts.Digest, ReadLittleEndian64(last) ^ uint64_t(scan->DigestTailLength) << 56);
  scan->DigestTailLength = 0;
}

// Where the next line break is at or after `at` (count when there is
// none): eight bytes at a time while none of them is "\r" or "\n".
uint32_t NextLineBreak(const uint8_t* bytes, uint32_t at, uint32_t count) {
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  for (; count - at >= 8; at += 8) {
    uint64_t word = ReadLittleEndian64(bytes + at);
    uint64_t cr = word ^ (ones * '\r'), lf = word ^ (ones * '\n');
    if ((((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs) break;
  }
  while (at < count && bytes[at] != '\r' && bytes[at] != '\n') ++at;
  return at;
}

// A decimal number's digits as they are read: its value, with the decimal
// point moved `Scale` places.
struct Decimal {
  double Value;
  int32_t Digits, Scale;
};

// The digits before and after the point. Digits past the seventeenth only
// move the decimal point.
const char* ReadDigits(const char* p, const char* end, Decimal* d) {
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++d->Digits) {
    if (d->Digits < 17)
      d->Value = d->Value * 10 + (*p - '0');
    else
      ++d->Scale;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p, ++d->Digits) {
      if (d->Digits < 17) {
        d->Value = d->Value * 10 + (*p - '0');
        --d->Scale;
      }
    }
  }
  return p;
}

// The exponent after "e" or "E", which moves the point; nullptr where it
// has no digit. Its digits stop counting once it passes 1000: the number is
// then too large for a double, or zero, either way.
const char* ReadExponent(const char* p, const char* end, Decimal* d) {
  bool down = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  int32_t exponent = 0, exponentDigits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++exponentDigits)
    if (exponent < 1000) exponent = exponent * 10 + (*p - '0');
  if (exponentDigits == 0) return nullptr;
  d->Scale += down ? -exponent : exponent;
  return p;
}

// One number after blanks, ended by a blank or the text's end: into
// *number, and *at past it; false where there is none.
bool ReadDecimal(const char** at, const char* end, double* number) {
  const char* p = *at;
  while (p < end && IsBlank(*p)) ++p;
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  Decimal d = {0, 0, 0};
  p = ReadDigits(p, end, &d);
  if (d.Digits == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    p = ReadExponent(p + 1, end, &d);
    if (p == nullptr) return false;
  }
  if (p < end && !IsBlank(*p)) return false;
  double value = d.Value;
  value *= pow(10.0, d.Scale);
  if (!std::isfinite(value)) return false;
  *number = negative ? -value : value;
  *at = p;
  return true;
}

// The rest of a line that is no comment, to its break or the chunk's end:
// counted, not kept. Where the pass ends.
uint32_t PassDataLine(ProgramScan* scan, const uint8_t* bytes, uint32_t at, uint32_t count) {
  uint32_t end = NextLineBreak(bytes, at, count);
  if (end > at) {
    uint32_t room = UINT32_MAX - scan->LineLength;
    scan->LineLength += end - at < room ? end - at : room;
    scan->AfterCarriageReturn = false;
  }
  return end;
}

// A byte of the current line: a break ends it ("\r\n" is one break); a
// comment line's first PROGRAM_LINE_KEEP bytes are kept, and every line's
// length counted.
void TakeLineByte(ProgramScan* scan, uint8_t c) {
  if (c == '\r' || c == '\n') {
    if (!(c == '\n' && scan->AfterCarriageReturn)) EndLine(scan);
    scan->AfterCarriageReturn = c == '\r';
    return;
  }
  scan->AfterCarriageReturn = false;
  if (scan->LineLength < PROGRAM_LINE_KEEP && (scan->LineLength == 0 ? c == '%' : scan->Line[0] == '%'))
    scan->Line[scan->LineLength] = char(c);
  else if (scan->LineLength == 0)
    scan->Line[0] = 0;
  if (scan->LineLength < UINT32_MAX) ++scan->LineLength;
}

// A byte of the current name, followed while it could still be one of
// the image operators.
void FollowName(ProgramScan* scan, uint8_t c) {
  if (EndsName(c)) {
    EndName(scan);
  } else if (scan->TokenLength < sizeof scan->Token) {
    scan->Token[scan->TokenLength++] = char(c);
  }
}

}  // namespace

uint32_t ReadNumbers(const char* text, uint32_t length, double* numbers, uint32_t count) {
  const char* p = text;
  const char* end = text + length;
  uint32_t read = 0;
  for (; read < count; ++read)
    if (!ReadDecimal(&p, end, &numbers[read])) break;
  return read;
}

void ProgramScanBegin(ProgramScan* scan) {
  memset(scan, 0, sizeof *scan);
  scan->Facts.Digest = 14695981039346656037ull;
  EmptyDocument(&scan->HeaderDocument);
  EmptyDocument(&scan->TrailerDocument);
}

void ProgramScanFeed(ProgramScan* scan, const uint8_t* bytes, uint32_t count) {
  AddToDigest(scan, bytes, count);
  for (uint32_t i = 0; i < count; ++i) {
    // Once an image operator has been named, only the end of a line that
    // is not a comment matters (the bulk of a raster's data).
    if (scan->Facts.NamesImageOperator && scan->LineLength > 0 && scan->Line[0] != '%') {
      i = PassDataLine(scan, bytes, i, count);
      if (i == count) break;
    }
    uint8_t c = bytes[i];
    TakeLineByte(scan, c);
    if (!scan->Facts.NamesImageOperator) FollowName(scan, c);
  }
  scan->Facts.Size += count;
}

void ProgramScanEnd(ProgramScan* scan, ProgramFacts* facts) {
  if (scan->LineLength > 0) EndLine(scan);
  if (!scan->Facts.NamesImageOperator) EndName(scan);
  FinishDigest(scan);
  *facts = scan->Facts;
  facts->HasBox = false;
  if (!TakeBox(scan->Header, facts) && scan->BoxAtEnd) TakeBox(scan->Trailer, facts);
  facts->Document = scan->HeaderDocument;
  TakeDeferredFields(*scan, &facts->Document);
}
