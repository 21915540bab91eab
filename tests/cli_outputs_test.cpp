// What `qveps convert` makes of an EPS file for each kind of output: the
// picture's own colour model where the kind keeps it (CMYK, 1-bit), its
// resolution recorded where the kind records one.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::ReadFile;
using testhost::WriteFile;

const std::string kProc = " {currentfile picstr readhexstring pop}";

// A raster EPS of w x h samples of the image call, over a box of the given points.
std::string RasterEps(const std::string& box, const std::string& call, const std::string& hex) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n" + call + "\n" + hex + "\n";
}

std::string Hex(size_t bytes, unsigned seed) {
  std::string text;
  const char* digits = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += digits[(seed >> 16) & 15];
    text += digits[(seed >> 20) & 15];
    if (i % 40 == 39) text += '\n';
  }
  return text;
}

// A PNG's pHYs: pixels a metre on each axis, and its unit; empty when none.
std::vector<uint32_t> PngPhys(const std::string& png) {
  size_t at = png.find("pHYs");
  if (at == std::string::npos || at + 13 > png.size()) return {};
  auto big = [&](size_t i) {
    return uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 | uint32_t(uint8_t(png[i + 2])) << 8 |
           uint32_t(uint8_t(png[i + 3]));
  };
  return {big(at + 4), big(at + 8), uint32_t(uint8_t(png[at + 12]))};
}

// 100 x 50 samples over 24 x 12 points: 300 pixels an inch.
TEST(CliOutputs, TheResolutionIsRecordedWhereTheKindHasOne) {
  std::string eps = WriteFile(Dir() + "/dense.eps", RasterEps("0 0 24 12", "100 50 8 [100 0 0 -50 0 50]" + kProc +
                                                                                " image",
                                                              Hex(5000, 3)));
  if (PngBuiltIn()) {
    std::string png = Dir() + "/dense.png";
    ASSERT_EQ(0, Qveps({"convert", eps, png}).Status);
    // 300 per inch is 11811 a metre.
    EXPECT_EQ((std::vector<uint32_t>{11811, 11811, 1}), PngPhys(ReadFile(png)));
  }
  if (picturetest::Built("tif") && HaveCommand("tiffinfo")) {
    std::string tif = Dir() + "/dense.tif", out;
    ASSERT_EQ(0, Qveps({"convert", eps, tif}).Status);
    ASSERT_EQ(0, picturetest::Sh("tiffinfo " + Quote(tif), &out));
    EXPECT_NE(std::string::npos, out.find("Resolution: 300, 300 pixels/inch")) << out;
  }
  if (picturetest::Built("jpg") && HaveCommand("djpeg")) {
    std::string jpg = Dir() + "/dense.jpg";
    ASSERT_EQ(0, Qveps({"convert", eps, jpg}).Status);
    std::string jfif = ReadFile(jpg).substr(0, 20);
    // JFIF's units (1: per inch) and its densities, big-endian.
    EXPECT_EQ(std::string("\x01\x01\x2C\x01\x2C", 5), jfif.substr(13, 5));
  }
}

// A CMYK raster stays CMYK where the kind keeps it, and a 1-bit one 1-bit.
TEST(CliOutputs, CmykAndOneBitAreKeptWhereTheKindKeepsThem) {
  std::string cmyk = WriteFile(Dir() + "/inks.eps", RasterEps("0 0 6 3", "8 4 8 [8 0 0 -4 0 4]" + kProc +
                                                                              " false 4 colorimage",
                                                            Hex(128, 5)));
  std::string bits = WriteFile(Dir() + "/bits.eps", RasterEps("0 0 12 6", "16 8 1 [16 0 0 -8 0 8]" + kProc +
                                                                              " image",
                                                            Hex(16, 9)));
  const struct {
    std::string In;
    const char* Out;
    const char* TupleType;  // of the output read back as PAM
  } cases[] = {
      {cmyk, "inks.tif", "CMYK"}, {cmyk, "inks.jpg", "CMYK"},           {cmyk, "inks.png", "RGB"},
      {cmyk, "inks.pam", "CMYK"}, {bits, "bits.tif", "BLACKANDWHITE"}, {bits, "bits.pam", "BLACKANDWHITE"},
      {bits, "bits.png", "GRAYSCALE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    std::string extension = std::string(c.Out).substr(std::string(c.Out).find('.') + 1);
    if (!picturetest::Built(extension)) continue;
    std::string out = Dir() + "/" + c.Out, pam = out + ".pam";
    ASSERT_EQ(0, Qveps({"convert", c.In, out}).Status);
    ASSERT_EQ(0, Qveps({"convert", out, pam}).Status);
    EXPECT_EQ(c.TupleType, picturetest::ReadMap(pam).TupleType);
  }
  // CMYK's inks, through TIFF, come back as they were.
  std::string direct = Dir() + "/direct.pam", through = Dir() + "/through.pam";
  ASSERT_EQ(0, Qveps({"convert", cmyk, direct}).Status);
  if (picturetest::Built("tif")) {
    ASSERT_EQ(0, Qveps({"convert", Dir() + "/inks.tif", through}).Status);
    EXPECT_EQ(ReadFile(direct).substr(ReadFile(direct).find("ENDHDR")),
              ReadFile(through).substr(ReadFile(through).find("ENDHDR")));
  }
}

}  // namespace
#endif
