// The matrix: concatenated and checked against single precision at each
// step, and inverted for the image's corners.
#include "grid_placement.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "grid_operands.h"
#include "grid_words.h"
#include "program_scan.h"  // ReadNumbers, as the describing run's answer is read

namespace qvevaluator {

namespace {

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

}  // namespace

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

bool SaveWord(GridScan* scan, const char*) {
  if (scan->Saves == GRID_SAVES) return false;
  memcpy(scan->Saved[scan->Saves++], scan->Ctm, sizeof scan->Ctm);
  return true;
}

bool RestoreWord(GridScan* scan, const char*) {
  if (scan->Saves == 0) return false;
  memcpy(scan->Ctm, scan->Saved[--scan->Saves], sizeof scan->Ctm);
  return true;
}

}  // namespace qvevaluator
