// The qveps program run as a user runs it: arguments, exit statuses, the
// files it writes, and the one-line errors it reports.
#include "cli_runner.h"
#include "testhost.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using testhost::FileExists;
using testhost::ReadFile;
using testhost::WriteFile;

TEST(CliUsage, MistakesExitWithTheUsageStatus) {
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"info"}, "info needs at least one FILE"},
      {{"convert", "a.eps"}, "convert needs IN and OUT"},
      {{"convert", "a.eps", "b.png", "c.png"},
       "convert takes one IN and one OUT; to convert several files give -o DIR"},
      {{"convert", "a.eps", "b.gif"}, "cannot tell the kind of b.gif"},
      {{"info", "--bogus", "a.eps"}, "unknown option --bogus"},
      {{"info", "--read-buffer-size", "0", "a.eps"}, "--read-buffer-size takes"},
      {{"info", "--read-buffer-size=12x", "a.eps"}, "--read-buffer-size takes"},
      {{"info", "--max-pixels", "-5", "a.eps"}, "--max-pixels takes"},
      {{"info", "--max-pixels", "99999999999999999999", "a.eps"}, "--max-pixels takes"},
      {{"info", "a.eps", "--plugins"}, "--plugins needs a value"},
      {{"info", "--json=yes", "a.eps"}, "--json takes no value"},
      {{"info", "--density", "0", "a.eps"}, "--density takes pixels per inch"},
      {{"info", "--time-limit", "3601", "a.eps"}, "--time-limit takes seconds"},
      {{"convert", "--png-level", "10", "a.eps", "b.png"}, "--png-level takes a level from 0 to 9"},
      {{"convert", "--png-level=-1", "a.eps", "b.png"}, "--png-level takes a level from 0 to 9"},
      {{"convert", "--json", "a.eps", "b.png", "c.png"}, "convert takes one IN and one OUT"},
      {{"convert", "--quality", "0", "a.eps", "b.jpg"}, "--quality takes 1 to 100"},
      {{"convert", "--quality=101", "a.eps", "b.jpg"}, "--quality takes 1 to 100"},
  };
  for (const Case& c : cases) {
    Result r = Qveps(c.Args);
    std::string shown = c.Args.empty() ? "(none)" : c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : "");
    EXPECT_EQ(2, r.Status) << shown;
    EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << shown << ": " << r.Err;
    // One line that says what is wrong and where to read more.
    EXPECT_EQ(1, Lines(r.Err)) << shown << ": " << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find("; see qveps --help\n")) << shown;
    EXPECT_EQ("", r.Out) << shown;
  }
}

TEST(CliUsage, HelpAndVersion) {
  for (const char* flag : {"--help", "-h", "help"}) {
    Result r = Qveps({flag});
    EXPECT_EQ(0, r.Status) << flag;
    for (const char* word :
         {"info FILE", "convert IN OUT", "--json", "--read-buffer-size", "--skip-postscript", "--plugins",
          "--max-pixels", "--density", "--time-limit", "--require-isolation", "--verbose", "exit status"})
      EXPECT_NE(std::string::npos, r.Out.find(word)) << flag << " lacks " << word;
    EXPECT_EQ("", r.Err);
  }
  Result version = Qveps({"--version"});
  EXPECT_EQ(0, version.Status);
  EXPECT_EQ(0u, version.Out.find("qveps "));
  // The second line says how PostScript is run here, the third which
  // picture libraries, at which versions.
  ASSERT_EQ(3, Lines(version.Out));
  std::string second = version.Out.substr(version.Out.find('\n') + 1);
  std::string third = second.substr(second.find('\n') + 1);
  EXPECT_EQ(0u, third.rfind("Libraries: ", 0)) << third;
  if (PngBuiltIn()) {
    EXPECT_NE(std::string::npos, third.find("libpng 1.")) << third;
  }
  // Ghostscript's version, then how it runs.
  EXPECT_EQ(0u, second.rfind("PostScript: Ghostscript ", 0)) << second;
  EXPECT_TRUE(second.find(", isolated by bubblewrap") != std::string::npos ||
              second.find(", contained: ") != std::string::npos)
      << second;
  Result bare = Qveps({"--version", "--plugins", PluginDir("")});
  EXPECT_NE(std::string::npos, bare.Out.find("PostScript: not rendered (no qvpdf.so sibling)")) << bare.Out;
}

TEST(CliInfo, MissingFileIsUnreadableInput) {
  std::string missing = Dir() + "/absent.eps";
  Result r = Qveps({"info", missing});
  EXPECT_EQ(3, r.Status);
  EXPECT_EQ("qveps: " + missing + ": cannot open for reading: No such file or directory\n", r.Err);
  EXPECT_EQ("", r.Out);

  Result directory = Qveps({"info", Dir()});
  EXPECT_EQ(3, directory.Status);
  EXPECT_NE(std::string::npos, directory.Err.find("is a directory"));
}

// Every refusal says why in words: what the file seems to be, what is
// wrong with a binary header, which sibling is missing. The filter's status
// code follows only with --verbose.
TEST(CliInfo, RefusalsSayWhy) {
  std::string header(30, '\0');
  header[0] = '\xC5', header[1] = '\xD0', header[2] = '\xD3', header[3] = '\xC6';
  std::string noSection = header, pastEnd = header;
  pastEnd[20] = 30, pastEnd[24] = 100;  // a TIFF preview of 100 bytes at 30, in a file of 30
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Says;
  } cases[] = {
      {"text", "just some notes, long enough for thirty bytes\n",
       "not an EPS file: it is neither PostScript (%!PS) nor a binary EPS file"},
      {"empty", "", "not an EPS file: it is an empty file"},
      {"PNG", "\x89PNG\r\n\x1A\n" + std::string(40, '\0'), "not an EPS file: it is a PNG picture"},
      {"TIFF", std::string("II*\0", 4) + std::string(40, '\0'), "not an EPS file: it is a TIFF picture"},
      {"JPEG", "\xFF\xD8\xFF\xE0" + std::string(40, '\0'), "not an EPS file: it is a JPEG picture"},
      {"PDF", "%PDF-1.7\n" + std::string(40, ' '), "not an EPS file: it is a PDF document"},
      {"PostScript of another start", "%!\n" + std::string(40, ' '),
       "not an EPS file: it is PostScript that does not begin with %!PS"},
      {"too short", "%!PS", "too short for an EPS file (4 bytes)"},
      {"a header cut short", header.substr(0, 20), "its binary EPS header is cut short"},
      {"a header of no section", noSection, "its binary EPS header names no section"},
      {"a header past the end", pastEnd,
       "its binary EPS header is damaged: the TIFF preview lies past the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string file = WriteFile(Dir() + "/refused.eps", c.Bytes);
    Result r = Qveps({"info", file});
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("qveps: " + file + ": " + c.Says + "\n", r.Err);
    EXPECT_EQ("", r.Out);
    Result verbose = Qveps({"info", "--verbose", file});
    EXPECT_EQ("qveps: " + file + ": " + c.Says + " (status 0)\n", verbose.Err);
  }
  // Scripts get one line per file, also for the files that failed, and the
  // first failure decides the exit status.
  std::string text = WriteFile(Dir() + "/notes.eps", "just some notes, long enough for thirty bytes\n");
  Result json = Qveps({"info", "--json", text, Dir() + "/absent.eps"});
  EXPECT_EQ(1, json.Status);
  EXPECT_EQ(2, Lines(json.Out));
  EXPECT_EQ(0u,
            json.Out.find("{\"schema\":1,\"file\":\"" + text + "\",\"ok\":false,\"error\":\"not an EPS file: it is"))
      << json.Out;
  EXPECT_EQ(2, Lines(json.Err));
}

// Plain PostScript that the raster scan cannot read: why no interpreter
// drew it, or what the interpreter met.
TEST(CliInfo, PlainPostScriptRefusalsNameTheInterpreter) {
  std::string vector = WriteFile(Dir() + "/vector.eps",
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                 "0 0 moveto 10 10 lineto stroke\n");
  Result skipped = Qveps({"info", "--skip-postscript", vector});
  EXPECT_EQ("qveps: " + vector + ": PostScript that only an interpreter can draw, and --skip-postscript forbids one\n",
            skipped.Err);
  Result missing = Qveps({"info", "--plugins", PluginDir(""), vector});
  EXPECT_EQ("qveps: " + vector +
                ": PostScript that only an interpreter can draw, and the PostScript sibling "
                "qvpdf.so is missing (reinstall qveps with its sibling filters, or point --plugins at them)\n",
            missing.Err);
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string broken = WriteFile(Dir() + "/broken.eps", "%!PS-Adobe-3.0 EPSF-3.0\n0 0 moveto nosuchoperator\n");
  Result refused = Qveps({"info", broken});
  EXPECT_EQ("qveps: " + broken +
                ": PostScript that cannot be drawn: Ghostscript stopped at an error in the "
                "program: /undefined in nosuchoperator\n",
            refused.Err);
  Result described = Qveps({"info", vector});
  EXPECT_EQ(vector +
                ": an EPS file of 13 x 13 pixels at 93.6 ppi, colour, box 0 0 10 10 points, drawn by Ghostscript, "
                "no previews\n",
            described.Out);
  // The codes come with --verbose.
  Result verbose = Qveps({"info", "-v", vector});
  EXPECT_NE(std::string::npos,
            verbose.Out.find("(format 300, 24 bits per pixel, image size 520 bytes, compression None)\n"))
      << verbose.Out;
}

// A preview is named with its article: "an EPSI", "a TIFF".
TEST(CliInfo, AnEpsiPreviewIsSaidSo) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to describe PostScript with";
  Result r = Qveps({"info", SourceDir() + "/tests/data/tools/epsi_small.epsi"});
  EXPECT_NE(std::string::npos, r.Out.find(", with an EPSI preview")) << r.Out;
}

TEST(CliInfo, BinaryEpsIsDescribedThroughTheSiblings) {
  std::string file = WriteFile(Dir() + "/binary.eps", BinaryEps(Section(100), std::string(50, 't')));
  std::string doubles = PluginDir("present");
  Result r = Qveps({"info", "--plugins", doubles, file});
  ASSERT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ(0u, r.Out.find(file + ": a binary EPS file of "));
  EXPECT_NE(std::string::npos, r.Out.find(", drawn by Ghostscript from its PostScript section, with a TIFF preview\n"))
      << r.Out;

  Result preview = Qveps({"info", "--plugins", doubles, "--skip-postscript", file});
  ASSERT_EQ(0, preview.Status) << preview.Err;
  EXPECT_EQ(0u, preview.Out.find(file + ": a binary EPS file of "));
  EXPECT_NE(std::string::npos, preview.Out.find(", drawn from its TIFF preview, with a TIFF preview\n")) << preview.Out;

  Result json = Qveps({"info", "--plugins", doubles, "--json", "--skip-postscript", file});
  ASSERT_EQ(0, json.Status);
  EXPECT_EQ(1, Lines(json.Out));
  for (const char* field :
       {"\"format\":{\"name\":\"EPS TIFF preview\",\"code\":63},", "\"width\":", "\"height\":", "\"bits_per_pixel\":8,",
        "\"image_size\":", "\"compression\":", "\"described_from\":\"TIFF preview\",", "\"previews\":[\"TIFF\"],"})
    EXPECT_NE(std::string::npos, json.Out.find(field)) << field << " in " << json.Out;

  // Without siblings no section can be described, and each missing one is named.
  Result none = Qveps({"info", "--plugins", PluginDir(""), file});
  EXPECT_EQ(1, none.Status);
  EXPECT_EQ(
      "qveps: " + file +
          ": no section of this binary EPS file can be read: its PostScript section: the "
          "PostScript sibling qvpdf.so is missing (reinstall qveps with its sibling filters, or point --plugins at "
          "them); its TIFF preview: the TIFF sibling qvtif.so is missing (reinstall qveps with its sibling "
          "filters, or point --plugins at them)\n",
      none.Err);
  Result refusing = Qveps({"info", "--plugins", PluginDir("info-0"), file});
  EXPECT_NE(std::string::npos, refusing.Err.find("; its TIFF preview: the TIFF sibling cannot read the TIFF preview\n"))
      << refusing.Err;
}

TEST(CliInfo, AFilterThatCannotBeLoadedIsNamed) {
  Result r = Qveps({"info", "--plugins", Dir(), "any.eps"});
  EXPECT_EQ(1, r.Status);
  EXPECT_EQ("qveps: cannot load the filter qveps.so from " + Dir() + "\n", r.Err);
}

TEST(CliConvert, SiblingRowsLandInTheBitmap) {
  // The test siblings hand the section's bytes over as 16-byte rows of an
  // 8-bit picture, the last row padded with zeros.
  std::string postscript = "%!PS";
  for (int i = 4; i < 100; ++i) postscript += char(i * 3 + 1);
  std::string file = WriteFile(Dir() + "/binary.eps", BinaryEps(postscript, std::string(40, 't')));
  std::string out = Dir() + "/out.pgm";
  Result r = Qveps({"convert", "--plugins", PluginDir("present"), file, out});
  ASSERT_EQ(0, r.Status) << r.Err;
  Picture p = ReadPnm(out);
  EXPECT_EQ(16, p.Width);
  EXPECT_EQ(7, p.Height);
  std::string expected = postscript + std::string(12, '\0');
  EXPECT_EQ(expected, p.Pixels);
}

TEST(CliConvert, MissingSiblingIsNamedAndLeavesNoOutput) {
  std::string file = WriteFile(Dir() + "/binary.eps", BinaryEps(Section(64), std::string(64, 't')));
  std::string plugins = PluginDir("no-fltload");
  std::string out = Dir() + "/out.pgm";
  struct Case {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"convert", "--plugins", plugins, "--skip-postscript", file, out},
       ": the TIFF sibling qvtif.so cannot load files: it has no fltLoad (reinstall qveps with its sibling filters, "
       "or point --plugins at them)\n"},
      {{"convert", "--plugins", plugins, "--verbose", file, out},
       ": the PostScript sibling qvpdf.so cannot load files: it has no fltLoad (reinstall qveps with its sibling "
       "filters, or point --plugins at them) (status -358)\n"},
  };
  for (const Case& c : cases) {
    Result r = Qveps(c.Args);
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("qveps: " + file + c.Says, r.Err);
    EXPECT_FALSE(FileExists(out));
  }
}

// Grey pictures become the filter's own grey samples; colour and 1-bit ones
// are written by the library's writer as they are, and read back so.
TEST(CliConvert, PicturesBecomeEpsAsTheyAre) {
  const int w = 5, h = 3;
  std::string grey = Pattern(w, h);
  std::string rgb, ascii = "P2\n# plain\n5 3\n15\n";
  for (int i = 0; i < w * h; ++i) {
    int r = (i * 40) & 0xFF, g = (255 - i * 17) & 0xFF, b = (i * i * 9) & 0xFF;
    rgb += char(r);
    rgb += char(g);
    rgb += char(b);
  }
  std::string wide = "P5\n5 3\n65535\n", expectedWide, expectedAscii;
  for (int i = 0; i < w * h; ++i) {
    unsigned v = unsigned(i * 4321 + 77) & 0xFFFF;
    wide += char(v >> 8);
    wide += char(v & 0xFF);
    expectedWide += char((v + 128) / 257);
    ascii += std::to_string(i % 16) + (i % 5 == 4 ? "\n" : " ");
    expectedAscii += char(((i % 16) * 255 + 7) / 15);
  }
  // PBM: 1 is black. Row 0 is 10100, row 1 all black, row 2 all white.
  std::string bits = std::string("P4\n5 3\n") + char(0xA0) + char(0xF8) + char(0x00);
  std::string plainBits = "P1\n5 3\n1 0 1 0 0\n11111\n0 0 0 0 0\n";
  std::string expectedBits;
  for (int v : {0, 255, 0, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255}) expectedBits += char(v);

  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Expected;
    bool Filters;  // written by the filter's grey writer
  } cases[] = {
      {"grey.pgm", Pgm(w, h, grey), grey, true}, {"colour.ppm", "P6\n# made for a test\n5 3\n255\n" + rgb, rgb, false},
      {"wide.pgm", wide, expectedWide, true},    {"plain.pgm", ascii, expectedAscii, true},
      {"bits.pbm", bits, expectedBits, false},   {"plain.pbm", plainBits, expectedBits, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string in = WriteFile(Dir() + "/" + c.Name, c.Bytes);
    std::string eps = Dir() + "/" + c.Name + ".eps";
    Result r = Qveps({"convert", in, eps});
    ASSERT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("", r.Err);
    std::string text = ReadFile(eps);
    if (c.Filters) {
      Picture p = EpsSamples(eps);
      EXPECT_EQ(w, p.Width);
      EXPECT_EQ(h, p.Height);
      EXPECT_EQ(c.Expected, p.Pixels);
      EXPECT_EQ(0u, text.find("%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:"));
      continue;
    }
    EXPECT_EQ(0u, text.find("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: qveps ")) << text.substr(0, 80);
    EXPECT_NE(std::string::npos, text.find("%%Title: (" + std::string(c.Name) + ")"));
    // Level 1, which the filter reads back itself: 1 bit a sample for the
    // bilevel pictures, three for colour.
    EXPECT_NE(std::string::npos, text.find(c.Expected == rgb ? " 8 [" : " 1 [")) << text;
    std::string back = eps + ".pnm";
    ASSERT_EQ(0, Qveps({"convert", eps, back}).Status);
    Picture p = ReadPnm(back);
    EXPECT_EQ(w, p.Width);
    EXPECT_EQ(c.Expected, p.Pixels);
  }
}

TEST(CliConvert, PngIsReadBackAsWritten) {
  if (!PngBuiltIn()) GTEST_SKIP() << "this build of qveps has no PNG support";
  const int w = 37, h = 11;
  std::string grey = Pattern(w, h);
  std::string rgb;
  for (size_t i = 0; i < grey.size(); ++i) rgb += std::string{grey[i], char(255 - grey[i]), char(grey[i] ^ 0x55)};
  std::string pgm = WriteFile(Dir() + "/grey.pgm", Pgm(w, h, grey));
  std::string ppm = WriteFile(Dir() + "/colour.ppm", "P6\n37 11\n255\n" + rgb);
  for (const std::string& in : {pgm, ppm}) {
    std::string png = in + ".png", back = in + ".back.pnm";
    ASSERT_EQ(0, Qveps({"convert", in, png}).Status);
    EXPECT_EQ(0u, ReadFile(png).find("\x89PNG\r\n\x1A\n"));
    Result r = Qveps({"convert", png, back});
    ASSERT_EQ(0, r.Status) << r.Err;
    // .pnm keeps a grey picture grey and a colour one in colour.
    Picture p = ReadPnm(back);
    EXPECT_EQ(w, p.Width);
    EXPECT_EQ(h, p.Height);
    EXPECT_EQ(in == pgm ? grey : rgb, p.Pixels);
    // And through the EPS writers: grey by the filter's, colour kept.
    std::string eps = in + ".eps", again = in + ".again.pnm";
    ASSERT_EQ(0, Qveps({"convert", png, eps}).Status);
    if (in == pgm) {
      EXPECT_EQ(grey, EpsSamples(eps).Pixels);
    }
    ASSERT_EQ(0, Qveps({"convert", eps, again}).Status);
    EXPECT_EQ(in == pgm ? grey : rgb, ReadPnm(again).Pixels);
  }
}

// Every way of compressing keeps every pixel: the settings chosen for a
// drawn picture and for a photographic one, and each level asked for; 9
// makes the smallest file and 0 stores the rows as they are.
TEST(CliConvert, PngCompressionKeepsEveryPixel) {
  if (!PngBuiltIn()) GTEST_SKIP() << "this build of qveps has no PNG support";
  const int w = 300, h = 200;
  std::string drawn, photo;
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      drawn += char(((x / 40 + y / 25) % 3) * 100 + (x % 40 == 0 ? 55 : 0));
      seed = seed * 1103515245u + 12345u;
      photo += char((x + y) / 2 + int(seed >> 29));
    }
  std::string rgb;
  for (char c : photo) rgb += std::string{c, char(255 - c), char(c ^ 0x33)};
  struct Source {
    std::string Name, File, Pixels;
  } sources[] = {{"drawn", WriteFile(Dir() + "/drawn.pgm", Pgm(w, h, drawn)), drawn},
                 {"photo", WriteFile(Dir() + "/photo.pgm", Pgm(w, h, photo)), photo},
                 {"colour photo", WriteFile(Dir() + "/rgb.ppm", "P6\n300 200\n255\n" + rgb), rgb}};
  for (const Source& source : sources) {
    std::map<std::string, size_t> sizes;
    for (std::string level : {"", "0", "1", "9"}) {
      std::string what = source.Name + (level.empty() ? " by content" : " at level " + level);
      std::string png = source.File + level + ".png", back = png + ".pnm";
      std::vector<std::string> args = {"convert", source.File, png};
      if (!level.empty()) args.insert(args.begin() + 1, {"--png-level", level});
      Result r = Qveps(args);
      ASSERT_EQ(0, r.Status) << what << ": " << r.Err;
      sizes[level] = ReadFile(png).size();
      ASSERT_EQ(0, Qveps({"convert", png, back}).Status) << what;
      EXPECT_EQ(source.Pixels, ReadPnm(back).Pixels) << what;
    }
    EXPECT_GT(sizes["0"], source.Pixels.size()) << source.Name;
    EXPECT_LE(sizes["9"], sizes["1"]) << source.Name;
  }
}

TEST(CliConvert, FailuresLeaveTheOutputAlone) {
  std::string dir = Dir();
  std::string good = WriteFile(dir + "/good.pgm", Pgm(4, 4, Pattern(4, 4)));
  std::string text = WriteFile(dir + "/text.eps", "nothing PostScript about this file at all\n");
  std::string damaged = WriteFile(dir + "/damaged.pgm", "P5\n4 x4\n255\n");
  std::string truncated = WriteFile(dir + "/truncated.pgm", "P5\n4 4\n255\n" + std::string(9, 'a'));
  std::string empty = WriteFile(dir + "/empty.pgm", "P5\n0 4\n255\n");
  ::mkdir((dir + "/sub.eps").c_str(), 0755);
  std::string out = WriteFile(dir + "/out.eps", "the old file");
  struct Case {
    std::string In, Out;
    int Status;
    std::string Says;
  } cases[] = {
      {text, out, 1, "not an EPS file: it is neither PostScript"},
      {text, dir + "/out.pdf", 1, "not an EPS file: it is neither PostScript"},
      {dir + "/absent.eps", out, 3, "cannot open for reading"},
      {dir, out, 3, "is a directory"},
      {damaged, out, 3, "the anymap header is damaged"},
      {truncated, out, 3, "the PNM file is cut short: it holds 9 of 16 bytes"},
      {empty, out, 3, "the picture has no pixels"},
      {good, dir + "/sub.eps", 4, "is a directory"},
      {good, dir + "/missing/out.eps", 4, "the directory " + dir + "/missing does not exist"},
      {good, dir + "/missing/out.ppm", 4, "the directory " + dir + "/missing does not exist"},
      // A directory that is there but takes no new file says so, whatever
      // errno it gives (/proc gives ENOENT).
      {good, "/proc/out.ppm", 4, "cannot create a file beside it"},
  };
  std::vector<std::string> before = DirEntries(dir);
  for (const Case& c : cases) {
    Result r = Qveps({"convert", c.In, c.Out});
    EXPECT_EQ(c.Status, r.Status) << c.In << " -> " << c.Out;
    EXPECT_EQ(1, Lines(r.Err)) << r.Err;
    EXPECT_EQ(0u, r.Err.find("qveps: ")) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
    EXPECT_EQ("the old file", ReadFile(out));
    EXPECT_EQ(before.size(), DirEntries(dir).size()) << "something was left behind by " << c.In;
  }
}

// A convert stopped at any moment, by a signal it can catch or by SIGKILL,
// leaves either the whole output or nothing: no temporary file, no partial
// picture.
TEST(CliConvert, AStoppedConvertLeavesTheWholeOutputOrNothing) {
  std::string dir = Dir();
  std::string in = WriteFile(dir + "/large.pgm", Pgm(2000, 2000, Pattern(2000, 2000)));
  std::string reference = dir + "/reference.eps", out = dir + "/large.eps", tmp = dir + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  ASSERT_EQ(0, Qveps({"convert", in, reference}).Status);
  std::string whole = ReadFile(reference);
  std::remove(reference.c_str());
  std::vector<std::string> before = DirEntries(dir);
  int stopped = 0;
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    for (useconds_t delay : {2000u, 8000u, 20000u, 40000u}) {
      std::remove(out.c_str());
      pid_t child = StartQveps({"convert", in, out}, tmp);
      ASSERT_GT(child, 0);
      ::usleep(delay);
      ::kill(child, signalNumber);
      int status = 0;
      ::waitpid(child, &status, 0);
      stopped += WIFSIGNALED(status);
      std::vector<std::string> after = DirEntries(dir);
      after.erase(std::remove(after.begin(), after.end(), "large.eps"), after.end());
      EXPECT_EQ(before, after) << "signal " << signalNumber << " after " << delay << " us left a file behind";
      if (FileExists(out)) {
        EXPECT_TRUE(ReadFile(out) == whole) << "signal " << signalNumber << " left a partial output";
      }
      EXPECT_TRUE(DirEntries(tmp).empty()) << "signal " << signalNumber << " left a temporary file";
    }
  }
  if (stopped == 0) GTEST_SKIP() << "every convert finished before it could be stopped";
}

// Stopped while Ghostscript renders, qveps takes the interpreter with it and
// leaves no temporary file anywhere: not the section's copy, not the
// interpreter's private directory.
TEST(CliRealSiblings, AConvertStoppedMidRenderLeavesNoProcessAndNoFile) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string dir = Dir(), tmp = dir + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  std::string program = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n";
  for (const std::string& bytes : {program, BinaryEps(program, std::string(40, 't'))}) {
    SCOPED_TRACE(bytes.size());
    std::string in = WriteFile(dir + "/forever.eps", bytes), out = dir + "/forever.pgm";
    pid_t child = StartQveps({"convert", in, out}, tmp);
    ASSERT_GT(child, 0);
    // Wait for the interpreter's private directory, then stop the program.
    std::string command = "find '" + tmp + "' -name 'qvpdf-*' | grep -q .";
    bool running = false;
    for (int i = 0; i < 200 && !running; ++i) {
      running = std::system(command.c_str()) == 0;
      if (!running) ::usleep(10000);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(running) << "the interpreter never started";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(DirEntries(tmp).empty()) << "a temporary file outlived qveps";
    EXPECT_FALSE(FileExists(out));
    std::string survivors = "pgrep -a -f '" + tmp + "' | grep -v pgrep >&2";
    ::usleep(100000);
    EXPECT_NE(0, std::system(survivors.c_str())) << "an interpreter outlived qveps";
  }
}

// In a directory others may write to without the sticky bit the output is
// written from a private directory beside it, and only the output remains.
TEST(CliConvert, AnOutputInASharedDirectoryLeavesOnlyItself) {
  std::string shared = Dir() + "/shared";
  ::mkdir(shared.c_str(), 0777);
  ASSERT_EQ(0, ::chmod(shared.c_str(), 0777));
  std::string in = WriteFile(Dir() + "/pic.pgm", Pgm(8, 6, Pattern(8, 6)));
  for (const char* name : {"out.eps", "out.pgm"}) {
    ASSERT_EQ(0, Qveps({"convert", in, shared + "/" + name}).Status) << name;
  }
  std::vector<std::string> entries = DirEntries(shared);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ((std::vector<std::string>{"out.eps", "out.pgm"}), entries);
  EXPECT_EQ(ReadFile(in), ReadFile(shared + "/out.pgm"));
}

// An extension names its kind in any case, and so does -t; .pbm names a
// picture that is read, never one that is written.
TEST(CliConvert, KindsAreKnownByNameInAnyCase) {
  std::string pixels = Pattern(8, 6);
  std::string in = WriteFile(Dir() + "/pic.pgm", Pgm(8, 6, pixels));
  for (const char* name : {"OUT.PGM", "out.Pgm"}) {
    ASSERT_EQ(0, Qveps({"convert", in, Dir() + "/" + name}).Status) << name;
    EXPECT_EQ(ReadFile(in), ReadFile(Dir() + "/" + name)) << name;
  }
  for (const char* name : {"out.EPS", "out.epsf", "out.Ps"}) {
    ASSERT_EQ(0, Qveps({"convert", in, Dir() + "/" + name}).Status) << name;
    EXPECT_EQ(pixels, EpsSamples(Dir() + "/" + name).Pixels) << name;
  }
  std::string rgb;
  for (char grey : pixels) rgb += std::string(3, grey);
  Result ppm = Qveps({"convert", "-t", "PpM", in, "-"});
  ASSERT_EQ(0, ppm.Status) << ppm.Err;
  EXPECT_EQ("P6\n8 6\n255\n" + rgb, ppm.Out);

  std::string pbmOut = Dir() + "/out.pbm";
  Result refused = Qveps({"convert", in, pbmOut});
  EXPECT_EQ(2, refused.Status);
  EXPECT_NE(std::string::npos,
            refused.Err.find("cannot tell the kind of " + pbmOut +
                             " from its name (.png, .pgm, .ppm, .pnm, .pam, .jpg, .tif, .webp, .eps or .pdf)"));
  EXPECT_FALSE(FileExists(pbmOut));

  // In a batch a picture's name, in any case, makes its output an EPS file.
  std::string batch = Dir() + "/batch";
  ::mkdir(batch.c_str(), 0755);
  std::string bits = WriteFile(Dir() + "/BITS.PBM", std::string("P4\n8 1\n") + char(0xF0));
  ASSERT_EQ(0, Qveps({"convert", bits, in, "-o", batch}).Status);
  std::vector<std::string> entries = DirEntries(batch);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ((std::vector<std::string>{"BITS.eps", "pic.eps"}), entries);
}

TEST(CliConvert, MaxPixelsGuardsBothWays) {
  std::string pgm = WriteFile(Dir() + "/pic.pgm", Pgm(64, 48, Pattern(64, 48)));
  std::string eps = Dir() + "/pic.eps";
  Result over = Qveps({"convert", "--max-pixels", "3071", pgm, eps});
  EXPECT_EQ(5, over.Status);
  EXPECT_NE(std::string::npos, over.Err.find("64 x 48 pixels, more than --max-pixels allows"));
  EXPECT_FALSE(FileExists(eps));
  EXPECT_EQ(0, Qveps({"convert", "--max-pixels=3072", pgm, eps}).Status);

  // For an EPS file the guard stands after fltInfo, before fltLoad.
  std::string binary = WriteFile(Dir() + "/binary.eps", BinaryEps(Section(160), ""));
  std::string out = Dir() + "/out.pgm", doubles = PluginDir("present");
  Result guarded = Qveps({"convert", "--plugins", doubles, "--max-pixels", "159", binary, out});
  EXPECT_EQ(5, guarded.Status);
  EXPECT_NE(std::string::npos, guarded.Err.find("16 x 10 pixels, more than --max-pixels allows"));
  EXPECT_FALSE(FileExists(out));
  EXPECT_EQ(0, Qveps({"convert", "--plugins", doubles, "--max-pixels", "160", binary, out}).Status);
}

// More pixels than the progress bar's threshold.
std::string BigPicture() {
  const int w = 2100, h = 2000;
  std::string pixels(size_t(w) * h, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i % 251);
  return WriteFile(Dir() + "/big.pgm", Pgm(w, h, pixels));
}

TEST(CliConvert, QuietWhenStderrIsNoTerminal) {
  Result r = Qveps({"convert", BigPicture(), Dir() + "/big.eps"});
  EXPECT_EQ(0, r.Status);
  EXPECT_EQ("", r.Err);
  EXPECT_EQ("", r.Out);
}

TEST(CliConvert, ProgressOnATerminalForLargePicturesOnly) {
  if (!HaveCommand("script")) GTEST_SKIP() << "script(1) is not installed; no terminal to run qveps on";
  std::string small = WriteFile(Dir() + "/small.pgm", Pgm(300, 200, Pattern(300, 200)));
  struct Case {
    std::string In, Out;
    bool Shows;
    const char* Verb;
  } cases[] = {
      {BigPicture(), Dir() + "/big.eps", true, "saving"},
      {Dir() + "/big.eps", Dir() + "/big.pgm.out.pgm", true, "loading"},
      {small, Dir() + "/small.eps", false, ""},
  };
  for (const Case& c : cases) {
    std::string inner = Quote(Program()) + " convert " + Quote(c.In) + " " + Quote(c.Out);
    std::string capture = Dir() + "/terminal.txt";
    std::string command = "script -qec " + Quote(inner) + " /dev/null >" + Quote(capture) + " 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(command.c_str())) << c.In;
    std::string seen = ReadFile(capture);
    EXPECT_EQ(c.Shows, seen.find(std::string("\rqveps: ") + c.Verb) != std::string::npos)
        << c.In << ": " << seen.substr(0, 80);
    EXPECT_EQ(c.Shows, seen.find("100%") != std::string::npos) << c.In;
  }
}

TEST(CliConvert, GhostscriptRendersTheEps) {
  if (!HaveCommand("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed; the EPS is not checked with it";
  const int w = 64, h = 48;
  std::string pixels = Pattern(w, h);
  std::string pgm = WriteFile(Dir() + "/pic.pgm", Pgm(w, h, pixels));
  std::string eps = Dir() + "/pic.eps", rendered = Dir() + "/gs.pgm";
  ASSERT_EQ(0, Qveps({"convert", pgm, eps}).Status);
  // The bounding box is the picture at 96 pixels per inch.
  std::string command =
      "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pgmraw -r96 -sOutputFile=" + Quote(rendered) + " " +
      Quote(eps) + " >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(command.c_str()));
  Picture p = ReadPnm(rendered);
  ASSERT_EQ(w, p.Width);
  ASSERT_EQ(h, p.Height);
  ASSERT_EQ(pixels.size(), p.Pixels.size());
  int worst = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(uint8_t(pixels[i])) - int(uint8_t(p.Pixels[i]))));
  EXPECT_LE(worst, 1) << "Ghostscript's grey levels differ by more than rounding";
}

TEST(CliConvert, ImageMagickReadsThePng) {
  std::string tool = HaveCommand("magick") ? "magick" : HaveCommand("convert") ? "convert" : "";
  if (tool.empty()) GTEST_SKIP() << "ImageMagick is not installed; the PNG is not checked with it";
  if (!PngBuiltIn()) GTEST_SKIP() << "this build of qveps has no PNG support";
  const int w = 30, h = 20;
  std::string pixels = Pattern(w, h);
  std::string pgm = WriteFile(Dir() + "/pic.pgm", Pgm(w, h, pixels));
  std::string png = Dir() + "/pic.png", back = Dir() + "/im.ppm";
  ASSERT_EQ(0, Qveps({"convert", pgm, png}).Status);
  ASSERT_EQ(0, std::system((tool + " " + Quote(png) + " ppm:- >" + Quote(back) + " 2>/dev/null").c_str()));
  Picture p = ReadPnm(back);
  ASSERT_EQ(w, p.Width);
  ASSERT_EQ(h, p.Height);
  std::string grey;
  for (size_t i = 0; i + 2 < p.Pixels.size(); i += p.Channels) grey += p.Pixels[i];
  EXPECT_EQ(pixels, grey);
}

// A plain raster EPS of the smallest form: one image call with its operands.
TEST(CliRoundTrip, EpsPngEpsPgmKeepsEveryPixel) {
  const int w = 61, h = 23;  // 61 bytes a row: a full hex line and a short one
  std::string pixels = Pattern(w, h);
  std::string dir = Dir();
  std::string pgm = WriteFile(dir + "/pic.pgm", Pgm(w, h, pixels));
  std::string middle = dir + (PngBuiltIn() ? "/pic.png" : "/pic.pnm");
  ASSERT_EQ(0, Qveps({"convert", pgm, dir + "/first.eps"}).Status);
  Result toPicture = Qveps({"convert", dir + "/first.eps", middle});
  ASSERT_EQ(0, toPicture.Status) << toPicture.Err;
  ASSERT_EQ(0, Qveps({"convert", middle, dir + "/second.eps"}).Status);
  // The picture keeps its size on the page: the first file's box (the
  // filter's, 45 x 17 points, truncated) is the PNG's resolution, which
  // sizes the second.
  if (PngBuiltIn()) {
    EXPECT_NE(std::string::npos, ReadFile(dir + "/second.eps").find("%%HiResBoundingBox: 0 0 44.99"));
  }
  for (const char* size : {"65536", "1", "7"}) {
    std::string back = dir + "/back-" + size + ".pgm";
    Result r = Qveps({"convert", "--read-buffer-size", size, dir + "/second.eps", back});
    ASSERT_EQ(0, r.Status) << r.Err;
    Picture p = ReadPnm(back);
    EXPECT_EQ(w, p.Width);
    EXPECT_EQ(h, p.Height);
    EXPECT_EQ(pixels, p.Pixels) << "read buffer of " << size;
  }
}

TEST(CliRoundTrip, DepthsPalettesAndColourOfPlainEps) {
  const std::string matrix = " {currentfile picstr readhexstring pop}";
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
  };
  struct Case {
    const char* Name;
    std::string Eps;
    std::string Header;  // of the .pnm written
    std::string Pixels;
    std::string Again;  // the samples of the grey EPS written back; "": 1-bit or colour, kept as it is
  } cases[] = {
      // 1 bit: the filter's palette makes 0 black and 1 white.
      {"one", PlainEps("10 2 1 [10 0 0 -2 0 2]" + matrix + " image", "A5C0\n0F00"), "P5\n10 2\n255\n",
       bytes({255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}), ""},
      // 4 bits: grey levels 16 apart, the lightest 240.
      {"four", PlainEps("5 1 4 [5 0 0 -1 0 1]" + matrix + " image", "0123F0"), "P5\n5 1\n255\n",
       bytes({0, 16, 32, 48, 240}), bytes({0, 16, 32, 48, 240})},
      {"rgb", PlainEps("2 1 8 [2 0 0 -1 0 1]" + matrix + " false 3 colorimage", "FF000000FF00"), "P6\n2 1\n255\n",
       bytes({255, 0, 0, 0, 255, 0}), ""},
      // Four components are cyan, magenta, yellow and black.
      {"cmyk", PlainEps("2 1 8 [2 0 0 -1 0 1]" + matrix + " false 4 colorimage", "FF000000000000FF"), "P6\n2 1\n255\n",
       bytes({0, 255, 255, 0, 0, 0}), ""},
  };
  for (const Case& c : cases) {
    std::string eps = WriteFile(Dir() + "/" + c.Name + ".eps", c.Eps);
    std::string pnm = Dir() + "/" + c.Name + ".pnm", again = Dir() + "/" + c.Name + ".again.eps";
    Result r = Qveps({"convert", eps, pnm});
    ASSERT_EQ(0, r.Status) << c.Name << ": " << r.Err;
    EXPECT_EQ(c.Header + c.Pixels, ReadFile(pnm)) << c.Name;
    ASSERT_EQ(0, Qveps({"convert", eps, again}).Status) << c.Name;
    if (!c.Again.empty()) {
      EXPECT_EQ(c.Again, EpsSamples(again).Pixels) << c.Name;
      continue;
    }
    ASSERT_EQ(0, Qveps({"convert", again, pnm}).Status) << c.Name;
    EXPECT_EQ(c.Header + c.Pixels, ReadFile(pnm)) << c.Name;
  }
}

TEST(CliInfo, TheBundledSample) {
  std::string sample = SourceDir() + "/samples/picture.eps";
  Result text = Qveps({"info", sample});
  ASSERT_EQ(0, text.Status) << text.Err;
  EXPECT_EQ(sample +
                ": a raster EPS file of 64 x 48 pixels at 96 ppi, grey, box 0 0 48 36 points, decoded from its "
                "raster header, no previews\n",
            text.Out);
  Result json = Qveps({"info", "--json", sample});
  ASSERT_EQ(0, json.Status);
  EXPECT_EQ("{\"schema\":1,\"file\":\"" + sample +
                "\",\"ok\":true,\"format\":{\"name\":\"EPS raster\",\"code\":16},"
                "\"width\":64,\"height\":48,\"bits_per_pixel\":8,\"color_model\":\"grey\",\"image_size\":3072,"
                "\"compression\":\"None\",\"bounding_box\":[0,0,48,36],\"resolution\":[96,96],"
                "\"described_from\":\"raster header\",\"previews\":[],\"source_color_model\":\"grey\","
                "\"creator\":null,\"title\":null,\"creation_date\":null,\"for\":null,\"language_level\":null,"
                "\"pages\":null,\"document_data\":null,\"warnings\":[]}\n",
            json.Out);
  // The sample holds the bundled picture, pixel for pixel.
  std::string picture = Dir() + "/picture.pgm", loaded = Dir() + "/loaded.pgm";
  ASSERT_EQ(0, Qveps({"convert", SourceDir() + "/samples/picture.pgm", picture}).Status);
  ASSERT_EQ(0, Qveps({"convert", sample, loaded}).Status);
  EXPECT_EQ(ReadFile(picture), ReadFile(loaded));
}

TEST(CliConvert, TruncatedEpsFailsAndLeavesNoOutput) {
  std::string whole = Dir() + "/whole.eps";
  ASSERT_EQ(0, Qveps({"convert", WriteFile(Dir() + "/pic.pgm", Pgm(40, 30, Pattern(40, 30))), whole}).Status);
  std::string text = ReadFile(whole);
  struct Case {
    size_t Keep;
    std::string Says;
  } cases[] = {
      {text.size() / 2, "the file ends before its data does"},
      {text.find("dopic\r\n", text.find("} def")) + 7, "the file ends before its data does"},
      {60, "PostScript that "},
      {20, "too short for an EPS file (20 bytes)"},
  };
  for (const Case& c : cases) {
    std::string cut = WriteFile(Dir() + "/cut.eps", text.substr(0, c.Keep));
    std::string out = Dir() + "/out.pgm";
    Result r = Qveps({"convert", cut, out});
    EXPECT_EQ(1, r.Status) << "kept " << c.Keep;
    EXPECT_EQ(0u, r.Err.find("qveps: " + cut + ": ")) << r.Err;
    EXPECT_EQ(1, Lines(r.Err)) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << "kept " << c.Keep << ": " << r.Err;
    EXPECT_FALSE(FileExists(out));
  }
}

TEST(CliConvert, MaxPixelsStandsBeforeThePlainLoad) {
  std::string eps = Dir() + "/pic.eps", out = Dir() + "/out.pgm";
  ASSERT_EQ(0, Qveps({"convert", WriteFile(Dir() + "/pic.pgm", Pgm(20, 10, Pattern(20, 10))), eps}).Status);
  Result r = Qveps({"convert", "--max-pixels", "199", eps, out});
  EXPECT_EQ(5, r.Status);
  EXPECT_EQ(
      "qveps: " + eps +
          ": the picture has 20 x 10 pixels, more than --max-pixels allows (raise --max-pixels, or render at a lower "
          "--density)\n",
      r.Err);
  EXPECT_FALSE(FileExists(out));
}

TEST(CliInfo, SamplesFromOtherToolsAreDescribedOrRefusedCleanly) {
  if (testhost::SamplesDir().empty()) GTEST_SKIP() << "no samples in tests/data";
  for (const char* name : {"pnmtops_grey.eps", "pnmtops_rgb.eps", "pnmtops_1bit.eps", "pil_grey.eps", "pil_rgb.eps",
                           "im_eps_grey.eps", "im_ept_grey.eps", "bin_writer_tiff.eps", "bin_writer_wmf.eps"}) {
    std::string file = testhost::SampleFile(name);
    Result r = Qveps({"info", file});
    EXPECT_TRUE(r.Status == 0 || r.Status == 1) << name << ": " << r.Err;
    EXPECT_EQ(1, Lines(r.Status == 0 ? r.Out : r.Err)) << name;
    std::string out = Dir() + "/" + name + ".pnm";
    Result c = Qveps({"convert", file, out});
    EXPECT_TRUE(c.Status == 0 || c.Status == 1) << name << ": " << c.Err;
    EXPECT_EQ(c.Status == 0, FileExists(out)) << name;
  }
}
// -- The real siblings of the default plug-in directory

// The grey level of each pixel of a P5 or P6 picture.
std::vector<int> Greys(const Picture& p) {
  std::vector<int> greys;
  for (size_t i = 0; i + p.Channels <= p.Pixels.size() && greys.size() < size_t(p.Width) * p.Height; i += p.Channels) {
    const uint8_t* v = reinterpret_cast<const uint8_t*>(&p.Pixels[i]);
    greys.push_back(p.Channels == 3 ? Luma(v[0], v[1], v[2]) : v[0]);
  }
  return greys;
}

// The mean difference of `got` from `plain` sampled at got's pixel centres:
// a picture rendered at another size is compared with its original.
double MeanDifference(const Picture& plain, const Picture& got) {
  std::vector<int> a = Greys(plain), b = Greys(got);
  if (a.size() != size_t(plain.Width) * plain.Height || b.size() != size_t(got.Width) * got.Height || b.empty())
    return 255;
  double total = 0;
  for (int y = 0; y < got.Height; ++y)
    for (int x = 0; x < got.Width; ++x) {
      int px = int((x + 0.5) * plain.Width / got.Width), py = int((y + 0.5) * plain.Height / got.Height);
      total += std::abs(a[size_t(py) * plain.Width + px] - b[size_t(y) * got.Width + x]);
    }
  return total / double(b.size());
}

// The 64 x 48 picture the binary samples were made from: bin_writer_tiff's
// PostScript section is a plain raster EPS, which the filter loads itself.
Picture PlainSamplePicture() {
  std::string bytes = ReadFile(testhost::SampleFile("bin_writer_tiff.eps"));
  uint32_t offset = 0, length = 0;
  for (int i = 3; i >= 0 && bytes.size() >= 12; --i) {
    offset = offset << 8 | uint8_t(bytes[4 + i]);
    length = length << 8 | uint8_t(bytes[8 + i]);
  }
  if (offset > bytes.size() || length > bytes.size() - offset) return Picture();
  std::string plain = WriteFile(Dir() + "/plain.eps", bytes.substr(offset, length));
  if (Qveps({"convert", plain, Dir() + "/plain.pgm"}).Status != 0) return Picture();
  return ReadPnm(Dir() + "/plain.pgm");
}

TEST(CliRealSiblings, DefaultDirectoryHoldsTheRealSiblings) {
  for (const char* file : {"qvpdf.so", "qvtif.so", "qvwmf.so"}) {
    if (!RealSibling(file)) continue;
    EXPECT_EQ(ReadFile(testhost::LibraryDir() + "/siblings/real/" + file),
              ReadFile(testhost::LibraryDir() + "/" + file))
        << file << " in the plug-in directory is not the real one";
  }
  EXPECT_NE(ReadFile(testhost::LibraryDir() + "/siblings/present/qvpdf.so"),
            ReadFile(testhost::LibraryDir() + "/qvpdf.so"))
      << "a test double in the default plug-in directory";
}

// Through qvpdf a raster's PostScript comes back at its own pixels: the
// samples in this filter's layout and ImageMagick's, binary or plain. At a
// density asked for, every page is its box at that many pixels per inch.
TEST(CliRealSiblings, SamplesRenderThroughThePostScriptSibling) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  Picture plain = PlainSamplePicture();
  ASSERT_EQ(64, plain.Width);
  ASSERT_EQ(48, plain.Height);
  struct Case {
    const char* Name;
    int Width, Height;
  } cases[] = {{"bin_writer_tiff.eps", 64, 48},
               {"bin_writer_wmf.eps", 64, 48},
               {"im_ept_grey.eps", 64, 48},
               {"im_eps_grey.eps", 64, 48},
               {"pnmtops_grey.eps", 64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string file = testhost::SampleFile(c.Name), out = Dir() + "/" + c.Name + ".pnm";
    Result info = Qveps({"info", "--verbose", file});
    ASSERT_EQ(0, info.Status) << info.Err;
    std::string size = std::to_string(c.Width) + " x " + std::to_string(c.Height) + " pixels";
    EXPECT_NE(std::string::npos, info.Out.find(" of " + size)) << info.Out;
    EXPECT_NE(std::string::npos, info.Out.find("drawn by Ghostscript")) << info.Out;
    EXPECT_NE(std::string::npos, info.Out.find("(format 300, 8 bits per pixel,")) << info.Out;
    Result convert = Qveps({"convert", file, out});
    ASSERT_EQ(0, convert.Status) << convert.Err;
    Picture got = ReadPnm(out);
    EXPECT_EQ(c.Width, got.Width);
    EXPECT_EQ(c.Height, got.Height);
    EXPECT_EQ(0.0, MeanDifference(plain, got));
  }
  // --max-pixels holds the interpreter's pages too.
  std::string vector = testhost::SampleFile("../tools/mpl_small.eps");
  Result held = Qveps({"info", "--max-pixels", "20000", vector});
  EXPECT_EQ(5, held.Status) << held.Err;
  EXPECT_NE(std::string::npos, held.Err.find("its page of 192 x 144 pixels is larger than")) << held.Err;
  Result allowed = Qveps({"info", "--density", "8000", "--max-pixels", "300000000", vector});
  EXPECT_EQ(0, allowed.Status) << allowed.Err;
  EXPECT_NE(std::string::npos, allowed.Out.find(" of 16000 x 12000 pixels"))
      << allowed.Out << " (past the default of 2^26)";
  // 64 x 48 points at 150 pixels per inch: 133.3 x 100.
  std::string file = testhost::SampleFile("pil_grey.eps"), out = Dir() + "/dense.pnm";
  Result dense = Qveps({"info", "-v", "--density", "150", file});
  EXPECT_NE(std::string::npos, dense.Out.find(" of 133 x 100 pixels")) << dense.Out;
  EXPECT_NE(std::string::npos, dense.Out.find("(format 300, 24 bits per pixel")) << dense.Out;
  ASSERT_EQ(0, Qveps({"convert", "--density", "150", file, out}).Status);
  EXPECT_EQ(133, ReadPnm(out).Width);
}

// A program that never ends is stopped at the time limit a user sets, and
// the user is told so.
TEST(CliRealSiblings, TheTimeLimitStopsARunawayProgram) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to render PostScript with";
  std::string forever =
      WriteFile(Dir() + "/forever.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n");
  std::string out = Dir() + "/forever.pgm";
  Result r = Qveps({"convert", "--time-limit", "1", forever, out});
  EXPECT_EQ(1, r.Status);
  EXPECT_EQ("qveps: " + forever +
                ": the PostScript sibling could not render it: Ghostscript ran past its 1 s time limit (raise it with "
                "--time-limit)\n",
            r.Err);
  EXPECT_FALSE(FileExists(out));
}

TEST(CliRealSiblings, SamplesLoadThroughTheirPreviews) {
  if (testhost::SamplesDir().empty()) GTEST_SKIP() << "no samples in tests/data";
  Picture plain = PlainSamplePicture();
  ASSERT_EQ(64, plain.Width);
  int checked = 0;
  for (auto c : {std::make_pair("bin_writer_tiff.eps", "qvtif.so"), std::make_pair("im_ept_grey.eps", "qvtif.so"),
                 std::make_pair("bin_writer_wmf.eps", "qvwmf.so")}) {
    if (!RealSibling(c.second)) continue;
    SCOPED_TRACE(c.first);
    ++checked;
    std::string file = testhost::SampleFile(c.first), out = Dir() + "/" + c.first + ".pnm";
    Result info = Qveps({"info", "--skip-postscript", file});
    ASSERT_EQ(0, info.Status) << info.Err;
    EXPECT_NE(std::string::npos, info.Out.find(" of 64 x 48 pixels")) << info.Out;
    Result convert = Qveps({"convert", "--skip-postscript", file, out});
    ASSERT_EQ(0, convert.Status) << convert.Err;
    Picture got = ReadPnm(out);
    EXPECT_EQ(64, got.Width);
    EXPECT_EQ(48, got.Height);
    EXPECT_LT(MeanDifference(plain, got), 2.0);
  }
  if (checked == 0) GTEST_SKIP() << "no real preview sibling in this build";
}
}  // namespace

#else
TEST(Cli, RunsOnlyWhereAPosixShellRunsThePrograms) {
  GTEST_SKIP() << "the command-line tests run qveps through a POSIX shell";
}
#endif
