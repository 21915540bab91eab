// What `qveps convert` makes of an EPS file for each kind of output: the
// picture's own colour model where the kind keeps it (CMYK, 1-bit), its
// resolution recorded where the kind records one; the size, page,
// background, colour space and anti-aliasing asked for; PDF.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace clitest;
using testhost::ReadFile;
using testhost::WriteFile;

const std::string kProc = " {currentfile picstr readhexstring pop}";

// A raster EPS of the image call and its samples over a box of the given
// points, a program Ghostscript draws too.
std::string RasterEps(const std::string& box, const std::string& call, const std::string& hex) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n/picstr 1 string def\n" + call + "\n" + hex + "\n";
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
  std::string eps = WriteFile(Dir() + "/dense.eps",
                              RasterEps("0 0 24 12", "100 50 8 [100 0 0 -50 0 50]" + kProc + " image", Hex(5000, 3)));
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
  std::string cmyk = WriteFile(
      Dir() + "/inks.eps", RasterEps("0 0 6 3", "8 4 8 [8 0 0 -4 0 4]" + kProc + " false 4 colorimage", Hex(128, 5)));
  std::string bits =
      WriteFile(Dir() + "/bits.eps", RasterEps("0 0 12 6", "16 8 1 [16 0 0 -8 0 8]" + kProc + " image", Hex(16, 9)));
  const struct {
    std::string In;
    const char* Out;
    const char* TupleType;  // of the output read back as PAM
  } cases[] = {
      {cmyk, "inks.tif", "CMYK"},      {cmyk, "inks.jpg", "CMYK"},          {cmyk, "inks.png", "RGB"},
      {cmyk, "inks.pam", "CMYK"},      {bits, "bits.tif", "BLACKANDWHITE"}, {bits, "bits.pam", "BLACKANDWHITE"},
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

bool CanRender() { return RealSibling("qvpdf.so") && HaveCommand("gs"); }

// A page of vector marks: a grey box with a diagonal line across it.
std::string VectorPage(const std::string& box) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n" +
         "0.5 setgray 10 10 moveto 40 0 rlineto 0 20 rlineto -40 0 rlineto closepath fill\n"
         "0 setgray 2 setlinewidth 0 0 moveto 100 50 lineto stroke\n";
}

// A density asked is the resolution written, not the pixels over a box
// that does not divide into them (11806 x 11820 a metre at 300 here).
TEST(CliOutputs, TheDensityAskedIsTheResolutionWritten) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string eps = WriteFile(Dir() + "/odd.eps", VectorPage("0 0 100.3 50.7"));
  if (PngBuiltIn()) {
    std::string png = Dir() + "/odd.png";
    ASSERT_EQ(0, Qveps({"convert", "--density", "300", eps, png}).Status);
    EXPECT_EQ((std::vector<uint32_t>{11811, 11811, 1}), PngPhys(ReadFile(png)));
    ASSERT_EQ(0, Qveps({"convert", "--density", "150x300", eps, png}).Status);
    EXPECT_EQ((std::vector<uint32_t>{5906, 11811, 1}), PngPhys(ReadFile(png)));
  }
  if (picturetest::Built("jpg")) {
    std::string jpg = Dir() + "/odd.jpg";
    ASSERT_EQ(0, Qveps({"convert", "--density", "300", eps, jpg}).Status);
    // JFIF's units (1: per inch) and its densities, big-endian.
    EXPECT_EQ(std::string("\x01\x01\x2C\x01\x2C", 5), ReadFile(jpg).substr(13, 5));
  }
}

// The size of a picture qveps converted, read back as PAM.
std::pair<int, int> SizeOf(const std::string& picture) {
  std::string pam = picture + ".size.pam";
  if (Qveps({"convert", picture, pam}).Status != 0) return {0, 0};
  picturetest::Map map = picturetest::ReadMap(pam);
  return {map.Width, map.Height};
}

struct SizeCase {
  std::vector<std::string> Args;
  int Width, Height;
};

// Every way of asking for a size, on a vector page (drawn at it) and on a
// raster (drawn by Ghostscript at it, or scaled by the library where
// PostScript is skipped): always exactly the size asked.
TEST(CliOutputs, EverySizeAskedIsTheSizeMade) {
  std::string vector = WriteFile(Dir() + "/page.eps", VectorPage("0 0 100 50"));
  std::string raster = WriteFile(Dir() + "/raster.eps",
                                 RasterEps("0 0 30 15", "40 20 8 [40 0 0 -20 0 20]" + kProc + " image", Hex(800, 11)));
  const SizeCase cases[] = {
      {{"--width", "200"}, 200, 100},    {{"--height", "25"}, 50, 25},    {{"--width", "30", "--height", "30"}, 30, 30},
      {{"--fit", "40x40"}, 40, 20},      {{"--fit", "40x10"}, 20, 10},    {{"--density", "144"}, 200, 100},
      {{"--density", "72x36"}, 100, 25}, {{"--density", "36.5"}, 51, 25}, {{"--width", "1"}, 1, 1},
  };
  struct Source {
    std::string File;
    double Scale;  // of the raster's box against the vector page's
    std::vector<std::string> Extra;
  };
  std::vector<Source> sources;
  // A build without pixman scales nothing, and says so.
  Result probe = Qveps({"info", "--skip-postscript", "--width", "2", raster});
  if (probe.Err.find("no pixman") == std::string::npos) sources.push_back({raster, 0.3, {"--skip-postscript"}});
  if (CanRender()) sources.insert(sources.begin(), {{vector, 1, {}}, {raster, 0.3, {}}});
  for (const Source& source : sources)
    for (const SizeCase& c : cases) {
      std::vector<std::string> args = {"convert"};
      args.insert(args.end(), source.Extra.begin(), source.Extra.end());
      args.insert(args.end(), c.Args.begin(), c.Args.end());
      std::string out = Dir() + "/sized.ppm";
      args.insert(args.end(), {source.File, out});
      SCOPED_TRACE(testing::PrintToString(args));
      Result r = Qveps(args);
      ASSERT_EQ(0, r.Status) << r.Err;
      EXPECT_EQ("", r.Err);
      // Sizes asked in pixels are the same on both; densities scale with the box.
      bool density = c.Args[0] == "--density";
      int w = density ? int(std::floor(c.Width * source.Scale + 0.5)) : c.Width;
      int h = density ? int(std::floor(c.Height * source.Scale + 0.5)) : c.Height;
      if (!density && source.Scale != 1 && c.Args.size() == 2 && c.Args[0] != "--fit") {
        // One side alone keeps the raster's own shape, 2:1 as the page's.
        w = c.Args[0] == "--width" ? c.Width : 2 * c.Height;
        h = c.Args[0] == "--width" ? std::max(1, (c.Width + 1) / 2) : c.Height;
      }
      EXPECT_EQ(std::make_pair(w, h), SizeOf(out));
    }
}

// A raster scaled by the library keeps a flat colour flat, and its size on
// the page.
TEST(CliOutputs, AScaledRasterKeepsItsColoursAndResolution) {
  std::string flat = WriteFile(Dir() + "/flat.eps",
                               RasterEps("0 0 8 4", "8 4 8 [8 0 0 -4 0 4]" + kProc + " image", std::string(64, '6')));
  std::string out = Dir() + "/flat.pgm";
  Result r = Qveps({"convert", "--skip-postscript", "--width", "21", flat, out});
  ASSERT_EQ(0, r.Status) << r.Err;
  if (r.Err.find("no pixman") != std::string::npos) GTEST_SKIP() << r.Err;
  picturetest::Map map = picturetest::ReadMap(out);
  ASSERT_EQ(21, map.Width);
  ASSERT_EQ(11, map.Height);
  for (uint32_t sample : map.Samples) EXPECT_EQ(0x66u, sample);
  Result info = Qveps({"info", "--json", "--skip-postscript", "--density", "300", flat});
  EXPECT_NE(std::string::npos, info.Out.find("\"width\":33,\"height\":17")) << info.Out;
}

TEST(CliOutputs, SizeAndDrawingOptionsRefusedInWords) {
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{"--width", "0"}, "--width takes pixels from 1 to 1000000"},
      {{"--height", "1000001"}, "--height takes pixels from 1 to 1000000"},
      {{"--fit", "40"}, "--fit takes WxH"},
      {{"--fit", "0x5"}, "--fit takes WxH"},
      {{"--antialias", "3"}, "--antialias takes 1 (none), 2 or 4 bits"},
      {{"--page", "0"}, "--page takes a page number from 1"},
      {{"--colorspace", "lab"}, "--colorspace takes gray, rgb or cmyk"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"a.eps", "b.png"});
    Result r = Qveps(args);
    EXPECT_EQ(2, r.Status) << c.Args[0];
    EXPECT_EQ(0u, r.Err.find(std::string("qveps: ") + c.Says)) << r.Err;
  }
}

// The page asked is drawn, and said; a page past the last is refused with
// the count.
TEST(CliOutputs, ThePageAskedIsDrawn) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string pages = WriteFile(Dir() + "/pages.ps",
                                "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 20 20\n%%Pages: 3\n%%EndComments\n"
                                "0 0 moveto 20 20 lineto stroke showpage\n"
                                "0 setgray 0 0 20 20 rectfill showpage\n"
                                "0 20 moveto 20 0 lineto stroke showpage\n");
  std::string out = Dir() + "/page2.pgm";
  Result r = Qveps({"convert", "--page", "2", pages, out});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("it has 3 pages; page 2 is drawn")) << r.Err;
  // Page 2 is black all over (its last row and column half covered).
  picturetest::Map map = picturetest::ReadMap(out);
  ASSERT_GT(map.Samples.size(), 0u);
  size_t black = 0;
  for (uint32_t sample : map.Samples) black += sample == 0 ? 1 : 0;
  EXPECT_GT(black, map.Samples.size() * 9 / 10);
  Result past = Qveps({"convert", "--page", "4", pages, out});
  EXPECT_EQ(1, past.Status);
  EXPECT_NE(std::string::npos, past.Err.find("it has 3 pages, so there is no page 4")) << past.Err;
  std::string raster = WriteFile(Dir() + "/one.eps",
                                 RasterEps("0 0 4 4", "4 4 8 [4 0 0 -4 0 4]" + kProc + " image", std::string(32, '0')));
  Result single = Qveps({"convert", "--skip-postscript", "--page", "2", raster, out});
  EXPECT_NE(0, single.Status);
  EXPECT_NE(std::string::npos, single.Err.find("it has 1 page, so there is no page 2")) << single.Err;
}

// What the page does not paint: transparent where asked and kept, laid on a
// colour, or on white with a warning where the kind holds no alpha.
TEST(CliOutputs, TheBackgroundAsked) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = WriteFile(Dir() + "/clear.eps", VectorPage("0 0 100 50"));
  struct Case {
    std::vector<std::string> Args;
    const char* Out;
    const char* TupleType;
    std::vector<uint32_t> Corner;  // the top left pixel
    const char* Warning;
  } cases[] = {
      {{"--background", "none"}, "clear.png", "GRAYSCALE_ALPHA", {255, 0}, ""},
      {{"--background", "none"}, "clear.tif", "GRAYSCALE_ALPHA", {255, 0}, ""},
      {{"--background", "#ff0000"}, "red.png", "RGB", {255, 0, 0}, ""},
      {{"--background", "none"},
       "clear.pgm",
       "GRAYSCALE",
       {255},
       "the transparent background is laid on white (a PGM holds no transparency)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Out);
    std::string extension = std::string(c.Out).substr(std::string(c.Out).find('.') + 1);
    if (extension != "pgm" && !picturetest::Built(extension)) continue;
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    std::string out = Dir() + "/" + c.Out, pam = out + ".pam";
    args.insert(args.end(), {page, out});
    Result r = Qveps(args);
    ASSERT_EQ(0, r.Status) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find(c.Warning)) << r.Err;
    ASSERT_EQ(0, Qveps({"convert", out, pam}).Status);
    picturetest::Map map = picturetest::ReadMap(pam);
    EXPECT_EQ(c.TupleType, map.TupleType);
    std::vector<uint32_t> corner(map.Samples.begin(), map.Samples.begin() + map.Depth);
    EXPECT_EQ(c.Corner, corner);
  }
}

// --colorspace writes the model asked, whatever the page is drawn in; a
// kind that holds no such model says so.
TEST(CliOutputs, TheColourSpaceAsked) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = WriteFile(Dir() + "/space.eps", VectorPage("0 0 100 50"));
  const struct {
    const char* Space;
    const char* Out;
    const char* TupleType;
    const char* Warning;
  } cases[] = {
      {"cmyk", "inks.tif", "CMYK", ""},
      {"rgb", "colour.png", "RGB", ""},
      {"gray", "grey.tif", "GRAYSCALE", ""},
      {"cmyk", "inks.png", "GRAYSCALE", "--colorspace does not apply: a PNG holds no CMYK"},
  };
  // A page the program says it paints in inks is drawn in light (viewers
  // show CMYK JPEG and TIFF wrongly), though its source is said to be CMYK;
  // --colorspace cmyk asks for the inks.
  std::string inks = WriteFile(Dir() + "/inks.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                               "%%DocumentProcessColors: Cyan Black\n%%EndComments\n"
                               "1 0 0 0 setcmykcolor 0 0 5 5 rectfill\n");
  Result info = Qveps({"info", "--json", inks});
  EXPECT_NE(std::string::npos, info.Out.find("\"color_model\":\"rgb\"")) << info.Out;
  EXPECT_NE(std::string::npos, info.Out.find("\"source_color_model\":\"cmyk\"")) << info.Out;
  for (const char* out : {"said.tif", "said.jpg", "said.png"}) {
    std::string extension = std::string(out).substr(5);
    if (!picturetest::Built(extension)) continue;
    std::string file = Dir() + "/" + out, pam = file + ".pam";
    ASSERT_EQ(0, Qveps({"convert", inks, file}).Status);
    ASSERT_EQ(0, Qveps({"convert", file, pam}).Status);
    EXPECT_EQ("RGB", picturetest::ReadMap(pam).TupleType) << out;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    std::string extension = std::string(c.Out).substr(std::string(c.Out).find('.') + 1);
    if (!picturetest::Built(extension)) continue;
    std::string out = Dir() + "/" + c.Out, pam = out + ".pam";
    Result r = Qveps({"convert", "--colorspace", c.Space, page, out});
    ASSERT_EQ(0, r.Status) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find(c.Warning)) << r.Err;
    ASSERT_EQ(0, Qveps({"convert", out, pam}).Status);
    EXPECT_EQ(c.TupleType, picturetest::ReadMap(pam).TupleType);
  }
}

// Without anti-aliasing the line's edges are black or white only.
TEST(CliOutputs, AntiAliasingAsked) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = WriteFile(Dir() + "/line.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n0 0 moveto 100 50 lineto stroke\n");
  for (const char* bits : {"1", "4"}) {
    std::string out = Dir() + "/line" + bits + ".pgm";
    ASSERT_EQ(0, Qveps({"convert", "--antialias", bits, page, out}).Status);
    bool shades = false;
    for (uint32_t sample : picturetest::ReadMap(out).Samples) shades |= sample != 0 && sample != 255;
    EXPECT_EQ(std::string(bits) == "4", shades) << bits;
  }
}

// EPS to PDF: the page is the box, the marks stay vectors; a picture is no
// PostScript to make one of.
TEST(CliOutputs, PdfFromEps) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = WriteFile(Dir() + "/doc.eps", VectorPage("0 0 100 50"));
  std::string pdf = Dir() + "/doc.pdf";
  Result r = Qveps({"convert", "--json", page, pdf});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ(0u, ReadFile(pdf).find("%PDF-"));
  EXPECT_EQ(std::string::npos, r.Out.find("\"width\"")) << "a PDF has a page, not pixels: " << r.Out;
  if (HaveCommand("pdfinfo")) {
    std::string info;
    ASSERT_EQ(0, picturetest::Sh("pdfinfo " + Quote(pdf), &info));
    EXPECT_NE(std::string::npos, info.find(" 100 x 50 pts\n")) << info;
  }
  std::string pgm = WriteFile(Dir() + "/pic.pgm", Pgm(4, 4, Pattern(4, 4)));
  Result picture = Qveps({"convert", pgm, Dir() + "/pic.pdf"});
  EXPECT_EQ(1, picture.Status);
  EXPECT_NE(std::string::npos, picture.Err.find("a PDF is made from EPS files only, and this is a PNM picture"))
      << picture.Err;
  EXPECT_FALSE(testhost::FileExists(Dir() + "/pic.pdf"));
}

// --colorspace and --background reach a PDF as pdfwrite makes them, read
// back by poppler (its image's model, a pixel a point of the page where
// nothing is painted); --density means nothing to its vectors and says so.
TEST(CliOutputs, PdfTakesTheColourSpaceAndBackgroundAsked) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  if (!HaveCommand("pdftoppm") || !HaveCommand("pdfimages")) GTEST_SKIP() << "no poppler-utils to read PDF with";
  std::string page = WriteFile(Dir() + "/colours.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n0 0.5 1 setrgbcolor 10 10 30 30 "
                               "rectfill\ngsave 60 10 translate 30 30 scale 2 1 8 [2 0 0 1 0 0] <FF000000FF00> false 3 "
                               "colorimage grestore\n");
  const struct {
    std::vector<std::string> Args;
    const char* Says;       // the warning, "" for none
    const char* Images;     // the image's model in pdfimages' list
    const char* Unpainted;  // the drawn page's pixel where nothing is painted
  } cases[] = {
      {{}, "", " rgb ", "\xFF\xFF\xFF"},
      {{"--colorspace", "gray"}, "", " gray ", "\xFF\xFF\xFF"},
      {{"--colorspace", "cmyk"}, "", " cmyk ", "\xFF\xFF\xFF"},
      {{"--colorspace", "rgb", "--background", "#336699"}, "", " rgb ", "\x33\x66\x99"},
      {{"--background", "none"}, "", " rgb ", "\xFF\xFF\xFF"},
      {{"--density", "300"},
       "--density does not apply: a PDF keeps the page's vectors at any size",
       " rgb ",
       "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    std::string pdf = Dir() + "/colours.pdf", drawn = Dir() + "/drawn", images;
    SCOPED_TRACE(args.size() > 1 ? args[1] + " " + args[2] : "nothing asked");
    args.insert(args.end(), {page, pdf});
    Result r = Qveps(args);
    ASSERT_EQ(0, r.Status) << r.Err;
    if (c.Says[0] == 0) {
      EXPECT_EQ("", r.Err);
    } else {
      EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
    }
    ASSERT_EQ(0, picturetest::Sh("pdfimages -list " + Quote(pdf), &images));
    EXPECT_NE(std::string::npos, images.find(c.Images)) << images;
    ASSERT_EQ(0, picturetest::Sh("pdftoppm -r 72 -singlefile " + Quote(pdf) + " " + Quote(drawn), &images));
    Picture picture = ReadPnm(drawn + ".ppm");
    ASSERT_EQ(100, picture.Width);
    EXPECT_EQ(c.Unpainted, picture.Pixels.substr(size_t(5 * 100 + 50) * 3, 3));
  }
}

// A program's mark of an action that would run something is dropped from
// its PDF with a warning that says how many and how to keep them; kept as
// asked; a failure under --strict.
TEST(CliOutputs, PdfActionsAreDroppedWithAWarning) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = WriteFile(Dir() + "/launch.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n0 0 moveto 100 50 lineto stroke\n"
                               "[ /Rect [0 0 50 50] /Action << /S /Launch /F (calc.exe) >> /Subtype /Link /ANN "
                               "pdfmark\n");
  const std::string said =
      "\"warnings\":[{\"kind\":\"actions_dropped\",\"message\":\"1 of the program's pdfmarks was dropped: they "
      "would have had a viewer start a program, run JavaScript or open a file the PDF holds; links are kept, and "
      "--pdf-actions keep keeps them all\"}]";
  const struct {
    std::vector<std::string> Args;
    int Status;
    bool Warned;   // the warning said
    bool Written;  // and the PDF there, holding the action only where kept
  } cases[] = {
      {{}, 0, true, true},
      {{"--pdf-actions", "drop"}, 0, true, true},
      {{"--pdf-actions", "keep"}, 0, false, true},
      {{"--strict"}, 1, true, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "--json"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(args.size() > 2 ? args[2] : "nothing asked");
    std::string pdf = Dir() + "/launch.pdf";
    std::remove(pdf.c_str());
    args.insert(args.end(), {page, pdf});
    Result r = Qveps(args);
    EXPECT_EQ(c.Status, r.Status) << r.Err;
    EXPECT_EQ(c.Warned, r.Out.find(said) != std::string::npos) << r.Out;
    EXPECT_EQ(c.Written, testhost::FileExists(pdf));
    if (c.Written) {
      EXPECT_EQ(c.Warned, ReadFile(pdf).find("/Launch") == std::string::npos);
    }
  }
}

// What no PDF can be made of is refused before Ghostscript is asked, in
// the words info uses for a binary header, and PostScript is never run
// under --skip-postscript.
TEST(CliOutputs, PdfRefusalsNameTheFileAsInfoDoes) {
  std::string page = VectorPage("0 0 100 50");
  std::string header(30, '\0');
  header[0] = '\xC5', header[1] = '\xD0', header[2] = '\xD3', header[3] = '\xC6';
  std::string pastEnd = header, tiffOnly = header, notPostScript = header;
  pastEnd[4] = 30, pastEnd[8] = 100;             // 100 bytes of PostScript at 30, in a file of 30
  tiffOnly[20] = 30, tiffOnly[24] = 4;           // a TIFF preview and no PostScript
  notPostScript[4] = 30, notPostScript[8] = 10;  // ten bytes that are no PostScript
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Options;
    const char* Kind;
    std::string Says;  // "": what info says of the file
  } cases[] = {
      {"a header past the end", pastEnd, {}, "damaged", ""},
      {"a header cut short", header.substr(0, 20), {}, "damaged", ""},
      {"a header of no section", header, {}, "damaged", ""},
      {"no PostScript section",
       tiffOnly + "II*.",
       {},
       "damaged",
       "no PDF can be made of this binary EPS file: its header names no PostScript section"},
      {"a section that is no PostScript",
       notPostScript + "0123456789",
       {},
       "damaged",
       "no PDF can be made of this binary EPS file: its PostScript section does not begin with %!PS"},
      {"PostScript skipped",
       page,
       {"--skip-postscript"},
       "needs_interpreter",
       "a PDF is drawn by Ghostscript from the PostScript, and --skip-postscript forbids it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string in = WriteFile(Dir() + "/refused.eps", c.Bytes), out = Dir() + "/refused.pdf";
    std::string says = c.Says;
    if (says.empty()) {
      Result info = Qveps({"info", in});
      says = info.Err.substr(("qveps: " + in + ": ").size());
      says.pop_back();
    }
    std::vector<std::string> args = {"convert", "--json"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.insert(args.end(), {in, out});
    Result r = Qveps(args);
    EXPECT_EQ(1, r.Status);
    EXPECT_NE(std::string::npos, r.Out.find("\"error\":\"" + says + "\",\"error_kind\":\"" + c.Kind + "\"")) << r.Out;
    EXPECT_EQ(std::string::npos, r.Out.find("the PostScript sibling")) << "Ghostscript was asked";
    EXPECT_FALSE(testhost::FileExists(out));
  }
}

// A picture is converted at its own pixels: what sizes PostScript is said
// not to apply; --colorspace converts it where this host can.
TEST(CliOutputs, PicturesTakeNoDrawingOptions) {
  std::string ppm = WriteFile(Dir() + "/colour.ppm", "P6\n2 1\n255\n" + std::string("\xFF\x00\x00\x00\x00\xFF", 6));
  const struct {
    std::vector<std::string> Args;
    const char* Out;
    const char* Says;  // "" for no warning
  } cases[] = {
      {{"--width", "10"}, "a.pam", "--width does not apply: the input is a PNM picture, converted at its own pixels"},
      {{"--density", "300"}, "b.pam", "--density does not apply: the input is a PNM picture"},
      {{"--density", "300"}, "c.eps", ""},
      {{"--colorspace", "gray"}, "d.pam", ""},
      {{"--colorspace", "cmyk"}, "e.pam", "--colorspace cmyk does not apply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    std::string out = Dir() + "/" + c.Out;
    args.insert(args.end(), {ppm, out});
    Result r = Qveps(args);
    ASSERT_EQ(0, r.Status) << r.Err;
    if (c.Says[0] == 0) {
      EXPECT_EQ("", r.Err);
    } else {
      EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
    }
  }
  EXPECT_EQ("GRAYSCALE", picturetest::ReadMap(Dir() + "/d.pam").TupleType);
}

// Each sample of other tools, drawn once as PAM, then written as each kind
// and read back by another program: the same picture, within the lossy
// kinds' bounds. With --background none, what is left unpainted stays so.
TEST(CliOutputs, EachKindOfTheSamplesIsReadBackByAnotherProgram) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  const struct {
    const char* Extension;
    const char* Reader;  // {out} as PAM or PNM on standard output
    double Bound;        // of the mean difference; a lossless kind's every sample is the same
  } kinds[] = {{"png", "pngtopam -alphapam {out}", 0},
               {"tif", "tifftopnm -quiet {out}", 0},
               {"jpg", "djpeg -pnm {out}", 6},
               {"webp", "dwebp -quiet -pam -o - {out}", 6}};
  std::string samples = SourceDir() + "/tests/data/samples";
  std::vector<std::string> unchecked;
  size_t checked = 0;
  for (const std::string& name : DirEntries(samples)) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eps") != 0) continue;
    std::string eps = samples + "/" + name, base = Dir() + "/" + name.substr(0, name.size() - 4);
    ASSERT_EQ(0, Qveps({"convert", "-q", eps, base + ".pam"}).Status) << name;
    picturetest::Map drawn = picturetest::ReadMap(base + ".pam");
    for (const auto& k : kinds) {
      std::string tool = std::string(k.Reader).substr(0, std::string(k.Reader).find(' '));
      if (picturetest::Unchecked(std::string(k.Extension) + " of " + name, {tool}, k.Extension, &unchecked)) continue;
      std::string out = base + "." + k.Extension, back = out + ".pam";
      ASSERT_EQ(0, Qveps({"convert", "-q", eps, out}).Status) << name << " " << k.Extension;
      std::string command = k.Reader;
      command.replace(command.find("{out}"), 5, Quote(out));
      ASSERT_EQ(0, picturetest::Sh(command + " >" + Quote(back))) << command;
      picturetest::Map read = picturetest::EightBits(picturetest::ReadMap(back));
      // WebP holds colour only: a grey picture comes back with three equal channels.
      if (drawn.Depth == 1 && read.Depth >= 3) {
        std::vector<uint32_t> grey;
        for (size_t at = 0; at < read.Samples.size(); at += size_t(read.Depth)) grey.push_back(read.Samples[at]);
        read.Samples = grey;
        read.Depth = 1;
        read.TupleType = "GRAYSCALE";
      }
      int most = picturetest::MostDifference(read, drawn);
      double mean = picturetest::MeanDifference(read, drawn);
      EXPECT_TRUE(most >= 0 && (k.Bound == 0 ? most == 0 : mean <= k.Bound))
          << name << " as " << k.Extension << ": differs by " << most << " at most, " << mean << " on average";
      ++checked;
    }
  }
  picturetest::ReportUnchecked(unchecked, checked + unchecked.size());
}

}  // namespace
#endif
