// What fltSave writes, fltInfo describes and fltLoad reads back: the working
// bitmap's size, 8 bits per pixel, format 16, and every row in the order it
// was written.
#include "testhost.h"

using namespace testhost;

namespace {

// Each check passes through ExpectRoundTrip: repeatable pixel bytes are made, one Host saves them
// to a scratch file, and a second Host describes and loads that file, so the loader has only the
// file to go by. SourceRow cuts the expected row out of the same bytes for the comparison. The
// tests vary the width, height, view and read buffer size; the last one sets the working size
// itself and so does these steps by hand.
std::string Pixels(int32_t width, int32_t height) {
  std::string pixels;
  // The seed depends on the size alone, so a failing case repeats with the same bytes. Unsigned
  // arithmetic wraps, which keeps the overflow well defined.
  uint32_t seed = uint32_t(width) * 2654435761u + uint32_t(height);
  for (int64_t i = 0; i < int64_t(width) * height; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken because the low bits of this generator repeat quickly; the lowest one
    // merely alternates.
    pixels.push_back(char(seed >> 24));
  }
  return pixels;
}

std::string SourceRow(const std::string& pixels, int32_t width, int32_t index) {
  return pixels.substr(size_t(index) * size_t(width), size_t(width));
}

// Saves, describes and loads; the rows come back as the file holds them.
void ExpectRoundTrip(int32_t width, int32_t height, int32_t view, uint32_t readBufferSize) {
  SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) +
               (view == VIEW_BOTTOM_LEFT ? " bottom-left" : "") + ", read buffer " + std::to_string(readBufferSize));
  KernelGuard guard;
  std::string pixels = Pixels(width, height);
  std::string path = ScratchDir() + "/roundtrip.eps";
  {
    // The inner block destroys the saver before the loader opens the same path.
    Host saver;
    ASSERT_EQ(STATUS_SUCCESS, saver.Save(path, width, height, pixels, view));
  }
  Host loader;
  ASSERT_EQ(STATUS_SUCCESS, loader.Describe(path));
  loader.CloseFile();
  EXPECT_EQ(FORMAT_EPS_RASTER, loader.Info.Format);
  EXPECT_EQ(width, loader.Info.Width);
  EXPECT_EQ(height, loader.Info.Height);
  EXPECT_EQ(8, loader.Info.BitsPerPixel);
  ASSERT_EQ(STATUS_SUCCESS, loader.Load(path, readBufferSize));
  // Must stop the test on a mismatch, as the loop below indexes Rows up to height.
  ASSERT_EQ(size_t(height), loader.Rows.size());
  for (int32_t i = 0; i < height; ++i) {
    // With height 5 and a bottom-left view, file row 0 holds source row 4 and file row 4 holds
    // source row 0, while Index still counts up from 0.
    int32_t source = view == VIEW_BOTTOM_LEFT ? height - 1 - i : i;
    EXPECT_EQ(i, loader.Rows[size_t(i)].Index);
    ASSERT_EQ(SourceRow(pixels, width, source), loader.Rows[size_t(i)].Bytes) << "row " << i;
  }
}

TEST(RoundTrip, WidthsFromOneTo4000) {
  for (int32_t width : {1, 2, 3, 59, 60, 61, 119, 120, 121, 180, 181, 640, 1000, 1999, 3960, 3961, 3999, 4000})
    ExpectRoundTrip(width, 3, VIEW_TOP_LEFT, 65536);
}

TEST(RoundTrip, TallAndSquareImages) {
  ExpectRoundTrip(1, 300, VIEW_TOP_LEFT, 65536);
  ExpectRoundTrip(64, 64, VIEW_TOP_LEFT, 65536);
  ExpectRoundTrip(4000, 40, VIEW_TOP_LEFT, 65536);
}

TEST(RoundTrip, BottomLeftRowsComeBackInWrittenOrder) {
  ExpectRoundTrip(61, 5, VIEW_BOTTOM_LEFT, 65536);
  ExpectRoundTrip(120, 4, VIEW_BOTTOM_LEFT, 65536);
}

// Sample lines and row ends split across the loader's reads.
TEST(RoundTrip, SmallReadBuffers) {
  for (uint32_t size : {1u, 2u, 7u, 121u, 122u, 123u, 4096u})
    for (int32_t width : {1, 60, 61, 200}) ExpectRoundTrip(width, 4, VIEW_TOP_LEFT, size);
}

TEST(RoundTrip, WorkingSizeIsWhatTheFileDescribes) {
  KernelGuard guard;
  std::string path = ScratchDir() + "/working.eps";
  std::string pixels = Pixels(100, 50);
  {
    Host saver;
    saver.WorkingWidth = 40;
    // Only the width differs from the 100 x 50 passed to Save, so a loader reporting 100 would
    // show that the wrong size was written.
    saver.WorkingHeight = 50;
    ASSERT_EQ(STATUS_SUCCESS, saver.Save(path, 100, 50, pixels));
  }
  Host loader;
  ASSERT_EQ(STATUS_SUCCESS, loader.Describe(path));
  loader.CloseFile();
  EXPECT_EQ(40, loader.Info.Width);
  EXPECT_EQ(50, loader.Info.Height);
  ASSERT_EQ(STATUS_SUCCESS, loader.Load(path));
  ASSERT_EQ(50u, loader.Rows.size());
  for (int32_t i = 0; i < 50; ++i)
    ASSERT_EQ(SourceRow(pixels, 100, i).substr(0, 40), loader.Rows[size_t(i)].Bytes) << "row " << i;
}

}  // namespace
