// Pictures the picture-format suites make, hand to other programs, and read
// back: maps of any depth as netpbm's PAM holds them, the shell commands of
// the independent tools, and comparisons of samples.
#ifndef QVEPS_TESTS_PICTURE_FILES_H
#define QVEPS_TESTS_PICTURE_FILES_H

#ifndef _WIN32
#include <cstdint>
#include <string>
#include <vector>

namespace picturetest {

// A picture as PAM holds it: Depth samples a pixel, rows top first.
struct Map {
  int Width = 0, Height = 0, Depth = 0;
  uint32_t MaxVal = 255;
  std::string TupleType;  // "GRAYSCALE", "RGB_ALPHA", ...; P5 and P6 read as GRAYSCALE and RGB
  std::vector<uint32_t> Samples;
};

// What a test picture looks like: every sample different from its
// neighbours; a photograph's gentle gradients (for the lossy formats); or
// flat blocks, as drawn pictures are.
enum Texture { NOISY, SMOOTH, DRAWN };

// A test picture of the tuple type (BLACKANDWHITE, GRAYSCALE, RGB, CMYK,
// with or without _ALPHA) and maximum; its alpha includes 0 and 255.
Map Source(int width, int height, const std::string& tupleType, uint32_t maxVal, Texture texture = NOISY);
// P7 text of the map; as P4/P5/P6 where plain is set and the type allows.
std::string MapBytes(const Map& map, bool plain = false);
// P4, P5, P6 (8 or 16 bits) or P7; Depth 0 when the file is none of them.
Map ReadMap(const std::string& path);
// The map as 8-bit samples: 16-bit ones as (v * 255 + 32767) / 65535,
// BLACKANDWHITE's 1 as 255.
Map EightBits(const Map& map);
// Alpha laid on white, as qveps lays it: the tuple type loses _ALPHA.
Map OnWhite(const Map& map);
// The largest and the mean difference of two maps' samples; -1 when their
// geometry differs.
// A map with an alpha channel that is opaque everywhere (dwebp's and
// pngtopam -alphapam's always have one) is compared without it.
int MostDifference(const Map& a, const Map& b);
double MeanDifference(const Map& a, const Map& b);
// "64 x 48 x 3, MAXVAL 255, RGB": for messages.
std::string Describe(const Map& map);

// A shell command's exit status, its output to `out` when given, errors
// discarded.
int Sh(const std::string& command, std::string* out = nullptr);
// Whether the command ran well; the test fails, naming the case and the
// command, where it did not.
bool Ran(const std::string& name, const std::string& command);
// Which of the tools is missing ("" when none is), for GTEST_SKIP.
std::string Missing(const std::vector<std::string>& tools);
// The source beside `base`, as {pam} and {pnm} below name it.
void WriteSource(const std::string& base, const Map& source);
// The command's {pam} and {pnm} (the source as PAM and as PBM, PGM or PPM),
// {out} (the file made) and {ref} (another program's reading of it)
// replaced by the paths of those files beside `base`.
std::string Filled(std::string command, const std::string& base);
// Whether a case cannot be checked here (a tool is missing, or the kind was
// not built): its name and why are added to the list.
bool Unchecked(const std::string& name, const std::vector<std::string>& tools, const std::string& kind,
               std::vector<std::string>* unchecked);
// The cases not checked, on the suite's output; the test is skipped, with
// the list as its reason, when none of its `cases` was checked.
void ReportUnchecked(const std::vector<std::string>& unchecked, size_t cases);
// Whether this qveps was built with the kind's library ("tif", "jpg",
// "webp", "png"): a 1 x 1 picture is converted to it.
bool Built(const std::string& extension);

}  // namespace picturetest
#endif

#endif
