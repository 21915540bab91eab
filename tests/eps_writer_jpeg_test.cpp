// A JPEG given to the EPS writer at levels 2 and 3: embedded, its bytes
// untouched, where the level's DCTDecode reads its coding (baseline from
// level 2, progressive from level 3, %%LanguageLevel saying which), and
// Ghostscript renders them as libjpeg-turbo decodes them, grey, RGB and
// Adobe CMYK (stored inverted) alike; every other coding is written as the
// pixels beside it; JPEGs that are not the picture are refused in words.
#ifndef _WIN32
#include "eps_decoders.h"
#include "eps_writer_support.h"

#ifdef QV_HAVE_JPEG
#include <jpeglib.h>
#endif

namespace {

using namespace epstest;

#ifdef QV_HAVE_JPEG

enum class Coding { Baseline, Progressive, Arithmetic };

const char* CodingName(Coding c) {
  return c == Coding::Baseline ? "Baseline" : c == Coding::Progressive ? "Progressive" : "Arithmetic";
}

// The level from which DCTDecode reads the coding; 0: none does.
int DctLevel(Coding c) { return c == Coding::Baseline ? 2 : c == Coding::Progressive ? 3 : 0; }

// The samples compressed as a JPEG of the coding without chroma
// subsampling. CMYK goes in as Adobe applications store it, inverted, with
// libjpeg's Adobe marker.
std::string Compress(const std::vector<uint8_t>& samples, int width, int height, int components,
                     Coding coding = Coding::Baseline) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (coding == Coding::Progressive) jpeg_simple_progression(&c);
  if (coding == Coding::Arithmetic) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t(y) * width * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string jpeg(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return jpeg;
}

std::vector<uint8_t> Decompress(const std::string& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<uint8_t> samples(size_t(d.output_width) * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = samples.data() + size_t(d.output_scanline) * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return samples;
}

struct JpegCase {
  SampleModel Model;
  int Level;
  int Width, Height;
  Coding Code;
};

// Every size for baseline JPEGs; two for the other codings.
std::vector<JpegCase> JpegCases() {
  std::vector<JpegCase> cases;
  for (Coding coding : {Coding::Baseline, Coding::Progressive, Coding::Arithmetic})
    for (SampleModel model : {SampleModel::Grey, SampleModel::Rgb, SampleModel::Cmyk})
      for (int level : {2, 3})
        for (auto size : {std::make_pair(1, 1), std::make_pair(3, 7), std::make_pair(301, 149), std::make_pair(517, 9)})
          if (coding == Coding::Baseline || size.first == 3 || size.first == 301)
            cases.push_back({model, level, size.first, size.second, coding});
  return cases;
}

std::string JpegCaseName(const testing::TestParamInfo<JpegCase>& info) {
  const JpegCase& c = info.param;
  return std::string(CodingName(c.Code)) + ModelName(c.Model) + "Level" + std::to_string(c.Level) + "_" +
         std::to_string(c.Width) + "x" + std::to_string(c.Height);
}

// The ASCII85 text after the image call, decoded.
std::vector<uint8_t> EmbeddedBytes(const std::string& postscript) {
  std::vector<uint8_t> bytes;
  size_t start = postscript.find(">> image\n"), used = 0;
  if (start == std::string::npos || !epsdecode::Ascii85(postscript.substr(start + 9), &bytes, &used)) bytes.clear();
  return bytes;
}

class EpsWriterJpeg : public testing::TestWithParam<JpegCase> {};

// Embedded where the level's DCTDecode reads the coding, else the pixels;
// either way the file renders as libjpeg-turbo decodes the JPEG.
TEST_P(EpsWriterJpeg, EmbedsWhatTheLevelReadsAndRendersAsItDecodes) {
  const JpegCase& c = GetParam();
  uint32_t components = Components(c.Model);
  Source source = MakeSource(c.Model, c.Width, c.Height, 96, 96);
  std::vector<uint8_t> samples = ExpectedRows(source.Picture);
  if (c.Model == SampleModel::Cmyk)
    for (uint8_t& s : samples) s = uint8_t(255 - s);
  std::string jpeg = Compress(samples, c.Width, c.Height, int(components), c.Code);
  // The picture beside the JPEG is the JPEG's own decoding, in ink for CMYK.
  std::vector<uint8_t> decoded = Decompress(jpeg);
  if (c.Model == SampleModel::Cmyk)
    for (uint8_t& s : decoded) s = uint8_t(255 - s);
  WritePicture picture = source.Picture;
  picture.Pixels = decoded.data();
  picture.Stride = size_t(c.Width) * components;
  picture.Jpeg = reinterpret_cast<const uint8_t*>(jpeg.data());
  picture.JpegSize = jpeg.size();
  std::string path = CaseDir() + "/jpeg.eps";
  ASSERT_EQ("", WriteFile(picture, Settings(c.Level, EpsPreview::None), path));
  std::string file = ReadAll(path);
  bool embedded = DctLevel(c.Code) != 0 && DctLevel(c.Code) <= c.Level;
  EXPECT_EQ(embedded, EmbeddedBytes(file) == std::vector<uint8_t>(jpeg.begin(), jpeg.end()))
      << "the JPEG is not embedded as it is, or is where it should not be";
  EXPECT_EQ(embedded, file.find("/DCTDecode filter") != std::string::npos);
  EXPECT_EQ(std::to_string(embedded ? DctLevel(c.Code) : c.Level), ParseDsc(file).Get("%%LanguageLevel:"));
  std::vector<uint8_t> written;
  if (!embedded) {
    EXPECT_TRUE(epsdecode::Samples(file, c.Level, RowBytes(c.Model, c.Width), components, &written) &&
                written == decoded)
        << "the pixels written are not the picture's";
  }
  if (!clitest::HaveCommand("gs")) return;
  Rendered rendered;
  ASSERT_TRUE(Render(path, c.Model, 96, 96, &rendered));
  EXPECT_EQ(c.Width, rendered.Width);
  EXPECT_EQ(c.Height, rendered.Height);
  EXPECT_TRUE(decoded == rendered.Rows) << "Ghostscript renders the JPEG otherwise than libjpeg-turbo decodes it";
}

INSTANTIATE_TEST_SUITE_P(Jpegs, EpsWriterJpeg, testing::ValuesIn(JpegCases()), JpegCaseName);

// Codings no level's DCTDecode reads (lossless, hierarchical, arithmetic,
// 12-bit samples: here baseline frames relabelled) are written as the
// pixels given beside them, at every level.
TEST(EpsWriterJpegCodings, NoLevelReadsAreWrittenAsPixels) {
  Source grey = MakeSource(SampleModel::Grey, 8, 8, 96, 96);
  std::string good = Compress(ExpectedRows(grey.Picture), 8, 8, 1);
  size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(std::string::npos, sof);
  for (uint8_t marker : {0xC3, 0xC5, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCF, 0xC1, 0xC2, 0xC0}) {
    for (int precision : {8, 12}) {
      std::string jpeg = good;
      jpeg[sof + 1] = char(marker);
      jpeg[sof + 4] = char(precision);
      int needs = precision != 8 ? 0 : marker == 0xC0 || marker == 0xC1 ? 2 : marker == 0xC2 ? 3 : 0;
      for (int level : {2, 3}) {
        SCOPED_TRACE(std::to_string(marker) + ", " + std::to_string(precision) + " bits, level " +
                     std::to_string(level));
        Source s = MakeSource(SampleModel::Grey, 8, 8, 96, 96);
        s.Picture.Jpeg = reinterpret_cast<const uint8_t*>(jpeg.data());
        s.Picture.JpegSize = jpeg.size();
        std::string path = CaseDir() + "/coded.eps";
        ASSERT_EQ("", WriteFile(s.Picture, Settings(level, EpsPreview::None), path));
        std::string file = ReadAll(path);
        bool embedded = needs != 0 && needs <= level;
        EXPECT_EQ(embedded, file.find("/DCTDecode") != std::string::npos);
        EXPECT_EQ(std::to_string(embedded ? needs : level), ParseDsc(file).Get("%%LanguageLevel:"));
      }
    }
  }
}

// What the writer must refuse: a JPEG of another size or colour, and one
// that is damaged.
TEST(EpsWriterJpegRefusals, SayWhyInWords) {
  Source grey = MakeSource(SampleModel::Grey, 8, 8, 96, 96);
  std::string good = Compress(ExpectedRows(grey.Picture), 8, 8, 1);
  std::string wider = Compress(std::vector<uint8_t>(9 * 8, 7), 9, 8, 1);
  std::string arithmeticWider = Compress(std::vector<uint8_t>(9 * 8, 7), 9, 8, 1, Coding::Arithmetic);
  struct Refusal {
    std::string Jpeg;
    SampleModel Model;
    const char* Words;
  } refusals[] = {
      {wider, SampleModel::Grey, "is not the picture"},
      {good, SampleModel::Rgb, "is not the picture"},
      {good.substr(0, good.size() / 4), SampleModel::Grey, "ends before"},
      {"GIF89a" + good, SampleModel::Grey, "does not start as a JPEG"},
      {arithmeticWider, SampleModel::Grey, "is not the picture"},
  };
  for (const Refusal& r : refusals) {
    Source s = MakeSource(r.Model, 8, 8, 96, 96);
    s.Picture.Jpeg = reinterpret_cast<const uint8_t*>(r.Jpeg.data());
    s.Picture.JpegSize = r.Jpeg.size();
    std::string error = WriteFile(s.Picture, Settings(2, EpsPreview::None), CaseDir() + "/refused.eps");
    EXPECT_NE(std::string::npos, error.find(r.Words)) << error;
  }
}

#else

TEST(EpsWriterJpeg, NeedsLibjpeg) { GTEST_SKIP() << "no libjpeg to make and decode JPEGs with in this build"; }

#endif

}  // namespace
#endif
