// qvpdf's render settings through the filter: sizes, boxes to fit and
// resolutions per axis, each described as delivered and drawn as
// Ghostscript draws the same page when run directly; anti-aliasing; a page
// of several; transparent and CMYK pixels; settings it refuses.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <set>

using namespace postscripttest;

namespace {

QvpdfRender Sized(int width, int height, bool fit = false) {
  QvpdfRender render = RenderSettings();
  render.Width = width, render.Height = height, render.Fit = fit;
  return render;
}

QvpdfRender Dense(double x, double y) {
  QvpdfRender render = RenderSettings();
  render.XResolution = x, render.YResolution = y;
  return render;
}

// Mean difference of two pictures' bytes, 0 to 255 (255 for pictures of
// other sizes).
double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(double(uint8_t(a[i])) - double(uint8_t(b[i])));
  return sum / double(a.size());
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

const std::string kLines =
    "0 0.3 0.6 setrgbcolor 1.5 setlinewidth 11 21 moveto 60 45 lineto 30 90 lineto stroke\n"
    "1 0 0 setrgbcolor 0 0 moveto 1000 900 lineto stroke\n";

// Ghostscript's own page of `path` at `scale` times the size (more where
// that is still too coarse for Ghostscript), each scale x scale block of its
// pixels averaged: what a coarse page should look like.
std::string Averaged(const std::string& path, int32_t width, int32_t height, double boxWidth, double boxHeight,
                     int scale) {
  for (double side : {16 * boxWidth / (72.0 * width), 16 * boxHeight / (72.0 * height)})
    if (side > scale) scale = int(std::ceil(side));
  std::string options = "-dEPSCrop -dFIXEDMEDIA -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -g" +
                        std::to_string(width * scale) + "x" + std::to_string(height * scale) + " -r" +
                        Number(width * scale * 72.0 / boxWidth) + "x" + Number(height * scale * 72.0 / boxHeight);
  Rgb fine = ParseNetpbm(GhostscriptDirect(path, options));
  std::string averaged;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            sum += uint8_t(fine.Pixels[(size_t(y * scale + dy) * size_t(fine.Width) + size_t(x * scale + dx)) * 3 + k]);
        averaged += char(sum / (scale * scale));
      }
  return averaged;
}

// Every size asked for is described as the bitmap it is delivered into.
// Where Ghostscript can be asked for the same page (-dEPSCrop at the
// resolution; at a pixel size with the resolution that fills it) the pixels
// are the same; a box to fit is drawn as Ghostscript's own -dEPSFitPage fits
// the page into that size, within anti-aliasing; a page of a few pixels an
// inch, which Ghostscript cannot draw directly, is its page drawn finer and
// averaged down. The sizes are worked out by hand from the boxes:
// mpl_small.eps and `square` are 144 x 108 points, `wide` 1000 x 5 and
// `tall` 4 x 900.
TEST(PostScriptRender, EverySizeIsDescribedAsDeliveredAndDrawnAsGhostscriptDrawsIt) {
  REQUIRE_RENDERER();
  const std::string mpl = ToolFile("mpl_small.eps");
  // Coarse pages are of areas: a line is never thinner than a pixel.
  const std::string blocks = "1 0 0 setrgbcolor 0 0 500 1000 rectfill 0 0 1 setrgbcolor 500 0 250 2.5 rectfill\n";
  const std::string wide = WriteFile("wide.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1000 5\n" + blocks);
  const std::string square =
      WriteFile("square.eps", std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 144 108\n") +
                                  "1 0 0 setrgbcolor 0 0 72 108 rectfill 0 0 1 setrgbcolor 72 0 72 54 rectfill\n");
  const std::string tall = WriteFile("tall.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 900\n" + kLines);
  enum Compare { AT_RESOLUTION, AT_SIZE, FITTED, COARSE };
  const struct {
    const char* Name;
    std::string Path;
    QvpdfRender Render;
    int32_t Width, Height;
    double BoxWidth, BoxHeight;
    Compare How;
    const char* Resolution;  // Ghostscript's -r for AT_RESOLUTION
  } cases[] = {
      {"72 x 150 pixels per inch", mpl, Dense(72, 150), 144, 225, 144, 108, AT_RESOLUTION, "72x150"},
      {"299.5 pixels per inch", mpl, Dense(299.5, 299.5), 599, 449, 144, 108, AT_RESOLUTION, "299.5"},
      {"one resolution alone serves both", mpl, Dense(299.5, 0), 599, 449, 144, 108, AT_RESOLUTION, "299.5"},
      {"72 x 150 of a wide page", wide, Dense(72, 150), 1000, 10, 1000, 5, AT_RESOLUTION, "72x150"},
      {"a width keeps the shape", mpl, Sized(333, 0), 333, 250, 144, 108, AT_SIZE, ""},
      {"a height keeps the shape", mpl, Sized(0, 50), 67, 50, 144, 108, AT_SIZE, ""},
      {"both give exactly that size", mpl, Sized(50, 200), 50, 200, 144, 108, AT_SIZE, ""},
      {"a tall page one pixel wide", tall, Sized(1, 0), 1, 225, 4, 900, AT_SIZE, ""},
      {"fitted into a square", mpl, Sized(100, 100, true), 100, 75, 144, 108, FITTED, ""},
      {"fitted into a flat box", mpl, Sized(1000, 20, true), 27, 20, 144, 108, FITTED, ""},
      {"one pixel", square, Sized(1, 1), 1, 1, 144, 108, COARSE, ""},
      {"a wide page seven pixels wide is one high", wide, Sized(7, 0), 7, 1, 1000, 5, COARSE, ""},
      {"a wide page two pixels high", wide, Sized(0, 2), 400, 2, 1000, 5, COARSE, ""},
      {"fitted into a box smaller than its pixel", wide, Sized(1, 1, true), 1, 1, 1000, 5, COARSE, ""},
      {"fitted three wide", wide, Sized(3, 3, true), 3, 1, 1000, 5, COARSE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome run = DescribeAndLoad("sized.eps", ReadFile(c.Path), 0, &c.Render);
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(c.Width, run.Info.Width);
    EXPECT_EQ(c.Height, run.Info.Height);
    EXPECT_EQ(24, run.Info.BitsPerPixel);
    EXPECT_EQ(uint32_t((c.Width * 3 + 3) / 4 * 4 * c.Height), run.Info.ImageSize);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    ASSERT_EQ(size_t(c.Height), run.Rows.size());
    std::string size = " -g" + std::to_string(c.Width) + "x" + std::to_string(c.Height);
    std::string alpha = " -dTextAlphaBits=4 -dGraphicsAlphaBits=4";
    if (c.How == COARSE) {
      EXPECT_LT(MeanDifference(run.Rgb(), Averaged(c.Path, c.Width, c.Height, c.BoxWidth, c.BoxHeight, 16)), 24.0);
    } else if (c.How == FITTED) {
      Rgb fitted = ParseNetpbm(GhostscriptDirect(c.Path, "-dEPSFitPage" + alpha + size));
      EXPECT_LT(MeanDifference(run.Rgb(), fitted.Pixels), 4.0) << "far from Ghostscript's -dEPSFitPage";
    } else {
      std::string options = c.How == AT_RESOLUTION
                                ? "-dEPSCrop -r" + std::string(c.Resolution)
                                : "-dEPSCrop -dFIXEDMEDIA" + size + " -r" + Number(c.Width * 72.0 / c.BoxWidth) + "x" +
                                      Number(c.Height * 72.0 / c.BoxHeight);
      Rgb direct = ParseNetpbm(GhostscriptDirect(c.Path, options + alpha));
      EXPECT_EQ(c.Width, direct.Width);
      EXPECT_EQ(c.Height, direct.Height);
      EXPECT_TRUE(run.Rgb() == direct.Pixels) << "pixels differ from Ghostscript's own";
    }
  }
}

// A raster asked for at a size or resolution not its own has its samples
// smoothed, as Ghostscript's -dDOINTERPOLATE smooths them; at its own size
// it is its own grid, grey as without settings.
TEST(PostScriptRender, ARasterAtAnotherSizeIsSmoothed) {
  REQUIRE_RENDERER();
  const std::string grey = SampleFile("pil_grey.eps");  // 64 x 48 samples over 64 x 48 points
  const QvpdfRender larger = Sized(128, 0), own = Sized(64, 48);
  Outcome smoothed = DescribeAndLoad("raster.eps", ReadFile(grey), 0, &larger);
  ASSERT_EQ(STATUS_SUCCESS, smoothed.LoadStatus) << smoothed.Error;
  EXPECT_EQ(96, smoothed.Info.Height);
  Rgb direct = ParseNetpbm(GhostscriptDirect(grey, "-dEPSCrop -r144 -dDOINTERPOLATE"));
  EXPECT_TRUE(smoothed.Rgb() == direct.Pixels) << "not Ghostscript's interpolation";
  Rgb blocky = ParseNetpbm(GhostscriptDirect(grey, "-dEPSCrop -r144 -dNOINTERPOLATE"));
  EXPECT_FALSE(smoothed.Rgb() == blocky.Pixels) << "the samples were not smoothed";

  Outcome natural = DescribeAndLoad("raster.eps", ReadFile(grey));
  Outcome asked = DescribeAndLoad("raster.eps", ReadFile(grey), 0, &own);
  EXPECT_EQ(8, asked.Info.BitsPerPixel);
  EXPECT_TRUE(natural.Bytes() == asked.Bytes());
}

// Anti-aliasing of 1, 2 or 4 bits is Ghostscript's own at those bits; 4 is
// what a host that asks nothing gets, and 1 leaves no shade at text edges.
TEST(PostScriptRender, AntiAliasingIsTheAskedBits) {
  REQUIRE_RENDERER();
  const std::string text = WriteFile("text.eps",
                                     "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 120 30\n"
                                     "/Helvetica findfont 20 scalefont setfont 5 8 moveto (Hello) show\n"
                                     "0.7 setlinewidth 3 3 moveto 117 27 lineto stroke\n");
  std::string pixels[5];
  for (int bits : {1, 2, 4}) {
    SCOPED_TRACE(bits);
    const QvpdfRender render = With(&QvpdfRender::AntiAlias, bits);
    Outcome run = DescribeAndLoad("text.eps", ReadFile(text), 0, &render);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    pixels[bits] = run.Rgb();
    std::string alpha = "-dTextAlphaBits=" + std::to_string(bits) + " -dGraphicsAlphaBits=" + std::to_string(bits);
    EXPECT_TRUE(pixels[bits] == ParseNetpbm(GhostscriptDirect(text, "-dEPSCrop -r96 " + alpha)).Pixels);
  }
  std::set<char> levels(pixels[1].begin(), pixels[1].end());
  EXPECT_EQ((std::set<char>{char(0), char(255)}), levels) << "shades without anti-aliasing";
  EXPECT_NE(pixels[1], pixels[4]);
  EXPECT_TRUE(DescribeAndLoad("text.eps", ReadFile(text)).Rgb() == pixels[4]);
}

// A program of three pages, each its own colour and square: the page asked
// for is the one drawn, sized by its own marks where there is no box; one
// past the last is refused with the count, which the describing run reports.
TEST(PostScriptRender, TheAskedPageIsTheOneDrawn) {
  REQUIRE_RENDERER();
  const std::string pages =
      "1 0 0 setrgbcolor 10 10 30 30 rectfill showpage\n"
      "0 1 0 setrgbcolor 20 20 60 40 rectfill showpage\n"
      "0 0 1 setrgbcolor 5 5 90 20 rectfill showpage\n";
  const std::string boxed = WriteFile("three.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 70\n" + pages);
  const std::string unboxed = "%!PS-Adobe-3.0\n" + pages;
  for (int page : {1, 2, 3}) {
    SCOPED_TRACE(page);
    const QvpdfRender render = With(&QvpdfRender::Page, page);
    Outcome run = DescribeAndLoad("three.eps", ReadFile(boxed), 0, &render);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    EXPECT_EQ(page == 1 ? -1 : 3, run.PageCount) << "the pages are counted when a page past the first is asked";
    std::string only = " -dFirstPage=" + std::to_string(page) + " -dLastPage=" + std::to_string(page);
    Rgb direct = ParseNetpbm(GhostscriptDirect(boxed, "-dEPSCrop -r96 -dTextAlphaBits=4 -dGraphicsAlphaBits=4" + only));
    EXPECT_TRUE(run.Rgb() == direct.Pixels) << "not the page Ghostscript draws";
    // Without a box, the page's own marks: its square at 96 pixels per inch.
    Outcome measured = DescribeAndLoad("three-unboxed.eps", unboxed, 0, &render);
    ASSERT_EQ(STATUS_SUCCESS, measured.LoadStatus) << measured.Error;
    EXPECT_EQ(3, measured.PageCount);
    const int32_t widths[] = {0, 40, 80, 120}, heights[] = {0, 40, 53, 27};
    EXPECT_EQ(widths[page], measured.Info.Width);
    EXPECT_EQ(heights[page], measured.Info.Height);
    const char colour[3] = {char(page == 1 ? 255 : 0), char(page == 2 ? 255 : 0), char(page == 3 ? 255 : 0)};
    EXPECT_EQ(std::string(colour, 3), measured.Rgb().substr(size_t(measured.Info.Width) * 3 * 10 + 30, 3));
  }
  const QvpdfRender fourth = With(&QvpdfRender::Page, 4);
  for (const std::string& bytes : {ReadFile(boxed), unboxed}) {
    Outcome refused = DescribeAndLoad("four.eps", bytes, 0, &fourth);
    EXPECT_EQ(STATUS_FAILURE, refused.DescribeStatus);
    EXPECT_NE(std::string::npos, refused.Error.find("it has 3 pages, so there is no page 4")) << refused.Error;
  }
  // A page the program never shows is the one the epilogue shows: one page.
  const QvpdfRender second = With(&QvpdfRender::Page, 2);
  Outcome single = DescribeAndLoad("single.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 9 9\n", 0, &second);
  EXPECT_NE(std::string::npos, single.Error.find("it has 1 page, so there is no page 2")) << single.Error;
}

// Transparent: 32-bit pixels, colour in the host's order then alpha; what
// the page does not paint is transparent white, what it paints its colour,
// opaque, and the edges between partly covered; a raster covers its page.
TEST(PostScriptRender, TransparentPagesHaveAlphaWhereTheyPaint) {
  REQUIRE_RENDERER();
  const QvpdfRender render = With(&QvpdfRender::Transparent, 1);
  {
    Plugins plugins("real-short", "absent", "absent");
    auto set = PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY);
    bool taken = set(&render) == 1;
    std::string why = LastError();
    set(nullptr);
    if (!taken && why.find("without libpng") != std::string::npos) GTEST_SKIP() << why;
  }
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 30\n"
      "0 0 1 setrgbcolor 7.875 7.5 15 15 rectfill\n";
  Outcome run = DescribeAndLoad("alpha.eps", eps, 0, &render);
  ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
  EXPECT_EQ(32, run.Info.BitsPerPixel);
  EXPECT_EQ(uint32_t(40 * 4 * 40), run.Info.ImageSize);
  ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  const std::string pixels = run.Bytes();
  ASSERT_EQ(size_t(40 * 40 * 4), pixels.size());
  auto at = [&](int x, int y) { return pixels.substr(size_t(y * 40 + x) * 4, 4); };
  EXPECT_EQ(std::string("\xFF\xFF\xFF\x00", 4), at(0, 0)) << "unpainted";
  EXPECT_EQ(std::string("\xFF\xFF\xFF\x00", 4), at(39, 39)) << "unpainted";
  EXPECT_EQ(std::string("\x00\x00\xFF\xFF", 4), at(20, 20)) << "painted, red first";
  EXPECT_EQ(std::string("\x00\x00\xFF\xFF", 4), at(11, 29)) << "painted, red first";
  uint8_t edge = uint8_t(at(10, 20)[3]);
  EXPECT_TRUE(edge > 0 && edge < 255) << "an edge half covered: " << int(edge);

  Outcome raster = DescribeAndLoad("alpha-raster.eps", ReadFile(SampleFile("pil_grey.eps")), 0, &render);
  Outcome opaque = DescribeAndLoad("opaque-raster.eps", ReadFile(SampleFile("pil_grey.eps")));
  ASSERT_EQ(STATUS_SUCCESS, raster.LoadStatus) << raster.Error;
  EXPECT_EQ(64, raster.Info.Width);
  std::string rgb, alpha;
  const std::string rasterPixels = raster.Bytes();
  for (size_t i = 0; i + 3 < rasterPixels.size(); i += 4)
    rgb += rasterPixels.substr(i, 3), alpha += rasterPixels[i + 3];
  EXPECT_TRUE(rgb == opaque.Rgb()) << "the raster's own samples";
  EXPECT_EQ(std::string(64 * 48, '\xFF'), alpha);
}

// CMYK: 32-bit pixels of ink, cyan first whatever the host's order, as
// Ghostscript's own CMYK device makes them; a CMYK raster keeps its samples,
// and what a page does not paint has no ink.
TEST(PostScriptRender, CmykPagesAreGhostscriptsCmyk) {
  REQUIRE_RENDERER();
  const QvpdfRender render = With(&QvpdfRender::Cmyk, 1);
  const std::string cmyk = ToolFile("pil_cmyk.eps");
  Outcome run = DescribeAndLoad("cmyk.eps", ReadFile(cmyk), 0, &render);
  ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
  EXPECT_EQ(64, run.Info.Width);
  EXPECT_EQ(48, run.Info.Height);
  EXPECT_EQ(32, run.Info.BitsPerPixel);
  ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
  std::string pam = GhostscriptDirect(cmyk, "-dEPSCrop -r72 -dNOINTERPOLATE", "pamcmyk32");
  ASSERT_NE(std::string::npos, pam.find("ENDHDR\n"));
  EXPECT_TRUE(run.Bytes() == pam.substr(pam.find("ENDHDR\n") + 7)) << "not Ghostscript's CMYK";
  // The file's own samples follow its "colorimage" line as hexadecimal.
  std::string file = ReadFile(cmyk), samples;
  for (size_t i = file.find("colorimage\n", file.find("bind")) + 11; samples.size() < 64 * 48 * 4; i += 2)
    if (std::isxdigit(uint8_t(file[i])))
      samples += char(std::stoi(file.substr(i, 2), nullptr, 16));
    else
      --i;
  EXPECT_TRUE(run.Bytes() == samples) << "not the raster's own ink";

  Outcome blank = DescribeAndLoad("ink.eps",
                                  "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 30\n"
                                  "0 0 0 1 setcmykcolor 0 0 15 30 rectfill\n",
                                  0, &render);
  ASSERT_EQ(STATUS_SUCCESS, blank.LoadStatus) << blank.Error;
  const std::string ink = blank.Bytes();
  EXPECT_EQ(std::string("\0\0\0\xFF", 4), ink.substr(0, 4)) << "black ink";
  EXPECT_EQ(std::string(4, '\0'), ink.substr(39 * 4, 4)) << "no ink";
}

QvpdfRender TransparentCmyk() {
  QvpdfRender render = With(&QvpdfRender::Transparent, 1);
  render.Cmyk = 1;
  return render;
}

QvpdfRender OfSize(unsigned size) {
  QvpdfRender render = RenderSettings();
  render.Size = size;
  return render;
}

QvpdfRender PdfBackground(unsigned background) {
  QvpdfRender render = RenderSettings();
  render.PdfBackground = background;
  return render;
}

// The width a description gives the file under the settings in force.
int32_t DescribedWidth(const std::string& path) {
  Host host;
  if (host.Describe(path) != STATUS_SUCCESS) return -1;
  host.CloseFile();
  return host.Info.Width;
}

// Settings it cannot honour are refused, saying why, and the settings in
// force stay; a null pointer or a zeroed struct sets the defaults back; a
// host built with a shorter struct gets the defaults for what it lacks, and
// one built with a longer one that sets a field this qvpdf does not know is
// refused. mpl_small.eps is 144 points wide: 192 pixels at 96 per inch.
TEST(PostScriptRender, SettingsItCannotHonourAreRefusedAndChangeNothing) {
  REQUIRE_RENDERER();
  const std::string mpl = ToolFile("mpl_small.eps");
  std::string tmp = ScratchDir() + "/tmp-settings";
  ::mkdir(tmp.c_str(), 0755);
  TmpDir scoped(tmp.c_str());
  Plugins plugins("real-short", "absent", "absent");
  auto set = PdfEntry<QvpdfSetRenderFn>(QVPDF_SET_RENDER_ENTRY);
  struct Longer {
    QvpdfRender Known;
    int Unknown;
  };
  const struct {
    const char* Name;
    QvpdfRender Render;
    const char* Says;
  } refused[] = {
      {"a negative width", Sized(-5, 0), "must not be negative"},
      {"a negative height", Sized(0, -1), "must not be negative"},
      {"too dense", Dense(20000, 0), "from 0 to 10000"},
      {"a resolution that is no number", Dense(0, std::nan("")), "from 0 to 10000"},
      {"a negative resolution", Dense(-3, 0), "from 0 to 10000"},
      {"three bits of anti-aliasing", With(&QvpdfRender::AntiAlias, 3), "1, 2 or 4"},
      {"page -1", With(&QvpdfRender::Page, -1), "counted from 1"},
      {"transparent CMYK", TransparentCmyk(), "no transparency"},
      {"a Size no struct has", OfSize(1u << 20), "larger than any"},
      {"PDF colours of no model", With(&QvpdfRender::PdfColours, 4), "a PDF's colours are"},
      {"a PDF background without its flag", PdfBackground(0x336699), "a PDF's background is"},
  };
  const QvpdfRender wide = Sized(100, 0);
  ASSERT_EQ(1, set(&wide));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(0, set(&c.Render));
    EXPECT_NE(std::string::npos, LastError().find(c.Says)) << LastError();
  }
  Longer longer = {RenderSettings(), 7};
  longer.Known.Size = sizeof longer;
  EXPECT_EQ(0, set(&longer.Known));
  EXPECT_NE(std::string::npos, LastError().find("does not know")) << LastError();
  EXPECT_EQ(100, DescribedWidth(mpl)) << "a refusal changed the settings";

  longer.Unknown = 0;
  longer.Known.Width = 50;
  EXPECT_EQ(1, set(&longer.Known)) << LastError();
  EXPECT_EQ(50, DescribedWidth(mpl));
  QvpdfRender shorter = Dense(150, 150);
  shorter.Width = 5;  // beyond the host's Size: not its field
  shorter.Size = unsigned(offsetof(QvpdfRender, Width));
  EXPECT_EQ(1, set(&shorter));
  EXPECT_EQ(300, DescribedWidth(mpl));
  QvpdfRender zeroed = {};
  EXPECT_EQ(1, set(&zeroed));
  EXPECT_EQ(192, DescribedWidth(mpl));
  EXPECT_EQ(1, set(&wide));
  EXPECT_EQ(1, set(nullptr));
  EXPECT_EQ(192, DescribedWidth(mpl));
  // The resolution entry point sets both axes and leaves the rest.
  EXPECT_EQ(1, set(&wide));
  PdfEntry<QvpdfSetResolutionFn>(QVPDF_SET_RESOLUTION_ENTRY)(150);
  EXPECT_EQ(100, DescribedWidth(mpl)) << "a size wins over a resolution";
  set(nullptr);
  PdfEntry<QvpdfSetResolutionFn>(QVPDF_SET_RESOLUTION_ENTRY)(150);
  EXPECT_EQ(300, DescribedWidth(mpl));
  PdfEntry<QvpdfSetResolutionFn>(QVPDF_SET_RESOLUTION_ENTRY)(0);
}

}  // namespace

#endif
