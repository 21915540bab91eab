// EPS as `qveps convert` writes it: each picture kept as it is at each
// level and with each preview, sized on the page by its own resolution or
// --density, a JPEG embedded as it is, transparency on the background
// asked for; the filter's grey writer where nothing more is asked; and the
// options' mistakes refused in words.
#include "cli_runner.h"
#include "ink.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::ReadFile;
using testhost::WriteFile;

bool CanRender() { return RealSibling("qvpdf.so") && HaveCommand("gs"); }

// A picture's samples in the order P7 holds them.
std::string Bytes(const picturetest::Map& map) {
  std::string out;
  for (uint32_t sample : map.Samples) out += char(sample);
  return out;
}

// The picture of an EPS file as the library reads it back (the filter for
// level 1, the PostScript sibling at the file's own grid beyond).
picturetest::Map ReadBack(const std::string& eps, const char* extension) {
  std::string back = eps + extension;
  Result r = Qveps({"convert", eps, back});
  EXPECT_EQ(0, r.Status) << r.Err;
  return picturetest::ReadMap(back);
}

struct ModelCase {
  const char* Name;
  const char* TupleType;
  const char* Extension;  // what the picture is read back as
};

// 1-bit, grey (by --eps-level, which asks for the library's writer), RGB
// and CMYK, through every level, and the previews at level 2: each file
// reads back to the picture's own pixels, with the previews it was given.
TEST(CliEpsWriting, EachPictureIsKeptAtEachLevelAndWithEachPreview) {
  const ModelCase models[] = {{"bilevel", "BLACKANDWHITE", ".pgm"},
                              {"grey", "GRAYSCALE", ".pgm"},
                              {"rgb", "RGB", ".ppm"},
                              {"cmyk", "CMYK", ".ppm"}};
  struct Variant {
    int Level;
    const char* Preview;
  };
  const Variant variants[] = {{1, "none"}, {2, "none"}, {3, "none"}, {2, "tiff"}, {2, "epsi"}};
  for (const ModelCase& m : models) {
    picturetest::Map source = picturetest::Source(37, 13, m.TupleType, m.TupleType[0] == 'B' ? 1 : 255);
    std::string pam = WriteFile(Dir() + "/" + m.Name + ".pam", picturetest::MapBytes(source));
    picturetest::Map expected = picturetest::EightBits(source);
    std::string pixels = Bytes(expected);
    if (std::string(m.Name) == "cmyk") {
      // Read back by the filter at level 1 as RGB light.
      pixels.clear();
      for (size_t i = 0; i < expected.Samples.size(); i += 4)
        for (int c = 0; c < 3; ++c) pixels += char(InkToLight(expected.Samples[i + c], expected.Samples[i + 3]));
    }
    for (const Variant& v : variants) {
      std::string name = std::string(m.Name) + "-" + std::to_string(v.Level) + "-" + v.Preview;
      SCOPED_TRACE(name);
      std::string eps = Dir() + "/" + name + ".eps";
      Result r = Qveps({"convert", "--eps-level", std::to_string(v.Level), "--preview", v.Preview, pam, eps});
      if (r.Status != 0 && r.Err.find("this build of qveps has no") != std::string::npos) continue;
      ASSERT_EQ(0, r.Status) << r.Err;
      EXPECT_EQ("", r.Err);
      std::string text = ReadFile(eps);
      bool binary = std::string(v.Preview) == "tiff";
      EXPECT_EQ(0u, text.find(binary ? "\xC5\xD0\xD3\xC6" : "%!PS-Adobe-3.0 EPSF-3.0\n"));
      EXPECT_NE(std::string::npos, text.find("%%LanguageLevel: " + std::to_string(v.Level)));
      if (!CanRender() && (v.Level > 1 || binary)) continue;
      Result info = Qveps({"info", "--json", eps});
      ASSERT_EQ(0, info.Status) << info.Err;
      std::string previews = binary ? "[\"TIFF\"]" : std::string(v.Preview) == "epsi" ? "[\"EPSI\"]" : "[]";
      EXPECT_NE(std::string::npos, info.Out.find("\"previews\":" + previews)) << info.Out;
      // The sibling renders CMYK through Ghostscript's own colour
      // conversion, not the filter's: compared at level 1 only.
      if (std::string(m.Name) == "cmyk" && (v.Level > 1 || binary)) continue;
      EXPECT_EQ(pixels, Bytes(ReadBack(eps, m.Extension)));
    }
  }
}

// A preview too large for the first stretch of the file read for its
// comments does not hide the raster's %ImageData after it: a CMYK picture
// comes back in inks with its preview as without.
TEST(CliEpsWriting, ALargePreviewLeavesThePictureInItsInks) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  picturetest::Map source = picturetest::Source(400, 300, "CMYK", 255);
  std::string pam = WriteFile(Dir() + "/large.pam", picturetest::MapBytes(source));
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    std::string eps = Dir() + "/large-" + level + ".eps";
    Result written = Qveps({"convert", "--eps-level", level, "--preview", "epsi", "--preview-depth", "8", pam, eps});
    if (written.Status != 0 && written.Err.find("this build of qveps has no") != std::string::npos) continue;
    ASSERT_EQ(0, written.Status) << written.Err;
    ASSERT_GT(ReadFile(eps).find("%ImageData:"), size_t(65536)) << "the preview is small enough to pass unseen";
    Result info = Qveps({"info", "--json", eps});
    EXPECT_NE(std::string::npos, info.Out.find("\"color_model\":\"cmyk\"")) << info.Out;
    EXPECT_EQ("CMYK", ReadBack(eps, ".pam").TupleType);
  }
}

// A preview is for a screen: the box at 72 pixels per inch, at most 1000
// pixels on its longest side; an EPSI one is 1 bit (dithered) unless 8 are
// asked.
TEST(CliEpsWriting, PreviewsAreAScreensSize) {
  picturetest::Map source = picturetest::Source(1600, 400, "GRAYSCALE", 255);
  std::string pam = WriteFile(Dir() + "/wide-grey.pam", picturetest::MapBytes(source));
  const struct {
    std::vector<std::string> Args;
    const char* Comment;  // the EPSI preview's line; null for TIFF
  } cases[] = {
      {{"--preview", "epsi"}, "%%BeginPreview: 1000 250 1 500\n"},
      {{"--preview", "epsi", "--preview-depth", "8"}, "%%BeginPreview: 1000 250 8 4000\n"},
      {{"--preview", "epsi", "--density", "300"}, "%%BeginPreview: 384 96 1 96\n"},
      {{"--preview", "tiff"}, nullptr},
  };
  for (const auto& c : cases) {
    std::string eps = Dir() + "/screen.eps";
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {pam, eps});
    Result r = Qveps(args);
    if (r.Status != 0 && r.Err.find("this build of qveps has no") != std::string::npos) continue;
    ASSERT_EQ(0, r.Status) << r.Err;
    if (c.Comment != nullptr) {
      EXPECT_NE(std::string::npos, ReadFile(eps).find(c.Comment)) << c.Comment;
      continue;
    }
    Result info = Qveps({"info", "--json", "--skip-postscript", eps});
    EXPECT_NE(std::string::npos, info.Out.find("\"width\":1000,\"height\":250,")) << info.Out;
  }
}

// A picture wider than any page of paper still comes back at its size from
// the levels the interpreter reads.
TEST(CliEpsWriting, AWidePictureComesBackAtItsSize) {
  if (!CanRender()) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  picturetest::Map source = picturetest::Source(30000, 3, "GRAYSCALE", 255);
  std::string pam = WriteFile(Dir() + "/wide.pam", picturetest::MapBytes(source));
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    std::string eps = Dir() + "/wide-" + level + ".eps";
    Result written = Qveps({"convert", "--eps-level", level, pam, eps});
    if (written.Status != 0 && written.Err.find("this build of qveps has no") != std::string::npos) continue;
    ASSERT_EQ(0, written.Status) << written.Err;
    picturetest::Map back = ReadBack(eps, ".pam");
    EXPECT_EQ(30000, back.Width);
    EXPECT_EQ(Bytes(source), Bytes(back));
  }
}

// The box is the picture at its resolution: the input's own (here a PNG's
// pHYs), else --density, one for both axes or one each.
TEST(CliEpsWriting, TheBoxIsThePictureAtItsResolution) {
  std::string pgm = WriteFile(Dir() + "/box.pgm", Pgm(60, 30, Pattern(60, 30)));
  struct Case {
    std::vector<std::string> Args;
    const char* Box;
    const char* HiRes;
  };
  std::vector<Case> cases = {
      {{"--density", "300"}, "0 0 15 8", "0 0 14.4 7.2"},
      {{"--density", "150x75"}, "0 0 29 29", "0 0 28.8 28.8"},
      {{"--density", "72.5"}, "0 0 60 30", "0 0 59.586207 29.793103"},
      {{"--eps-level", "1"}, "0 0 45 23", "0 0 45 22.5"},
  };
  std::string png = Dir() + "/box.png";
  if (PngBuiltIn() &&
      picturetest::Sh("convert " + Quote(pgm) + " -units PixelsPerInch -density 300 " + Quote(png)) == 0)
    cases.push_back({{}, "0 0 15 8", "0 0 14.4 7.2"});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    std::string eps = Dir() + "/box" + std::to_string(i) + ".eps";
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(c.Args.empty() ? png : pgm);
    args.push_back(eps);
    Result r = Qveps(args);
    ASSERT_EQ(0, r.Status) << r.Err;
    std::string text = ReadFile(eps);
    EXPECT_NE(std::string::npos, text.find(std::string("%%BoundingBox: ") + c.Box + "\n")) << text.substr(0, 400);
    EXPECT_NE(std::string::npos, text.find(std::string("%%HiResBoundingBox: ") + c.HiRes + "\n"));
  }
}

// Nothing asked of a grey picture without a resolution: the filter's own
// file, byte for byte what it wrote before there were options.
TEST(CliEpsWriting, GreyWithNothingAskedIsTheFiltersFile) {
  std::string grey = Pattern(30, 20);
  std::string pgm = WriteFile(Dir() + "/plain.pgm", Pgm(30, 20, grey));
  std::string eps = Dir() + "/plain.eps";
  ASSERT_EQ(0, Qveps({"convert", pgm, eps}).Status);
  EXPECT_EQ(0u,
            ReadFile(eps).find("%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:0 0 30 20\r\n%%BoundingBox: 0 0 22 15\r\n"));
  EXPECT_EQ(grey, EpsSamples(eps).Pixels);
}

// A JPEG at level 2 or 3 goes into the file as it is: its own bytes, which
// Ghostscript decodes as libjpeg does; level 1 writes its pixels.
TEST(CliEpsWriting, AJpegIsEmbeddedAsItIs) {
  if (!picturetest::Built("jpg")) GTEST_SKIP() << "this qveps was built without JPEG support";
  picturetest::Map source = picturetest::Source(48, 32, "RGB", 255, picturetest::SMOOTH);
  std::string pam = WriteFile(Dir() + "/photo.pam", picturetest::MapBytes(source));
  std::string jpg = Dir() + "/photo.jpg";
  ASSERT_EQ(0, Qveps({"convert", pam, jpg}).Status);
  std::string jpeg = ReadFile(jpg);
  for (const char* level : {"1", "2", "3"}) {
    SCOPED_TRACE(level);
    std::string eps = Dir() + "/photo-" + std::string(level) + ".eps";
    Result r = Qveps({"convert", "--eps-level", level, jpg, eps});
    ASSERT_EQ(0, r.Status) << r.Err;
    std::string text = ReadFile(eps);
    bool embedded = std::string(level) != "1";
    EXPECT_EQ(embedded, text.find("/DCTDecode") != std::string::npos);
    // ASCII85 holds 4 bytes in 5 characters.
    if (embedded) {
      EXPECT_LT(text.size(), jpeg.size() * 5 / 4 + 2000);
    }
    if (!CanRender()) continue;
    std::string decoded = Dir() + "/photo.ppm";
    ASSERT_EQ(0, Qveps({"convert", jpg, decoded}).Status);
    EXPECT_EQ(Bytes(picturetest::ReadMap(decoded)), Bytes(ReadBack(eps, ".ppm")));
  }
}

// Transparency lies on white, or on the --background asked for, and is
// said; the EPS writer's options said not to apply to other kinds.
TEST(CliEpsWriting, BackgroundsAndWhatDoesNotApplyAreSaid) {
  const char pixels[] = {0, 0, char(200), char(255)};  // transparent black, opaque grey
  std::string pam =
      WriteFile(Dir() + "/clear.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
                                          std::string(pixels, 4));
  std::string eps = Dir() + "/clear.eps";
  Result r = Qveps({"convert", "--background", "#369", pam, eps});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ("qveps: warning: " + eps + ": the transparent picture is laid on #336699 (an EPS holds no transparency)\n",
            r.Err);
  EXPECT_EQ(std::string("\x33\x66\x99\xC8\xC8\xC8"), Bytes(ReadBack(eps, ".ppm")));
  std::string png = Dir() + "/clear.pgm";
  Result other = Qveps({"convert", "--eps-level", "3", "-q", pam, png});
  EXPECT_EQ(0, other.Status);
  Result json = Qveps({"convert", "--json", "--preview", "tiff", pam, png});
  EXPECT_NE(std::string::npos, json.Out.find("--preview does not apply: the output is PGM, not EPS")) << json.Out;
}

TEST(CliEpsWriting, MistakenOptionsAreRefusedInWords) {
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{"--eps-level", "4"}, "--eps-level takes 1 (hex samples), 2 (RunLength or LZW) or 3 (Flate)"},
      {{"--eps-level=0"}, "--eps-level takes"},
      {{"--preview", "wmf"}, "--preview takes tiff, epsi or none"},
      {{"--background", "red"}, "--background takes none, white, black, #RRGGBB or #RGB"},
      {{"--background", "#12345"}, "--background takes"},
      {{"--background", "#GGGGGG"}, "--background takes"},
      {{"--density", "0"}, "--density takes pixels per inch above 0"},
      {{"--density", "300x"}, "--density takes"},
      {{"--density", "x300"}, "--density takes"},
      {{"--density", "1e3"}, "--density takes"},
      {{"--density", "20000"}, "--density takes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"a.png", "b.eps"});
    Result r = Qveps(args);
    EXPECT_EQ(2, r.Status) << c.Args[0];
    EXPECT_EQ(0u, r.Err.find(std::string("qveps: ") + c.Says)) << r.Err;
  }
}

// A binary EPS goes to standard output as it does to a file.
TEST(CliEpsWriting, ABinaryEpsToStandardOutput) {
  // The same moment in both files' %%CreationDate.
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  std::string ppm = WriteFile(Dir() + "/out.ppm", "P6\n2 2\n255\n" + std::string(12, '\x40'));
  Result r = Qveps({"convert", "--preview", "tiff", "-t", "eps", ppm, "-"});
  if (r.Err.find("this build of qveps has no") != std::string::npos) GTEST_SKIP() << r.Err;
  ASSERT_EQ(0, r.Status) << r.Err;
  std::string file = Dir() + "/out.eps";
  ASSERT_EQ(0, Qveps({"convert", "--preview", "tiff", ppm, file}).Status);
  EXPECT_EQ(ReadFile(file), r.Out);
  EXPECT_EQ(0u, r.Out.find("\xC5\xD0\xD3\xC6"));
}

}  // namespace
#endif
