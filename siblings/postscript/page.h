// The page qvpdf renders: which page of the program, which rectangle of its
// default user space, at how many pixels, in colour or grey. A raster EPS
// (one sampled image that covers the bounding box) comes back at its sample
// grid unless the host asks for another size; every other page is the
// bounding box at a resolution, sized as Ghostscript's -dEPSCrop sizes it,
// or at the host's size.
#ifndef QVPDF_PAGE_H
#define QVPDF_PAGE_H

#include <cstdint>

#include "program_scan.h"
#include "qvhost.h"

enum : int32_t {
  PAGE_MAX_SIDE = 1000000,       // pixels per side, as a host may ask (the bitmap holds rows of 4 MB)
  PAGE_DEFAULT_RESOLUTION = 96,  // pixels per inch of a page that is not a raster
};
// Pixels a page may have in all: 2^26 unless a host sets another; more
// than 2^30 is taken as 2^30, and 0 sets the default back.
const uint64_t PAGE_DEFAULT_MAX_PIXELS = uint64_t(1) << 26;
const uint64_t PAGE_LARGEST_MAX_PIXELS = uint64_t(1) << 30;
uint64_t PageMaxPixels();
void PageSetMaxPixels(uint64_t pixels);
// An image coarser than this over the box is a background, not the picture.
const double PAGE_MIN_NATURAL_RESOLUTION = 16;
enum : uint32_t { PAGE_MAX_IMAGES = 64 };  // images of a describing run that are weighed

// How the page's pixels are made: opaque colour (grey for a grey raster),
// colour over transparency, or CMYK ink.
enum PagePixels : int32_t {
  PAGE_PIXELS_OPAQUE = 0,
  PAGE_PIXELS_TRANSPARENT = 1,
  PAGE_PIXELS_CMYK = 2,
};

// What the host asks of the page. A size (Width, Height or both) wins over a
// resolution; with neither, the natural rule: a raster at its own grid,
// anything else at PAGE_DEFAULT_RESOLUTION.
struct PageRequest {
  double XResolution, YResolution;  // pixels per inch; 0 on both: the natural rule
  int32_t Width, Height;            // pixels; 0: not asked
  bool Fit;                         // Width x Height is a box the page fits within, its shape kept
  int32_t Page;                     // which page of the program, from 1
  int32_t AlphaBits;                // anti-aliasing of text and graphics: 1 (none), 2 or 4
  int32_t Pixels;                   // PagePixels
};
// The request of a host that asks nothing: today's page.
PageRequest PageRequestDefaults();
bool SamePageRequest(const PageRequest& a, const PageRequest& b);

// What the host asks of a PDF beside its page.
struct PdfRequest {
  int32_t Colours;         // 0: as painted; else QVPDF_COLOURS_GREY, _RGB or _CMYK
  bool Background;         // a rectangle of BackgroundRgb under the page
  uint32_t BackgroundRgb;  // 0xRRGGBB
  bool KeepActions;        // the program's marks of actions are kept
};

// One image the describing run saw painted: its sample grid, and where the
// grid's origin and the ends of its two axes landed in default user space.
struct PaintedImage {
  bool Mask;           // imagemask: painted in the current colour
  int32_t Components;  // 1 for grey samples
  double Columns, Rows;
  double X0, Y0, X1, Y1, X2, Y2;  // (0,0), (Columns,0), (0,Rows) of the grid
};

// What the describing run printed of one page of the program, and how many
// pages it showed.
struct RunAnswer {
  uint32_t ImageCount;  // the page's images reported; the first PAGE_MAX_IMAGES are kept
  PaintedImage Images[PAGE_MAX_IMAGES];
  bool HasMarks;  // the page's %%HiResBoundingBox from the bbox device
  Box Marks;
  int32_t PageCount;  // pages the program showed (at least 1), -1 when the run did not reach its end
};

struct PageGeometry {
  double Left, Bottom;  // the corner of the rectangle, in points: the device origin
  double WidthPoints, HeightPoints;
  int32_t Width, Height;            // pixels
  double XResolution, YResolution;  // pixels per inch
  bool Grey;                        // one grey component: delivered as 8 bits
  bool Interpolate;                 // a raster at a size not its own: its samples smoothed
};

// The PostScript around the program in a describing run. Every image it
// paints is reported on a line "%%QVImage:"; the bounding-box device adds
// the marks' "%%HiResBoundingBox:" at the end of each page; the pages the
// program showed are counted on a line "%%QVPages:" after it.
extern const char PAGE_DESCRIBING_PROLOG[];
extern const char PAGE_DESCRIBING_EPILOGUE[];
// The epilogue of a describing run that renders as it goes: the pages
// counted as above, then a page only for a program that showed none (the
// render's first page is then the program's own, as with -dLastPage=1).
extern const char PAGE_DRAWING_EPILOGUE[];

// Whether the page's rectangle can only be found by a describing run: the
// program has no usable bounding box, or a page past the first is asked
// (its pages must be counted).
bool BoxNeedsRun(const ProgramFacts& facts, int32_t page);
// Whether the page can only be chosen after a describing run: its box
// cannot be known without one, or the program names an image operator and
// has no "%ImageData:" to say whether it is a raster.
bool PageNeedsRun(const ProgramFacts& facts, const PageRequest& request);

// Whether a describing run may render the page on its way: the box is
// known before the run (so is the page's size), the first page is asked.
bool PageDrawnWhileDescribed(const ProgramFacts& facts, const PageRequest& request);

// Reads the describing run's output (any bytes; at most `length`) for page
// `page` (from 1) of the program.
void ParseRunAnswer(const char* text, uint32_t length, int32_t page, RunAnswer* answer);

// The rectangle of page `page`: the bounding box, or the page's marks where
// there is none, and its sides as Ghostscript computes them. `answer` is the
// run's when BoxNeedsRun, else null. STATUS_SUCCESS, or STATUS_FAILURE with
// *reason set to why there is no such page.
int32_t ChooseBox(const ProgramFacts& facts, const RunAnswer* answer, int32_t page, Box* box, float* width,
                  float* height, const char** reason);

// The page for the facts and the request and, when PageNeedsRun, the run's
// answer (else null). STATUS_SUCCESS, or STATUS_FAILURE with *reason set to
// why there is no page.
int32_t ChoosePage(const ProgramFacts& facts, const RunAnswer* answer, const PageRequest& request, PageGeometry* page,
                   const char** reason);

// Whether two pages are the same in every field.
bool SamePageGeometry(const PageGeometry& a, const PageGeometry& b);

// The same rectangle at another pixel size: the host's bitmap was sized from
// an earlier description.
void FitPage(PageGeometry* page, int32_t width, int32_t height);

#endif
