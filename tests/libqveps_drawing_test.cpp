// How pictures are drawn and sized through the C API: densities per axis,
// sizes the library scales a raster to where Ghostscript may not run,
// transparency and CMYK inks from the PostScript sibling, pages, and PDF.
#include "qveps.h"

#include "cli_runner.h"
#include "libqveps_support.h"
#include "testhost.h"

#ifndef _WIN32
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
using clitest::Dir;
using clitest::SourceDir;
using testhost::ReadFile;
using testhost::WriteFile;

using libqvepstest::Ctx;
using libqvepstest::Decode;
using libqvepstest::Sample;

bool CanRender() { return clitest::RealSibling("qvpdf.so") && clitest::HaveCommand("gs"); }

std::string VectorPage() {
  return WriteFile(Dir() + "/page.eps",
                   "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n0.2 0.4 0.6 setrgbcolor 10 5 20 10 rectfill\n");
}

TEST(LibqvepsDrawing, DensitiesAndOptionsTakeTheirRangesOnly) {
  Ctx ctx;
  double x = -1, y = -1;
  EXPECT_EQ(QVEPS_OK, qveps_set_density(ctx.C, 150.5, 75.25));
  EXPECT_EQ(QVEPS_OK, qveps_get_density(ctx.C, &x, &y));
  EXPECT_EQ(150.5, x);
  EXPECT_EQ(75.25, y);
  EXPECT_EQ(QVEPS_OK, qveps_set_density(ctx.C, 200, 0));  // y 0 is x
  EXPECT_EQ(QVEPS_OK, qveps_get_density(ctx.C, &x, &y));
  EXPECT_EQ(200, y);
  for (double bad : {-1.0, 10000.5, std::nan("")}) {
    EXPECT_EQ(QVEPS_EINVAL, qveps_set_density(ctx.C, bad, bad)) << bad;
    EXPECT_NE(std::string::npos, std::string(qveps_last_error(ctx.C)).find("at most 10000 pixels per inch"));
  }
  EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, QVEPS_ANTIALIAS, 3));
  EXPECT_STREQ("anti-aliasing takes 1, 2 or 4 bits", qveps_last_error(ctx.C));
  EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, QVEPS_WIDTH, 1000001));
  uint64_t low = 0, high = 0;
  ASSERT_EQ(QVEPS_OK, qveps_option_range(QVEPS_PAGE, &low, &high));
  EXPECT_EQ(1000000u, high);
}

// Where Ghostscript may not run, the library scales the raster to the size
// asked; the description says so before anything is loaded.
TEST(LibqvepsDrawing, ARasterIsScaledToTheSizeAsked) {
  Ctx ctx;
  ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_SKIP_POSTSCRIPT, 1));
  ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_WIDTH, 128));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, Sample().c_str()));
  qveps_info info;
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
  if (qveps_warning_count(ctx.C) == 1 && std::string(qveps_warning(ctx.C, 0)).find("no pixman") != std::string::npos)
    GTEST_SKIP() << qveps_warning(ctx.C, 0);
  EXPECT_EQ(128, info.width);
  EXPECT_EQ(96, info.height);
  EXPECT_STREQ("grey", info.color_model);
  EXPECT_EQ(0u, qveps_warning_count(ctx.C));
  EXPECT_EQ(size_t(128 * 96), Decode(ctx.C, QVEPS_FMT_G8).size());
  EXPECT_EQ(size_t(128 * 96 * 4), Decode(ctx.C, QVEPS_FMT_RGBA8).size());
  // Its resolution follows: twice the pixels over the same box.
  EXPECT_NEAR(192, info.resolution[0], 0.5);
}

TEST(LibqvepsDrawing, TransparencyAndInksFromThePostScriptSibling) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string page = VectorPage();
  // A build of the sibling without libpng draws no transparent pages, and says so.
  bool transparentPages = true;
  {
    Ctx probe;
    qveps_info info;
    qveps_set_option(probe.C, QVEPS_TRANSPARENT, 1);
    qveps_open_file(probe.C, page.c_str());
    transparentPages = qveps_describe(probe.C, &info) == QVEPS_OK ||
                       std::string(qveps_last_error(probe.C)).find("without libpng") == std::string::npos;
  }
  if (transparentPages) {
    Ctx ctx;
    ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_TRANSPARENT, 1));
    ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, page.c_str()));
    std::vector<uint8_t> rgba = Decode(ctx.C, QVEPS_FMT_RGBA8);
    int alpha = 0;
    ASSERT_EQ(QVEPS_OK, qveps_has_alpha(ctx.C, &alpha));
    EXPECT_EQ(1, alpha);
    ASSERT_GE(rgba.size(), 4u);
    EXPECT_EQ(0, rgba[3]) << "the corner is unpainted";
    // The middle is painted, opaque.
    qveps_info info;
    ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
    size_t middle = (size_t(info.height / 2) * size_t(info.width) + size_t(info.width / 2)) * 4;
    EXPECT_EQ(255, rgba[middle + 3]);
    EXPECT_NEAR(0x33, rgba[middle], 2);
  }
  {
    Ctx ctx;
    ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_CMYK, 1));
    ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, page.c_str()));
    qveps_info info;
    ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
    EXPECT_STREQ("cmyk", info.color_model);
    std::vector<uint8_t> inks = Decode(ctx.C, QVEPS_FMT_CMYK8);
    int cmyk = 0;
    ASSERT_EQ(QVEPS_OK, qveps_is_cmyk(ctx.C, &cmyk));
    EXPECT_EQ(1, cmyk);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(inks.begin(), inks.begin() + 4))
        << "no ink where nothing is painted";
  }
  // Both at once are refused in words, before Ghostscript runs.
  Ctx both;
  qveps_set_option(both.C, QVEPS_TRANSPARENT, 1);
  qveps_set_option(both.C, QVEPS_CMYK, 1);
  ASSERT_EQ(QVEPS_OK, qveps_open_file(both.C, page.c_str()));
  qveps_info info;
  EXPECT_EQ(QVEPS_EINVAL, qveps_describe(both.C, &info));
  EXPECT_NE(std::string::npos, std::string(qveps_last_error(both.C)).find("refuses the settings"))
      << qveps_last_error(both.C);
}

TEST(LibqvepsDrawing, PagesAndPdf) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string pages = WriteFile(Dir() + "/pages.ps",
                                "%!PS\n%%BoundingBox: 0 0 20 20\n0 0 10 10 rectfill showpage\n"
                                "0 0 20 20 rectfill showpage\n5 5 5 5 rectfill showpage\n");
  Ctx ctx;
  ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_PAGE, 3));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, pages.c_str()));
  qveps_document document;
  std::memset(&document, 0, sizeof document);
  document.size = sizeof document;
  ASSERT_EQ(QVEPS_OK, qveps_describe_document(ctx.C, &document)) << qveps_last_error(ctx.C);
  EXPECT_EQ(3, document.page_count);
  EXPECT_EQ(3, document.page);
  EXPECT_EQ(-1, document.pages) << "the comments say nothing of pages";
  ASSERT_EQ(1u, qveps_warning_count(ctx.C));
  EXPECT_STREQ("it has 3 pages; page 3 is drawn", qveps_warning(ctx.C, 0));
  std::string pdf = Dir() + "/page3.pdf";
  ASSERT_EQ(QVEPS_OK, qveps_write_pdf(ctx.C, pdf.c_str())) << qveps_last_error(ctx.C);
  EXPECT_EQ(0u, ReadFile(pdf).find("%PDF-"));
  Ctx none;
  EXPECT_EQ(QVEPS_ENOFILE, qveps_write_pdf(none.C, pdf.c_str()));
  std::string broken = WriteFile(Dir() + "/broken.ps", "%!PS\n%%BoundingBox: 0 0 20 20\n1 0 div\n");
  ASSERT_EQ(QVEPS_OK, qveps_open_file(none.C, broken.c_str()));
  std::string refused = Dir() + "/broken.pdf";
  EXPECT_NE(QVEPS_OK, qveps_write_pdf(none.C, refused.c_str()));
  EXPECT_STREQ("interpreter_error", qveps_error_kind(none.C)) << qveps_last_error(none.C);
  EXPECT_FALSE(testhost::FileExists(refused)) << "a PDF not written leaves no file";
}

}  // namespace
#endif
