// The EPS writer's sample streams read back without Ghostscript: hex,
// RunLength and Flate (in many pieces, with and without predictors) each
// decode to the picture's rows, on pictures large enough to be compressed
// side by side; ASCII85 and RunLength round-trip any bytes; and the
// predictor is chosen by what the picture holds.
#ifndef _WIN32
#include <algorithm>

#include "eps_decoders.h"
#include "eps_writer_parts.h"
#include "eps_writer_support.h"

namespace {

using namespace epstest;
namespace eps = qveps::eps;

// A smooth picture (gradients, little noise) or pure noise.
Source Picture(SampleModel model, int width, int height, bool smooth) {
  Source s = MakeSource(model, width, height, 96, 96, 7);
  if (!smooth) {
    uint32_t seed = 99;
    for (uint8_t& b : s.Bytes) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);
    return s;
  }
  size_t rowBytes = RowBytes(model, width);
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      s.Bytes[size_t(y) * s.Picture.Stride + i] =
          uint8_t(128 + 100 * std::sin(double(i) / 97 + y / 53.0) + (i * y) % 3);
  return s;
}

TEST(EpsWriterStreams, EveryLevelDecodesToThePictureRows) {
  for (SampleModel model : {SampleModel::Bilevel, SampleModel::Grey, SampleModel::Rgb, SampleModel::Cmyk})
    for (int level = 1; level <= 3; ++level)
      for (bool smooth : {true, false}) {
        std::string missing;
        if (level == 3 && !qveps::EpsWriterHas(qveps::WriterFeature::Flate, &missing)) continue;
        // Over a MiB of rows but for bilevel: Flate compresses it in pieces.
        int width = 1201 / int(Components(model));
        Source s = Picture(model, width, 911, smooth);
        std::string path = CaseDir() + "/streams.eps";
        ASSERT_EQ("", WriteFile(s.Picture, Settings(level, EpsPreview::None), path));
        std::vector<uint8_t> rows;
        size_t bpp = model == SampleModel::Bilevel ? 1 : Components(model);
        ASSERT_TRUE(epsdecode::Samples(ReadAll(path), level, RowBytes(model, width), bpp, &rows))
            << ModelName(model) << " level " << level;
        EXPECT_TRUE(ExpectedRows(s.Picture) == rows) << ModelName(model) << " level " << level << " smooth " << smooth;
      }
}

// Rows wider than a PostScript string: level 1 reads them in strings of the
// most it holds, the samples padded to a whole string; level 2 colour goes
// interleaved, not a plane to a string.
TEST(EpsWriterStreams, RowsWiderThanAStringStayReadable) {
  struct Row {
    SampleModel Model;
    int Width, Level;
    const char* Present;
    const char* Absent;
  } rows[] = {{SampleModel::Rgb, 30001, 1, "/picstr 65535 string def", "/MultipleDataSources"},
              {SampleModel::Cmyk, 70001, 2, "/RunLengthDecode", "/MultipleDataSources"}};
  for (const Row& r : rows) {
    Source s = MakeSource(r.Model, r.Width, 2, 96, 96);
    std::string path = CaseDir() + "/wide.eps";
    ASSERT_EQ("", WriteFile(s.Picture, Settings(r.Level, EpsPreview::None), path));
    std::string file = ReadAll(path);
    EXPECT_NE(std::string::npos, file.find(r.Present));
    EXPECT_EQ(std::string::npos, file.find(r.Absent));
    std::vector<uint8_t> rows, expected = ExpectedRows(s.Picture);
    ASSERT_TRUE(epsdecode::Samples(file, r.Level, RowBytes(r.Model, r.Width), Components(r.Model), &rows));
    EXPECT_EQ(0u, r.Level == 1 ? rows.size() % 65535 : rows.size() - expected.size());
    EXPECT_TRUE(rows.size() >= expected.size() && std::equal(expected.begin(), expected.end(), rows.begin()));
    if (!clitest::HaveCommand("gs")) continue;
    Rendered rendered;
    ASSERT_TRUE(Render(path, r.Model, 96, 96, &rendered));
    EXPECT_TRUE(expected == rendered.Rows) << r.Width;
  }
}

// Writes bytes as ASCII85 text and reads them back.
std::string Ascii85Text(const std::vector<uint8_t>& bytes, size_t piece) {
  eps::Sink sink(nullptr);
  eps::Ascii85 text(&sink);
  for (size_t at = 0; at < bytes.size(); at += piece) text.Put(bytes.data() + at, std::min(piece, bytes.size() - at));
  text.Finish();
  sink.Flush();
  return sink.Memory();
}

// Bytes of every kind the encoders treat apart: runs of zeros (ASCII85's
// "z"), runs of 0x0D (groups whose text starts with '%'), repeats of the
// byte before, and noise.
std::vector<uint8_t> MixedBytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t kind = (i / 9 + seed % 2) % 4;
    bytes[i] = kind == 0 ? 0 : kind == 1 ? uint8_t(0x0D) : kind == 2 && i > 0 ? bytes[i - 1] : uint8_t(seed >> 24);
  }
  return bytes;
}

TEST(EpsWriterStreams, Ascii85RoundTripsInSafeLines) {
  for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 77, 1000, 65537}) {
    std::vector<uint8_t> bytes = MixedBytes(length, 5);
    for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
      std::string text = Ascii85Text(bytes, piece);
      std::vector<uint8_t> back;
      size_t used = 0;
      ASSERT_TRUE(epsdecode::Ascii85(text, &back, &used)) << length;
      EXPECT_TRUE(bytes == back) << length << " in pieces of " << piece;
      EXPECT_EQ(text.size() - 1, used);
      for (const std::string& line : ParseDsc(text).Lines) {
        EXPECT_LE(line.size(), eps::Ascii85::kLineChars + 1);
        EXPECT_TRUE(line.empty() || line[0] != '%') << line;
      }
    }
  }
}

TEST(EpsWriterStreams, RunLengthRoundTrips) {
  for (size_t length : {1, 2, 3, 127, 128, 129, 130, 256, 257, 1000, 5000}) {
    std::vector<uint8_t> bytes = MixedBytes(length, 11);
    for (const std::vector<uint8_t>& input : {bytes, std::vector<uint8_t>(length, 42)}) {
      std::vector<uint8_t> encoded(eps::RunLengthBound(length) + 1), back;
      size_t count = eps::RunLengthEncode(input.data(), length, encoded.data());
      ASSERT_LE(count, eps::RunLengthBound(length));
      encoded.resize(count);
      encoded.push_back(128);
      ASSERT_TRUE(epsdecode::RunLength(encoded, &back)) << length;
      EXPECT_TRUE(input == back) << length;
    }
  }
}

TEST(EpsWriterStreams, PredictorIsChosenByThePicture) {
  if (!qveps::EpsWriterHas(qveps::WriterFeature::Flate, nullptr)) GTEST_SKIP() << "no zlib in this build";
  struct Row {
    SampleModel Model;
    bool Smooth;
    bool Predicted;
  } rows[] = {{SampleModel::Rgb, true, true},
              {SampleModel::Grey, true, true},
              {SampleModel::Cmyk, true, true},
              {SampleModel::Rgb, false, false},
              {SampleModel::Grey, false, false}};
  for (const Row& r : rows) {
    Source s = Picture(r.Model, 700, 500, r.Smooth);
    eps::Raster raster = {s.Picture.Pixels, s.Picture.Stride, 700, 500, Components(r.Model), 8, RowBytes(r.Model, 700)};
    EXPECT_EQ(r.Predicted, eps::ChooseFlate(raster).Filter != eps::RowFilter::None)
        << ModelName(r.Model) << (r.Smooth ? " smooth" : " noise");
  }
}

}  // namespace
#endif
