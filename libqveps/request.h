// A conversion asked for: every option a surface can give (the command
// line's --NAME, Python's NAME=, qveps_request_set's NAME), each read and
// checked once, here, by the row of the option table that names it.
#ifndef QVEPS_LIB_REQUEST_H
#define QVEPS_LIB_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "qveps.h"

namespace qveps {
// A 16384 x 16384 picture: far past any camera's photograph, small enough
// that its bitmap fits the kernel's limit at every depth.
const uint64_t kDefaultMaxPixels = uint64_t(1) << 28;
const uint32_t kDefaultReadBufferSize = 65536;
const int kDefaultQuality = 90;
}  // namespace qveps

struct qveps_request {
  int To = 0;  // a PictureKind; 0 (PICTURE_UNKNOWN): by the output's name
  // Pixels per inch of each axis; 0: a raster EPS at its own pixels,
  // anything else at 96, an EPS written at its picture's own.
  double DensityX = 0, DensityY = 0;
  uint32_t Width = 0, Height = 0;  // 0: as the density says
  bool Fit = false;                // Width x Height is a box the picture fits in
  uint32_t AntiAlias = 0;          // 0: 4 bits
  uint32_t Page = 0;               // 0: the first
  // 0: the picture's own model; else ColourModel + 1 (grey, RGB or CMYK).
  int ColourSpace = 0;
  int64_t Background = -1;   // 0xRRGGBB transparency is laid on; -1: white, not asked
  bool Transparent = false;  // background none
  uint64_t MaxPixels = qveps::kDefaultMaxPixels;
  uint32_t TimeLimit = 0;  // 0: the PostScript sibling's own
  bool RequireIsolation = false;
  bool SkipPostScript = false;
  bool Strict = false;
  int PngLevel = -1;  // -1: chosen by the picture's content
  int Quality = qveps::kDefaultQuality;
  int EpsLevel = 0;             // 0: not asked (1)
  int Preview = -1;             // -1: not asked; 0 none, else QVEPS_PREVIEW_TIFF or QVEPS_PREVIEW_EPSI
  int PreviewDepth = 1;         // an EPSI preview's bits a pixel: 1 or 8
  bool KeepPdfActions = false;  // a PDF keeps the program's actions that run something
  uint32_t ReadBufferSize = qveps::kDefaultReadBufferSize;
  std::string Plugins;
  std::string Title;
  uint64_t Given = 0;              // a bit for each option row that was set
  std::vector<std::string> Texts;  // each row's value as it was last given
  std::string Error;               // why the last qveps_request_set failed
};

namespace qveps {

// Whether the option of that name was given.
bool Given(const qveps_request& request, const char* name);
// Whether anything of the EPS writer was asked for: a level, a preview, a
// background, a density or a title.
bool AsksEpsWriter(const qveps_request& request);
// The background asked for, or white.
uint32_t BackgroundOf(const qveps_request& request);

// The value parsers the option rows use, each "" or the words of what the
// option takes.
std::string SetFlag(const std::string& value, bool* flag);
std::string SetCount(const std::string& value, uint64_t low, uint64_t high, uint64_t* number);
// "300", "72.5" for both axes, or "300x150".
std::string SetDensity(const std::string& value, double most, double* x, double* y);
// "800x600".
std::string SetBox(const std::string& value, uint64_t most, uint32_t* width, uint32_t* height);
// "white", "black", "#RRGGBB" or "#RGB".
bool ParseColour(const std::string& value, int64_t* colour);

}  // namespace qveps

#endif
