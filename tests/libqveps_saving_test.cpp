// Saves through the C API: the filter's grey writer where nothing more is
// asked, the library's writer for every other format and option; each file
// read back by the library itself, and each wrong argument refused in words.
#include "qveps.h"

#include "cli_runner.h"
#include "libqveps_support.h"
#include "ink.h"
#include "luma.h"
#include "over.h"
#include "testhost.h"

#ifndef _WIN32
#include <cstring>
#include <string>
#include <vector>

namespace {
using clitest::Dir;
using testhost::ReadFile;

using libqvepstest::Ctx;

std::vector<uint8_t> DecodeRgb(qveps_ctx* ctx, const std::string& file) {
  EXPECT_EQ(QVEPS_OK, qveps_open_file(ctx, file.c_str())) << qveps_last_error(ctx);
  size_t size = 0;
  EXPECT_EQ(QVEPS_OK, qveps_decoded_image_size(ctx, QVEPS_FMT_RGB8, &size)) << qveps_last_error(ctx);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(QVEPS_OK, qveps_decode_image(ctx, out.data(), out.size(), QVEPS_FMT_RGB8, 0)) << qveps_last_error(ctx);
  return out;
}

qveps_eps_options Defaults() {
  qveps_eps_options options;
  qveps_eps_options_init(&options);
  return options;
}

// A picture of each format and the RGB it must come back as: level 1 files
// are the filter's own to read, so no interpreter is needed.
struct FormatCase {
  const char* Name;
  int Format;
  uint32_t Width, Height;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Rgb;
  bool Transparent;
};

std::vector<FormatCase> FormatCases() {
  std::vector<FormatCase> cases;
  const uint32_t w = 11, h = 3;
  FormatCase g1{"G1", QVEPS_FMT_G1, w, h, {}, {}, false};
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t bytes[2] = {0, 0};
    for (uint32_t x = 0; x < w; ++x) {
      bool white = (x + y) % 3 == 0;
      if (white) bytes[x / 8] |= uint8_t(0x80 >> (x % 8));
      for (int k = 0; k < 3; ++k) g1.Rgb.push_back(white ? 255 : 0);
    }
    g1.Pixels.insert(g1.Pixels.end(), bytes, bytes + 2);
  }
  cases.push_back(g1);
  FormatCase rgb{"RGB8", QVEPS_FMT_RGB8, w, h, {}, {}, false}, cmyk{"CMYK8", QVEPS_FMT_CMYK8, w, h, {}, {}, false},
      ga{"GA8", QVEPS_FMT_GA8, w, h, {}, {}, true}, rgba{"RGBA8", QVEPS_FMT_RGBA8, w, h, {}, {}, true},
      g8{"G8 with options", QVEPS_FMT_G8, w, h, {}, {}, false};
  for (uint32_t i = 0; i < w * h; ++i) {
    uint8_t r = uint8_t(i * 7), g = uint8_t(255 - i * 5), b = uint8_t(i * 13), a = uint8_t(i * 8);
    rgb.Pixels.insert(rgb.Pixels.end(), {r, g, b});
    rgb.Rgb.insert(rgb.Rgb.end(), {r, g, b});
    uint8_t k = uint8_t(i * 3);
    cmyk.Pixels.insert(cmyk.Pixels.end(), {r, g, b, k});
    cmyk.Rgb.insert(cmyk.Rgb.end(), {InkToLight(r, k), InkToLight(g, k), InkToLight(b, k)});
    ga.Pixels.insert(ga.Pixels.end(), {g, a});
    uint8_t over = OverBackground(g, a, 255);
    ga.Rgb.insert(ga.Rgb.end(), {over, over, over});
    rgba.Pixels.insert(rgba.Pixels.end(), {r, g, b, a});
    rgba.Rgb.insert(rgba.Rgb.end(), {OverBackground(r, a, 255), over, OverBackground(b, a, 255)});
    g8.Pixels.push_back(g);
    g8.Rgb.insert(g8.Rgb.end(), {g, g, g});
  }
  for (const FormatCase* c : {&rgb, &cmyk, &ga, &rgba, &g8}) cases.push_back(*c);
  return cases;
}

TEST(LibqvepsSaving, EachFormatComesBackAsItsPixels) {
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.Name);
    Ctx ctx;
    std::string file = Dir() + "/format-" + std::to_string(c.Format) + ".eps";
    qveps_eps_options options = Defaults();
    ASSERT_EQ(QVEPS_OK, qveps_write_eps(ctx.C, file.c_str(), c.Pixels.data(), 0, c.Width, c.Height, c.Format,
                                        c.Format == QVEPS_FMT_G8 ? &options : nullptr))
        << qveps_last_error(ctx.C);
    // Transparency laid on white is said, by the save alone.
    EXPECT_EQ(c.Transparent ? 1u : 0u, qveps_warning_count(ctx.C));
    if (c.Transparent) {
      EXPECT_STREQ("alpha_composed", qveps_warning_kind(ctx.C, 0));
    }
    std::string text = ReadFile(file);
    EXPECT_NE(std::string::npos, text.find("%%Creator: qveps " + std::string(qveps_version()))) << text;
    EXPECT_NE(std::string::npos, text.find("%%Title: (format-")) << "the file's own name by default";
    EXPECT_EQ(c.Rgb, DecodeRgb(ctx.C, file));
  }
}

// The filter's writer stays the one for a grey picture nothing more is
// asked of; options, even the defaults, ask for the library's.
TEST(LibqvepsSaving, GreyWithoutOptionsIsTheFiltersOwnFile) {
  Ctx ctx;
  std::vector<uint8_t> grey(40 * 30);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i);
  std::string a = Dir() + "/filter.eps", b = Dir() + "/write.eps", c = Dir() + "/host.eps";
  ASSERT_EQ(QVEPS_OK, qveps_encode_file(ctx.C, a.c_str(), grey.data(), 0, 40, 30, QVEPS_FMT_G8));
  ASSERT_EQ(QVEPS_OK, qveps_write_eps(ctx.C, b.c_str(), grey.data(), 0, 40, 30, QVEPS_FMT_G8, nullptr));
  EXPECT_EQ(ReadFile(a), ReadFile(b));
  qveps_eps_options options = Defaults();
  options.x_density = options.y_density = 300;
  options.title = "a scan";
  ASSERT_EQ(QVEPS_OK, qveps_write_eps(ctx.C, c.c_str(), grey.data(), 0, 40, 30, QVEPS_FMT_G8, &options));
  std::string text = ReadFile(c);
  EXPECT_NE(std::string::npos, text.find("%%Title: (a scan)")) << text;
  // 40 x 30 pixels at 300 per inch: 9.6 x 7.2 points.
  EXPECT_NE(std::string::npos, text.find("%%BoundingBox: 0 0 10 8")) << text;
  EXPECT_NE(std::string::npos, text.find("%%HiResBoundingBox: 0 0 9.6 7.2")) << text;
}

// A background that is a colour makes a grey picture with alpha colour.
TEST(LibqvepsSaving, TransparencyLiesOnTheBackgroundAskedFor) {
  Ctx ctx;
  const uint8_t pixels[] = {0, 0, 200, 255};  // transparent black, opaque grey
  qveps_eps_options options = Defaults();
  options.background = 0x336699;
  std::string file = Dir() + "/background.eps";
  ASSERT_EQ(QVEPS_OK, qveps_write_eps(ctx.C, file.c_str(), pixels, 0, 2, 1, QVEPS_FMT_GA8, &options))
      << qveps_last_error(ctx.C);
  EXPECT_EQ((std::vector<uint8_t>{0x33, 0x66, 0x99, 200, 200, 200}), DecodeRgb(ctx.C, file));
}

TEST(LibqvepsSaving, WrongArgumentsAreRefusedInWords) {
  const uint8_t pixels[16] = {0};
  std::string file = Dir() + "/refused.eps";
  struct Case {
    const char* Name;
    int Format;
    uint32_t Width;
    size_t Stride;
    void (*Change)(qveps_eps_options*);
    int Status;
    const char* Says;
  } cases[] = {
      {"format", 99, 2, 0, nullptr, QVEPS_EINVAL, "a format of G1, G8, RGB8"},
      {"no pixels", QVEPS_FMT_RGB8, 0, 0, nullptr, QVEPS_EINVAL, "the picture has no pixels"},
      {"stride", QVEPS_FMT_RGB8, 2, 5, nullptr, QVEPS_EINVAL, "the stride is shorter than a row"},
      {"G1 stride", QVEPS_FMT_G1, 9, 1, nullptr, QVEPS_EINVAL, "the stride is shorter than a row"},
      {"level", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->level = 4; }, QVEPS_EINVAL,
       "the PostScript level must be 1, 2 or 3"},
      {"preview", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->preview = QVEPS_PREVIEW_WMF; }, QVEPS_EINVAL,
       "the preview is none of"},
      {"density", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->x_density = -3; }, QVEPS_EINVAL,
       "a density must be from 0.001 to 1000000"},
      {"background", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->background = 0x1000000; }, QVEPS_EINVAL,
       "the background is not 0xRRGGBB"},
      {"size", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->size = 8; }, QVEPS_EINVAL, "the EPS options' size"},
      {"jpeg", QVEPS_FMT_RGB8, 2, 0, [](qveps_eps_options* o) { o->jpeg_size = 10; }, QVEPS_EINVAL,
       "a JPEG needs both its bytes and their count"},
      {"not a JPEG", QVEPS_FMT_RGB8, 2, 0,
       [](qveps_eps_options* o) {
         o->level = 2;
         o->jpeg = "not a JPEG";
         o->jpeg_size = 10;
       },
       QVEPS_EENCODE, "JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ctx ctx;
    qveps_eps_options options = Defaults();
    if (c.Change != nullptr) c.Change(&options);
    EXPECT_EQ(c.Status, qveps_write_eps(ctx.C, file.c_str(), pixels, c.Stride, c.Width, 1, c.Format, &options));
    EXPECT_NE(std::string::npos, std::string(qveps_last_error(ctx.C)).find(c.Says)) << qveps_last_error(ctx.C);
    EXPECT_FALSE(testhost::FileExists(file)) << "a refused save leaves no file";
  }
  Ctx ctx;
  EXPECT_EQ(QVEPS_EWRITE,
            qveps_write_eps(ctx.C, (Dir() + "/no/such/dir.eps").c_str(), pixels, 0, 2, 1, QVEPS_FMT_RGB8, nullptr));
  EXPECT_STREQ("not_written", qveps_error_kind(ctx.C));
  EXPECT_EQ(QVEPS_ETOOLARGE, (qveps_set_option(ctx.C, QVEPS_MAX_PIXELS, 1),
                              qveps_write_eps(ctx.C, file.c_str(), pixels, 0, 2, 1, QVEPS_FMT_RGB8, nullptr)));
}

// A full disk leaves the old file and nothing beside it, at every level and
// with either preview.
TEST(LibqvepsSaving, ASaveOnAFullDiskLeavesTheOldFile) {
  clitest::SmallDisk disk(Dir() + "/writer-disk");
  if (!disk.Mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  std::string out = testhost::WriteFile(disk.Dir + "/out.eps", "the old file");
  std::vector<uint8_t> noise(700 * 700 * 3);
  uint32_t seed = 7;
  for (uint8_t& byte : noise) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  for (int level = 1; level <= 3; ++level)
    for (int preview : {0, int(QVEPS_PREVIEW_TIFF), int(QVEPS_PREVIEW_EPSI)}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", preview " + std::to_string(preview));
      Ctx ctx;
      qveps_eps_options options = Defaults();
      options.level = level;
      options.preview = preview;
      int status = qveps_write_eps(ctx.C, out.c_str(), noise.data(), 0, 700, 700, QVEPS_FMT_RGB8, &options);
      if (status == QVEPS_EENCODE) continue;  // a build without the library the option needs
      EXPECT_EQ(QVEPS_EWRITE, status) << qveps_last_error(ctx.C);
      EXPECT_EQ("the old file", ReadFile(out));
      EXPECT_EQ(1u, clitest::DirEntries(disk.Dir).size()) << "something was left beside it";
    }
}

}  // namespace
#endif
