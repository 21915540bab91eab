// The image a program's text places, against what Ghostscript reports of
// the same program in the describing run qvpdf would otherwise start: on a
// table of layouts image tools write, on the test data's files of other
// tools and on the fuzz corpora. Where the text is known, the run must
// report that one image, number for number, and the page chosen from
// either must be the same; the layouts the text cannot be sure of must be
// left to the run.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ghostscript_command.h"
#include "page.h"
#include "program_grid.h"
#include "program_scan.h"
#include "testhost.h"

namespace {

// Used three ways: as the path execv starts, as the child's argv[0] and as the file
// REQUIRE_GHOSTSCRIPT looks for. execv does no PATH search, so this has to be a full path.
const char kGhostscript[] = "/usr/bin/gs";

// Feeds the same pieces to both scanners and joins what they find into one ProgramFacts. A chunk
// of 0 hands the program over in one piece, any other value cuts it every chunk bytes. With an
// empty program the step is 0 too, but the loop never starts, so it cannot spin.
ProgramFacts Scan(const std::string& program, uint32_t chunk = 0) {
  ProgramScan scan;
  GridScan* grid = new GridScan;
  ProgramScanBegin(&scan);
  GridScanBegin(grid);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(program.data());
  uint32_t size = uint32_t(program.size()), step = chunk == 0 ? size : chunk;
  for (uint32_t at = 0; at < size; at += step) {
    // The last piece is what remains: 10 bytes in chunks of 4 go in as 4, 4 and 2.
    uint32_t n = size - at < step ? size - at : step;
    ProgramScanFeed(&scan, bytes + at, n);
    GridScanFeed(grid, bytes + at, n);
  }
  ProgramFacts facts;
  ProgramScanEnd(&scan, &facts);
  // Set after ProgramScanEnd has filled facts, so that the grid scanner's answer is the one that
  // stands. ExpectSameAsRun turns this flag off in a copy to get facts that know nothing of the
  // image.
  facts.HasTextImage = GridScanEnd(grid, &facts.Image);
  delete grid;
  return facts;
}

// The PostScript section of a binary EPS; the file itself otherwise.
std::string Program(const std::string& file) {
  // A binary EPS starts with a 30-byte header, so a shorter file cannot be one and is returned
  // whole. The casts matter where char is signed: without them 0xC5 would be read as a negative
  // number and never match.
  if (file.size() < 30 || static_cast<uint8_t>(file[0]) != 0xC5 || static_cast<uint8_t>(file[1]) != 0xD0) return file;
  auto word = [&](size_t at) {
    // Little-endian: the bytes 20 01 00 00 (hex) give 0x120. Each byte passes through uint8_t
    // first, so one above 0x7F does not spread its sign over the higher bits.
    return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 | uint32_t(uint8_t(file[at + 2])) << 16 |
           uint32_t(uint8_t(file[at + 3])) << 24;
  };
  // Kept in 64 bits so that the sum of two 32-bit words cannot wrap and slip under the file's size
  // in the check below.
  uint64_t start = word(4), length = word(8);
  // A section that runs past the end of the file gives an empty program. The check also keeps
  // start within the file, which substr needs in order not to throw.
  return start + length <= file.size() ? file.substr(start, length) : std::string();
}

// What the describing run that draws `drawn` as it goes prints of the
// program, as qvpdf runs it for the request: its answer for the first page.
bool RunAnswerOf(const std::string& path, const PageGeometry& drawn, const PageRequest& request, RunAnswer* answer) {
  // argv borrows its strings from here and from path, so both must live until the child has been
  // forked with its own copy of them.
  GhostscriptCommand command;
  DrawingDescribingCommand(&command, PAGE_DESCRIBING_PROLOG, PAGE_DRAWING_EPILOGUE, &drawn, &request);
  std::vector<const char*> argv = {kGhostscript};
  // The input's placeholder is known by its pointer, not by its characters, so an argument that
  // merely spells the same would pass through unchanged.
  for (int i = 0; i < command.Count; ++i)
    argv.push_back(command.Args[i] == GHOSTSCRIPT_INPUT ? path.c_str() : command.Args[i]);
  // execv finds the end of the arguments by this null.
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    // The child's standard output is thrown away and its standard error goes into the pipe, so the
    // answer parsed below is what the program run printed on standard error.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(fds[1], 2);
    close(fds[0]);
    execv(kGhostscript, const_cast<char* const*>(argv.data()));
    // Reached only when execv fails. _exit rather than exit, so that the copied test process
    // neither runs the parent's exit handlers nor writes out its buffered output a second time.
    _exit(127);
  }
  // The parent has to give up its own copy of the writing end. While that stays open the pipe
  // never reports its end, and the reading loop would wait for ever after the child is gone.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // Read to the end before waiting for the child: a child that prints more than the pipe holds
  // blocks until someone reads, and a parent already in waitpid would never do so.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ParseRunAnswer(text.data(), uint32_t(text.size()), 1, answer);
  return true;
}

// The text's image against the run's, and the pages chosen from each, at
// the natural size and at a density.
void ExpectSameAsRun(const std::string& name, const std::string& program) {
  SCOPED_TRACE(name);
  ProgramFacts facts = Scan(program);
  // A failed ASSERT returns from this function only, so the calling loops go on to the next layout
  // or file.
  ASSERT_TRUE(facts.HasTextImage);
  // The name may hold spaces, commas and slashes, so its hash stands in for it in the file name.
  // Programs with different names thereby get files of their own.
  std::string path = testhost::WriteFile("grid-" + std::to_string(std::hash<std::string>()(name)) + ".ps", program);
  PageRequest dense = PageRequestDefaults();
  dense.XResolution = dense.YResolution = 300;
  // The same facts without the text's image. Given to ChoosePage, they make the page depend on the
  // run's answer alone, so that the two ways to a page stay independent of each other.
  ProgramFacts plain = facts;
  plain.HasTextImage = false;
  for (const PageRequest& request : {PageRequestDefaults(), dense}) {
    // The page the run draws were the program no raster: a box too large
    // for it at this density is refused before any run.
    PageGeometry drawn;
    const char* reason = "";
    // With neither an image from the text nor an answer this gives the page the run is told to
    // draw. A refusal skips this request only, and the other density is still compared.
    if (ChoosePage(plain, nullptr, request, &drawn, &reason) != STATUS_SUCCESS) continue;
    // A new answer for each request, so that images from the run at the first density cannot be
    // taken for those of the second.
    RunAnswer* answer = new RunAnswer;
    ASSERT_TRUE(RunAnswerOf(path, drawn, request, answer));
    // An ASSERT, since the lines below read Images[0] and mean nothing unless the run saw exactly
    // one image.
    ASSERT_EQ(1u, answer->ImageCount) << "the run saw another number of images";
    const PaintedImage& run = answer->Images[0];
    const TextImage& text = facts.Image;
    EXPECT_EQ(run.Mask, text.Mask);
    EXPECT_EQ(run.Components, text.Components);
    EXPECT_EQ(run.Columns, text.Columns);
    EXPECT_EQ(run.Rows, text.Rows);
    const double runPoints[6] = {run.X0, run.Y0, run.X1, run.Y1, run.X2, run.Y2};
    const double textPoints[6] = {text.X0, text.Y0, text.X1, text.Y1, text.X2, text.Y2};
    // Compared for equality with no tolerance: the reading has to round its matrix arithmetic just
    // as the run does, and a difference in the last digit fails.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(runPoints[i], textPoints[i]) << "coordinate " << i;
    EXPECT_EQ(1, answer->PageCount);
    PageGeometry byRun, byText;
    // One page from the run's answer and plain facts, the other from the text's image and no
    // answer. Both must succeed before their geometries can be compared.
    ASSERT_EQ(STATUS_SUCCESS, ChoosePage(plain, answer, request, &byRun, &reason)) << reason;
    ASSERT_EQ(STATUS_SUCCESS, ChoosePage(facts, nullptr, request, &byText, &reason)) << reason;
    EXPECT_TRUE(SamePageGeometry(byRun, byText));
    // The point of reading the text: once its image is known, a request like these must not ask
    // for a run.
    EXPECT_FALSE(PageNeedsRun(facts, request));
    delete answer;
  }
}

// A macro and not a function, because GTEST_SKIP returns from the function it is written in.
// Inside a helper it would leave only the helper, and the test would carry on.
#define REQUIRE_GHOSTSCRIPT() \
  if (access(kGhostscript, X_OK) != 0) GTEST_SKIP() << "no " << kGhostscript << " to compare with"

// Repeatable sample data, counted in bytes and not in digits: each byte is two hex digits, so byte
// 0 is 00, byte 1 is 73 and byte 2 is e6. The line breaks do no harm, as readhexstring passes over
// characters that are not hex digits.
std::string Hex(size_t bytes) {
  std::string hex;
  for (size_t i = 0; i < bytes; ++i) {
    hex += "0123456789abcdef"[(i * 7) % 16];
    hex += "0123456789abcdef"[(i * 3) % 16];
    // Breaks the line after every 30 bytes, which is 60 digits.
    if (i % 30 == 29) hex += '\n';
  }
  return hex + "\n";
}

// box is the four numbers of the bounding box as text, left, bottom, right and top. It is put in
// as given, so a fraction or a bad box would reach the scanners unchanged.
std::string Header(const char* box) { return std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: ") + box + "\n"; }

// Defines a word named readstring over the operator of that name. Called with a string on the
// stack, it puts currentfile beneath it, reads hex digits into it and drops the boolean, which
// leaves the string read for the painting word. Programs without this definition get the operator,
// which reads raw bytes.
const char kReader[] = "/readstring { currentfile exch readhexstring pop } bind def\n";

// A procedure that gives colour samples a packet at a time, copying each
// packet it reads into its own string as image tools write it.
const char kPacketReader[] =
    "/packet 3 string def /pixels 12 string def /compression 0 def\n"
    "/Packet {\n"
    "  currentfile packet readhexstring pop pop\n"
    "  compression 0 eq { /n 3 def } { /n 6 def } ifelse\n"
    "  0 3 n 1 sub { pixels exch packet putinterval } for\n"
    "  pixels 0 n getinterval\n"
    "} bind def\n";

// A procedure that reads its image's place, size and depth from the lines
// after its call, as image tools write it: "x y" to translate by, "x y" to
// scale by, "columns rows" (the rows missing from a short line, read as
// one), a class (greys when above 0) and the bits a sample.
const char kLineReader[] =
    "/buffer 512 string def\n"
    "/display {\n"
    "  gsave\n"
    "  currentfile buffer readline pop token pop /x exch def token pop /y exch def pop x y translate\n"
    "  currentfile buffer readline pop token pop /x exch def token pop /y exch def pop x y scale\n"
    "  currentfile buffer readline pop token pop /columns exch def token { exch pop } { 1 } ifelse /rows exch def\n"
    "  currentfile buffer readline pop token pop /class exch def pop\n"
    "  currentfile buffer readline pop token pop /depth exch def pop\n"
    "  /grays columns 8 add depth sub depth mul 8 idiv string def\n"
    "  class 0 gt {\n"
    "    columns rows depth [columns 0 0 rows neg 0 rows] { currentfile grays readhexstring pop } image\n"
    "  } { 1 0 0 setrgbcolor } ifelse\n"
    "  grestore\n"
    "} bind def\n";

// Programs laid out as image tools lay them out, each placing one image.
struct Layout {
  // Shown when a check fails and hashed into the name of the file the run reads, so each layout
  // needs a name of its own.
  const char* Name;
  std::string Program;
};

// Each program must place exactly one image and carry all its samples, with each row filled up to
// a whole byte. The 9 by 5 mask takes 2 bytes a row, so Hex(10); 2 columns of 12 bits take 3
// bytes, so ten rows need Hex(30). In the line reader's short case the missing row count is read
// as 1, and 12 columns of one bit make (12 + 8 - 1) * 1 / 8 = 2 bytes, so Hex(2). A new layout is
// picked up by both the comparison with the run and the test of cut programs.
std::vector<Layout> KnownLayouts() {
  return {
      {"a grey raster read by a procedure of the program's",
       Header("290 385 321 407") + kReader +
           "/picstr 31 string def\ngsave\n290.16 385.56 translate\n31.68 21.12 scale\n" +
           "31 22 8\n[ 31 0 0 -22 0 22 ]\n{ picstr readstring }\nimage\n" + Hex(31 * 22) +
           "currentdict /picstr undef\ngrestore\nshowpage\n%%Trailer\n%%EOF\n"},
      {"samples read by currentfile directly, in a dictionary of its own",
       Header("0 0 64 48") + "gsave\n10 dict begin\n/buf 192 string def\n64 48 scale\n64 48 8\n[64 0 0 -48 0 48]\n" +
           "{ currentfile buf readhexstring pop } bind\nfalse 3 colorimage\n" + Hex(64 * 48 * 3) + "end\ngrestore\n"},
      {"one procedure for each colour",
       Header("0 0 61 46") + kReader + "/r 64 string def /g 64 string def /b 64 string def\ngsave\n0 0 translate\n" +
           "61.44 46.08 scale\n64 48 8\n[ 64 0 0 -48 0 48 ]\n{ r readstring }\n{ g readstring }\n{ b readstring }\n" +
           "true 3\ncolorimage\n" + Hex(64 * 48 * 3) + "grestore\nshowpage\n"},
      {"a quarter turn",
       Header("282 365 329 427") + kReader + "/picstr 64 string def\ngsave\n282.96 365.28 translate\n" +
           "46.08 61.44 scale\n0.5 0.5 translate  90 rotate  -0.5 -0.5 translate\n64 48 8\n[ 64 0 0 -48 0 48 ]\n" +
           "{ picstr readstring }\nimage\n" + Hex(64 * 48) + "grestore\nshowpage\n"},
      {"half a turn and a matrix concatenated",
       Header("10 10 40 30") + "/s 2 string def\n[1 0 0 1 10 10] concat\n15 10 scale\n1 1 translate -180 rotate\n" +
           "3 5 4 [3 0 0 5 0 0] { currentfile s readhexstring pop } image\n" + Hex(10) + "showpage\n"},
      {"a bilevel mask of rows that do not end on a byte",
       Header("0 0 9 5") + "/s 2 string def\n9 5 scale\n9 5 true [9 0 0 -5 0 5] { currentfile s readhexstring pop }\n" +
           "imagemask\n" + Hex(10)},
      {"twelve bits a sample, placed by nested saves",
       Header("5 5 25 15") + "/s 3 string def\ngsave gsave 100 100 translate grestore 5 5 translate\n20 10 scale\n" +
           "2 10 12 [2 0 0 10 0 0]\n{currentfile s readhexstring pop} image\n" + Hex(30) + "grestore showpage\n"},
      {"a procedure of the program's that paints, with its sizes in names",
       Header("0 0 3 2") + "%%TemplateBox:0 0 5 3\n/width 5 def\n/height 3 def\n/pixwidth 3 def\n/pixheight 2 def\n" +
           "/picstr width string def\n/dopic {\ngsave\nwidth height 8\n[width 0 0 height neg 0 height]\n" +
           "{currentfile picstr readhexstring pop}\nimage\ngrestore\n} def\npixwidth pixheight scale\ndopic\n" +
           Hex(15) + "%%Trailer\nshowpage\n"},
      {"procedures calling each other, one of them ending in a comment",
       Header("0 0 20 10") + "/s 1 string def /place { 20 10 scale % the box\n} def\n" +
           "/paint { place 4 2 1 [4 0 0 2 0 0] { currentfile s readhexstring pop } image } bind def\n" +
           "gsave paint\n" + Hex(2) + "grestore showpage\n"},
      {"an image that covers only part of its box",
       Header("0 0 100 100") + "/s 4 string def\n10 10 translate 20 20 scale\n4 4 8 [4 0 0 4 0 0]\n" +
           "{ currentfile s readhexstring pop } image\n" + Hex(16)},
      {"colour given a packet at a time by a procedure of the program's",
       Header("0 0 4 2") + kPacketReader +
           "0 1 2 { pop } for\n4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + Hex(24)},
      {"its place, size and depth read from the program's own lines",
       Header("3 4 15 10") + kLineReader + "userdict begin\ndisplay\n3 4\n12 6\n12 6\n1\n8\n" + Hex(72) + "end\n"},
      {"the same, bilevel and turned, with a line too short for every number",
       Header("0 0 6 12") + kLineReader + "90 rotate 0 -6 translate\nuserdict begin\ndisplay\n0 0\n12 6\n12\n1\n1\n" +
           Hex(2) + "end\n"},
  };
}

TEST(ProgramGrid, LayoutsOfImageToolsAreReadAsTheRunReadsThem) {
  REQUIRE_GHOSTSCRIPT();
  for (const Layout& layout : KnownLayouts()) ExpectSameAsRun(layout.Name, layout.Program);
}

// Needs no Ghostscript, since it compares the scan with itself. What the scanners carry from one
// feed to the next must make up for a cut inside a number, a name, a comment or the samples.
TEST(ProgramGrid, TheSameWhereverTheProgramIsCut) {
  for (const Layout& layout : KnownLayouts()) {
    ProgramFacts whole = Scan(layout.Program);
    ASSERT_TRUE(whole.HasTextImage) << layout.Name;
    // Pieces of 1 byte cut every word at every place, while 2 and 7 let the cuts fall at changing
    // places. At 4096 only the programs with long samples are cut at all; the shorter ones go in
    // whole.
    for (uint32_t chunk : {1u, 2u, 7u, 4096u}) {
      ProgramFacts cut = Scan(layout.Program, chunk);
      ASSERT_TRUE(cut.HasTextImage) << layout.Name << " in chunks of " << chunk;
      // Every field is compared exactly, coordinates too, as the same numbers must come out of the
      // same arithmetic however the bytes arrive.
      const TextImage &a = whole.Image, &b = cut.Image;
      EXPECT_TRUE(a.Mask == b.Mask && a.Components == b.Components && a.Columns == b.Columns && a.Rows == b.Rows &&
                  a.X0 == b.X0 && a.Y0 == b.Y0 && a.X1 == b.X1 && a.Y1 == b.Y1 && a.X2 == b.X2 && a.Y2 == b.Y2)
          << layout.Name << " in chunks of " << chunk;
    }
  }
}

TEST(ProgramGrid, WhatTheTextCannotBeSureOfIsLeftToTheRun) {
  // grid stops short of the painting word, so that a case can paint twice, put something before it
  // or leave it out. It reads into s, which the program has to define first; the case without
  // start uses that to get an undefined string.
  const std::string reader = kReader, grid = "8 8 scale 2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } ";
  // Two columns by two rows of 8 bits need 4 bytes, which is two fillings of the 2-byte string s.
  // With these the plain program start + grid + image is complete, and each case departs from it.
  const std::string start = Header("0 0 8 8") + "/s 2 string def\n", samples = Hex(4);
  // A refusal does not say what caused it, so a case should differ from a readable program in one
  // thing only. Where strings overrun the samples, for instance, enough data is supplied not to
  // count as cut short: 6 bytes read by a 4-byte string get Hex(8), and 24 bytes read by a 5-byte
  // packet get Hex(25). The nested empty loops each count only 256 turns, but together make 256 to
  // the fourth, over four thousand million, so a bound on a single loop would not stop them.
  const struct {
    const char* Why;
    std::string Program;
  } cases[] = {
      {"a second image", start + grid + "image\n" + samples + grid + "image\n" + samples},
      {"a page shown before the image", start + "showpage\n" + grid + "image\n" + samples},
      {"two pages", start + grid + "image\n" + samples + "showpage showpage\n"},
      {"translate defined anew", start + "/translate { pop pop } def\n" + grid + "image\n" + samples},
      {"the reading word defined anew", start + "/readhexstring { } def\n" + grid + "image\n" + samples},
      {"a string", start + "(text) pop\n" + grid + "image\n" + samples},
      {"samples cut short", start + grid + "image\n" + "0a0b\n"},
      {"binary samples", start + "8 8 scale 2 2 8 [2 0 0 2 0 0] { currentfile s readstring pop } image\n" + samples},
      {"a turn that is not a quarter", start + "45 rotate " + grid + "image\n" + samples},
      {"a dictionary image", start + "<< /ImageType 1 /Width 2 /Height 2 >> image\n" + samples},
      {"samples that do not end with a string", start +
                                                    "/t 4 string def 8 8 scale 3 2 8 [3 0 0 2 0 0] "
                                                    "{ currentfile t readhexstring pop } image\n" +
                                                    Hex(8)},
      {"an immediate name", start + "//s pop " + grid + "image\n" + samples},
      {"a brace that closes nothing", start + "} " + grid + "image\n" + samples},
      {"a dictionary ended that was never begun", start + "end " + grid + "image\n" + samples},
      {"the reader's procedure gone with its dictionary", Header("0 0 8 8") + "/s 2 string def 5 dict begin " + reader +
                                                              "end\n8 8 scale 2 2 8 [2 0 0 2 0 0] " +
                                                              "{ s readstring } image\n" + samples},
      {"a string that was never defined", Header("0 0 8 8") + grid + "image\n" + samples},
      {"a matrix that cannot be inverted",
       start + "2 2 8 [0 0 0 0 0 0] { currentfile s readhexstring pop } image\n" + samples},
      {"a procedure that calls itself", start + "/loop { loop } def loop " + grid + "image\n" + samples},
      {"a call before a brace", start + "/place { 8 8 scale } def place{ } pop " + grid + "image\n" + samples},
      {"a procedure that does what the reading does not know",
       start + "/place { 8 8 scale 1 setgray } def place " + grid + "image\n" + samples},
      {"a matrix past single precision", start + "1e30 1e30 scale 1e30 1e30 scale " + grid + "image\n" + samples},
      {"a colour image of two components",
       start + "8 8 scale 2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } false 2 colorimage\n" + samples},
      {"a line longer than its string",
       Header("0 0 8 8") +
           "/b 3 string def /s 2 string def\n/go { currentfile b readline pop token pop /x exch def pop "
           "x x scale 2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } image } def\ngo\n8   \n" +
           samples},
      {"a line ended by a return",
       Header("0 0 8 8") +
           "/b 9 string def /s 2 string def\n"
           "/go { currentfile b readline pop token pop /x exch def pop x x scale "
           "2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } image } def\ngo\n8\r\n" +
           samples},
      {"a line that is not a number",
       Header("0 0 8 8") +
           "/b 9 string def /s 2 string def\n"
           "/go { currentfile b readline pop token pop /x exch def pop x x scale "
           "2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } image } def\ngo\n(8)\n" +
           samples},
      {"a name right after the line's reading",
       start + "/b 9 string def currentfile b readline/x\npop pop " + grid + "image\n" + samples},
      {"a reading procedure that looks at what it read",
       Header("0 0 4 2") +
           "/packet 3 string def\n/Packet { currentfile packet readhexstring pop 0 get pop packet } def\n" +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + Hex(24)},
      {"a reading procedure that reads nothing of the program",
       Header("0 0 4 2") + "/pixels 24 string def\n/Packet { pixels } def\n" +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n"},
      {"a reading procedure that places as it reads",
       Header("0 0 4 2") + "/packet 3 string def\n/Packet { 1 1 scale currentfile packet readhexstring pop } def\n" +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + Hex(24)},
      {"a reading procedure whose strings do not end with the samples",
       Header("0 0 4 2") + "/packet 5 string def\n/Packet { currentfile packet readhexstring pop } def\n" +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + Hex(25)},
      {"a reading procedure that takes the painting word's operands",
       Header("0 0 4 2") + "/packet 3 string def\n/Packet { pop 3 currentfile packet readhexstring pop } def\n" +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + Hex(24)},
      {"a loop counted in reals", start + "0 0.5 2 { pop } for " + grid + "image\n" + samples},
      {"loops of empty loops, past what is run in all",
       start + "0 1 255 { 0 1 255 { 0 1 255 { 0 1 255 { } for } for } for } for " + grid + "image\n" + samples},
      {"a loop past its bound", start + "0 1 100000 { pop } for " + grid + "image\n" + samples},
      {"a real divided as an integer", start + "/w 16.0 8 idiv def w w scale " + grid + "image\n" + samples},
      {"a string of a real length", Header("0 0 8 8") + "/s 2.0 string def\n" + grid + "image\n" + samples},
      {"a line the program never ends", Header("0 0 8 8") + "/b 9 string def currentfile b readline\n8 8"},
      {"a condition that is not a boolean", start + "1 { 8 8 scale } if " + grid + "image\n" + samples},
      {"a dictionary asked for another name",
       start + "systemdict /setpagedevice known pop " + grid + "image\n" + samples},
      {"a page device set", start + "<< /PageSize [8 8] >> setpagedevice " + grid + "image\n" + samples},
      {"no image at all", start + "0 0 moveto 8 8 lineto stroke showpage\n"},
  };
  // EXPECT and not ASSERT, so one layout wrongly taken as known does not hide the others. Nothing
  // is run here: only the scan's refusal is tested, not what Ghostscript would make of the
  // program.
  for (const auto& c : cases) EXPECT_FALSE(Scan(c.Program).HasTextImage) << c.Why;
}

// Every word the reading gives a meaning is one the program may not define
// anew: the reading would follow its own meaning, the interpreter the
// program's.
TEST(ProgramGrid, NoWordTheReadingKnowsMayBeDefinedAnew) {
  const std::string start = Header("0 0 8 8") + "/s 2 string def\n";
  // Uses only scale, currentfile, readhexstring, pop and image after the definition. For any other
  // word in the list, such as rotate, the refusal must therefore come from the definition itself
  // and not from a later use.
  const std::string painted = "8 8 scale 2 2 8 [2 0 0 2 0 0] { currentfile s readhexstring pop } image\n" + Hex(4);
  // The control: the same form of definition under a name the reading gives no meaning must be
  // accepted. Otherwise every refusal below could be due to the empty procedure and not to the
  // word.
  ASSERT_TRUE(Scan(start + "/mine { } def\n" + painted).HasTextImage);
  // A word newly given a meaning by the reading belongs in this list as well. readstring is absent
  // on purpose: kReader defines it, and the known layouts built on kReader have to be accepted.
  for (const char* word :
       {"true",     "false",      "gsave",         "grestore",    "translate",   "scale",       "rotate",
        "concat",   "image",      "colorimage",    "imagemask",   "showpage",    "pop",         "bind",
        "string",   "def",        "dict",          "begin",       "end",         "currentdict", "undef",
        "userdict", "systemdict", "known",         "exch",        "currentfile", "readline",    "token",
        "add",      "sub",        "mul",           "idiv",        "gt",          "eq",          "if",
        "ifelse",   "for",        "readhexstring", "putinterval", "getinterval", "neg"})
    EXPECT_FALSE(Scan(start + "/" + word + " { } def\n" + painted).HasTextImage) << word;
}

// A procedure that gives an image's samples is tried once, before them:
// what it may not do there (place, read the program's lines, change
// dictionaries) leaves the grid unknown, each word where it would
// otherwise be followed. A painting word or a page shown there is refused
// in any case, as a second image or an image after its page.
TEST(ProgramGrid, WhatAReadingProcedureMayNotDoIsLeftToTheRun) {
  const struct {
    // Only names the case when it fails; the program is built from the three parts below.
    const char* Word;
    // Gives the word what it needs to be valid, such as a gsave for grestore or an open dictionary
    // for end, so that the refusal cannot come from an unmatched word.
    const char* Before;  // at the top level, after the procedure's definition
    // The placing words are given values that change nothing, such as 0 0 translate or 1 1 scale.
    // The word itself has to be refused, not a shift in the result.
    const char* Use;     // in the procedure
    // Holds a line for readline to take, so that the samples after it stay complete.
    const char* After;   // between the painting word and the samples
  } cases[] = {
      {"gsave", "", "gsave", ""},
      {"grestore", "gsave\n", "grestore", ""},
      {"translate", "", "0 0 translate", ""},
      {"scale", "", "1 1 scale", ""},
      {"rotate", "", "0 rotate", ""},
      {"concat", "", "[1 0 0 1 0 0] concat", ""},
      {"readline", "/line 9 string def\n", "currentfile line readline pop pop", "x\n"},
      {"begin", "", "1 dict begin", ""},
      {"end", "1 dict begin\n", "end", ""},
      {"undef", "", "currentdict /nothing undef", ""},
  };
  // The word under test goes before the read, so the packet just read is still what the procedure
  // leaves on the stack. The image is 4 by 2 with three components, 24 bytes, which a 3-byte
  // packet fills in eight calls.
  auto program = [](const char* before, const char* use, const char* after) {
    return Header("0 0 4 2") + "/packet 3 string def\n/Packet { " + use +
           " currentfile packet readhexstring pop } def\n" + before +
           "4 2 scale 4 2 8 [4 0 0 -2 0 2] { Packet } false 3 colorimage\n" + after + Hex(24);
  };
  // With all three parts empty the program must be known; only then does a refusal below speak for
  // the word put in.
  ASSERT_TRUE(Scan(program("", "", "")).HasTextImage);
  for (const auto& c : cases) EXPECT_FALSE(Scan(program(c.Before, c.Use, c.After)).HasTextImage) << c.Word;
}

// Lists one directory, not those beneath it, in whatever order the system gives. A directory that
// cannot be opened yields an empty list and no error, so callers have to notice for themselves
// when nothing was found.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    // Each name is copied into a string at once, since the next readdir may overwrite the entry.
    // Skipping names that start with a dot leaves out the directory itself and its parent.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

// Every file of other tools and every fuzz input whose text gives the
// grid is read as the run reads it; the rasters of image tools that write
// plain image operators have theirs known.
TEST(ProgramGrid, FilesOfOtherToolsAndTheFuzzCorporaAgreeWithTheRun) {
  REQUIRE_GHOSTSCRIPT();
  const std::string source = testhost::SourceDir();
  std::vector<std::string> files;
  for (const char* dir :
       {"/tests/data/samples", "/tests/data/tools", "/fuzz/corpus/info", "/fuzz/corpus/load", "/fuzz/corpus/page"})
    for (const std::string& f : FilesIn(source + dir)) files.push_back(f);
  // Counts the files really compared. The loop passes over those it cannot use without a word, and
  // would succeed just as well if it compared none.
  size_t known = 0;
  for (const std::string& file : files) {
    // Takes the PostScript section out of a binary EPS, so that the scan and the run are given the
    // same bytes.
    std::string program = Program(testhost::ReadFile(file));
    ProgramFacts facts = Scan(program);
    // Not a failure: a fuzz input may be anything, and a grid left unknown is a valid answer. Only
    // a grid claimed to be known has to agree with the run.
    if (!facts.HasTextImage || !facts.HasBox) continue;
    ++known;
    // The path relative to the source directory serves as the name; the 1 drops the slash after
    // it.
    ExpectSameAsRun(file.substr(source.size() + 1), program);
  }
  // Named one by one because the loop above would silently skip them if the reading stopped
  // knowing their layout.
  for (const char* name :
       {"pnmtops_grey.eps", "pnmtops_rgb.eps", "pnmtops_1bit.eps", "pil_rgb.eps", "im_eps_grey.eps", "im_ept_grey.eps"})
    EXPECT_TRUE(Scan(Program(testhost::ReadFile(source + "/tests/data/samples/" + name))).HasTextImage) << name;
  for (const char* name : {"pnm_turned_g64.eps", "im_c64.eps", "im_d150_c64.eps", "im_mono_c64.eps"})
    EXPECT_TRUE(Scan(testhost::ReadFile(source + "/tests/data/tools/" + name)).HasTextImage) << name;
  EXPECT_GT(known, 0u);
}

}  // namespace
#endif
