// Choosing the page: a raster's own sample grid where the program is one,
// else its bounding box at a resolution.
#include "page.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "page_size.h"

// Each image operator reports its operands before it runs. The report sits
// in a `stopped` of its own: operands it cannot read (a malformed
// dictionary, a singular matrix) leave the image to the real operator, which
// raises the program's own error. The grid's corners are carried from image
// space through the current matrix into default user space; the pages shown
// before it say which page it is on.
const char PAGE_DESCRIBING_PROLOG[] =
    "userdict begin\n"
    "/qv.image /image load def /qv.colorimage /colorimage load def /qv.imagemask /imagemask load def\n"
    "/qv.num { ( ) print 32 string cvs print } bind def\n"
    "/qv.pt { itransform transform matrix defaultmatrix itransform exch //qv.num exec //qv.num exec } bind def\n"
    "/qv.report {\n"
    "  (%%QVImage: ) print print ( ) print 8 string cvs print\n"
    "  2 index //qv.num exec 1 index //qv.num exec\n"
    "  0 0 2 index //qv.pt exec 2 index 0 2 index //qv.pt exec 0 2 index 2 index //qv.pt exec\n"
    "  pop pop pop currentpagedevice /PageCount get //qv.num exec (\\n) print flush\n"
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

// The pages the program showed, counted by the page device itself; then a
// page for the marks also of a program that never shows one.
const char PAGE_DESCRIBING_EPILOGUE[] =
    "{ (%%QVPages: ) print currentpagedevice /PageCount get 32 string cvs print (\\n) print flush } stopped pop "
    "showpage";

const char PAGE_DRAWING_EPILOGUE[] =
    "{ (%%QVPages: ) print currentpagedevice /PageCount get 32 string cvs print (\\n) print flush } stopped pop "
    "{ currentpagedevice /PageCount get 0 gt } stopped { false } if not { showpage } if";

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

// The answer for one page as the run's lines are read: which page, and how
// many pages' marks have been seen.
struct AnswerReading {
  RunAnswer* Answer;
  int32_t Page;
  int32_t MarkedPages;
};

// "%%QVImage: image|color|mask components columns rows x0 y0 x1 y1 x2 y2
// pages-before", kept when it is on the page asked for (a line without the
// last number counts as the first page's).
void ReadImageLine(AnswerReading* reading, const char* text, uint32_t length) {
  RunAnswer* answer = reading->Answer;
  while (length > 0 && *text == ' ') ++text, --length;
  PaintedImage image;
  memset(&image, 0, sizeof image);
  uint32_t kind = 0;
  if (StartsWith(text, length, "image ") || StartsWith(text, length, "color "))
    kind = 6;
  else if (StartsWith(text, length, "mask "))
    kind = 5, image.Mask = true;
  if (kind == 0) return;
  double n[10];
  uint32_t count = ReadNumbers(text + kind, length - kind, n, 10);
  if (count < 9) return;
  if (!(n[0] >= 0 && n[0] <= 64) || !(n[1] >= 1) || !(n[2] >= 1)) return;
  if ((count == 10 ? n[9] : 0) != double(reading->Page - 1)) return;
  image.Components = int32_t(n[0]);
  image.Columns = n[1];
  image.Rows = n[2];
  image.X0 = n[3], image.Y0 = n[4], image.X1 = n[5], image.Y1 = n[6], image.X2 = n[7], image.Y2 = n[8];
  if (answer->ImageCount < PAGE_MAX_IMAGES) answer->Images[answer->ImageCount] = image;
  if (answer->ImageCount < UINT32_MAX) ++answer->ImageCount;
}

// What the bounding-box device prints of the marks, once a page; what the
// epilogue prints of the pages.
const char kMeasuredBox[] = "%%HiResBoundingBox:";
const char kPageCount[] = "%%QVPages:";

void ReadLine(AnswerReading* reading, const char* line, uint32_t length) {
  RunAnswer* answer = reading->Answer;
  double n[4];
  if (StartsWith(line, length, "%%QVImage:")) {
    ReadImageLine(reading, line + 10, length - 10);
  } else if (StartsWith(line, length, kMeasuredBox)) {
    if (reading->MarkedPages < INT32_MAX && ++reading->MarkedPages == reading->Page &&
        ReadNumbers(line + sizeof kMeasuredBox - 1, length - uint32_t(sizeof kMeasuredBox - 1), n, 4) == 4) {
      answer->HasMarks = true;
      answer->Marks = Box{n[0], n[1], n[2], n[3]};
    }
  } else if (answer->PageCount < 0 && StartsWith(line, length, kPageCount)) {
    // A program that shows no page gets the epilogue's.
    if (ReadNumbers(line + sizeof kPageCount - 1, length - uint32_t(sizeof kPageCount - 1), n, 1) == 1 && n[0] >= 0 &&
        n[0] < INT32_MAX)
      answer->PageCount = n[0] < 1 ? 1 : int32_t(n[0]);
  }
}

// The refusal of a page outside the bounds, in words.
int32_t Refuse(double w, double h, const char** reason) {
  static thread_local char larger[96];
  snprintf(larger, sizeof larger, "its page of %.0f x %.0f pixels is larger than %d a side or %llu in all", w, h,
           int(PAGE_MAX_SIDE), (unsigned long long)PageMaxPixels());
  *reason = w < 1 || h < 1 ? "its page is smaller than a pixel" : larger;
  return STATUS_FAILURE;
}

// The box at a resolution on each axis, sized as Ghostscript sizes a page
// from a PageSize of single-precision points: to the nearest pixel.
int32_t CroppedPage(const Box& box, float width, float height, double xResolution, double yResolution,
                    PageGeometry* page, const char** reason) {
  double w = 0, h = 0;
  QvPageAtResolution(width, height, xResolution, yResolution, &w, &h);
  if (!WithinLimits(w, h)) return Refuse(w, h, reason);
  *page = PageGeometry{box.Left,   box.Bottom,  double(width), double(height), int32_t(w),
                       int32_t(h), xResolution, yResolution,   false,          false};
  return STATUS_SUCCESS;
}

// The box at the host's pixel size, filling it: one side alone keeps the
// box's shape, both give exactly that size, or with Fit the largest size
// of the box's shape within them.
int32_t SizedPage(const Box& box, float width, float height, const PageRequest& request, PageGeometry* page,
                  const char** reason) {
  double pw = width, ph = height, w = 0, h = 0;
  QvPageAtSize(pw, ph, request.Width, request.Height, request.Fit, &w, &h);
  if (!WithinLimits(w, h)) return Refuse(w, h, reason);
  *page =
      PageGeometry{box.Left, box.Bottom, pw, ph, int32_t(w), int32_t(h), w * 72.0 / pw, h * 72.0 / ph, false, false};
  return STATUS_SUCCESS;
}

// The grid fills the rectangle at a resolution of its own on each axis.
bool NaturalPage(const Box& rect, double columns, double rows, bool grey, PageGeometry* page) {
  double width = rect.Right - rect.Left, height = rect.Top - rect.Bottom;
  if (!(width > 0) || !(height > 0) || !WithinLimits(columns, rows)) return false;
  double x = columns * 72 / width, y = rows * 72 / height;
  if (x < PAGE_MIN_NATURAL_RESOLUTION || y < PAGE_MIN_NATURAL_RESOLUTION) return false;
  *page = PageGeometry{rect.Left, rect.Bottom, width, height, int32_t(columns), int32_t(rows), x, y, grey, false};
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
bool NaturalFromImages(const PaintedImage* images, uint32_t count, const Box& box, PageGeometry* page) {
  double best = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PaintedImage& m = images[i];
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

bool NaturalFromAnswer(const RunAnswer& answer, const Box& box, PageGeometry* page) {
  return NaturalFromImages(answer.Images, answer.ImageCount < PAGE_MAX_IMAGES ? answer.ImageCount : PAGE_MAX_IMAGES,
                           box, page);
}

// The one image the program's text places, weighed as the run's report of
// it alone would be.
bool NaturalFromTextImage(const ProgramFacts& facts, const Box& box, PageGeometry* page) {
  if (!facts.HasTextImage) return false;
  const TextImage& t = facts.Image;
  PaintedImage image = {t.Mask, t.Components, t.Columns, t.Rows, t.X0, t.Y0, t.X1, t.Y1, t.X2, t.Y2};
  return NaturalFromImages(&image, 1, box, page);
}

}  // namespace

uint64_t PageMaxPixels() { return g_maxPixels.load(); }

void PageSetMaxPixels(uint64_t pixels) {
  g_maxPixels.store(pixels == 0                        ? PAGE_DEFAULT_MAX_PIXELS
                    : pixels < PAGE_LARGEST_MAX_PIXELS ? pixels
                                                       : PAGE_LARGEST_MAX_PIXELS);
}

PageRequest PageRequestDefaults() { return PageRequest{0, 0, 0, 0, false, 1, 4, PAGE_PIXELS_OPAQUE}; }

bool SamePageRequest(const PageRequest& a, const PageRequest& b) {
  return a.XResolution == b.XResolution && a.YResolution == b.YResolution && a.Width == b.Width &&
         a.Height == b.Height && a.Fit == b.Fit && a.Page == b.Page && a.AlphaBits == b.AlphaBits &&
         a.Pixels == b.Pixels;
}

bool BoxNeedsRun(const ProgramFacts& facts, int32_t page) { return !facts.HasBox || page > 1; }

bool PageNeedsRun(const ProgramFacts& facts, const PageRequest& request) {
  return BoxNeedsRun(facts, request.Page) || (!facts.HasImageData && !facts.HasTextImage && facts.NamesImageOperator);
}

bool PageDrawnWhileDescribed(const ProgramFacts& facts, const PageRequest& request) {
  return facts.HasBox && request.Page <= 1;
}

void ParseRunAnswer(const char* text, uint32_t length, int32_t page, RunAnswer* answer) {
  memset(answer, 0, sizeof *answer);
  answer->PageCount = -1;
  AnswerReading reading = {answer, page, 0};
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n' && text[i] != '\r') continue;
    ReadLine(&reading, text + start, i - start);
    start = i + 1;
  }
}

int32_t ChooseBox(const ProgramFacts& facts, const RunAnswer* answer, int32_t page, Box* box, float* width,
                  float* height, const char** reason) {
  *reason = "";
  if (page > 1 && (answer == nullptr || answer->PageCount < page)) {
    static thread_local char pages[96];
    if (answer == nullptr || answer->PageCount < 1)
      snprintf(pages, sizeof pages, "its pages cannot be counted, so page %d cannot be found", int(page));
    else
      snprintf(pages, sizeof pages, "it has %d page%s, so there is no page %d", int(answer->PageCount),
               answer->PageCount == 1 ? "" : "s", int(page));
    *reason = pages;
    return STATUS_FAILURE;
  }
  if (facts.HasBox) {
    *box = facts.BoundingBox;
    *width = facts.BoxWidth;
    *height = facts.BoxHeight;
  } else {
    // No box: what the page marks.
    if (answer == nullptr || !answer->HasMarks || !(answer->Marks.Right > answer->Marks.Left) ||
        !(answer->Marks.Top > answer->Marks.Bottom)) {
      *reason = page > 1 ? "it has no %%BoundingBox and draws nothing on that page"
                         : "it has no %%BoundingBox and draws nothing";
      return STATUS_FAILURE;
    }
    *box = answer->Marks;
    *width = float(box->Right) - float(box->Left);
    *height = float(box->Top) - float(box->Bottom);
    // Marks past single precision, as a DSC box past it, make no page.
    if (!std::isfinite(*width) || !std::isfinite(*height)) {
      *reason = "its marks reach past the coordinates Ghostscript can place";
      return STATUS_FAILURE;
    }
  }
  if (!(*width > 0) || !(*height > 0)) {
    *reason = "its bounding box is empty";
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

int32_t ChoosePage(const ProgramFacts& facts, const RunAnswer* answer, const PageRequest& request, PageGeometry* page,
                   const char** reason) {
  Box box;
  float width, height;
  int32_t status = ChooseBox(facts, answer, request.Page, &box, &width, &height, reason);
  if (status != STATUS_SUCCESS) return status;
  PageGeometry natural;
  bool raster = (request.Page <= 1 && NaturalFromImageData(facts, box, &natural)) ||
                (answer != nullptr && NaturalFromAnswer(*answer, box, &natural)) ||
                (answer == nullptr && request.Page <= 1 && NaturalFromTextImage(facts, box, &natural));
  bool sized = request.Width > 0 || request.Height > 0;
  bool dense = request.XResolution > 0 || request.YResolution > 0;
  if (!sized && !dense) {
    if (raster) {
      *page = natural;
      return STATUS_SUCCESS;
    }
    return CroppedPage(box, width, height, PAGE_DEFAULT_RESOLUTION, PAGE_DEFAULT_RESOLUTION, page, reason);
  }
  // One resolution alone serves both axes.
  double x = request.XResolution > 0 ? request.XResolution : request.YResolution;
  double y = request.YResolution > 0 ? request.YResolution : request.XResolution;
  status = sized ? SizedPage(box, width, height, request, page, reason)
                 : CroppedPage(box, width, height, x, y, page, reason);
  if (status != STATUS_SUCCESS || !raster) return status;
  // A raster asked for at its own size is at its own grid; at any other its
  // samples are smoothed over the pixels.
  if (page->Width == natural.Width && page->Height == natural.Height)
    *page = natural;
  else
    page->Interpolate = true;
  return STATUS_SUCCESS;
}

bool SamePageGeometry(const PageGeometry& a, const PageGeometry& b) {
  return a.Left == b.Left && a.Bottom == b.Bottom && a.WidthPoints == b.WidthPoints &&
         a.HeightPoints == b.HeightPoints && a.Width == b.Width && a.Height == b.Height &&
         a.XResolution == b.XResolution && a.YResolution == b.YResolution && a.Grey == b.Grey &&
         a.Interpolate == b.Interpolate;
}

void FitPage(PageGeometry* page, int32_t width, int32_t height) {
  if (page->Width == width && page->Height == height) return;
  page->Width = width;
  page->Height = height;
  page->XResolution = width * 72.0 / page->WidthPoints;
  page->YResolution = height * 72.0 / page->HeightPoints;
}
