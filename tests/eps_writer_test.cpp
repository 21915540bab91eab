// The host's EPS writer, every sample model at every level with and without
// each preview, at odd sizes and densities: each file is rendered back by
// Ghostscript at the picture's own density and compared pixel for pixel
// with the source, its DSC header is read back, and the built qveps
// describes it (and its TIFF preview, under --skip-postscript) with the
// picture's facts.
#ifndef _WIN32
#include "eps_writer_support.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define QV_SUITE_HAS_JSON 1
#endif

namespace {

using namespace epstest;
using qveps::WriterFeature;

struct Size {
  int Width, Height;
  double XDensity, YDensity;
};

struct Case {
  SampleModel Model;
  int Level;
  EpsPreview Preview;
  Size Picture;
};

const Size kSizes[] = {{1, 1, 96, 96}, {3, 7, 72, 72}, {301, 149, 96, 96}, {517, 3, 150, 75}, {2, 411, 300, 300}};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (SampleModel model : {SampleModel::Bilevel, SampleModel::Grey, SampleModel::Rgb, SampleModel::Cmyk})
    for (int level = 1; level <= 3; ++level)
      for (EpsPreview preview : {EpsPreview::None, EpsPreview::Tiff, EpsPreview::Epsi})
        for (const Size& size : kSizes) cases.push_back({model, level, preview, size});
  return cases;
}

std::string PreviewName(EpsPreview p) {
  return p == EpsPreview::None ? "NoPreview" : p == EpsPreview::Tiff ? "Tiff" : "Epsi";
}

std::string Named(const Case& c) {
  return std::string(ModelName(c.Model)) + "Level" + std::to_string(c.Level) + PreviewName(c.Preview) +
         std::to_string(c.Picture.Width) + "x" + std::to_string(c.Picture.Height);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return Named(info.param); }

// Printed by name: the record's padding bytes hold nothing worth showing.
void PrintTo(const Case& c, std::ostream* out) { *out << Named(c); }

// Why this build cannot write the case, or "".
std::string Missing(const Case& c) {
  std::string why;
  if (c.Level == 3 && !qveps::EpsWriterHas(WriterFeature::Flate, &why)) return why;
  if (c.Preview == EpsPreview::Tiff && !qveps::EpsWriterHas(WriterFeature::TiffPreview, &why)) return why;
  if (c.Preview == EpsPreview::Epsi && !qveps::EpsWriterHas(WriterFeature::EpsiPreview, &why)) return why;
  return "";
}

int64_t Outward(double points) { return int64_t(std::ceil(points - 1e-9)); }

void CheckHeader(const Case& c, const std::string& postscript) {
  Dsc dsc = ParseDsc(postscript);
  ASSERT_FALSE(dsc.Lines.empty());
  EXPECT_EQ("%!PS-Adobe-3.0 EPSF-3.0", dsc.Lines.front());
  EXPECT_EQ("%%EOF", dsc.Lines.back()) << "%%EOF must be the last line";
  for (const char* key : {"%%Creator:", "%%Title:", "%%CreationDate:", "%%DocumentData:", "%%BoundingBox:",
                          "%%HiResBoundingBox:", "%%Pages:"})
    EXPECT_TRUE(dsc.Has(key)) << key;
  EXPECT_EQ("qveps 9.8.7", dsc.Get("%%Creator:"));
  EXPECT_EQ("Clean7Bit", dsc.Get("%%DocumentData:"));
  EXPECT_EQ(std::to_string(c.Level), dsc.Get("%%LanguageLevel:"));
  double width = c.Picture.Width * 72.0 / c.Picture.XDensity, height = c.Picture.Height * 72.0 / c.Picture.YDensity;
  std::vector<double> hiRes = Numbers(dsc.Get("%%HiResBoundingBox:")), box = Numbers(dsc.Get("%%BoundingBox:"));
  ASSERT_EQ(4u, hiRes.size());
  ASSERT_EQ(4u, box.size());
  EXPECT_NEAR(width, hiRes[2], 5e-7);
  EXPECT_NEAR(height, hiRes[3], 5e-7);
  EXPECT_EQ((std::vector<double>{0, 0, double(Outward(width)), double(Outward(height))}), box);
  size_t data = postscript.find("%ImageData: ");
  ASSERT_NE(std::string::npos, data);
  std::vector<double> grid = Numbers(postscript.substr(data + 12, 64));
  ASSERT_GE(grid.size(), 4u);
  EXPECT_EQ((std::vector<double>{double(c.Picture.Width), double(c.Picture.Height),
                                 c.Model == SampleModel::Bilevel ? 1.0 : 8.0, double(Components(c.Model))}),
            std::vector<double>(grid.begin(), grid.begin() + 4));
  EXPECT_EQ(c.Preview == EpsPreview::Epsi, postscript.find("\n%%BeginPreview: ") != std::string::npos);
  for (const std::string& line : dsc.Lines) EXPECT_LE(line.size(), 255u) << line.substr(0, 40);
}

#ifdef QV_SUITE_HAS_JSON
nlohmann::json Describe(const std::vector<std::string>& args) {
  int status = 0;
  std::string out = RunQveps(args, &status);
  EXPECT_EQ(0, status) << "qveps " << args.back();
  return status == 0 ? nlohmann::json::parse(out) : nlohmann::json::object();
}

// Level 1 is the filter's own to decode; the rest goes to the PostScript
// sibling, which renders grey as grey, colour as RGB.
void CheckDescription(const Case& c, const std::string& path) {
  nlohmann::json line = Describe({"info", "--json", path});
  if (line.empty()) return;
  bool raster = c.Level == 1 && c.Preview != EpsPreview::Tiff;
  int bits = c.Model == SampleModel::Bilevel ? 1
             : c.Model == SampleModel::Grey  ? 8
             : c.Model == SampleModel::Rgb   ? 24
                                             : 32;
  EXPECT_EQ(raster ? 16 : 300, line["format"]["code"]) << line;
  // The sibling takes %ImageData's grid for the page where its pixels are
  // square; elsewhere it renders the box at its own resolution.
  if (raster || c.Picture.XDensity == c.Picture.YDensity) {
    EXPECT_EQ(c.Picture.Width, line["width"]);
    EXPECT_EQ(c.Picture.Height, line["height"]);
    // A CMYK file says so in its %ImageData, and is drawn in inks.
    EXPECT_EQ(raster                         ? bits
              : c.Model == SampleModel::Rgb  ? 24
              : c.Model == SampleModel::Cmyk ? 32
                                             : 8,
              line["bits_per_pixel"]);
  }
  nlohmann::json previews = c.Preview == EpsPreview::Tiff   ? nlohmann::json::array({"TIFF"})
                            : c.Preview == EpsPreview::Epsi ? nlohmann::json::array({"EPSI"})
                                                            : nlohmann::json::array();
  EXPECT_EQ(previews, line["previews"]);
  if (c.Preview != EpsPreview::Tiff) return;
  // The preview alone: the box at 72 pixels per inch.
  line = Describe({"info", "--json", "--skip-postscript", path});
  if (line.empty()) return;
  EXPECT_EQ(63, line["format"]["code"]) << line;
  EXPECT_EQ(Outward(c.Picture.Width * 72.0 / c.Picture.XDensity), line["width"].get<int64_t>());
  EXPECT_EQ(Outward(c.Picture.Height * 72.0 / c.Picture.YDensity), line["height"].get<int64_t>());
  EXPECT_EQ(c.Model == SampleModel::Bilevel ? 1 : c.Model == SampleModel::Grey ? 8 : 24, line["bits_per_pixel"]);
}
#endif

// The rows as 8-bit levels, one a pixel for grey (bilevel as 0 and 255),
// three for RGB: what a conversion to PNM gives back.
std::vector<uint8_t> Levels(const Case& c, const WritePicture& p) {
  std::vector<uint8_t> rows = ExpectedRows(p), levels;
  if (c.Model != SampleModel::Bilevel) return rows;
  size_t rowBytes = RowBytes(c.Model, p.Width);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x)
      levels.push_back((rows[size_t(y) * rowBytes + size_t(x) / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
  return levels;
}

// The file converted by the built qveps (through the PostScript sibling
// for all but level 1), at the picture's own grid where its pixels are square.
void CheckConversion(const Case& c, const std::string& path, const WritePicture& p) {
  if (c.Model == SampleModel::Cmyk || c.Picture.XDensity != c.Picture.YDensity) return;
  std::string out = path + ".pnm";
  int status = 0;
  RunQveps({"convert", path, out}, &status);
  ASSERT_EQ(0, status);
  clitest::Picture picture = clitest::ReadPnm(out);
  EXPECT_EQ(c.Picture.Width, picture.Width);
  EXPECT_EQ(c.Picture.Height, picture.Height);
  std::vector<uint8_t> levels = Levels(c, p);
  EXPECT_TRUE(std::string(levels.begin(), levels.end()) == picture.Pixels) << "qveps converts it to other pixels";
}

class EpsWriterTable : public testing::TestWithParam<Case> {};

TEST_P(EpsWriterTable, RendersBackToItsPixelsAndDescribesItself) {
  const Case& c = GetParam();
  std::string missing = Missing(c);
  if (!missing.empty()) GTEST_SKIP() << missing;
  Source source = MakeSource(c.Model, c.Picture.Width, c.Picture.Height, c.Picture.XDensity, c.Picture.YDensity);
  std::string path = CaseDir() + "/picture.eps";
  ASSERT_EQ("", WriteFile(source.Picture, Settings(c.Level, c.Preview), path));
  std::string file = ReadAll(path);
  EXPECT_EQ(c.Preview == EpsPreview::Tiff, file.size() >= 4 && file.compare(0, 4, "\xC5\xD0\xD3\xC6") == 0);
  CheckHeader(c, PostScriptOf(file));
  if (clitest::HaveCommand("gs")) {
    Rendered rendered;
    ASSERT_TRUE(Render(path, c.Model, c.Picture.XDensity, c.Picture.YDensity, &rendered));
    EXPECT_EQ(c.Picture.Width, rendered.Width);
    EXPECT_EQ(c.Picture.Height, rendered.Height);
    EXPECT_TRUE(ExpectedRows(source.Picture) == rendered.Rows) << "Ghostscript renders other pixels";
  }
#ifdef QV_SUITE_HAS_JSON
  if (clitest::RealSibling("qvpdf.so") && clitest::HaveCommand("gs")) {
    CheckDescription(c, path);
    if (c.Preview == EpsPreview::Epsi) CheckConversion(c, path, source.Picture);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, EpsWriterTable, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
#endif
