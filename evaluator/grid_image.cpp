// The image: its operands checked and its sizes bounded (GRID_MAX_SIDE)
// before any count of samples is made, so that the count is exact in 64
// bits; the samples counted a piece at a time.
#include "grid_image.h"

#include "grid_names.h"
#include "grid_operands.h"
#include "grid_placement.h"
#include "grid_trial.h"
#include "grid_words.h"

namespace qvevaluator {

namespace {

uint32_t IsHexDigit(uint8_t c) {
  uint8_t folded = c | 0x20;  // 'A'..'F' to 'a'..'f'; no other byte becomes a digit
  return uint32_t(uint8_t(c - '0') < 10) | uint32_t(uint8_t(folded - 'a') < 6);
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

}  // namespace

bool PassPainted(GridScan* scan, uint64_t digits, uint32_t operands) {
  scan->Depth -= operands;
  scan->HexLeft = digits;
  return ++scan->Images == 1 && scan->Pages == 0;
}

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

bool ShowPageWord(GridScan* scan, const char*) { return ++scan->Pages == 1; }

}  // namespace qvevaluator
