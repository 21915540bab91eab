// Choosing the page: a raster's own sample grid where the program is one,
// else its bounding box at a resolution.
#include "page.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <atomic>

// Each image operator reports its operands before it runs. The report sits
// in a `stopped` of its own: operands it cannot read (a malformed
// dictionary, a singular matrix) leave the image to the real operator, which
// raises the program's own error. The grid's corners are carried from image
// space through the current matrix into default user space.
const char PAGE_DESCRIBING_PROLOG[] =
    "userdict begin\n"
    "/qv.image /image load def /qv.colorimage /colorimage load def /qv.imagemask /imagemask load def\n"
    "/qv.num { ( ) print 32 string cvs print } bind def\n"
    "/qv.pt { itransform transform matrix defaultmatrix itransform exch //qv.num exec //qv.num exec } bind def\n"
    "/qv.report {\n"
    "  (%%QVImage: ) print print ( ) print 8 string cvs print\n"
    "  2 index //qv.num exec 1 index //qv.num exec\n"
    "  0 0 2 index //qv.pt exec 2 index 0 2 index //qv.pt exec 0 2 index 2 index //qv.pt exec\n"
    "  pop pop pop (\\n) print flush\n"
    "} bind def\n"
    "/qv.dict {\n"
    "  dup /ImageType known { dup /ImageType get 3 eq } { false } ifelse { /DataDict get } if\n"
    "  dup /Width get 1 index /Height get 2 index /ImageMatrix get 4 -1 roll pop\n"
    "} bind def\n"
    "/qv.ncomp {\n"
    "  currentcolorspace 0 get dup /DeviceGray eq 1 index /CalGray eq or\n"
    "  { pop 1 } { /ICCBased eq { currentcolorspace 1 get /N get } { 3 } ifelse } ifelse\n"
    "} bind def\n"
    "/image {\n"
    "  dup type /dicttype eq\n"
    "  { mark 1 index { //qv.dict exec //qv.ncomp exec (image) //qv.report exec } stopped pop cleartomark }\n"
    "  { mark 5 index 5 index 4 index { 1 (image) //qv.report exec } stopped pop cleartomark } ifelse\n"
    "  //qv.image\n"
    "} bind def\n"
    "/imagemask {\n"
    "  dup type /dicttype eq\n"
    "  { mark 1 index { //qv.dict exec 1 (mask) //qv.report exec } stopped pop cleartomark }\n"
    "  { mark 5 index 5 index 4 index { 1 (mask) //qv.report exec } stopped pop cleartomark } ifelse\n"
    "  //qv.imagemask\n"
    "} bind def\n"
    "/colorimage {\n"
    "  mark 1 index 3 index { } { pop 1 } ifelse\n"
    "  dup 7 add index exch dup 7 add index exch dup 6 add index exch pop 4 index\n"
    "  { (color) //qv.report exec } stopped pop cleartomark\n"
    "  //qv.colorimage\n"
    "} bind def\n"
    "end\n";

// A page for the marks also of a program that never shows one.
const char PAGE_DESCRIBING_EPILOGUE[] = "showpage";

namespace {

std::atomic<uint64_t> g_maxPixels{PAGE_DEFAULT_MAX_PIXELS};

bool StartsWith(const char* text, uint32_t length, const char* word) {
  uint32_t n = uint32_t(strlen(word));
  return length >= n && memcmp(text, word, n) == 0;
}

bool WithinLimits(double width, double height) {
  return width >= 1 && height >= 1 && width <= PAGE_MAX_SIDE && height <= PAGE_MAX_SIDE &&
         width * height <= double(PageMaxPixels());
}

// "%%QVImage: image|color|mask components columns rows x0 y0 x1 y1 x2 y2"
void ReadImageLine(RunAnswer* answer, const char* text, uint32_t length) {
  while (length > 0 && *text == ' ') ++text, --length;
  PaintedImage image;
  memset(&image, 0, sizeof image);
  uint32_t kind = 0;
  if (StartsWith(text, length, "image "))
    kind = 6;
  else if (StartsWith(text, length, "color "))
    kind = 6;
  else if (StartsWith(text, length, "mask "))
    kind = 5, image.Mask = true;
  if (kind == 0) return;
  double n[9];
  if (ReadNumbers(text + kind, length - kind, n, 9) != 9) return;
  if (!(n[0] >= 0 && n[0] <= 64) || !(n[1] >= 1) || !(n[2] >= 1)) return;
  image.Components = int32_t(n[0]);
  image.Columns = n[1];
  image.Rows = n[2];
  image.X0 = n[3], image.Y0 = n[4], image.X1 = n[5], image.Y1 = n[6], image.X2 = n[7], image.Y2 = n[8];
  if (answer->ImageCount < PAGE_MAX_IMAGES) answer->Images[answer->ImageCount] = image;
  if (answer->ImageCount < UINT32_MAX) ++answer->ImageCount;
}

// What the bounding-box device prints of the marks.
const char kMeasuredBox[] = "%%HiResBoundingBox:";

void ReadLine(RunAnswer* answer, const char* line, uint32_t length) {
  double n[4];
  if (StartsWith(line, length, "%%QVImage:")) {
    ReadImageLine(answer, line + 10, length - 10);
  } else if (!answer->HasMarks && StartsWith(line, length, kMeasuredBox)) {
    if (ReadNumbers(line + sizeof kMeasuredBox - 1, length - uint32_t(sizeof kMeasuredBox - 1), n, 4) == 4) {
      answer->HasMarks = true;
      answer->Marks = Box{n[0], n[1], n[2], n[3]};
    }
  }
}

// The box at a resolution, sized as Ghostscript sizes a page from a
// PageSize of single-precision points: to the nearest pixel.
int32_t CroppedPage(const Box& box, float width, float height, double resolution, PageGeometry* page,
                    const char** reason) {
  double w = floor(double(width) * resolution / 72.0 + 0.5);
  double h = floor(double(height) * resolution / 72.0 + 0.5);
  if (!WithinLimits(w, h)) {
    static thread_local char larger[96];
    snprintf(larger, sizeof larger, "its page of %.0f x %.0f pixels is larger than %d a side or %llu in all", w, h,
             int(PAGE_MAX_SIDE), (unsigned long long)PageMaxPixels());
    *reason = w < 1 || h < 1 ? "its page is smaller than a pixel" : larger;
    return STATUS_FAILURE;
  }
  *page = PageGeometry{box.Left,   box.Bottom, double(width), double(height), int32_t(w),
                       int32_t(h), resolution, resolution,    false};
  return STATUS_SUCCESS;
}

// The grid fills the rectangle at a resolution of its own on each axis.
bool NaturalPage(const Box& rect, double columns, double rows, bool grey, PageGeometry* page) {
  double width = rect.Right - rect.Left, height = rect.Top - rect.Bottom;
  if (!(width > 0) || !(height > 0) || !WithinLimits(columns, rows)) return false;
  double x = columns * 72 / width, y = rows * 72 / height;
  if (x < PAGE_MIN_NATURAL_RESOLUTION || y < PAGE_MIN_NATURAL_RESOLUTION) return false;
  *page = PageGeometry{rect.Left, rect.Bottom, width, height, int32_t(columns), int32_t(rows), x, y, grey};
  return true;
}

// "%ImageData:" describes the raster that fills the box; its grid must have
// the box's shape.
bool NaturalFromImageData(const ProgramFacts& facts, const Box& box, PageGeometry* page) {
  if (!facts.HasImageData || facts.ImageColumns < 1 || facts.ImageRows < 1) return false;
  double width = box.Right - box.Left, height = box.Top - box.Bottom;
  if (!(width > 0) || !(height > 0)) return false;
  double shape = (double(facts.ImageColumns) / facts.ImageRows) / (width / height);
  if (fabs(shape - 1) > 0.02) return false;
  return NaturalPage(box, facts.ImageColumns, facts.ImageRows, facts.ImageComponents == 1, page);
}

// Within a point, and a little for large boxes: DSC boxes are often whole
// points around a grid that is not.
bool Near(double a, double b, double side) { return fabs(a - b) <= 1.0 + 0.005 * side; }

// An image whose grid runs along the page's axes (either way round) and
// whose rectangle is the box: the picture itself. The one of most samples wins.
bool NaturalFromImages(const RunAnswer& answer, const Box& box, PageGeometry* page) {
  uint32_t kept = answer.ImageCount < PAGE_MAX_IMAGES ? answer.ImageCount : PAGE_MAX_IMAGES;
  double best = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    const PaintedImage& m = answer.Images[i];
    double ux = m.X1 - m.X0, uy = m.Y1 - m.Y0, vx = m.X2 - m.X0, vy = m.Y2 - m.Y0;
    double u = hypot(ux, uy), v = hypot(vx, vy);
    if (!(u > 0) || !(v > 0)) continue;
    bool upright = fabs(uy) <= 1e-3 * u && fabs(vx) <= 1e-3 * v;
    bool turned = fabs(ux) <= 1e-3 * u && fabs(vy) <= 1e-3 * v;
    if (!upright && !turned) continue;
    double xs[4] = {m.X0, m.X1, m.X2, m.X1 + vx}, ys[4] = {m.Y0, m.Y1, m.Y2, m.Y1 + vy};
    Box rect = {xs[0], ys[0], xs[0], ys[0]};
    for (int k = 1; k < 4; ++k) {
      rect.Left = fmin(rect.Left, xs[k]), rect.Right = fmax(rect.Right, xs[k]);
      rect.Bottom = fmin(rect.Bottom, ys[k]), rect.Top = fmax(rect.Top, ys[k]);
    }
    double boxWidth = box.Right - box.Left, boxHeight = box.Top - box.Bottom;
    if (!Near(rect.Left, box.Left, boxWidth) || !Near(rect.Right, box.Right, boxWidth) ||
        !Near(rect.Bottom, box.Bottom, boxHeight) || !Near(rect.Top, box.Top, boxHeight))
      continue;
    double columns = upright ? m.Columns : m.Rows, rows = upright ? m.Rows : m.Columns;
    PageGeometry candidate;
    if (columns * rows > best && NaturalPage(rect, columns, rows, m.Components == 1 && !m.Mask, &candidate)) {
      best = columns * rows;
      *page = candidate;
    }
  }
  return best > 0;
}

}  // namespace

uint64_t PageMaxPixels() { return g_maxPixels.load(); }

void PageSetMaxPixels(uint64_t pixels) {
  g_maxPixels.store(pixels == 0                        ? PAGE_DEFAULT_MAX_PIXELS
                    : pixels < PAGE_LARGEST_MAX_PIXELS ? pixels
                                                       : PAGE_LARGEST_MAX_PIXELS);
}

bool PageNeedsRun(const ProgramFacts& facts, double resolution) {
  return !facts.HasBox || (resolution <= 0 && !facts.HasImageData && facts.NamesImageOperator);
}

void ParseRunAnswer(const char* text, uint32_t length, RunAnswer* answer) {
  memset(answer, 0, sizeof *answer);
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n' && text[i] != '\r') continue;
    ReadLine(answer, text + start, i - start);
    start = i + 1;
  }
}

int32_t ChoosePage(const ProgramFacts& facts, const RunAnswer* answer, double resolution, PageGeometry* page,
                   const char** reason) {
  *reason = "";
  Box box;
  float width, height;
  if (facts.HasBox) {
    box = facts.BoundingBox;
    width = facts.BoxWidth;
    height = facts.BoxHeight;
  } else {
    // No box: what the program marks.
    if (answer == nullptr || !answer->HasMarks || !(answer->Marks.Right > answer->Marks.Left) ||
        !(answer->Marks.Top > answer->Marks.Bottom)) {
      *reason = "it has no %%BoundingBox and draws nothing";
      return STATUS_FAILURE;
    }
    box = answer->Marks;
    width = float(box.Right) - float(box.Left);
    height = float(box.Top) - float(box.Bottom);
  }
  if (!(width > 0) || !(height > 0)) {
    *reason = "its bounding box is empty";
    return STATUS_FAILURE;
  }
  if (resolution <= 0) {
    if (NaturalFromImageData(facts, box, page)) return STATUS_SUCCESS;
    if (answer != nullptr && NaturalFromImages(*answer, box, page)) return STATUS_SUCCESS;
    resolution = PAGE_DEFAULT_RESOLUTION;
  }
  return CroppedPage(box, width, height, resolution, page, reason);
}

void FitPage(PageGeometry* page, int32_t width, int32_t height) {
  if (page->Width == width && page->Height == height) return;
  page->Width = width;
  page->Height = height;
  page->XResolution = width * 72.0 / page->WidthPoints;
  page->YResolution = height * 72.0 / page->HeightPoints;
}
