// The PNG writer where qveps chooses the compression: every kind of picture,
// small and large (in many pieces, rows wider than a piece), comes back as
// its pixels, in the same bytes however many threads compressed it, as one
// zlib stream in IDAT chunks that pngcheck accepts; drawings stay
// unfiltered, photographs are filtered.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "byte_order.h"
#include "deflate_support.h"
#include "eps_decoders.h"
#include "picture_files.h"
#include "png_format.h"
#include "cli_runner.h"
#include "testhost.h"

namespace {

using namespace deflatetest;

// Whether the rows come out filtered: a sample of bands one row high (rows
// wider than a piece) sees none of a drawing's repeats between rows, and
// noise gains little either way.
enum class Rows { Unfiltered, Filtered, Either };

struct Case {
  const char* Name;
  int32_t Width, Height;
  ColourModel Model;
  bool Alpha;
  Look Looks;
  Rows Expected;
};

// Pieces are 256 KiB of filtered rows for photographs, 1 MiB for drawings.
const Case kCases[] = {
    {"small grey drawing", 37, 23, MODEL_GREY, false, Look::Drawn, Rows::Unfiltered},
    {"small grey and alpha photograph", 41, 17, MODEL_GREY, true, Look::Smooth, Rows::Filtered},
    {"small RGB noise", 30, 20, MODEL_RGB, false, Look::Noisy, Rows::Either},
    {"small RGBA drawing", 25, 31, MODEL_RGB, true, Look::Drawn, Rows::Unfiltered},
    {"RGB photograph in pieces", 700, 500, MODEL_RGB, false, Look::Smooth, Rows::Filtered},
    {"RGB photograph enlarged", 400, 300, MODEL_RGB, false, Look::Enlarged, Rows::Filtered},
    {"grey drawing in pieces", 1500, 1500, MODEL_GREY, false, Look::Drawn, Rows::Unfiltered},
    {"RGB photograph, rows wider than a piece", 100000, 4, MODEL_RGB, false, Look::Smooth, Rows::Filtered},
    {"grey and alpha drawing, rows wider than a piece", 600000, 3, MODEL_GREY, true, Look::Drawn, Rows::Either},
};

Picture PictureOf(const Case& c) {
  Picture picture;
  picture.Width = c.Width;
  picture.Height = c.Height;
  picture.Model = c.Model;
  picture.Alpha = c.Alpha;
  picture.Channels = ColourChannels(c.Model) + (c.Alpha ? 1 : 0);
  picture.Pixels = Pixels(size_t(c.Width) * picture.Channels, uint32_t(c.Height), c.Looks);
  return picture;
}

std::string Written(const Case& c, const Picture& picture, unsigned threads) {
  WriteSettings settings;
  settings.PngThreads = threads;
  std::string path = testhost::ScratchDir() + "/" + std::to_string(threads) + ".png", error;
  EXPECT_EQ(PICTURE_OK, WritePng(path, picture, settings, &error)) << c.Name << ": " << error;
  return path;
}

TEST(PngWriter, EveryPictureComesBackTheSameWhateverTheThreads) {
  if (!PngSupported()) GTEST_SKIP() << "this build has no PNG support";
#ifndef _WIN32
  bool pngcheck = picturetest::Missing({"pngcheck"}).empty();
#endif
  for (const Case& c : kCases) {
    Picture picture = PictureOf(c), back;
    std::string alone = testhost::ReadFile(Written(c, picture, 1));
    std::string path = Written(c, picture, 6), error;
    EXPECT_EQ(alone, testhost::ReadFile(path)) << c.Name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(PICTURE_OK, ReadPng(file, UINT64_MAX, &back, &error)) << c.Name << ": " << error;
    std::fclose(file);
    EXPECT_EQ(c.Width, back.Width) << c.Name;
    EXPECT_EQ(c.Height, back.Height) << c.Name;
    EXPECT_EQ(c.Model, back.Model) << c.Name;
    EXPECT_EQ(c.Alpha, back.Alpha) << c.Name;
    EXPECT_TRUE(picture.Pixels == back.Pixels) << c.Name;
#ifndef _WIN32
    if (pngcheck) {
      EXPECT_EQ(0, picturetest::Sh("pngcheck -q " + path)) << c.Name;
    }
#endif
  }
}

#ifdef QV_HAVE_ZLIB
// The chunks' types in order, and the IDATs' data joined.
bool Chunks(const std::string& file, std::vector<std::string>* types, std::vector<uint8_t>* idat) {
  if (file.size() < 8 || !LooksLikePng(reinterpret_cast<const uint8_t*>(file.data()), 8)) return false;
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 12) return false;
    const uint8_t* chunk = reinterpret_cast<const uint8_t*>(file.data()) + at;
    size_t length = ReadBigEndian32(chunk);
    if (file.size() - at - 12 < length) return false;
    types->push_back(file.substr(at + 4, 4));
    if (types->back() == "IDAT") idat->insert(idat->end(), chunk + 8, chunk + 8 + length);
    at += 12 + length;
  }
  return true;
}

// The header's chunks, then IDATs holding one zlib stream of every row with
// its tag byte, then IEND; a drawing's tags all 0, a photograph's not (a
// smooth one has many equal neighbours, and is no drawing for that).
TEST(PngWriter, OneStreamOfRowsFilteredWhereThatPays) {
  if (!PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  for (const Case& c : kCases) {
    Picture picture = PictureOf(c);
    std::vector<std::string> types;
    std::vector<uint8_t> idat, rows;
    ASSERT_TRUE(Chunks(testhost::ReadFile(Written(c, picture, 3)), &types, &idat)) << c.Name;
    ASSERT_GE(types.size(), 3u) << c.Name;
    EXPECT_EQ("IHDR", types.front()) << c.Name;
    EXPECT_EQ("IEND", types.back()) << c.Name;
    EXPECT_EQ("IDAT", types[types.size() - 2]) << c.Name;
    ASSERT_TRUE(epsdecode::Inflate(idat, &rows)) << c.Name;
    size_t rowBytes = size_t(c.Width) * picture.Channels;
    ASSERT_EQ(size_t(c.Height) * (rowBytes + 1), rows.size()) << c.Name;
    bool filtered = false;
    for (int32_t y = 0; y < c.Height; ++y) filtered |= rows[y * (rowBytes + 1)] != 0;
    if (c.Expected != Rows::Either) {
      EXPECT_EQ(c.Expected == Rows::Filtered, filtered) << c.Name;
    }
  }
}
#endif

}  // namespace
