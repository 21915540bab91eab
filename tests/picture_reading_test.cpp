// Pictures of every kind qveps reads, made by other programs (netpbm,
// ImageMagick, libtiff's, libjpeg-turbo's and libwebp's tools), read by
// qveps into a PAM, which keeps what was read (the model, the alpha, 8-bit
// samples), and compared sample for sample with the picture they were made
// from, or with another program's reading of the same file.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <iterator>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using namespace picturetest;

struct ReadCase {
  const char* Name;
  const char* Kind;  // the extension of the kind, for builds without its library
  std::vector<std::string> Tools;
  const char* SourceType;
  uint32_t MaxVal;
  Texture Look;
  const char* Make;       // {pam} or {pnm} into {out}
  const char* Reference;  // {out} decoded into {ref} by another program; "" to compare with the source
  const char* Read;       // the tuple type qveps reads it as
  int Bound;              // the largest difference allowed
  bool OnWhite = false;   // read into a PNM, the alpha laid on white
};

// The source maps: 40 x 28, so that rows of bits end inside a byte and tiles
// of 16 cover it unevenly.
const int kWidth = 40, kHeight = 28;

// clang-format off
const ReadCase kReadCases[] = {
  // The anymaps and PAM, through netpbm.
  {"PBM", "pgm", {"pamtopnm"}, "BLACKANDWHITE", 1, NOISY, "pamtopnm <{pam} >{out}", "", "BLACKANDWHITE", 0},
  {"plain PBM", "pgm", {"pamtopnm", "pnmtoplainpnm"}, "BLACKANDWHITE", 1, NOISY,
   "pamtopnm <{pam} | pnmtoplainpnm >{out}", "", "BLACKANDWHITE", 0},
  {"16-bit PGM", "pgm", {"pamtopnm"}, "GRAYSCALE", 65535, NOISY, "pamtopnm <{pam} >{out}", "", "GRAYSCALE", 0},
  {"plain 16-bit PPM", "pgm", {"pamtopnm", "pnmtoplainpnm"}, "RGB", 65535, NOISY,
   "pamtopnm <{pam} | pnmtoplainpnm >{out}", "", "RGB", 0},
  {"PAM black and white", "pam", {"pamtopam"}, "BLACKANDWHITE", 1, NOISY, "pamtopam <{pam} >{out}", "",
   "BLACKANDWHITE", 0},
  {"PAM grey and alpha", "pam", {"pamtopam"}, "GRAYSCALE_ALPHA", 255, NOISY, "pamtopam <{pam} >{out}", "",
   "GRAYSCALE_ALPHA", 0},
  {"16-bit PAM RGB and alpha", "pam", {"pamtopam"}, "RGB_ALPHA", 65535, NOISY, "pamtopam <{pam} >{out}", "",
   "RGB_ALPHA", 0},
  {"PAM CMYK", "pam", {"pamtopam"}, "CMYK", 255, NOISY, "pamtopam <{pam} >{out}", "", "CMYK", 0},
  // PNG, through netpbm and ImageMagick, read back by netpbm where the source cannot say.
  {"1-bit PNG", "png", {"pamtopnm", "pnmtopng"}, "BLACKANDWHITE", 1, NOISY, "pamtopnm <{pam} | pnmtopng >{out}", "",
   "BLACKANDWHITE", 0},
  {"grey PNG", "png", {"pamtopng"}, "GRAYSCALE", 255, NOISY, "pamtopng {pam} >{out}", "", "GRAYSCALE", 0},
  {"16-bit grey PNG", "png", {"pamtopng"}, "GRAYSCALE", 65535, NOISY, "pamtopng {pam} >{out}", "", "GRAYSCALE", 0},
  {"16-bit grey and alpha PNG", "png", {"pamtopng"}, "GRAYSCALE_ALPHA", 65535, NOISY, "pamtopng {pam} >{out}", "",
   "GRAYSCALE_ALPHA", 0},
  {"RGB PNG", "png", {"pamtopng"}, "RGB", 255, NOISY, "pamtopng {pam} >{out}", "", "RGB", 0},
  {"16-bit RGB PNG", "png", {"pamtopng"}, "RGB", 65535, NOISY, "pamtopng {pam} >{out}", "", "RGB", 0},
  {"RGBA PNG", "png", {"pamtopng"}, "RGB_ALPHA", 255, NOISY, "pamtopng {pam} >{out}", "", "RGB_ALPHA", 0},
  {"interlaced RGBA PNG", "png", {"pamtopng"}, "RGB_ALPHA", 255, NOISY, "pamtopng -interlace {pam} >{out}", "",
   "RGB_ALPHA", 0},
  {"2-bit grey PNG", "png", {"pamdepth", "pnmtopng", "pngtopam"}, "GRAYSCALE", 255, NOISY,
   "pamdepth 3 {pnm} | pnmtopng >{out}", "pngtopam {out} >{ref}", "GRAYSCALE", 0},
  {"palette PNG", "png", {"convert", "pngtopam"}, "RGB", 255, DRAWN, "convert {pam} -colors 12 PNG8:{out}",
   "pngtopam {out} >{ref}", "RGB", 0},
  {"palette PNG with transparency", "png", {"convert", "pngtopam"}, "RGB_ALPHA", 255, DRAWN,
   "convert {pam} -colors 12 PNG8:{out}", "pngtopam -alphapam {out} >{ref}", "RGB_ALPHA", 0},
  // TIFF, through netpbm, ImageMagick and libtiff's own tools.
  {"1-bit TIFF", "tif", {"pamtopnm", "pnmtotiff"}, "BLACKANDWHITE", 1, NOISY, "pamtopnm <{pam} | pnmtotiff >{out}",
   "", "BLACKANDWHITE", 0},
  {"1-bit TIFF, white is zero", "tif", {"pamtopnm", "pnmtotiff"}, "BLACKANDWHITE", 1, NOISY,
   "pamtopnm <{pam} | pnmtotiff -miniswhite >{out}", "", "BLACKANDWHITE", 0},
  {"grey TIFF, Deflate", "tif", {"pamtotiff"}, "GRAYSCALE", 255, NOISY, "pamtotiff -flate {pnm} >{out}", "",
   "GRAYSCALE", 0},
  {"grey TIFF, white is zero", "tif", {"pamtotiff"}, "GRAYSCALE", 255, NOISY, "pamtotiff -miniswhite {pnm} >{out}",
   "", "GRAYSCALE", 0},
  {"16-bit grey TIFF", "tif", {"pamtotiff"}, "GRAYSCALE", 65535, NOISY, "pamtotiff {pnm} >{out}", "", "GRAYSCALE", 0},
  {"RGB TIFF, LZW", "tif", {"pamtotiff"}, "RGB", 255, NOISY, "pamtotiff -lzw -truecolor {pnm} >{out}", "", "RGB", 0},
  {"16-bit RGB TIFF, big-endian", "tif", {"convert"}, "RGB", 65535, NOISY,
   "convert {pam} -endian MSB -compress zip TIFF:{out}", "", "RGB", 0},
  {"RGBA TIFF, unassociated", "tif", {"convert"}, "RGB_ALPHA", 255, NOISY,
   "convert {pam} -define tiff:alpha=unassociated TIFF:{out}", "", "RGB_ALPHA", 0},
  {"RGBA TIFF, associated", "tif", {"convert"}, "RGB_ALPHA", 255, NOISY,
   "convert {pam} -define tiff:alpha=associated TIFF:{out}", "", "RGB", 2, true},
  {"16-bit grey and alpha TIFF", "tif", {"convert"}, "GRAYSCALE_ALPHA", 65535, NOISY,
   "convert {pam} -define tiff:alpha=unassociated TIFF:{out}", "", "GRAYSCALE_ALPHA", 0},
  {"CMYK TIFF", "tif", {"convert"}, "CMYK", 255, NOISY, "convert {pam} TIFF:{out}", "", "CMYK", 0},
  {"16-bit CMYK TIFF", "tif", {"convert"}, "CMYK", 65535, NOISY, "convert {pam} -depth 16 TIFF:{out}", "", "CMYK", 0},
  {"tiled RGBA TIFF", "tif", {"convert", "tiffcp"}, "RGB_ALPHA", 255, NOISY,
   "convert {pam} -define tiff:alpha=unassociated TIFF:{out}.t && tiffcp -t -w 16 -l 16 {out}.t {out}", "",
   "RGB_ALPHA", 0},
  {"planes apart, 16-bit RGB TIFF", "tif", {"convert"}, "RGB", 65535, NOISY,
   "convert {pam} -interlace plane -compress zip TIFF:{out}", "", "RGB", 0},
  {"tiled planes apart, CMYK TIFF", "tif", {"convert", "tiffcp"}, "CMYK", 255, NOISY,
   "convert {pam} TIFF:{out}.t && tiffcp -p separate -t -w 16 -l 16 {out}.t {out}", "", "CMYK", 0},
  {"palette TIFF", "tif", {"convert", "tifftopnm"}, "RGB", 255, DRAWN, "convert {pam} -colors 12 -type Palette TIFF:{out}",
   "tifftopnm {out} >{ref}", "RGB", 0},
  {"JPEG-compressed YCbCr TIFF", "tif", {"convert"}, "RGB", 255, SMOOTH,
   "convert {pam} -compress jpeg -quality 95 TIFF:{out}", "convert TIFF:{out} PAM:{ref}", "RGB", 2},
  // JPEG, through libjpeg-turbo's and ImageMagick's programs.
  {"grey JPEG", "jpg", {"cjpeg", "djpeg"}, "GRAYSCALE", 255, SMOOTH, "cjpeg -quality 90 {pnm} >{out}",
   "djpeg -pnm {out} >{ref}", "GRAYSCALE", 0},
  {"YCbCr JPEG", "jpg", {"cjpeg", "djpeg"}, "RGB", 255, SMOOTH, "cjpeg {pnm} >{out}", "djpeg -pnm {out} >{ref}",
   "RGB", 0},
  {"progressive JPEG, restart markers", "jpg", {"cjpeg", "djpeg"}, "RGB", 255, NOISY,
   "cjpeg -progressive -restart 1 -sample 1x1 {pnm} >{out}", "djpeg -pnm {out} >{ref}", "RGB", 0},
  {"RGB JPEG", "jpg", {"cjpeg", "djpeg"}, "RGB", 255, SMOOTH, "cjpeg -rgb {pnm} >{out}", "djpeg -pnm {out} >{ref}",
   "RGB", 0},
  {"Adobe CMYK JPEG", "jpg", {"convert"}, "CMYK", 255, SMOOTH, "convert {pam} -quality 95 JPEG:{out}",
   "convert JPEG:{out} PAM:{ref}", "CMYK", 1},
  // WebP, through libwebp's programs.
  {"lossless WebP", "webp", {"pamtopng", "cwebp"}, "RGB", 255, NOISY,
   "pamtopng {pam} >{out}.png && cwebp -quiet -lossless -exact {out}.png -o {out}", "", "RGB", 0},
  {"lossless WebP with alpha", "webp", {"pamtopng", "cwebp"}, "RGB_ALPHA", 255, NOISY,
   "pamtopng {pam} >{out}.png && cwebp -quiet -lossless -exact {out}.png -o {out}", "", "RGB_ALPHA", 0},
  {"lossy WebP", "webp", {"pamtopng", "cwebp", "dwebp"}, "RGB", 255, SMOOTH,
   "pamtopng {pam} >{out}.png && cwebp -quiet -q 80 {out}.png -o {out}", "dwebp -quiet {out} -pam -o {ref}", "RGB", 0},
  {"lossy WebP with alpha", "webp", {"pamtopng", "cwebp", "dwebp"}, "RGB_ALPHA", 255, SMOOTH,
   "pamtopng {pam} >{out}.png && cwebp -quiet -q 80 -exact {out}.png -o {out}", "dwebp -quiet {out} -pam -o {ref}",
   "RGB_ALPHA", 0},
};
// clang-format on

TEST(PictureReading, EachFormatIsReadAsItIs) {
  std::vector<std::string> unchecked;
  for (const ReadCase& c : kReadCases) {
    if (Unchecked(c.Name, c.Tools, c.Kind, &unchecked)) continue;
    std::string base = Dir() + "/" + std::to_string(&c - kReadCases);
    Map source = Source(kWidth, kHeight, c.SourceType, c.MaxVal, c.Look);
    WriteSource(base, source);
    if (!Ran(c.Name, Filled(c.Make, base))) continue;
    std::string read = base + (c.OnWhite ? ".read.pnm" : ".read.pam");
    Result r = Qveps({"convert", base + ".made", read});
    if (r.Status != 0) {
      ADD_FAILURE() << c.Name << ": " << r.Err;
      continue;
    }
    Map expected = c.OnWhite ? OnWhite(source) : EightBits(source);
    if (*c.Reference != '\0' && !Ran(c.Name, Filled(c.Reference, base))) continue;
    if (*c.Reference != '\0') expected = EightBits(ReadMap(base + ".ref"));
    Map got = ReadMap(read);
    EXPECT_EQ(c.Read, got.TupleType) << c.Name;
    EXPECT_EQ(c.Read == std::string("BLACKANDWHITE") ? 1u : 255u, got.MaxVal) << c.Name;
    int most = MostDifference(EightBits(got), expected);
    EXPECT_TRUE(most >= 0 && most <= c.Bound)
        << c.Name << ": differs by " << most << "; read " << Describe(got) << ", expected " << Describe(expected);
  }
  ReportUnchecked(unchecked, std::size(kReadCases));
}

// A TIFF stored in any of the orientation tag's eight ways is read upright,
// as ImageMagick turns it.
TEST(PictureReading, TurnedTiffsComeUpright) {
  std::vector<std::string> unchecked;
  if (Unchecked("turned TIFFs", {"pamtotiff", "tiffset", "convert"}, "tif", &unchecked)) {
    ReportUnchecked(unchecked, 1);
    return;
  }
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::string base = Dir() + "/turned" + std::to_string(orientation),
                name = "orientation " + std::to_string(orientation);
    WriteSource(base, Source(kWidth, kHeight, "RGB", 255));
    if (!Ran(name,
             Filled("pamtotiff {pnm} >{out} && tiffset -s 274 " + std::to_string(orientation) + " {out}", base)) ||
        !Ran(name, Filled("convert TIFF:{out} -auto-orient PAM:{ref}", base)))
      continue;
    Result r = Qveps({"convert", base + ".made", base + ".read.pam"});
    ASSERT_EQ(0, r.Status) << name << ": " << r.Err;
    EXPECT_EQ(0, MostDifference(ReadMap(base + ".read.pam"), ReadMap(base + ".ref"))) << name;
  }
}

// CMYK pictures are shown in RGB as the library shows the inks of a CMYK
// EPS: one formula for the light of inks.
TEST(PictureReading, InksGiveTheLibrarysLight) {
  Map inks = Source(16, 8, "CMYK", 255);
  std::string hex;
  for (uint32_t v : inks.Samples) hex += "0123456789ABCDEF"[v >> 4], hex += "0123456789ABCDEF"[v & 15];
  std::string eps = testhost::WriteFile(
      Dir() + "/inks.eps",
      PlainEps("16 8 8 [16 0 0 -8 0 8] {currentfile picstr readhexstring pop} false 4 colorimage", hex));
  std::string pam = testhost::WriteFile(Dir() + "/inks.pam", MapBytes(inks));
  ASSERT_EQ(0, Qveps({"convert", eps, Dir() + "/from-eps.ppm"}).Status);
  ASSERT_EQ(0, Qveps({"convert", pam, Dir() + "/from-pam.ppm"}).Status);
  EXPECT_EQ(testhost::ReadFile(Dir() + "/from-eps.ppm"), testhost::ReadFile(Dir() + "/from-pam.ppm"));
}

// Pictures with alpha become EPS laid on white: grey ones as the filter's
// grey samples, colour ones in colour.
TEST(PictureReading, AlphaIsLaidOnWhiteForTheEps) {
  for (const char* type : {"GRAYSCALE_ALPHA", "RGB_ALPHA"}) {
    Map source = Source(16, 8, type, 255);
    std::string pam = testhost::WriteFile(Dir() + "/" + type + ".pam", MapBytes(source));
    std::string eps = Dir() + "/" + type + ".eps";
    Result r = Qveps({"convert", "-q", pam, eps});
    ASSERT_EQ(0, r.Status) << type << ": " << r.Err;
    Map white = OnWhite(source);
    std::string expected;
    for (uint32_t sample : white.Samples) expected += char(sample);
    if (white.Depth == 1) {
      EXPECT_EQ(expected, EpsSamples(eps).Pixels) << type;
      continue;
    }
    std::string back = Dir() + "/" + type + ".ppm";
    ASSERT_EQ(0, Qveps({"convert", eps, back}).Status);
    EXPECT_EQ(expected, clitest::ReadPnm(back).Pixels) << type;
  }
}

}  // namespace
#endif
