// qvpdf, the PostScript sibling on Ghostscript, through the filter: raster
// EPS from this filter and from other tools at their own sample grid with
// their sources' pixels, vector pages as Ghostscript's own -dEPSCrop render
// them at 96 pixels per inch, pages measured where the comments cannot tell,
// what it refuses and why, and that a hostile program costs a failed call
// and nothing else. The short variant gives up a run after 2 seconds.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <dirent.h>
#include <csignal>
#include <sys/resource.h>

#include <sstream>
#include <thread>

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <set>

using namespace previewtest;
using namespace postscripttest;

namespace {

// The filter's own output for a picture, as bytes.
std::string WrittenEps(int width, int height, const std::string& pixels) {
  Host host;
  std::string path = ScratchDir() + "/written.eps";
  EXPECT_EQ(STATUS_SUCCESS, host.Save(path, width, height, pixels));
  return ReadFile(path);
}

std::string Pattern8(int width, int height) {
  std::string pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels += char((x * 5 + y * 3) & 0xFF);
  return pixels;
}

// The writer's own output, wrapped in a binary header: a raster covering its
// box, so it comes back at its pixel size with exactly its pixels, as grey.
TEST(PostScriptSibling, WritersOutputComesBackAtItsSamplesAndPixels) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  struct Case {
    int Width, Height;
  } cases[] = {{100, 50}, {64, 48}, {7, 3}, {30, 19}, {101, 37}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    std::string pixels = Pattern8(c.Width, c.Height);
    Outcome run = DescribeAndLoad("pic.eps", InBinary(WrittenEps(c.Width, c.Height, pixels)));
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(FORMAT_EPS_POSTSCRIPT, run.Info.Format);
    EXPECT_EQ(c.Width, run.Info.Width);
    EXPECT_EQ(c.Height, run.Info.Height);
    EXPECT_EQ(8, run.Info.BitsPerPixel);
    EXPECT_EQ(uint32_t((c.Width + 3) / 4 * 4 * c.Height), run.Info.ImageSize);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    ExpectRowOrder(run.Rows, c.Height);
    EXPECT_EQ(pixels, Picture(run.Rows, size_t(c.Width)));
  }
}

// Rasters from other tools, plain files through the filter's fall-back and
// a binary one through its PostScript section: each at its own sample grid,
// with its source's pixels (a grey source as 8-bit grey).
TEST(PostScriptSibling, OtherToolsRastersComeBackAtTheirSources) {
  REQUIRE_RENDERER();
  std::string sample = ReadFile(SampleFile("bin_writer_tiff.eps"));
  int32_t w = 0, h = 0;
  Rgb grey64;
  grey64.Width = 64, grey64.Height = 48;
  for (char c : PlainRaster(sample, &w, &h)) grey64.Pixels += std::string(3, c);
  ASSERT_EQ(64 * 48 * 3, int(grey64.Pixels.size()));
  // pil_rgb.eps holds its samples as one run of hex after "colorimage".
  std::string pil = ReadFile(SampleFile("pil_rgb.eps"));
  Rgb colour64;
  colour64.Width = 64, colour64.Height = 48;
  for (size_t at = pil.find("colorimage\n") + 11; colour64.Pixels.size() < 64 * 48 * 3 && at + 1 < pil.size(); ++at)
    if (std::isxdigit(uint8_t(pil[at])) && std::isxdigit(uint8_t(pil[at + 1])))
      colour64.Pixels += char(std::stoi(pil.substr(at++, 2), nullptr, 16));
  const Rgb grey101 = ReadNetpbm(ToolFile("g101.pgm")), rgb64 = ReadNetpbm(ToolFile("c64.ppm"));
  // pnmtops turns a picture taller than wide a quarter round, anticlockwise.
  Rgb turned;
  const Rgb g64 = ReadNetpbm(ToolFile("g64.pgm"));
  turned.Width = 48, turned.Height = 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 48; ++x) turned.Pixels += g64.Pixels.substr(size_t(x * 64 + 63 - y) * 3, 3);
  const struct {
    const char* Name;
    std::string Path;
    const Rgb* Source;
    int32_t Bits;
  } cases[] = {
      {"pnmtops, grey", SampleFile("pnmtops_grey.eps"), &grey64, 8},
      {"pnmtops, colour", SampleFile("pnmtops_rgb.eps"), &colour64, 24},
      {"Pillow, grey", SampleFile("pil_grey.eps"), &grey64, 8},
      {"Pillow, colour", SampleFile("pil_rgb.eps"), &colour64, 24},
      {"ImageMagick eps", SampleFile("im_eps_grey.eps"), &grey64, 8},
      {"ImageMagick ept, binary", SampleFile("im_ept_grey.eps"), &grey64, 8},
      {"ImageMagick eps2", ToolFile("im2_g101.eps"), &grey101, 8},
      {"ImageMagick eps3", ToolFile("im3_c64.eps"), &rgb64, 24},
      {"ImageMagick eps, colour", ToolFile("im_c64.eps"), &rgb64, 24},
      {"ImageMagick eps, colour at 150 ppi", ToolFile("im_d150_c64.eps"), &rgb64, 24},
      {"ImageMagick eps, colour in runs", ToolFile("im_rle_c64.eps"), &rgb64, 24},
      {"eps2write", ToolFile("e2w_g101.eps"), &grey101, 8},
      {"pnmtops, turned", ToolFile("pnm_turned_g64.eps"), &turned, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome run = DescribeAndLoad("tool.eps", ReadFile(c.Path));
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(FORMAT_EPS_POSTSCRIPT, run.Info.Format);
    EXPECT_EQ(c.Source->Width, run.Info.Width);
    EXPECT_EQ(c.Source->Height, run.Info.Height);
    EXPECT_EQ(c.Bits, run.Info.BitsPerPixel);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    EXPECT_TRUE(run.Rgb() == c.Source->Pixels) << "pixels differ from the source";
  }
  // One bit a sample and four colours: the sample grid, black and white or colour.
  Outcome bits = DescribeAndLoad("bit.eps", ReadFile(SampleFile("pnmtops_1bit.eps")));
  EXPECT_EQ(64, bits.Info.Width);
  EXPECT_EQ(8, bits.Info.BitsPerPixel);
  ASSERT_EQ(STATUS_SUCCESS, bits.LoadStatus);
  const std::string bitPixels = bits.Rgb();
  std::set<char> levels(bitPixels.begin(), bitPixels.end());
  EXPECT_EQ((std::set<char>{char(0), char(255)}), levels);
  Outcome cmyk = DescribeAndLoad("cmyk.eps", ReadFile(ToolFile("pil_cmyk.eps")));
  EXPECT_EQ(64, cmyk.Info.Width);
  EXPECT_EQ(48, cmyk.Info.Height);
  EXPECT_EQ(24, cmyk.Info.BitsPerPixel);
  EXPECT_EQ(STATUS_SUCCESS, cmyk.LoadStatus);
}

// Everything that is not a raster: Ghostscript's own page size for the box
// at 96 pixels per inch (the high-resolution box first), and its pixels.
TEST(PostScriptSibling, VectorPagesAreGhostscriptsCropAt96) {
  REQUIRE_RENDERER();
  const std::string lines = "0 0.3 0.6 setrgbcolor 1.5 setlinewidth 11 21 moveto 60 45 lineto 30 90 lineto stroke\n";
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"Matplotlib", ReadFile(ToolFile("mpl_small.eps"))},
      {"gnuplot", ReadFile(ToolFile("gp_small.eps"))},
      {"EPSI", ReadFile(ToolFile("epsi_small.epsi"))},
      {"a box off the origin", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 70 95\n" + lines},
      {"a fractional box",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 71 96\n"
       "%%HiResBoundingBox: 10.3 20.6 70.4 95.55\n%%EndComments\n" +
           lines},
      {"the high-resolution box first",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%HiResBoundingBox: 10.3 20.6 70.4 95.55\n"
       "%%BoundingBox: 10 20 71 96\n" +
           lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile("vector.eps", c.Bytes);
    Rgb crop = GhostscriptCrop(path);
    ASSERT_GT(crop.Width, 0);
    Outcome run = DescribeAndLoad("vector.eps", c.Bytes);
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(crop.Width, run.Info.Width);
    EXPECT_EQ(crop.Height, run.Info.Height);
    EXPECT_EQ(24, run.Info.BitsPerPixel);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    EXPECT_TRUE(run.Rgb() == crop.Pixels) << "pixels differ from Ghostscript's own crop";
  }
}

// Where the comments give no usable box, a describing run measures the
// page by its marks; the trailer's box stands for "(atend)".
TEST(PostScriptSibling, PagesWithoutABoxAreMeasured) {
  REQUIRE_RENDERER();
  const std::string square = "0 0 1 setrgbcolor 20 30 40 25 rectfill\n";
  // An image's data lines, 128 KiB of them, between the header and the
  // trailer: the trailer is still read after them.
  std::string image =
      "gsave 60 40 translate 10 10 scale 256 256 8 [256 0 0 256 0 0]\n"
      "{currentfile 256 string readhexstring pop} image\n";
  for (int row = 0; row < 256; ++row) image += std::string(512, "0123456789ABCDEF"[row & 15]) + "\n";
  image += "grestore\n";
  const struct {
    const char* Name;
    std::string Text;
    int32_t Width, Height;
  } cases[] = {
      {"an EPS without a box: its marks", "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: none\n" + square, 53, 33},
      {"a box after the comments: its marks",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%EndComments\n%%BoundingBox: 0 0 9 9\n" + square, 53, 33},
      {"numbers missing: its marks", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10\n" + square, 53, 33},
      {"numbers past single precision: its marks",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%HiResBoundingBox: 0 0 1e47 1e78\n" + square, 53, 33},
      {"(atend): the trailer's box",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" + square +
           "%%Trailer\n%%BoundingBox: 0 0 90 60\n%%EOF\n",
       120, 80},
      {"(atend) after an image's data: the trailer's box",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" + image + square +
           "%%Trailer\n%%BoundingBox: 0 0 90 60\n%%EOF\n",
       120, 80},
      {"a document, page shown", "%!PS-Adobe-3.0\n" + square + "showpage\n", 53, 33},
      {"a document of a page size of its own", "%!PS\n<< /PageSize [200 100] >> setpagedevice\n" + square, 53, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome run = DescribeAndLoad("measured.eps", c.Text);
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(c.Width, run.Info.Width);
    EXPECT_EQ(c.Height, run.Info.Height);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus) << run.Error;
    // The square is blue wherever it is.
    EXPECT_NE(std::string::npos, run.Rgb().find(std::string("\0\0\xFF\0\0\xFF", 6)));
  }
}

// What it cannot describe it refuses, saying why; the filter then has
// nothing to describe the file from.
TEST(PostScriptSibling, RefusesWhatItCannotDescribeAndSaysWhy) {
  REQUIRE_RENDERER();
  const std::string body = "0 0 moveto 10 10 lineto stroke\n";
  const struct {
    const char* Name;
    std::string Text;
    const char* Says;
  } cases[] = {
      {"draws nothing", "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: none\n", "draws nothing"},
      {"cut in its comments", "%!PS-Adobe-3.0 EPSF-3.0\n%%Bounding", "draws nothing"},
      {"an error while measured", "%!PS-Adobe-3.0 EPSF-3.0\n" + body + "undefinedname\n",
       "/undefined in undefinedname"},
      {"empty box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 5 5 5 20\n" + body, "bounding box is empty"},
      {"negative box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 10 0 0\n" + body, "bounding box is empty"},
      {"less than a pixel", "%!PS-Adobe-3.0 EPSF-3.0\n%%HiResBoundingBox: 0 0 0.2 10\n" + body, "smaller than a pixel"},
      {"absurd box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 900000 10\n" + body, "larger than"},
      {"huge area", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 14000 14000\n" + body, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome run = DescribeAndLoad("refused.eps", c.Text);
    EXPECT_EQ(STATUS_FAILURE, run.DescribeStatus);
    EXPECT_NE(std::string::npos, run.Error.find(c.Says)) << run.Error;
    Outcome binary = DescribeAndLoad("refused-binary.eps", InBinary(c.Text));
    EXPECT_EQ(STATUS_FAILURE, binary.DescribeStatus);
  }
  // A section that is not PostScript is not even offered.
  Outcome garbage = DescribeAndLoad("garbage.eps", InBinary("garbage, not a program\n%%BoundingBox: 0 0 10 10\n"));
  EXPECT_EQ(STATUS_FAILURE, garbage.DescribeStatus);
}

// A resolution set in qvpdf overrides the natural size: every page is its
// box at that resolution, as Ghostscript crops it there; a raster's samples
// are smoothed, as Ghostscript's -dDOINTERPOLATE smooths them.
TEST(PostScriptSibling, AResolutionOverridesTheNaturalSize) {
  REQUIRE_RENDERER();
  const struct {
    std::string Path;
    const char* Options;
  } cases[] = {{SampleFile("pil_grey.eps"), "-dDOINTERPOLATE"}, {ToolFile("mpl_small.eps"), ""}};
  for (const auto& c : cases) {
    const std::string& path = c.Path;
    SCOPED_TRACE(path);
    Rgb crop = GhostscriptCrop(path, 150, c.Options);
    Outcome run = DescribeAndLoad("dense.eps", ReadFile(path), 150);
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus) << run.Error;
    EXPECT_EQ(crop.Width, run.Info.Width);
    EXPECT_EQ(crop.Height, run.Info.Height);
    EXPECT_EQ(24, run.Info.BitsPerPixel);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus);
    EXPECT_TRUE(run.Rgb() == crop.Pixels);
  }
  Outcome natural = DescribeAndLoad("natural.eps", ReadFile(SampleFile("pil_grey.eps")));
  EXPECT_EQ(64, natural.Info.Width) << "the setting is put back";
}

// Lines are anti-aliased; an image that is not the page keeps its samples,
// uninterpolated, however far it is scaled.
TEST(PostScriptSibling, LinesAreSmoothAndImagesKeepTheirSamples) {
  REQUIRE_RENDERER();
  Outcome line = DescribeAndLoad("line.eps",
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 60\n"
                                 "0.7 setlinewidth 3 5 moveto 57 40 lineto stroke\n");
  ASSERT_EQ(STATUS_SUCCESS, line.LoadStatus);
  const std::string linePixels = line.Rgb();
  std::set<char> greys(linePixels.begin(), linePixels.end());
  EXPECT_GT(greys.size(), 4u) << "no shades between black and white";
  Outcome image = DescribeAndLoad("scaled.eps",
                                  "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 80\n"
                                  "gsave 10 10 translate 50 40 scale /Interpolate true pop\n"
                                  "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1]"
                                  " /ImageMatrix [2 0 0 -2 0 2] /DataSource <20608090> /Interpolate true >>"
                                  " /DeviceGray setcolorspace image grestore\n");
  ASSERT_EQ(STATUS_SUCCESS, image.DescribeStatus) << image.Error;
  EXPECT_EQ(133, image.Info.Width) << "an image that is not the page does not size it";
  ASSERT_EQ(STATUS_SUCCESS, image.LoadStatus);
  const std::string imagePixels = image.Rgb();
  std::set<char> values(imagePixels.begin(), imagePixels.end());
  EXPECT_EQ((std::set<char>{char(0x20), char(0x60), char(0x80), char(0x90), char(0xFF)}), values);
}

// A program cut short or one that stops at an error: a clean failure or the
// page it showed, never more.
TEST(PostScriptSibling, BrokenProgramsFailCleanly) {
  REQUIRE_RENDERER();
  std::string written = WrittenEps(40, 20, Pattern8(40, 20));
  Outcome cut = DescribeAndLoad("cut.eps", InBinary(written.substr(0, written.size() / 2)));
  if (cut.DescribeStatus == STATUS_SUCCESS)
    EXPECT_TRUE(cut.LoadStatus == STATUS_SUCCESS || cut.LoadStatus == STATUS_FILE_FORMAT) << cut.LoadStatus;
  else
    EXPECT_EQ(STATUS_FAILURE, cut.DescribeStatus);
  Outcome error =
      DescribeAndLoad("error.eps", InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nundefinedname\n"));
  ASSERT_EQ(STATUS_SUCCESS, error.DescribeStatus);
  EXPECT_EQ(STATUS_FILE_FORMAT, error.LoadStatus);
  EXPECT_TRUE(error.Rows.empty());
  EXPECT_NE(std::string::npos, error.Error.find("/undefined in undefinedname")) << error.Error;
  // A page shown before the error is the page, as Ghostscript leaves it; a
  // raster measured before its error keeps its grid.
  Outcome shown = DescribeAndLoad("shown.eps",
                                  "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                  "0 0 1 setrgbcolor 0 0 10 10 rectfill showpage undefinedname\n");
  ASSERT_EQ(STATUS_SUCCESS, shown.LoadStatus) << shown.Error;
  EXPECT_EQ(std::string("\0\0\xFF", 3), shown.Rgb().substr(0, 3));
  Outcome late = DescribeAndLoad("late.eps", ReadFile(SampleFile("pnmtops_grey.eps")) + "undefinedname\n");
  ASSERT_EQ(STATUS_SUCCESS, late.DescribeStatus) << late.Error;
  EXPECT_EQ(64, late.Info.Width);
  EXPECT_EQ(STATUS_SUCCESS, late.LoadStatus) << late.Error;
}

// Rows reach the host while the page comes through the pipe; a host that
// answers a row with a failure gets that failure back, no row after it,
// and the interpreter (still busy after its page) is stopped then.
TEST(PostScriptSibling, AHostThatRefusesARowStopsTheRendering) {
  REQUIRE_RENDERER();
  std::string tmp = ScratchDir() + "/refused";
  ::mkdir(tmp.c_str(), 0755);
  {
    TmpDir scoped(tmp.c_str());
    Plugins plugins("real-short", "absent", "absent");
    Host host;
    std::string path = WriteFile("refused.eps", InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 600\n"
                                                         "0 0 300 600 rectfill showpage 0 1 20000000 { pop } for\n"));
    ASSERT_EQ(STATUS_SUCCESS, host.Describe(path));
    host.CloseFile();
    host.RowFailAt = 5;
    host.RowFailResult = STATUS_NO_MEMORY;
    EXPECT_EQ(STATUS_NO_MEMORY, host.Load(path));
    EXPECT_EQ(6u, host.Rows.size());
    std::string left = ScratchDir() + "/refused.txt";
    std::system(("pgrep -f 'refused[/]qvpdf-' >'" + left + "'").c_str());
    EXPECT_EQ("", ReadFile(left)) << "the interpreter still runs";
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp));
}

// The host's colour order is honoured: red comes first for RGB, last for BGR.
TEST(PostScriptSibling, ColourOrderIsTheHosts) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  std::string red = InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 6 6\n1 0 0 setrgbcolor 0 0 6 6 rectfill\n");
  for (int32_t order : {0, 1}) {
    std::string tmp = ScratchDir() + "/order" + std::to_string(order);
    ::mkdir(tmp.c_str(), 0755);
    TmpDir scoped(tmp.c_str());
    Plugins plugins("real-short", "absent", "absent");
    Host host;
    std::string path = WriteFile("red.eps", red);
    ASSERT_EQ(STATUS_SUCCESS, host.Describe(path));
    host.CloseFile();
    host.Bitmap.ColorOrder = order;
    ASSERT_EQ(STATUS_SUCCESS, host.Load(path));
    ASSERT_EQ(8u, host.Rows.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(host.Rows[3].Bytes.data());
    EXPECT_EQ(order == 1 ? 255 : 0, p[0]) << order;
    EXPECT_EQ(order == 1 ? 0 : 255, p[2]) << order;
    EXPECT_EQ(order, host.Bitmap.ColorOrder);
    EXPECT_EQ(VIEW_TOP_LEFT, host.Bitmap.ViewPerspective);
  }
}

}  // namespace

#else
// qvpdf runs Ghostscript as a POSIX child process; Windows builds have none.
TEST(PostScriptSibling, IsNotBuiltForWindows) { GTEST_SKIP() << "qvpdf is a POSIX sibling"; }
#endif
