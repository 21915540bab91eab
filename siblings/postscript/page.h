// The page qvpdf renders: which rectangle of the program's default user
// space, at how many pixels, in colour or grey. A raster EPS (one sampled
// image that covers the bounding box) comes back at its sample grid; every
// other page is the bounding box at a resolution, sized as Ghostscript's
// -dEPSCrop sizes it.
#ifndef QVPDF_PAGE_H
#define QVPDF_PAGE_H

#include <cstdint>

#include "program_scan.h"
#include "qvhost.h"

enum : int32_t {
  PAGE_MAX_SIDE = 20000,         // pixels per side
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

// One image the describing run saw painted: its sample grid, and where the
// grid's origin and the ends of its two axes landed in default user space.
struct PaintedImage {
  bool Mask;           // imagemask: painted in the current colour
  int32_t Components;  // 1 for grey samples
  double Columns, Rows;
  double X0, Y0, X1, Y1, X2, Y2;  // (0,0), (Columns,0), (0,Rows) of the grid
};

// What the describing run printed.
struct RunAnswer {
  uint32_t ImageCount;  // all images reported; the first PAGE_MAX_IMAGES are kept
  PaintedImage Images[PAGE_MAX_IMAGES];
  bool HasMarks;  // the first page's %%HiResBoundingBox from the bbox device
  Box Marks;
};

struct PageGeometry {
  double Left, Bottom;  // the corner of the rectangle, in points: the device origin
  double WidthPoints, HeightPoints;
  int32_t Width, Height;            // pixels
  double XResolution, YResolution;  // pixels per inch
  bool Grey;                        // one grey component: delivered as 8 bits
};

// The PostScript around the program in a describing run. Every image it
// paints is reported on a line "%%QVImage:"; the bounding-box device adds
// the marks' "%%HiResBoundingBox:" at the end of each page.
extern const char PAGE_DESCRIBING_PROLOG[];
extern const char PAGE_DESCRIBING_EPILOGUE[];

// Whether the page can only be chosen after a describing run: the program
// has no usable bounding box, or it names an image operator and has no
// "%ImageData:" to say what its raster is (only when no resolution is asked).
bool PageNeedsRun(const ProgramFacts& facts, double resolution);

// Reads the describing run's output (any bytes; at most `length`).
void ParseRunAnswer(const char* text, uint32_t length, RunAnswer* answer);

// The page for the facts and, when PageNeedsRun, the run's answer (else
// null). resolution 0 asks for the natural size. STATUS_SUCCESS, or
// STATUS_FAILURE with *reason set to why there is no page.
int32_t ChoosePage(const ProgramFacts& facts, const RunAnswer* answer, double resolution, PageGeometry* page,
                   const char** reason);

// The same rectangle at another pixel size: the host's bitmap was sized from
// an earlier description.
void FitPage(PageGeometry* page, int32_t width, int32_t height);

#endif
