// The EPS writer's sample streams read back without Ghostscript: hex,
// RunLength, LZW and Flate (in many pieces, with and without predictors)
// each decode to the picture's rows, on pictures large enough to be
// compressed side by side; a picture of few colours goes as indexes into
// its palette; ASCII85, RunLength and LZW round-trip any bytes; and the
// predictor and the level 2 coding are chosen by what the picture holds.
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

// A picture of `colours` unrelated colours (all of them used), in bands and
// steps, or scattered where the colours are many.
Source FewColours(SampleModel model, int width, int height, uint32_t colours) {
  Source s = MakeSource(model, width, height, 96, 96);
  uint32_t n = Components(model);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t colour = uint32_t(x / 7 + y / 5 * 3 + (colours > 16 ? x * y : 0)) % colours;
      if (y == 0 && uint32_t(x) < colours) colour = uint32_t(x);
      for (uint32_t c = 0; c < n; ++c)
        s.Bytes[size_t(y) * s.Picture.Stride + size_t(x) * n + c] = uint8_t((colour * 2654435761u) >> (8 * c));
    }
  return s;
}

TEST(EpsWriterStreams, FewColoursGoAsIndexesIntoThePalette) {
  struct Row {
    uint32_t Colours;
    const char* Bits;  // of an index; null: the colours themselves
  } rows[] = {{2, " /BitsPerComponent 1\n"},   {3, " /BitsPerComponent 2\n"},
              {4, " /BitsPerComponent 2\n"},   {5, " /BitsPerComponent 4\n"},
              {16, " /BitsPerComponent 4\n"},  {17, " /BitsPerComponent 8\n"},
              {256, " /BitsPerComponent 8\n"}, {257, nullptr}};
  bool flate = qveps::EpsWriterHas(qveps::WriterFeature::Flate, nullptr), gs = clitest::HaveCommand("gs");
  for (SampleModel model : {SampleModel::Rgb, SampleModel::Cmyk})
    for (int level = 2; level <= (flate ? 3 : 2); ++level)
      for (const Row& r : rows) {
        // Wide enough for every colour in the first row, odd for the pad bits.
        Source s = FewColours(model, 301, 67, r.Colours);
        std::string path = CaseDir() + "/indexed.eps", what = std::string(ModelName(model)) + " level " +
                                                              std::to_string(level) + " " + std::to_string(r.Colours) +
                                                              " colours";
        ASSERT_EQ("", WriteFile(s.Picture, Settings(level, EpsPreview::None), path));
        std::string file = ReadAll(path);
        std::string space = std::string("[/Indexed ") + (model == SampleModel::Rgb ? "/DeviceRGB " : "/DeviceCMYK ") +
                            std::to_string(r.Colours - 1) + " <";
        EXPECT_EQ(r.Bits != nullptr, file.find(space) != std::string::npos) << what;
        if (r.Bits != nullptr) {
          EXPECT_NE(std::string::npos, file.find(r.Bits)) << what;
        }
        std::vector<uint8_t> decoded, expected = ExpectedRows(s.Picture);
        ASSERT_TRUE(epsdecode::Samples(file, level, RowBytes(model, 301), Components(model), &decoded)) << what;
        EXPECT_TRUE(expected == decoded) << what;
        // Every DSC line within its length, the palette's too.
        for (const std::string& line : ParseDsc(PostScriptOf(file)).Lines) EXPECT_LE(line.size(), 255u) << what;
        if (!gs || (r.Colours != 2 && r.Colours != 16 && r.Colours != 256)) continue;
        Rendered rendered;
        ASSERT_TRUE(Render(path, model, 96, 96, &rendered)) << what;
        EXPECT_TRUE(expected == rendered.Rows) << what;
      }
}

// Level 2's coding follows the picture: LZW where the rows repeat (a
// drawing, a screen), RunLength where they are noise.
TEST(EpsWriterStreams, LevelTwoTakesTheSmallerCoding) {
  struct Row {
    SampleModel Model;
    bool Smooth;
    const char* Filter;
  } rows[] = {{SampleModel::Grey, true, "/LZWDecode"},
              {SampleModel::Grey, false, "/RunLengthDecode"},
              {SampleModel::Rgb, false, "/RunLengthDecode"}};
  for (const Row& r : rows) {
    Source s = r.Smooth ? FewColours(r.Model, 640, 200, 300) : Picture(r.Model, 640, 200, false);
    if (r.Smooth)  // a drawing's repeats in grey: the colours' first byte
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) s.Bytes[size_t(y) * s.Picture.Stride + size_t(x)] = uint8_t((x / 9 + y / 4) * 37);
    std::string path = CaseDir() + "/coding.eps";
    ASSERT_EQ("", WriteFile(s.Picture, Settings(2, EpsPreview::None), path));
    std::string file = ReadAll(path);
    EXPECT_NE(std::string::npos, file.find(r.Filter)) << ModelName(r.Model);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(epsdecode::Samples(file, 2, RowBytes(r.Model, 640), Components(r.Model), &decoded));
    EXPECT_TRUE(ExpectedRows(s.Picture) == decoded) << ModelName(r.Model);
    Rendered rendered;
    if (clitest::HaveCommand("gs") && r.Smooth) {
      ASSERT_TRUE(Render(path, r.Model, 96, 96, &rendered));
      EXPECT_TRUE(ExpectedRows(s.Picture) == rendered.Rows);
    }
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

class CollectingSink : public eps::ByteSink {
 public:
  void Put(const uint8_t* bytes, size_t count) override { Bytes.insert(Bytes.end(), bytes, bytes + count); }
  std::vector<uint8_t> Bytes;
};

// Through the code widths, the table filled and cleared many times, strings
// that are the one being made (a run of one byte) and none at all.
TEST(EpsWriterStreams, LzwRoundTrips) {
  std::vector<std::vector<uint8_t>> inputs = {{}, {7}, {7, 7}, std::vector<uint8_t>(100000, 9)};
  for (size_t length : {2, 300, 5000, 70000, 1 << 20}) inputs.push_back(MixedBytes(length, uint32_t(length)));
  std::vector<uint8_t> noise(300000);
  uint32_t seed = 3;
  for (uint8_t& b : noise) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);
  inputs.push_back(noise);
  for (const std::vector<uint8_t>& input : inputs)
    for (size_t piece : {size_t(1), size_t(4093), size_t(1) << 20}) {
      CollectingSink sink;
      eps::LzwEncoder lzw(&sink);
      for (size_t at = 0; at < input.size(); at += piece)
        lzw.Put(input.data() + at, std::min(piece, input.size() - at));
      lzw.Finish();
      std::vector<uint8_t> back;
      ASSERT_TRUE(epsdecode::Lzw(sink.Bytes, &back)) << input.size();
      EXPECT_TRUE(input == back) << input.size() << " in pieces of " << piece;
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
