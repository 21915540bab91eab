// Pictures qveps writes in every raster format, read back by other programs
// (netpbm, ImageMagick, libtiff's, libjpeg-turbo's and libwebp's tools) and
// compared with their source: exactly where the format is lossless, within
// a bound where it is not; what the file says of itself (its depth, its
// compression, its colour model, lossless or not) as those programs see it.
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

struct WriteCase {
  const char* Name;
  const char* Kind;  // the extension written
  std::vector<std::string> Tools;
  const char* SourceType;
  uint32_t MaxVal;
  Texture Look;
  const char* Decode;             // {out} read into {ref}
  int Bound;                      // the largest difference allowed
  double MeanBound;               // and the mean one
  const char* Describe;           // a command that describes {out}, or ""
  std::vector<std::string> Says;  // what its description holds
  bool OnWhite = false;           // the format holds no alpha: compared with the source on white
};

const int kWidth = 64, kHeight = 40;

// clang-format off
const WriteCase kWriteCases[] = {
  {"grey PNG", "png", {"pngtopam", "pngcheck"}, "GRAYSCALE", 255, NOISY, "pngtopam -alphapam {out} >{ref}", 0, 0,
   "pngcheck -v {out}", {"8-bit grayscale"}},
  {"grey and alpha PNG", "png", {"pngtopam", "pngcheck"}, "GRAYSCALE_ALPHA", 65535, NOISY,
   "pngtopam -alphapam {out} >{ref}", 0, 0, "pngcheck -v {out}", {"16-bit grayscale+alpha"}},
  {"RGB PNG", "png", {"pngtopam", "pngcheck"}, "RGB", 255, NOISY, "pngtopam -alphapam {out} >{ref}", 0, 0,
   "pngcheck -v {out}", {"24-bit RGB,"}},
  {"RGBA PNG", "png", {"pngtopam", "pngcheck"}, "RGB_ALPHA", 255, DRAWN, "pngtopam -alphapam {out} >{ref}", 0, 0,
   "pngcheck -v {out}", {"32-bit RGB+alpha"}},
  {"bilevel PNG", "png", {"pngtopam", "pngcheck"}, "BLACKANDWHITE", 1, NOISY, "pngtopam {out} >{ref}", 0, 0,
   "pngcheck -v {out}", {"8-bit grayscale"}},
  {"PAM black and white", "pam", {"pamtopam", "pamfile"}, "BLACKANDWHITE", 1, NOISY, "pamtopam <{out} >{ref}", 0, 0,
   "pamfile {out}", {"BLACKANDWHITE", "maxval 1"}},
  {"PAM grey and alpha", "pam", {"pamtopam", "pamfile"}, "GRAYSCALE_ALPHA", 65535, NOISY, "pamtopam <{out} >{ref}",
   0, 0, "pamfile {out}", {"GRAYSCALE_ALPHA", "maxval 255"}},
  {"PAM RGB and alpha", "pam", {"pamtopam", "pamfile"}, "RGB_ALPHA", 255, NOISY, "pamtopam <{out} >{ref}", 0, 0,
   "pamfile {out}", {"RGB_ALPHA"}},
  {"PAM CMYK", "pam", {"pamtopam", "pamfile"}, "CMYK", 255, NOISY, "pamtopam <{out} >{ref}", 0, 0, "pamfile {out}",
   {"CMYK", "by 4 maxval 255"}},
  {"bilevel TIFF", "tif", {"tifftopnm", "tiffinfo"}, "BLACKANDWHITE", 1, NOISY, "tifftopnm {out} >{ref}", 0, 0,
   "tiffinfo {out}", {"Bits/Sample: 1", "AdobeDeflate"}},
  {"grey TIFF", "tif", {"tifftopnm", "tiffinfo"}, "GRAYSCALE", 65535, NOISY, "tifftopnm {out} >{ref}", 0, 0,
   "tiffinfo {out}", {"Bits/Sample: 8", "min-is-black", "AdobeDeflate"}},
  {"RGB TIFF", "tif", {"tifftopnm", "tiffinfo"}, "RGB", 255, SMOOTH, "tifftopnm {out} >{ref}", 0, 0,
   "tiffinfo {out}", {"RGB color", "AdobeDeflate", "Samples/Pixel: 3"}},
  {"RGBA TIFF", "tif", {"convert", "tiffinfo"}, "RGB_ALPHA", 255, NOISY, "convert TIFF:{out} PAM:{ref}", 0, 0,
   "tiffinfo {out}", {"Extra Samples: 1<unassoc-alpha>", "Samples/Pixel: 4"}},
  {"CMYK TIFF", "tif", {"convert", "tiffinfo"}, "CMYK", 255, NOISY, "convert TIFF:{out} PAM:{ref}", 0, 0,
   "tiffinfo {out}", {"separated", "InkSet: 1", "Samples/Pixel: 4"}},
  {"grey JPEG", "jpg", {"djpeg"}, "GRAYSCALE", 255, SMOOTH, "djpeg -pnm {out} >{ref}", 4, 0.6, "", {}},
  {"RGB JPEG", "jpg", {"djpeg"}, "RGB", 255, SMOOTH, "djpeg -pnm {out} >{ref}", 8, 1, "", {}},
  {"RGBA JPEG", "jpg", {"djpeg"}, "RGB_ALPHA", 255, SMOOTH, "djpeg -pnm {out} >{ref}", 40, 5, "", {}, true},
  {"CMYK JPEG", "jpg", {"convert", "identify"}, "CMYK", 255, SMOOTH, "convert JPEG:{out} PAM:{ref}", 6, 1,
   "identify -format '%[colorspace] ' {out} && grep -a -o -m 1 Adobe {out}", {"CMYK", "Adobe"}},
  {"drawn WebP", "webp", {"dwebp", "webpinfo"}, "RGB", 255, DRAWN, "dwebp -quiet {out} -pam -o {ref}", 0, 0,
   "webpinfo {out}", {"Format: Lossless"}},
  {"drawn WebP with alpha", "webp", {"dwebp", "webpinfo"}, "RGB_ALPHA", 255, DRAWN, "dwebp -quiet {out} -pam -o {ref}",
   0, 0, "webpinfo {out}", {"Format: Lossless"}},
  {"photographic WebP", "webp", {"dwebp", "webpinfo"}, "RGB", 255, SMOOTH, "dwebp -quiet {out} -pam -o {ref}", 10, 1.5,
   "webpinfo {out}", {"Format: Lossy"}},
  {"photographic WebP with alpha", "webp", {"dwebp", "webpinfo"}, "RGB_ALPHA", 255, SMOOTH,
   "dwebp -quiet {out} -pam -o {ref}", 10, 1.5, "webpinfo {out}", {"Format: Lossy", "Alpha: 1"}},
};
// clang-format on

TEST(PictureWriting, EachFormatIsReadBackByAnotherProgram) {
  std::vector<std::string> unchecked;
  for (const WriteCase& c : kWriteCases) {
    if (Unchecked(c.Name, c.Tools, c.Kind, &unchecked)) continue;
    std::string base = Dir() + "/" + std::to_string(&c - kWriteCases);
    Map source = Source(kWidth, kHeight, c.SourceType, c.MaxVal, c.Look);
    WriteSource(base, source);
    Result r = Qveps({"convert", base + ".src.pam", "-t", c.Kind, base + ".made"});
    if (r.Status != 0) {
      ADD_FAILURE() << c.Name << ": " << r.Err;
      continue;
    }
    if (!Ran(c.Name, Filled(c.Decode, base))) continue;
    Map back = EightBits(ReadMap(base + ".ref")), expected = c.OnWhite ? OnWhite(source) : EightBits(source);
    int most = MostDifference(back, expected);
    double mean = MeanDifference(back, expected);
    EXPECT_TRUE(most >= 0 && most <= c.Bound && mean <= c.MeanBound)
        << c.Name << ": differs by " << most << " at most, " << mean << " on average; read back " << Describe(back)
        << ", expected " << Describe(expected);
    std::string description;
    if (*c.Describe != '\0') Sh(Filled(c.Describe, base), &description);
    for (const std::string& says : c.Says)
      EXPECT_NE(std::string::npos, description.find(says)) << c.Name << ": " << says << " not in " << description;
  }
  ReportUnchecked(unchecked, std::size(kWriteCases));
}

struct ResolutionCase {
  const char* Name;
  const char* From;  // the kind made
  const char* To;    // the kind qveps writes
  std::vector<std::string> Tools;
  const char* Make;      // {pnm} into {out}
  const char* Describe;  // what describes qveps's file, {ref}
  const char* Says;      // what it holds; "" for none: then No is not held
  const char* No;
};

// clang-format off
const ResolutionCase kResolutionCases[] = {
  {"TIFF at 300 per inch to PNG", "tif", "png", {"convert", "pngcheck"},
   "convert {pnm} -density 300 -units PixelsPerInch TIFF:{out}", "pngcheck -v {ref}", "11811x11811 pixels/meter", ""},
  {"TIFF at 118 per centimetre to JPEG", "tif", "jpg", {"convert", "identify"},
   "convert {pnm} -density 118 -units PixelsPerCentimeter TIFF:{out}", "identify -format '%x %y %U' {ref}",
   "300 300 PixelsPerInch", ""},
  {"JPEG at 150 per inch to TIFF", "jpg", "tif", {"convert", "tiffinfo"},
   "convert {pnm} -density 150 -units PixelsPerInch JPEG:{out}", "tiffinfo {ref}", "Resolution: 150, 150 pixels/inch",
   ""},
  {"PNG at 2835 per metre to PNG", "png", "png", {"pnmtopng", "pngcheck"}, "pnmtopng -size '2835 5670 1' {pnm} >{out}",
   "pngcheck -v {ref}", "2835x5670 pixels/meter", ""},
  {"PNG at 2835 per metre to JPEG", "png", "jpg", {"pnmtopng", "identify"}, "pnmtopng -size '2835 2835 1' {pnm} >{out}",
   "identify -format '%x %y %U' {ref}", "72 72 PixelsPerInch", ""},
  {"PGM, which has none, to PNG", "png", "png", {"pngcheck"}, "cp {pnm} {out}", "pngcheck -v {ref}", "", "pHYs"},
  {"PNG without pHYs to TIFF", "tif", "tif", {"pnmtopng", "tiffinfo"}, "pnmtopng {pnm} >{out}", "tiffinfo {ref}", "",
   "Resolution"},
};
// clang-format on

// The resolution a file gives is the one every file written from it gives.
TEST(PictureWriting, ResolutionGoesFromFileToFile) {
  std::vector<std::string> unchecked;
  for (const ResolutionCase& c : kResolutionCases) {
    if (Unchecked(c.Name, c.Tools, c.From, &unchecked) || Unchecked(c.Name, {}, c.To, &unchecked)) continue;
    std::string base = Dir() + "/" + std::to_string(&c - kResolutionCases);
    WriteSource(base, Source(20, 10, "GRAYSCALE", 255));
    ASSERT_EQ(0, Sh(Filled(c.Make, base))) << c.Name;
    Result r = Qveps({"convert", base + ".made", "-t", c.To, base + ".ref"});
    ASSERT_EQ(0, r.Status) << c.Name << ": " << r.Err;
    std::string description;
    ASSERT_EQ(0, Sh(Filled(c.Describe, base), &description)) << c.Name;
    if (*c.Says != '\0') {
      EXPECT_NE(std::string::npos, description.find(c.Says)) << c.Name << ": " << description;
    }
    if (*c.No != '\0') {
      EXPECT_EQ(std::string::npos, description.find(c.No)) << c.Name << ": " << description;
    }
  }
  ReportUnchecked(unchecked, std::size(kResolutionCases));
}

// A lower quality makes a smaller JPEG or photographic WebP file that
// differs more from its source.
TEST(PictureWriting, QualityTradesSizeForLikeness) {
  std::vector<std::string> unchecked;
  const char* kinds[] = {"jpg", "webp"};
  for (const char* kind : kinds) {
    if (Unchecked(kind, {"convert"}, kind, &unchecked)) continue;
    Map source = Source(kWidth, kHeight, "RGB", 255, SMOOTH);
    std::string base = Dir() + "/" + kind, in = testhost::WriteFile(base + ".src.pam", MapBytes(source));
    size_t sizes[2];
    double means[2];
    const char* qualities[2] = {"20", "95"};
    for (int i = 0; i < 2; ++i) {
      std::string out = base + "." + qualities[i] + "." + kind, back = out + ".pam";
      Result r = Qveps({"convert", "--quality", qualities[i], in, out});
      ASSERT_EQ(0, r.Status) << r.Err;
      ASSERT_EQ(0, Sh("convert " + Quote(out) + " PAM:" + Quote(back))) << out;
      sizes[i] = testhost::ReadFile(out).size();
      means[i] = MeanDifference(EightBits(ReadMap(back)), source);
    }
    EXPECT_LT(sizes[0], sizes[1]) << kind;
    EXPECT_GT(means[0], means[1]) << kind;
  }
  ReportUnchecked(unchecked, std::size(kinds));
}

// An EPS file's rows go straight from the library to each kind's writer
// (whole, for WebP and PNG): the bundled sample comes back as its picture.
TEST(PictureWriting, AnEpsBecomesEachKind) {
  std::string sample = SourceDir() + "/samples/picture.eps", picture = Dir() + "/picture.pgm";
  ASSERT_EQ(0, Qveps({"convert", SourceDir() + "/samples/picture.pgm", picture}).Status);
  Map expected = ReadMap(picture);
  struct Kind {
    const char* Extension;
    int Bound;
  } kinds[] = {{"png", 0}, {"pam", 0}, {"tif", 0}, {"jpg", 16}, {"webp", 12}};
  std::vector<std::string> unchecked;
  for (const Kind& k : kinds) {
    if (Unchecked(k.Extension, {}, k.Extension, &unchecked)) continue;
    std::string out = Dir() + "/picture." + k.Extension, back = out + ".pgm";
    Result r = Qveps({"convert", sample, out});
    ASSERT_EQ(0, r.Status) << k.Extension << ": " << r.Err;
    ASSERT_EQ(0, Qveps({"convert", "-q", out, back}).Status) << k.Extension;
    int most = MostDifference(ReadMap(back), expected);
    EXPECT_TRUE(most >= 0 && most <= k.Bound) << k.Extension << ": differs by " << most;
  }
  ReportUnchecked(unchecked, std::size(kinds));
}

}  // namespace
#endif
