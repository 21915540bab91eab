// qveps's command line: what a user can ask for, and the help text that says
// so (the manual page is made from it).
#ifndef QVEPS_CLI_OPTIONS_H
#define QVEPS_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "picture_formats.h"

// Exit statuses.
enum ExitStatus {
  EXIT_DONE = 0,
  EXIT_FAILED = 1,  // the filter (or this host) could not do the work
  EXIT_USAGE = 2,
  EXIT_INPUT = 3,      // the input cannot be read
  EXIT_OUTPUT = 4,     // the output cannot be written
  EXIT_TOO_LARGE = 5,  // more pixels than --max-pixels allows
};

struct Options {
  std::string Command;
  std::vector<std::string> Files;
  bool Help = false;
  bool Version = false;
  bool Json = false;
  bool SkipPostScript = false;
  bool RequireIsolation = false;
  bool Verbose = false;
  bool Quiet = false;
  bool Strict = false;  // a warning fails the file
  uint32_t ReadBufferSize = 65536;
  // A 16384 x 16384 picture: far past any camera's photograph, small enough
  // that its bitmap fits the kernel's limit at every depth.
  uint64_t MaxPixels = uint64_t(1) << 28;
  // --density as given, pixels per inch of each axis; 0: not given (a
  // raster EPS at its own pixels, anything else at 96).
  double DensityX = 0, DensityY = 0;
  uint32_t TimeLimit = 0;  // 0: the PostScript sibling's own default
  uint32_t Jobs = 0;       // 0: one per processor
  int PngLevel = -1;       // -1: PNG settings chosen by each picture
  int Quality = 90;        // JPEG's and lossy WebP's
  // The size and look of what PostScript draws: 0 where not asked.
  uint32_t Width = 0, Height = 0;
  bool Fit = false;
  uint32_t AntiAlias = 0;
  uint32_t Page = 0;
  bool Transparent = false;  // --background none
  // --colorspace: 0 as the picture is, else MODEL_GREY + 1, MODEL_RGB + 1 or MODEL_CMYK + 1.
  int ColourSpace = 0;
  // EPS written by this host's writer: 0 where not asked.
  int EpsLevel = 0;
  int Preview = -1;         // -1: not asked; 0 none, else QVEPS_PREVIEW_TIFF or QVEPS_PREVIEW_EPSI
  int64_t Background = -1;  // 0xRRGGBB transparency is laid on; -1: not asked (white)
  PictureKind To = PICTURE_UNKNOWN;
  std::string Plugins;
  std::string OutputDirectory;
};

extern const char kUsage[];
extern const char kHelp[];

// Whether anything of the EPS writer was asked for: a level, a preview, a
// background or a density.
bool AsksEpsWriter(const Options& options);
// The first of the options that size or draw PostScript given ("--width",
// "--page", ...), or null: for the inputs they do not apply to.
const char* DrawingOptionGiven(const Options& options);
// The background asked for, or white.
uint32_t BackgroundOf(const Options& options);

// Fills options from the arguments (args[0] is the program). Returns "" or
// the usage error in words.
std::string ParseArguments(const std::vector<std::string>& args, Options* options);

#endif
