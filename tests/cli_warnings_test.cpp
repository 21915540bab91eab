// Results that are not what was asked come with a warning, in words on
// standard error and in the JSON lines; -q silences them and --strict
// makes each one the file's failure.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::FileExists;
using testhost::WriteFile;

// A plug-in directory of the filter and, by documented name, the test
// doubles of the variants given ("" leaves that sibling out).
std::string Siblings(const std::string& name, const char* postscript, const char* tiff) {
  std::string dir = Dir() + "/plugins-" + name, lib = testhost::LibraryDir();
  ::mkdir(dir.c_str(), 0755);
  ::symlink((lib + "/qveps.so").c_str(), (dir + "/qveps.so").c_str());
  if (postscript[0] != 0)
    ::symlink((lib + "/siblings/" + postscript + "/qvpdf.so").c_str(), (dir + "/qvpdf.so").c_str());
  if (tiff[0] != 0) ::symlink((lib + "/siblings/" + tiff + "/qvtif.so").c_str(), (dir + "/qvtif.so").c_str());
  return dir;
}

// A binary file whose header claims a PostScript section longer than the
// file holds.
std::string CutShort(const std::string& binary) {
  std::string bytes = binary;
  for (int i = 0; i < 4; ++i) bytes[8 + i] = char((100000u >> (8 * i)) & 0xFF);
  return bytes;
}

struct WarningCase {
  std::string Name;
  std::vector<std::string> Args;  // info's, before the file
  std::string File;
  std::string Kind;
  std::string Says;
};

TEST(CliWarnings, EachResultThatIsNotAsAskedIsSaid) {
  std::string binary = BinaryEps(Section(100), std::string(50, 't'));
  std::string whole = WriteFile(Dir() + "/binary.eps", binary), cut = WriteFile(Dir() + "/cut.eps", CutShort(binary));
  std::string raster = SourceDir() + "/samples/picture.eps";
  std::vector<WarningCase> cases = {
      {"refused section",
       {"--plugins", Siblings("refusing", "info-0", "present")},
       whole,
       "preview_drawn",
       "drawn from its TIFF preview (16 x 4 pixels), not from its PostScript section: the PostScript sibling refused "
       "it"},
      {"missing sibling",
       {"--plugins", Siblings("missing", "", "present")},
       whole,
       "preview_drawn",
       "not from its PostScript section: the PostScript sibling qvpdf.so is missing"},
      {"cut short",
       {"--plugins", Siblings("cut", "info-0", "present")},
       cut,
       "preview_drawn",
       "not from its PostScript section: it runs past the end of the file, which is cut short"},
      {"anti-aliasing of a raster",
       {"--antialias", "1"},
       raster,
       "option_ignored",
       "--antialias does not apply: the filter decodes this raster itself"},
  };
  if (RealSibling("qvpdf.so") && HaveCommand("gs")) {
    std::string pages = WriteFile(Dir() + "/pages.ps",
                                  "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\n%%Pages: 3\n%%EndComments\n"
                                  "0 0 moveto 10 10 lineto stroke showpage showpage showpage\n");
    cases.push_back({"pages", {}, pages, "pages_not_drawn", "it has 3 pages; only the first is drawn"});
  }
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(c.File);
    Result text = Qveps(args);
    EXPECT_EQ(0, text.Status) << text.Err;
    EXPECT_EQ(0u, text.Err.find("qveps: warning: " + c.File + ": ")) << text.Err;
    EXPECT_NE(std::string::npos, text.Err.find(c.Says)) << text.Err;
    // In JSON with its kind, on the file's own line.
    args.insert(args.begin() + 1, "--json");
    Result json = Qveps(args);
    EXPECT_EQ(0, json.Status);
    EXPECT_NE(std::string::npos, json.Out.find("\"warnings\":[{\"kind\":\"" + c.Kind + "\",\"message\":\""))
        << json.Out;
    EXPECT_NE(std::string::npos, json.Out.find(c.Says)) << json.Out;
    // -q says nothing of it; --strict fails the file.
    args.erase(args.begin() + 1);
    args.insert(args.begin() + 1, "-q");
    EXPECT_EQ("", Qveps(args).Err);
    args[1] = "--strict";
    Result strict = Qveps(args);
    EXPECT_EQ(1, strict.Status);
    EXPECT_NE(std::string::npos, strict.Err.find("--strict refuses what is not as asked: ")) << strict.Err;
    EXPECT_EQ("", strict.Out);
  }
}

TEST(CliWarnings, StrictConvertWritesNothingAndColourMadeGreyIsSaid) {
  std::string colour = SourceDir() + "/tests/data/samples/pnmtops_rgb.eps";
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string out = Dir() + "/grey.pgm";
  Result r = Qveps({"convert", colour, out});
  EXPECT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ("qveps: warning: " + out + ": the colour picture is written as grey (a PGM holds grey only)\n", r.Err);
  std::remove(out.c_str());
  Result strict = Qveps({"convert", "--strict", colour, out});
  EXPECT_EQ(1, strict.Status);
  EXPECT_NE(std::string::npos, strict.Err.find("--strict refuses what is not as asked: the colour picture is written"))
      << strict.Err;
  EXPECT_FALSE(FileExists(out));
  // A raster the filter decodes itself takes no anti-aliasing: said, and
  // under --strict refused before anything is written.
  std::string raster = SourceDir() + "/samples/picture.eps", png = Dir() + "/picture.pgm";
  Result smooth = Qveps({"convert", "--antialias", "1", raster, png});
  EXPECT_EQ(0, smooth.Status);
  EXPECT_NE(std::string::npos, smooth.Err.find("--antialias does not apply")) << smooth.Err;
  std::remove(png.c_str());
  EXPECT_EQ(1, Qveps({"convert", "--strict", "--antialias", "1", raster, png}).Status);
  EXPECT_FALSE(FileExists(png));
}

// Transparency a kind cannot keep is laid on white, and said; a kind that
// keeps it says nothing.
TEST(CliWarnings, TransparencyLaidOnWhiteIsSaid) {
  std::string pam =
      WriteFile(Dir() + "/alpha.pam",
                std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                    std::string("\x40\x00\x80\xff", 4));
  const struct {
    const char* Out;
    const char* Says;  // null: no warning
  } cases[] = {
      {"alpha.eps", "the transparent picture is laid on white (an EPS holds no transparency)"},
      {"alpha.jpg", "the transparent picture is laid on white (a JPEG holds no transparency)"},
      {"alpha.pgm", "the transparent picture is laid on white (a PGM holds no transparency)"},
      {"alpha.png", nullptr},
      {"alpha.tif", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    std::string extension = std::string(c.Out).substr(6);
    if (extension != "eps" && extension != "pgm" && !picturetest::Built(extension)) continue;
    std::string out = Dir() + "/" + c.Out;
    Result r = Qveps({"convert", pam, out});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ(c.Says == nullptr ? "" : "qveps: warning: " + out + ": " + c.Says + "\n", r.Err);
    Result json = Qveps({"convert", "--json", pam, out});
    EXPECT_EQ(c.Says != nullptr, json.Out.find("{\"kind\":\"alpha_composed\"") != std::string::npos) << json.Out;
  }
}

TEST(CliInfo, ManyFilesAtOnceComeInTheirOrder) {
  std::vector<std::string> files;
  for (const char* name : {"im_eps_grey.eps", "pil_grey.eps", "pnmtops_1bit.eps", "pnmtops_rgb.eps"})
    files.push_back(testhost::SampleFile(name));
  files.push_back(WriteFile(Dir() + "/not.eps", "neither PostScript nor a binary file, at length"));
  files.push_back(SourceDir() + "/samples/picture.eps");
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"info"};
    if (json) args.push_back("--json");
    args.insert(args.end(), files.begin(), files.end());
    Result one = Qveps(args);
    args.insert(args.begin() + 1, {"-j", "4"});
    Result many = Qveps(args);
    EXPECT_EQ(1, one.Status);
    EXPECT_EQ(one.Status, many.Status);
    EXPECT_EQ(one.Out, many.Out);
    EXPECT_EQ(one.Err, many.Err);
    EXPECT_EQ(int(files.size()) - (json ? 0 : 1), Lines(many.Out));
  }
}

TEST(CliInfo, TheFileSaysWhatItIs) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  Result r = Qveps(
      {"info", "--json", testhost::SampleFile("im_eps_grey.eps"), SourceDir() + "/tests/data/tools/epsi_small.epsi"});
  for (const char* field : {"\"creator\":\"ImageMagick\"", "\"title\":\"samples/im_eps_grey.eps\"",
                            "\"creation_date\":\"2026-12-22T17:47:59+00:00\"", "\"language_level\":1", "\"pages\":1",
                            "\"document_data\":\"Clean7Bit\"", "\"previews\":[\"EPSI\"]"})
    EXPECT_NE(std::string::npos, r.Out.find(field)) << field << " in " << r.Out;
}

// convert --json: one line a file, by its place among the arguments, with
// its outcome, whatever order the children end in.
TEST(CliConvert, JsonLinesSayHowEachFileWent) {
  std::string out = Dir() + "/json-out";
  ::mkdir(out.c_str(), 0755);
  std::string bad = WriteFile(Dir() + "/bad.eps", "no EPS at all, but thirty bytes or more of it");
  std::vector<std::string> files = {SourceDir() + "/samples/picture.eps", bad};
  bool colour = RealSibling("qvpdf.so") && HaveCommand("gs");
  if (colour) files.push_back(testhost::SampleFile("pnmtops_rgb.eps"));
  std::vector<std::string> args = {"convert", "--json", "-j", "3", "-t", "pgm", "-o", out};
  args.insert(args.end(), files.begin(), files.end());
  Result r = Qveps(args);
  EXPECT_EQ(1, r.Status);
  EXPECT_EQ(int(files.size()), Lines(r.Out)) << r.Out;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_NE(std::string::npos, r.Out.find("{\"schema\":1,\"index\":" + std::to_string(i) + ",\"file\":\"" + files[i]))
        << r.Out;
  EXPECT_NE(std::string::npos,
            r.Out.find("\"ok\":true,\"output\":\"" + out + "/picture.pgm\",\"width\":64,\"height\":48"))
      << r.Out;
  EXPECT_NE(std::string::npos,
            r.Out.find("\"ok\":false,\"output\":\"" + out + "/bad.pgm\",\"error\":\"not an EPS file"))
      << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("\"error_kind\":\"not_eps\",\"exit_status\":1")) << r.Out;
  if (colour) {
    EXPECT_NE(std::string::npos, r.Out.find("[{\"kind\":\"made_grey\"")) << r.Out;
  }
}
}  // namespace
#endif
