// qvpdfWritePdf, read back by poppler: one page the size of the bounding
// box (or of the marks, where there is none), drawn as qvpdf renders it,
// fonts embedded, images at their own samples and JPEG data as it came; the
// render settings' page; and refusals in words.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <cmath>
#include <cstdio>
#include <sstream>

using namespace postscripttest;

namespace {

bool HavePoppler() { return std::system("command -v pdfinfo pdftoppm pdffonts pdfimages >/dev/null 2>&1") == 0; }

#define REQUIRE_POPPLER() \
  REQUIRE_RENDERER();     \
  if (!HavePoppler()) GTEST_SKIP() << "no poppler-utils (scripts/deps test installs them)"

// What a command prints on its standard output.
std::string Printed(const std::string& command) {
  std::string out = ScratchDir() + "/printed.txt";
  std::remove(out.c_str());
  std::system((command + " >'" + out + "' 2>/dev/null").c_str());
  return ReadFile(out);
}

// pdfinfo's "Page size: W x H pts" and "Pages: N".
struct PdfFacts {
  int Pages = 0;
  double Width = 0, Height = 0;
};

PdfFacts Info(const std::string& pdf) {
  PdfFacts facts;
  std::istringstream lines(Printed("pdfinfo '" + pdf + "'"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pages:", 0) == 0) facts.Pages = std::atoi(line.c_str() + 6);
    if (line.rfind("Page size:", 0) == 0) std::sscanf(line.c_str() + 10, "%lf x %lf", &facts.Width, &facts.Height);
  }
  return facts;
}

// The PDF's page as poppler draws it at a resolution.
Rgb Drawn(const std::string& pdf, double resolution) {
  char r[32];
  std::snprintf(r, sizeof r, "%.4f", resolution);
  std::string out = ScratchDir() + "/drawn";
  std::remove((out + ".ppm").c_str());
  std::system(("pdftoppm -r " + std::string(r) + " -singlefile '" + pdf + "' '" + out + "' 2>/dev/null").c_str());
  return ReadNetpbm(out + ".ppm");
}

// Each n x n block of the picture averaged: two engines' anti-aliasing of
// the same edges differs pixel by pixel, not block by block.
Rgb Blocks(const Rgb& picture, int32_t n) {
  Rgb blocks;
  blocks.Width = picture.Width / n, blocks.Height = picture.Height / n;
  for (int32_t y = 0; y < blocks.Height; ++y)
    for (int32_t x = 0; x < blocks.Width; ++x)
      for (int32_t k = 0; k < 3; ++k) {
        int sum = 0;
        for (int32_t dy = 0; dy < n; ++dy)
          for (int32_t dx = 0; dx < n; ++dx)
            sum += uint8_t(picture.Pixels[(size_t(y * n + dy) * size_t(picture.Width) + size_t(x * n + dx)) * 3 + k]);
        blocks.Pixels += char(sum / (n * n));
      }
  return blocks;
}

// Mean difference of two RGB pictures over the part they share, 0 to 255.
double MeanDifference(const Rgb& a, const Rgb& b) {
  int32_t width = std::min(a.Width, b.Width), height = std::min(a.Height, b.Height);
  if (width < 1 || height < 1) return 255;
  double sum = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * 3; ++x)
      sum += std::fabs(double(uint8_t(a.Pixels[size_t(y * a.Width * 3 + x)])) -
                       double(uint8_t(b.Pixels[size_t(y * b.Width * 3 + x)])));
  return sum / (double(width) * height * 3);
}

const std::string kText =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 60\n"
    "/Helvetica findfont 18 scalefont setfont 6 34 moveto (Hello, page) show\n"
    "/Times-Roman findfont 14 scalefont setfont 6 10 moveto (in two fonts) show\n";

// Each file's PDF is one page of its box, in points, drawn by poppler as
// qvpdf draws the file at that size; a text file's fonts are embedded; a
// raster's image keeps its samples, compressed without loss.
TEST(PostScriptPdf, ThePageIsTheBoxDrawnAsRendered) {
  REQUIRE_POPPLER();
  const struct {
    const char* Name;
    std::string Bytes;
    double Width, Height;  // of the box, points
    double Within;         // points: the bounding-box device measures marks a little generously
  } cases[] = {
      {"Matplotlib", ReadFile(ToolFile("mpl_small.eps")), 144, 108, 0.01},
      {"text", kText, 200, 60, 0.01},
      {"text, binary", InBinary(kText), 200, 60, 0.01},
      {"a fractional box",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 71 96\n%%HiResBoundingBox: 10.3 20.6 70.4 95.55\n"
       "0 0.5 0 setrgbcolor 12 22 50 60 rectfill\n",
       60.1, 74.95, 0.01},
      {"no box: the marks", "%!PS-Adobe-3.0 EPSF-3.0\n0 0 1 setrgbcolor 20 30 40 25 rectfill\n", 40, 25, 0.05},
      {"a colour raster", ReadFile(SampleFile("pil_rgb.eps")), 64, 48, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PdfOutcome pdf = WriteAsPdf("page.eps", c.Bytes);
    ASSERT_EQ(STATUS_SUCCESS, pdf.Status) << pdf.Error;
    EXPECT_EQ("", pdf.Error);
    PdfFacts facts = Info(pdf.Path);
    EXPECT_EQ(1, facts.Pages);
    EXPECT_NEAR(c.Width, facts.Width, c.Within);
    EXPECT_NEAR(c.Height, facts.Height, c.Within);
    Outcome rendered = DescribeAndLoad("page.eps", c.Bytes);
    ASSERT_EQ(STATUS_SUCCESS, rendered.LoadStatus) << rendered.Error;
    Rgb ours;
    ours.Width = rendered.Info.Width, ours.Height = rendered.Info.Height, ours.Pixels = rendered.Rgb();
    Rgb drawn = Drawn(pdf.Path, rendered.Info.Width * 72.0 / c.Width);
    EXPECT_NEAR(ours.Width, drawn.Width, 1);
    EXPECT_NEAR(ours.Height, drawn.Height, 1);
    EXPECT_LT(MeanDifference(Blocks(ours, 4), Blocks(drawn, 4)), 6.0) << "poppler draws another page";
  }
  PdfOutcome text = WriteAsPdf("text.eps", kText);
  std::string fonts = Printed("pdffonts '" + text.Path + "'");
  std::istringstream lines(fonts);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0) continue;
    ++listed;
    EXPECT_NE(std::string::npos, line.find(" yes ")) << "not embedded: " << line;
  }
  EXPECT_EQ(2, listed) << fonts;
  PdfOutcome raster = WriteAsPdf("raster.eps", ReadFile(SampleFile("pil_rgb.eps")));
  std::string images = Printed("pdfimages -list '" + raster.Path + "'");
  EXPECT_NE(std::string::npos, images.find("   64    48  rgb     3   8  image")) << images;
  EXPECT_EQ(std::string::npos, images.find("jpeg")) << "made JPEG: " << images;
}

// JPEG data in the program reaches the PDF as it came (Ghostscript ends it
// with one more end-of-image marker).
TEST(PostScriptPdf, JpegDataPassesThroughAsItCame) {
  REQUIRE_POPPLER();
  std::string painter = WriteFile("gradient.ps",
                                  "%!PS\n0 1 255 { dup 255 div 0.3 1 3 index 255 div sub setrgbcolor dup 0 1 192 "
                                  "rectfill pop } for 0 setgray /Helvetica findfont 40 scalefont setfont 20 80 moveto "
                                  "(JPEG) show showpage\n");
  std::string jpeg = GhostscriptDirect(painter, "-g256x192 -r72", "jpeg");
  ASSERT_GT(jpeg.size(), 4000u) << "large enough not to be an inline image";
  std::string hex;
  for (unsigned char c : jpeg) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
    if (hex.size() % 81 == 80) hex += "\n";
  }
  std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 256 192\n256 192 scale /DeviceRGB setcolorspace\n"
      "<< /ImageType 1 /Width 256 /Height 192 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]"
      " /ImageMatrix [256 0 0 -192 0 192]"
      " /DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n" +
      hex + ">\n";
  PdfOutcome pdf = WriteAsPdf("jpeg.eps", eps);
  ASSERT_EQ(STATUS_SUCCESS, pdf.Status) << pdf.Error;
  std::string root = ScratchDir() + "/extracted";
  std::remove((root + "-000.jpg").c_str());
  std::system(("pdfimages -j '" + pdf.Path + "' '" + root + "'").c_str());
  std::string extracted = ReadFile(root + "-000.jpg");
  EXPECT_TRUE(extracted == jpeg || extracted == jpeg + "\xFF\xD9") << "the JPEG data was not passed through";
}

// The PDF's colours as the settings ask: as painted, or each (a rectangle
// and an RGB image) converted to grey, RGB or CMYK by pdfwrite; what the
// page leaves unpainted stays so, or shows the background asked. Poppler
// draws the page at 72 per inch: a pixel a point, top row first.
TEST(PostScriptPdf, ColoursAndBackgroundAsAsked) {
  REQUIRE_POPPLER();
  const std::string page =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n1 0 0 setrgbcolor 10 10 30 30 rectfill\n"
      "gsave 60 10 translate 30 30 scale /DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 2 "
      "/BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [2 0 0 -2 0 2] /DataSource <00FF00 00FF00 00FF00 "
      "00FF00> >> image grestore\n";
  const unsigned kBlue = QVPDF_BACKGROUND | 0x336699;
  const std::string white = "\xFF\xFF\xFF", red = std::string("\xFF\0\0", 3), some;
  const struct {
    const char* Name;
    int Colours;
    unsigned Background;
    std::string Unpainted;  // the pixel where nothing is painted: "" for some grey
    std::string Red;        // the rectangle's: "" for some grey
    const char* Images;     // the image's colour in pdfimages' list
  } cases[] = {
      {"as painted", 0, 0, white, red, " rgb "},
      {"grey", QVPDF_COLOURS_GREY, 0, white, some, " gray "},
      {"RGB", QVPDF_COLOURS_RGB, 0, white, red, " rgb "},
      {"CMYK", QVPDF_COLOURS_CMYK, 0, white, some, " cmyk "},
      {"a background", 0, kBlue, "\x33\x66\x99", red, " rgb "},
      {"grey on a background", QVPDF_COLOURS_GREY, kBlue, some, some, " gray "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QvpdfRender render = RenderSettings();
    render.PdfColours = c.Colours;
    render.PdfBackground = c.Background;
    PdfOutcome pdf = WriteAsPdf("colours.eps", page, &render);
    ASSERT_EQ(STATUS_SUCCESS, pdf.Status) << pdf.Error;
    Rgb drawn = Drawn(pdf.Path, 72);
    ASSERT_EQ(100, drawn.Width);
    auto at = [&drawn](int x, int y) { return drawn.Pixels.substr(size_t(y * drawn.Width + x) * 3, 3); };
    auto grey = [](const std::string& rgb) { return rgb[0] == rgb[1] && rgb[1] == rgb[2]; };
    std::string unpainted = at(50, 45), rectangle = at(20, 25);
    if (!c.Unpainted.empty()) {
      EXPECT_EQ(c.Unpainted, unpainted);
    }
    if (!c.Red.empty()) {
      EXPECT_EQ(c.Red, rectangle);
    }
    if (c.Colours == QVPDF_COLOURS_GREY) {
      EXPECT_TRUE(grey(unpainted) && grey(rectangle) && grey(at(75, 25))) << "colour left in a grey PDF";
      EXPECT_NE(unpainted, rectangle);
    }
    EXPECT_NE(white, rectangle);
    EXPECT_EQ(c.Background != 0, unpainted != white);
    std::string images = Printed("pdfimages -list '" + pdf.Path + "'");
    EXPECT_NE(std::string::npos, images.find(c.Images)) << images;
  }
}

// The render settings' page is the PDF's page; one past the last, a
// program that stops at an error, one that is not PostScript, a name that
// cannot be read or written: refused, saying why.
TEST(PostScriptPdf, TheAskedPageAndRefusals) {
  REQUIRE_POPPLER();
  const std::string pages =
      "%!PS-Adobe-3.0\n1 0 0 setrgbcolor 10 10 30 30 rectfill showpage\n"
      "0 1 0 setrgbcolor 20 20 60 40 rectfill showpage\n"
      "0 0 1 setrgbcolor 5 5 90 20 rectfill showpage\n";
  const QvpdfRender second = With(&QvpdfRender::Page, 2), fourth = With(&QvpdfRender::Page, 4);
  PdfOutcome page = WriteAsPdf("pages.eps", pages, &second);
  ASSERT_EQ(STATUS_SUCCESS, page.Status) << page.Error;
  EXPECT_EQ(3, page.PageCount);
  PdfFacts facts = Info(page.Path);
  EXPECT_EQ(1, facts.Pages);
  EXPECT_NEAR(60, facts.Width, 0.01);
  EXPECT_NEAR(40, facts.Height, 0.01);
  Rgb drawn = Drawn(page.Path, 72);
  ASSERT_GT(drawn.Width, 30);
  EXPECT_EQ(std::string("\0\xFF\0", 3), drawn.Pixels.substr(size_t(20 * drawn.Width + 30) * 3, 3)) << "not page 2";

  const struct {
    const char* Name;
    std::string Bytes;
    const QvpdfRender* Render;
    int32_t Status;
    const char* Says;
  } refused[] = {
      {"page 4 of 3", pages, &fourth, STATUS_FAILURE, "it has 3 pages, so there is no page 4"},
      {"an error", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nundefinedname\n", nullptr, STATUS_FILE_FORMAT,
       "/undefined in undefinedname"},
      {"no PostScript", "GIF89a, not a program\n", nullptr, STATUS_FAILURE, "does not begin with %!PS"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    PdfOutcome run = WriteAsPdf("refused.eps", c.Bytes, c.Render);
    EXPECT_EQ(c.Status, run.Status);
    EXPECT_NE(std::string::npos, run.Error.find(c.Says)) << run.Error;
  }
  Plugins plugins("real-short", "absent", "absent");
  auto write = PdfEntry<QvpdfWritePdfFn>(QVPDF_WRITE_PDF_ENTRY);
  std::string program = WriteFile("fine.eps", kText);
  EXPECT_EQ(STATUS_FILE_OPEN, write((ScratchDir() + "/absent.eps").c_str(), (ScratchDir() + "/x.pdf").c_str()));
  EXPECT_EQ("the program cannot be opened", LastError());
  EXPECT_EQ(STATUS_FILE_CREATE, write(program.c_str(), (ScratchDir() + "/no-such-dir/x.pdf").c_str()));
  EXPECT_EQ("the PDF cannot be created", LastError());
  EXPECT_EQ(STATUS_INVALID_PARAMETER, write(nullptr, program.c_str()));
}

}  // namespace

#endif
