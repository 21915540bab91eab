// JPEG files as qveps reads and writes them, beyond their pixels: the
// resolution (JFIF's density, else Exif's; a CMYK file's in Exif, where
// Pillow, ImageMagick and qveps find it), the bound on scans, and which
// JPEGs an EPS embeds as they are at each level (the ones the level's
// DCTDecode reads), with the %%LanguageLevel they need.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <string>
#include <vector>

namespace {
using namespace clitest;
using namespace picturetest;
using testhost::ReadFile;
using testhost::WriteFile;

std::string Big(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += char(value >> (8 * i));
  return out;
}

// A DSC comment's value in an EPS file's text ("" where it has none).
std::string Comment(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

struct ExifResolution {
  uint32_t X, Y, Denominator;
  int Unit;  // 0: no ResolutionUnit entry
};

// A JPEG's bytes with a big-endian Exif APP1 segment of the resolution,
// after the JFIF marker where there is one.
std::string WithExif(const std::string& jpeg, const ExifResolution& r) {
  uint32_t entries = r.Unit != 0 ? 3 : 2, rationals = 8 + 2 + 12 * entries + 4;
  std::string tiff = "MM" + Big(42, 2) + Big(8, 4) + Big(entries, 2);
  tiff += Big(282, 2) + Big(5, 2) + Big(1, 4) + Big(rationals, 4);
  tiff += Big(283, 2) + Big(5, 2) + Big(1, 4) + Big(rationals + 8, 4);
  if (r.Unit != 0) tiff += Big(296, 2) + Big(3, 2) + Big(1, 4) + Big(uint32_t(r.Unit), 2) + Big(0, 2);
  tiff += Big(0, 4) + Big(r.X, 4) + Big(r.Denominator, 4) + Big(r.Y, 4) + Big(r.Denominator, 4);
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1" + Big(uint32_t(body.size() + 2), 2) + body;
  size_t at = jpeg.compare(2, 2, "\xFF\xE0") == 0 ? 4 + ((uint8_t(jpeg[4]) << 8) | uint8_t(jpeg[5])) : 2;
  return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

// JFIF's density where it has a unit, else the Exif resolution, else
// none (96 pixels per inch on the EPS's box): 40 x 28 pixels.
TEST(PictureJpeg, TheResolutionIsJfifsDensityElseExifs) {
  std::vector<std::string> unchecked;
  if (Unchecked("JPEG resolutions", {"cjpeg", "convert"}, "jpg", &unchecked)) {
    ReportUnchecked(unchecked, 1);
    return;
  }
  std::string base = Dir() + "/dense";
  WriteSource(base, Source(40, 28, "RGB", 255, SMOOTH));
  // cjpeg's JFIF marker gives an aspect only (unit 0); ImageMagick's a density.
  ASSERT_TRUE(Ran("JPEG", Filled("cjpeg {pnm} >{out}", base)));
  ASSERT_TRUE(Ran("JPEG", Filled("convert {pnm} -density 150 -units PixelsPerInch JPEG:{ref}", base)));
  std::string aspect = ReadFile(base + ".made"), density = ReadFile(base + ".ref");
  const struct {
    const char* Name;
    std::string Jpeg;
    const char* Box;
  } cases[] = {
      {"no resolution", aspect, "30 21"},
      {"Exif at 200 per inch", WithExif(aspect, {200, 200, 1, 2}), "14.4 10.08"},
      {"Exif at 300 and 150 per inch, no unit given", WithExif(aspect, {300, 150, 1, 0}), "9.6 13.44"},
      {"Exif at 100 per centimetre", WithExif(aspect, {1000, 1000, 10, 3}), "11.338583 7.937008"},
      {"Exif of no unit", WithExif(aspect, {200, 200, 1, 1}), "30 21"},
      {"Exif dividing by zero", WithExif(aspect, {200, 200, 0, 2}), "30 21"},
      {"JFIF at 150 per inch", density, "19.2 13.44"},
      {"JFIF at 150 per inch beside Exif at 300", WithExif(density, {300, 300, 1, 2}), "19.2 13.44"},
  };
  for (const auto& c : cases) {
    std::string jpg = WriteFile(base + "-" + std::to_string(&c - cases) + ".jpg", c.Jpeg), eps = jpg + ".eps";
    Result r = Qveps({"convert", "--eps-level", "2", jpg, eps});
    ASSERT_EQ(0, r.Status) << c.Name << ": " << r.Err;
    EXPECT_EQ(std::string("0 0 ") + c.Box, Comment(ReadFile(eps), "%%HiResBoundingBox:")) << c.Name;
  }
}

// A CMYK JPEG (Adobe's, which has no JFIF marker) keeps its resolution in
// Exif: a CMYK EPS written as JPEG and back keeps its box, and Pillow and
// ImageMagick read the resolution qveps wrote.
TEST(PictureJpeg, ACmykJpegKeepsItsResolutionInExif) {
  if (!Built("jpg")) GTEST_SKIP() << "this qveps was built without JPEG support";
  std::string pam = WriteFile(Dir() + "/inks.pam", MapBytes(Source(100, 50, "CMYK", 255, SMOOTH)));
  bool pillow = Sh("/usr/bin/python3 -c 'import PIL.Image'") == 0, magick = HaveCommand("identify");
  const struct {
    const char* Density;
    const char* Box;
    const char* Magick;  // identify's %x %y %U
    const char* Pillow;  // Pillow's dpi, which it takes from XResolution alone
  } cases[] = {
      {"72", "100 50", "72 72 PixelsPerInch", "(72.0, 72.0)"},
      {"133.5x150", "53.932584 24", "133.5 150 PixelsPerInch", "(133.5, 133.5)"},
  };
  for (const auto& c : cases) {
    std::string eps = Dir() + "/inks-" + c.Density + ".eps", jpg = eps + ".jpg", back = jpg + ".eps";
    ASSERT_EQ(0, Qveps({"convert", "--density", c.Density, pam, eps}).Status);
    ASSERT_EQ(std::string("0 0 ") + c.Box, Comment(ReadFile(eps), "%%HiResBoundingBox:"));
    Result r = Qveps({"convert", eps, jpg});
    ASSERT_EQ(0, r.Status) << r.Err;
    std::string file = ReadFile(jpg);
    EXPECT_EQ(std::string::npos, file.find("JFIF")) << c.Density;
    EXPECT_NE(std::string::npos, file.find(std::string("Exif\0\0MM", 8))) << c.Density;
    ASSERT_EQ(0, Qveps({"convert", "--eps-level", "2", jpg, back}).Status);
    std::string text = ReadFile(back);
    EXPECT_EQ(std::string("0 0 ") + c.Box, Comment(text, "%%HiResBoundingBox:")) << c.Density;
    EXPECT_NE(std::string::npos, text.find("/DCTDecode")) << c.Density;
    std::string said;
    if (magick) {
      EXPECT_EQ(0, Sh("identify -format '%x %y %U' " + Quote(jpg), &said));
      EXPECT_EQ(c.Magick, said) << c.Density;
    }
    if (pillow) {
      EXPECT_EQ(0, Sh("/usr/bin/python3 -c 'import sys, PIL.Image; i = PIL.Image.open(sys.argv[1]); "
                      "print(i.mode, i.info[\"dpi\"])' " +
                          Quote(jpg),
                      &said));
      EXPECT_EQ(std::string("CMYK ") + c.Pillow + "\n", said) << c.Density;
    }
  }
  if (!pillow) std::printf("not checked: Pillow's reading (no python3-pil)\n");
}

// The scans of a progressive JPEG (its last one repeated until it has
// `scans`): each costs a pass over the whole picture, however few its
// bytes, so more than 1000 are refused in words, as libjpeg-turbo advises.
std::string WithScans(const std::string& jpeg, int scans) {
  int had = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++had;
  size_t last = jpeg.rfind("\xFF\xDA"), end = jpeg.size() - 2;
  std::string scan = jpeg.substr(last, end - last), out = jpeg.substr(0, end);
  for (int i = had; i < scans; ++i) out += scan;
  return out + "\xFF\xD9";
}

TEST(PictureJpeg, EndlessScansAreRefusedInWords) {
  std::vector<std::string> unchecked;
  if (Unchecked("JPEG scans", {"cjpeg"}, "jpg", &unchecked)) {
    ReportUnchecked(unchecked, 1);
    return;
  }
  // A flat picture's scans are end-of-band runs of a few bytes each, which
  // the same scan repeated makes again.
  std::string base = Dir() + "/scans";
  std::string flat[2];
  for (int side : {16, 1024}) {
    std::string pgm = WriteFile(base + std::to_string(side) + ".pgm", Pgm(side, side, std::string(side * side, 'x')));
    ASSERT_TRUE(Ran("progressive", "cjpeg -progressive " + Quote(pgm) + " >" + Quote(pgm + ".jpg")));
    flat[side == 16 ? 0 : 1] = ReadFile(pgm + ".jpg");
  }
  const struct {
    const std::string* Jpeg;
    int Scans;
    bool Read;
  } cases[] = {{&flat[0], 1000, true}, {&flat[0], 1001, false}, {&flat[1], 50000, false}};
  for (const auto& c : cases) {
    std::string name = std::to_string(c.Scans) + " scans";
    std::string in = WriteFile(base + "-" + std::to_string(c.Scans) + ".jpg", WithScans(*c.Jpeg, c.Scans));
    std::string out = in + ".pgm";
    Result r = Qveps({"convert", in, out});
    if (c.Read) {
      EXPECT_EQ(0, r.Status) << name << ": " << r.Err;
      continue;
    }
    EXPECT_EQ(3, r.Status) << name;
    EXPECT_EQ("qveps: " + in +
                  ": the JPEG has more than 1000 scans, each a pass over the whole picture, which no real file needs: "
                  "qveps reads no more of it\n",
              r.Err)
        << name;
    EXPECT_FALSE(testhost::FileExists(out)) << name;
  }
}

bool CanRender() { return RealSibling("qvpdf.so") && HaveCommand("gs"); }

// Each JPEG is embedded where the level's DCTDecode reads it, and written
// as pixels elsewhere, the %%LanguageLevel being what the file needs:
// baseline at 2 and 3 (needing 2), progressive at 3 only (needing 3),
// arithmetic coding nowhere (pixels at every level). Each file renders as
// qveps decodes the JPEG.
TEST(PictureJpeg, EpsEmbedsWhatTheLevelsDctDecodeReads) {
  std::vector<std::string> unchecked;
  if (Unchecked("JPEG codings", {"cjpeg"}, "jpg", &unchecked)) {
    ReportUnchecked(unchecked, 1);
    return;
  }
  std::string base = Dir() + "/coded";
  WriteSource(base, Source(48, 32, "RGB", 255, SMOOTH));
  const struct {
    const char* Name;
    const char* Options;
    const char* Filters[4];  // by level: /DCTDecode, or "pixels" (RunLength, LZW or Flate, as they compress)
    const char* Levels[4];   // by level: %%LanguageLevel
  } codings[] = {
      {"baseline", "", {"", "", "/DCTDecode", "/DCTDecode"}, {"", "1", "2", "2"}},
      {"progressive", "-progressive", {"", "", "pixels", "/DCTDecode"}, {"", "1", "2", "3"}},
      {"arithmetic", "-arithmetic", {"", "", "pixels", "pixels"}, {"", "1", "2", "3"}},
      {"progressive arithmetic", "-progressive -arithmetic", {"", "", "pixels", "pixels"}, {"", "1", "2", "3"}},
  };
  for (const auto& c : codings) {
    std::string jpg = base + "-" + std::to_string(&c - codings) + ".jpg", decoded = jpg + ".ppm";
    ASSERT_TRUE(Ran(
        c.Name, "cjpeg -sample 1x1 " + std::string(c.Options) + " " + Quote(base + ".src.pnm") + " >" + Quote(jpg)));
    ASSERT_EQ(0, Qveps({"convert", jpg, decoded}).Status) << c.Name;
    for (int level = 1; level <= 3; ++level) {
      std::string name = std::string(c.Name) + " at level " + std::to_string(level);
      std::string eps = jpg + "-" + std::to_string(level) + ".eps";
      Result r = Qveps({"convert", "--eps-level", std::to_string(level), jpg, eps});
      ASSERT_EQ(0, r.Status) << name << ": " << r.Err;
      EXPECT_EQ("", r.Err) << name;
      std::string text = ReadFile(eps);
      EXPECT_EQ(c.Levels[level], Comment(text, "%%LanguageLevel:")) << name;
      bool embedded = text.find("/DCTDecode") != std::string::npos, pixels = false;
      for (const char* filter : {"/RunLengthDecode", "/LZWDecode", "/FlateDecode"})
        pixels = pixels || text.find(filter) != std::string::npos;
      EXPECT_EQ(std::string(c.Filters[level]) == "/DCTDecode", embedded) << name;
      EXPECT_EQ(std::string(c.Filters[level]) == "pixels", pixels) << name;
      if (!CanRender()) continue;
      std::string back = eps + ".ppm";
      ASSERT_EQ(0, Qveps({"convert", eps, back}).Status) << name;
      EXPECT_EQ(0, MostDifference(ReadMap(decoded), ReadMap(back))) << name;
    }
  }
}

}  // namespace
#endif
