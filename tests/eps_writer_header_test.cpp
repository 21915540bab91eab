// The EPS writer's header and its refusals: the box in exact decimals and
// rounded outward, titles made one safe line, the creation date from
// SOURCE_DATE_EPOCH, the same bytes for the same picture whether the
// output can seek or not, and every picture or setting it cannot write
// refused in words.
#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <thread>

#include "eps_writer_support.h"

namespace {

using namespace epstest;

std::string WriteToString(const WritePicture& p, const WriteSettings& s, std::string* error = nullptr) {
  std::string path = CaseDir() + "/out.eps";
  std::string words = WriteFile(p, s, path);
  if (error != nullptr) *error = words;
  return words.empty() ? ReadAll(path) : "";
}

// Sets SOURCE_DATE_EPOCH for one scope.
struct Epoch {
  explicit Epoch(const char* value) { value ? setenv("SOURCE_DATE_EPOCH", value, 1) : unsetenv("SOURCE_DATE_EPOCH"); }
  ~Epoch() { unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST(EpsWriterHeader, BoxIsExactAndRoundedOutward) {
  struct Row {
    int Width, Height;
    double X, Y;
    const char* HiRes;
    const char* Box;
  } rows[] = {
      {300, 150, 96, 96, "0 0 225 112.5", "0 0 225 113"},   {301, 149, 96, 96, "0 0 225.75 111.75", "0 0 226 112"},
      {1, 1, 7, 7, "0 0 10.285714 10.285714", "0 0 11 11"}, {3, 7, 300, 300, "0 0 0.72 1.68", "0 0 1 2"},
      {100, 100, 72, 72, "0 0 100 100", "0 0 100 100"},     {517, 3, 150, 75, "0 0 248.16 2.88", "0 0 249 3"},
      {640, 480, 0, 0, "0 0 480 360", "0 0 480 360"},       {7, 1, 1000, 1, "0 0 0.504 72", "0 0 1 72"},
  };
  for (const Row& r : rows) {
    Source s = MakeSource(SampleModel::Grey, r.Width, r.Height, r.X, r.Y);
    Dsc dsc = ParseDsc(WriteToString(s.Picture, Settings(1, EpsPreview::None)));
    EXPECT_EQ(r.HiRes, dsc.Get("%%HiResBoundingBox:")) << r.Width << " x " << r.Height;
    EXPECT_EQ(r.Box, dsc.Get("%%BoundingBox:")) << r.Width << " x " << r.Height;
  }
}

TEST(EpsWriterHeader, TitleIsOneSafeLine) {
  struct Row {
    std::string Title, Written;
  } rows[] = {
      {"plain", "(plain)"},
      {"two\r\nlines\tand\x01", "(two\\015\\012lines\\011and\\001)"},
      {"(unbalanced", "(\\(unbalanced)"},
      {"close) and \\ back", "(close\\) and \\\\ back)"},
      {"caf\xC3\xA9", "(caf\\303\\251)"},
      {"", "()"},
  };
  for (const Row& r : rows) {
    Source s = MakeSource(SampleModel::Grey, 2, 2, 96, 96);
    WriteSettings settings = Settings(1, EpsPreview::None);
    settings.Title = r.Title;
    EXPECT_EQ(r.Written, ParseDsc(WriteToString(s.Picture, settings)).Get("%%Title:"));
  }
  // A long title is cut, never inside an escape, and the line stays a DSC line.
  Source s = MakeSource(SampleModel::Grey, 2, 2, 96, 96);
  WriteSettings settings = Settings(1, EpsPreview::None);
  settings.Title = std::string(1000, '(');
  std::string title = ParseDsc(WriteToString(s.Picture, settings)).Get("%%Title:");
  EXPECT_LE(title.size() + 10, 255u);
  EXPECT_EQ(0u, (title.size() - 2) % 2) << title;
  EXPECT_EQ(")", title.substr(title.size() - 1));
}

TEST(EpsWriterHeader, CreationDateHonoursSourceDateEpoch) {
  Source s = MakeSource(SampleModel::Grey, 2, 2, 96, 96);
  struct Row {
    const char* Epoch;
    const char* Date;
  } rows[] = {
      {"0", "1970-01-01T00:00:00Z"}, {"1700000000", "2023-11-14T22:13:20Z"}, {"951782400", "2000-02-29T00:00:00Z"}};
  for (const Row& r : rows) {
    Epoch epoch(r.Epoch);
    EXPECT_EQ(r.Date, ParseDsc(WriteToString(s.Picture, Settings(2, EpsPreview::None))).Get("%%CreationDate:"));
  }
  for (const char* bad : {"soon", "-5", "12e3", "99999999999999999999"}) {
    Epoch epoch(bad);
    std::string error;
    WriteToString(s.Picture, Settings(2, EpsPreview::None), &error);
    EXPECT_NE(std::string::npos, error.find("SOURCE_DATE_EPOCH")) << bad << ": " << error;
  }
  Epoch none(nullptr);
  std::string date = ParseDsc(WriteToString(s.Picture, Settings(2, EpsPreview::None))).Get("%%CreationDate:");
  ASSERT_EQ(20u, date.size()) << date;
  EXPECT_GE(std::atoi(date.c_str()), 2024);
  WriteSettings given = Settings(2, EpsPreview::None);
  given.CreationDate = "yesterday\n%%EOF";
  EXPECT_EQ("yesterday?%%EOF", ParseDsc(WriteToString(s.Picture, given)).Get("%%CreationDate:"));
}

// The bytes written into a pipe, which cannot seek, read on another thread.
std::string WriteToPipe(const WritePicture& p, const WriteSettings& s) {
  int ends[2];
  if (pipe(ends) != 0) return "";
  std::string bytes;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    close(ends[0]);
  });
  std::FILE* out = fdopen(ends[1], "wb");
  std::string error;
  bool ok = out != nullptr && qveps::WriteEps(p, s, out, &error);
  if (out != nullptr) std::fclose(out);
  reader.join();
  EXPECT_TRUE(ok) << error;
  return bytes;
}

// Level 1 colour names its CMYK extension, and where a printer has no
// colorimage the picture is drawn as its grey: here Ghostscript told it has
// none (the fallback's test made false), each pixel the luma of its light.
TEST(EpsWriterHeader, LevelOneColourFallsBackToGrey) {
  if (!clitest::HaveCommand("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  for (SampleModel model : {SampleModel::Rgb, SampleModel::Cmyk}) {
    SCOPED_TRACE(ModelName(model));
    Source source = MakeSource(model, 12, 5, 96, 96);
    std::string eps = WriteToString(source.Picture, Settings(1, EpsPreview::None));
    EXPECT_EQ(model == SampleModel::Cmyk, eps.find("%%Extensions: CMYK\n") != std::string::npos);
    Rendered colour, grey;
    std::string path = CaseDir() + "/colour.eps", hidden = CaseDir() + "/grey.eps";
    testhost::WriteFile(path, eps);
    const std::string known = "systemdict (colorimage) cvn known";
    size_t test = eps.find(known);
    ASSERT_NE(std::string::npos, test);
    testhost::WriteFile(hidden, eps.substr(0, test) + "false" + eps.substr(test + known.size()));
    ASSERT_TRUE(Render(path, model, 96, 96, &colour));
    ASSERT_TRUE(Render(hidden, SampleModel::Grey, 96, 96, &grey));
    ASSERT_EQ(12 * 5u, grey.Rows.size());
    std::vector<uint8_t> rows = ExpectedRows(source.Picture);
    size_t n = Components(model);
    for (size_t i = 0; i < grey.Rows.size(); ++i) {
      const uint8_t* p = &rows[i * n];
      double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      if (n == 4) luma = std::max(0.0, 255 - (luma + p[3]));
      EXPECT_NEAR(luma, grey.Rows[i], 1.0) << i;
    }
    EXPECT_EQ(rows, colour.Rows) << "with colorimage the picture is its colours";
  }
}

TEST(EpsWriterHeader, SameBytesWhetherTheOutputSeeksOrNot) {
  Epoch epoch("1700000000");
  for (EpsPreview preview : {EpsPreview::Tiff, EpsPreview::None, EpsPreview::Epsi})
    for (int level = 1; level <= 3; ++level) {
      std::string missing;
      if ((level == 3 && !qveps::EpsWriterHas(qveps::WriterFeature::Flate, &missing)) ||
          (preview != EpsPreview::None && !qveps::EpsWriterHas(qveps::WriterFeature::TiffPreview, &missing)))
        continue;
      Source s = MakeSource(SampleModel::Rgb, 1200, 700, 150, 150, uint32_t(level));
      std::string seekable = WriteToString(s.Picture, Settings(level, preview));
      EXPECT_FALSE(seekable.empty());
      EXPECT_TRUE(seekable == WriteToPipe(s.Picture, Settings(level, preview))) << "level " << level;
      EXPECT_TRUE(seekable == WriteToString(s.Picture, Settings(level, preview))) << "not reproducible";
    }
}

TEST(EpsWriterHeader, RefusesWhatItCannotWriteInWords) {
  Source s = MakeSource(SampleModel::Rgb, 4, 3, 96, 96);
  struct Row {
    const char* Words;
    void (*Change)(WritePicture*, WriteSettings*);
  } rows[] = {
      {"level must be 1, 2 or 3", [](WritePicture*, WriteSettings* w) { w->Level = 4; }},
      {"level must be 1, 2 or 3", [](WritePicture*, WriteSettings* w) { w->Level = 0; }},
      {"preview is none of", [](WritePicture*, WriteSettings* w) { w->Preview = EpsPreview(7); }},
      {"sample model is none", [](WritePicture* p, WriteSettings*) { p->Model = SampleModel(9); }},
      {"each side must be", [](WritePicture* p, WriteSettings*) { p->Width = 0; }},
      {"each side must be", [](WritePicture* p, WriteSettings*) { p->Height = -3; }},
      {"each side must be", [](WritePicture* p, WriteSettings*) { p->Width = INT32_MAX; }},
      {"no pixels", [](WritePicture* p, WriteSettings*) { p->Pixels = nullptr; }},
      {"shorter than its width", [](WritePicture* p, WriteSettings*) { p->Stride = 11; }},
      {"do not fit", [](WritePicture* p, WriteSettings*) { p->Stride = SIZE_MAX / 2; }},
      {"horizontal density", [](WritePicture* p, WriteSettings*) { p->XDensity = std::nan(""); }},
      {"vertical density", [](WritePicture* p, WriteSettings*) { p->YDensity = -1; }},
      {"horizontal density", [](WritePicture* p, WriteSettings*) { p->XDensity = 1e9; }},
      {"points wide",
       [](WritePicture* p, WriteSettings*) { p->Width = 100000, p->Stride = 300000, p->XDensity = 0.001; }},
      {"JPEG has no bytes", [](WritePicture* p, WriteSettings*) { p->JpegSize = 10; }},
  };
  std::vector<uint8_t> wide(300000 * 3);
  for (const Row& r : rows) {
    WritePicture picture = s.Picture;
    WriteSettings settings = Settings(2, EpsPreview::None);
    r.Change(&picture, &settings);
    if (picture.Stride == 300000) picture.Pixels = wide.data();
    std::string error;
    WriteToString(picture, settings, &error);
    EXPECT_NE(std::string::npos, error.find(r.Words)) << r.Words << " / " << error;
  }
  std::string error;
  EXPECT_FALSE(qveps::WriteEps(s.Picture, Settings(2, EpsPreview::None), nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("no file")) << error;
}

TEST(EpsWriterHeader, SaysWhenTheFileCannotBeWritten) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full to fill";
  Source s = MakeSource(SampleModel::Grey, 64, 64, 96, 96);
  std::string error;
  EXPECT_FALSE(qveps::WriteEps(s.Picture, Settings(1, EpsPreview::None), full, &error));
  std::fclose(full);
  EXPECT_NE(std::string::npos, error.find("could not be written")) << error;
}

}  // namespace
#endif
