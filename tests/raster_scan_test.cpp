// The raster header scan through fltInfo: the writer's own prolog line by
// line, the image-line forms, definitions and the alias, the loops that must
// end, the failures and what they leave, and the samples other tools wrote.
#include <cstring>

#include "plain_eps.h"
#include "prolog.h"
#include "testhost.h"

using namespace testhost;

// The raster scan's own answers: no sibling to fall back on.
::testing::Environment* const kNoSiblings = ::testing::AddGlobalTestEnvironment(new testhost::NoSiblings);

namespace {

const int32_t kUnset = -7;

// A record whose fields show what the scan wrote.
void MarkUnset(FileInfoRecord* info) {
  info->Format = 0;
  info->Width = info->Height = info->BitsPerPixel = kUnset;
  info->ImageSize = 7;
  info->Compression[0] = u'?';
}

std::string Compression(const FileInfoRecord& info) {
  std::string text;
  for (size_t i = 0; i < COMPRESSION_CHARS && info.Compression[i] != 0; ++i) text += char(info.Compression[i]);
  return text;
}

struct Described {
  int32_t Status;
  FileInfoRecord Info;
  int32_t Position;  // of the host's handle afterwards
};

Described Describe(const std::string& text) {
  Host host;
  MarkUnset(&host.Info);
  std::string path = WriteFile("scan.eps", text);
  int32_t status = host.Describe(path);
  return {status, host.Info, FileSeek(host.Handle, 0, FILE_SEEK_CUR)};
}

std::string Ps(const std::string& body) { return "%!PS-Adobe-3.0 EPSF-3.0\r\n" + body; }

TEST(RasterScan, WriterPrologLineByLine) {
  KernelGuard guard;
  std::string prolog = plain::WriterProlog(100, 50);
  std::string path = WriteFile("writer.eps", prolog);
  int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  std::vector<uint8_t> line(LINE_BUFFER_SIZE, 0);
  std::vector<std::string> lines;
  while (ReadLogicalLine(handle, line.data(), "") == LINE_READ) lines.push_back(reinterpret_cast<char*>(line.data()));
  FileClose(handle);
  const std::vector<std::string> expected = {
      "%!PS-Adobe-3.0 EPSF-3.0",
      "%%TemplateBox:0 0 100 50",
      "%%BoundingBox: 0 0 75 37",
      "%%PageOrigin:0 0",
      "/width 100 def",
      "/height 50 def",
      "/pixwidth 75 def",
      "/pixheight 37 def",
      "/picstr width string def",
      "/dopic gsave width height 8 [width 0 0 height neg 0 height] currentfile picstr readhexstring pop image "
      "grestore def",
      "pixwidth pixheight scale",
      "dopic"};
  EXPECT_EQ(lines, expected);

  Described d = Describe(prolog + "00FF\r\n");
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Format, FORMAT_EPS_RASTER);
  EXPECT_EQ(d.Info.Width, 100);
  EXPECT_EQ(d.Info.Height, 50);
  EXPECT_EQ(d.Info.BitsPerPixel, 8);
  EXPECT_EQ(d.Info.ImageSize, 5000u);
  EXPECT_EQ(Compression(d.Info), "None");
  EXPECT_EQ(d.Position, int32_t(prolog.size())) << "the file is left at the first hex digit";
}

struct ScanCase {
  const char* Name;
  std::string Text;
  int32_t Status;
  int32_t Width, Height, Bits;
  uint32_t ImageSize;
};

const std::string kSource = " {currentfile picstr readhexstring pop} ";

// The scan's status, size and depth as the case expects them, and the format
// stamped only on success.
Described ExpectScan(const ScanCase& c) {
  Described d = Describe(c.Text);
  EXPECT_EQ(d.Status, c.Status) << c.Name;
  EXPECT_EQ(d.Info.Width, c.Width) << c.Name;
  EXPECT_EQ(d.Info.Height, c.Height) << c.Name;
  EXPECT_EQ(d.Info.BitsPerPixel, c.Bits) << c.Name;
  EXPECT_EQ(d.Info.Format, c.Status == STATUS_SUCCESS ? FORMAT_EPS_RASTER : 0) << c.Name;
  return d;
}

TEST(RasterScan, ImageLineForms) {
  KernelGuard guard;
  const ScanCase cases[] = {
      {"one line", Ps("256 256 8 [256 0 0 -256 0 256]" + kSource + "image\r\n"), STATUS_SUCCESS, 256, 256, 8, 65536},
      {"gsave in front", Ps("gsave 256 256 8 [256 0 0 -256 0 256]" + kSource + "image\r\n"), STATUS_SUCCESS, 256, 256,
       8, 65536},
      {"colorimage", Ps("64 32 8 [64 0 0 -32 0 32]" + kSource + "false 3 colorimage\r\n"), STATUS_SUCCESS, 64, 32, 24,
       6144},
      {"colorimage, four components", Ps("5 2 8 [5 0 0 -2 0 2]" + kSource + "false 4 colorimage\r\n"), STATUS_SUCCESS,
       5, 2, 32, 40},
      {"colorimage at 4 bits keeps the bits", Ps("5 2 4 [5 0 0 -2 0 2]" + kSource + "false 3 colorimage\r\n"),
       STATUS_SUCCESS, 5, 2, 4, 8},
      {"one bit", Ps("101 10 1 [101 0 0 -10 0 10]" + kSource + "image\r\n"), STATUS_SUCCESS, 101, 10, 1, 160},
      {"zero operands fall back to the matrix", Ps("0 0 8 [256 0 0 -128 0 128]" + kSource + "image\r\n"),
       STATUS_SUCCESS, 256, 128, 8, 32768},
      {"by name", Ps("/w 640 def\r\n/h 480 def\r\nw h 8 [w 0 0 h neg 0 h]" + kSource + "image\r\n"), STATUS_SUCCESS,
       640, 480, 8, 307200},
      {"bits by name", Ps("/b 4 def\r\n3 3 b [3 0 0 -3 0 3]" + kSource + "image\r\n"), STATUS_SUCCESS, 3, 3, 4, 12},
      {"operator through a definition", Ps("/draw 7 9 8 [7 0 0 -9 0 9]" + kSource + "image def\r\ndraw\r\n"),
       STATUS_SUCCESS, 7, 9, 8, 72},
      {"trailing words cut off", Ps("2 2 8 [2 0 0 -2 0 2]" + kSource + "image grestore showpage\r\n"), STATUS_SUCCESS,
       2, 2, 8, 8},
      {"operator alone on its line", Ps("2 2 8 [2 0 0 -2 0 2]\r\n{currentfile picstr readhexstring pop}\r\nimage\r\n"),
       STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"only comments", Ps("%%Title: x\r\n%%EndComments\r\n% image\r\n"), STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"a name that is not defined", Ps("100 h 8 [100 0 0 -50 0 50]" + kSource + "image\r\n"), STATUS_FAILURE, 100,
       kUnset, kUnset, 7},
      {"bits not defined", Ps("100 50 b [100 0 0 -50 0 50]" + kSource + "image\r\n"), STATUS_FAILURE, 100, 50, kUnset,
       7},
  };
  for (const ScanCase& c : cases) {
    Described d = ExpectScan(c);
    EXPECT_EQ(d.Info.ImageSize, c.ImageSize) << c.Name;
    if (c.Status == STATUS_SUCCESS) {
      EXPECT_EQ(d.Position, int32_t(c.Text.size())) << c.Name;
    }
  }
}

// Input that ends before an operator describes nothing, whatever its last
// line holds: no format 16, no fields written.
TEST(RasterScan, NoOperatorNoDescription) {
  KernelGuard guard;
  const char* texts[] = {
      "%!PS-Adobe-3.0\r\n100 50 8",
      "%!PS-Adobe-3.0\r\n100 50 8 [100 0 0 -50 0 50]\r\n",
      "%!PS-Adobe-3.0\r\n/w 5 def\r\nw w 8",
      "%!PS-Adobe-3.0\r\n100 50 8 [100 0 0 -50 0 50] x image",  // no line break: the input ends inside the line
      "%!PS-Adobe-3.0\r\n100 50 8 [100 0 0 -50 0 50] x image\rmore",
  };
  for (const char* text : texts) {
    Described d = Describe(text);
    EXPECT_EQ(d.Status, STATUS_FAILURE) << text;
    EXPECT_EQ(d.Info.Format, 0) << text;
    EXPECT_EQ(d.Info.BitsPerPixel, kUnset) << text;
    EXPECT_EQ(d.Info.Width, kUnset) << text;
  }
}

TEST(RasterScan, DefinitionAlias) {
  KernelGuard guard;
  const std::string image = "5 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n";
  const ScanCase cases[] = {
      // "/x 1 bd" is one logical line; its bd leads to "def", which ends the search.
      {"bind def alias", Ps("/bd {bind def} bind def\r\n/x 1 bd\r\n/y {2} bd\r\n" + image), STATUS_SUCCESS, 5, 5, 8,
       100},
      {"load def alias", Ps("/ld {load def} bind def\r\n/x 1 ld\r\n" + image), STATUS_SUCCESS, 5, 5, 8, 100},
      // Without an alias the open definition swallows the image line.
      {"pattern too close to the end", Ps("/ld {load def} def\r\n/x {1} ld\r\n" + image), STATUS_FAILURE, kUnset,
       kUnset, kUnset, 7},
      {"nine-character alias", Ps("/klmnopqrs {bind def} bind def\r\n/x 1 klmnopqrs\r\n" + image), STATUS_SUCCESS, 5, 5,
       8, 100},
      {"ten-character name is no alias", Ps("/klmnopqrst {bind def} bind def\r\n/x 1 klmnopqrst\r\n" + image),
       STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"ten-character name keeps the earlier alias",
       Ps("/bd {bind def} bind def\r\n/klmnopqrst {bind def} bind def\r\n/x 1 bd\r\n" + image), STATUS_SUCCESS, 5, 5, 8,
       100},
      {"alias entry substitutes as def", Ps("/bd {bind def} bind def\r\nbd\r\n" + image), STATUS_SUCCESS, 5, 5, 8, 100},
  };
  for (const ScanCase& c : cases) {
    Described d = Describe(c.Text);
    EXPECT_EQ(d.Status, c.Status) << c.Name;
    EXPECT_EQ(d.Info.Width, c.Width) << c.Name;
    EXPECT_EQ(d.Info.BitsPerPixel, c.Bits) << c.Name;
  }
}

// Each of these repeats forever when followed literally; each must end with
// STATUS_FAILURE and nothing left behind.
TEST(RasterScan, LoopsEndInFailure) {
  KernelGuard guard;
  const ScanCase cases[] = {
      {"fallback zero again", Ps("0 5 8 [0 0 0 -5 0 5]" + kSource + "image\r\n"), STATUS_FAILURE, kUnset, kUnset,
       kUnset, 7},
      {"fallback position missing", Ps("/z 0 def\r\nz image\r\n"), STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"height fallback zero again", Ps("5 0 8 [5 0 0 -5 0 0]" + kSource + "image\r\n"), STATUS_FAILURE, 5, kUnset,
       kUnset, 7},
      {"definition with no second token", Ps("/w def\r\n/x def\r\nw 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"),
       STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"definitions naming each other", Ps("/a b def\r\n/b a def\r\na 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"),
       STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"definition naming itself", Ps("/a a def\r\na 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"), STATUS_FAILURE,
       kUnset, kUnset, kUnset, 7},
      {"bits naming each other", Ps("/a b def\r\n/b a def\r\n5 5 a [5 0 0 -5 0 5]" + kSource + "image\r\n"),
       STATUS_FAILURE, 5, 5, kUnset, 7},
      {"search through a cycle", Ps("/p q def\r\n/q p def\r\np\r\n5 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"),
       STATUS_FAILURE, kUnset, kUnset, kUnset, 7},
      {"search through a value-less definition",
       Ps("/e def\r\n/xdef\r\ne\r\n5 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"), STATUS_FAILURE, kUnset, kUnset,
       kUnset, 7},
      // Width resolves; the height token is the operator, whose entry gives 8; the bits
      // position lies past the last token and is missing, not the old token again.
      {"operand past the last token", Ps("/image 8 def\r\ngsave 5 image\r\n"), STATUS_FAILURE, 5, 8, kUnset, 7},
  };
  for (const ScanCase& c : cases) ExpectScan(c);
}

// Chains of definitions that each lead nowhere are followed once per table,
// not once per line that names them; a new definition can still complete one.
TEST(RasterScan, ChainsFollowedAgainAfterTheTableGrows) {
  KernelGuard guard;
  std::string body = "/a x y def\r\na\r\na\r\n/y 5 5 8 [5 0 0 -5 0 5] image def\r\na\r\n";
  Described d = Describe(Ps(body));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 5);
  EXPECT_EQ(d.Info.BitsPerPixel, 8);

  // 499 definitions, each naming the next, and 140,000 lines naming the
  // first. Without the memo each line would examine about 500 tokens, 70
  // million in all: past the scan's bound of 2^26 examined tokens, so the
  // file is described only if a chain that led nowhere is not followed again.
  std::string chain;
  for (int i = 0; i < 499; ++i)
    chain += "/d" + std::to_string(i) + " " + std::string(100, 'q') + " d" + std::to_string(i + 1) + " def\r\n";
  for (int i = 0; i < 140000; ++i) chain += "d0\r\n";
  d = Describe(Ps(chain + "5 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 5);
}

TEST(RasterScan, ChoicesAtTheEdges) {
  KernelGuard guard;
  const std::string image = "5 5 8 [5 0 0 -5 0 5]" + kSource + "image\r\n";
  // A colorimage line of fewer than 12 characters holds no component count.
  Described d = Describe(Ps("/x 1 colorimage def\r\nx\r\n"));
  EXPECT_EQ(d.Status, STATUS_FAILURE);
  EXPECT_EQ(d.Info.Width, kUnset);
  d = Describe(Ps("3 colorimage\r\n"));  // 12 characters: the count is the 3, the height is missing
  EXPECT_EQ(d.Status, STATUS_FAILURE);
  EXPECT_EQ(d.Info.Width, 3);

  // "/def" defines nothing and the scan goes on.
  d = Describe(Ps("/def\r\n" + image));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 5);

  // 500 definitions fill the table; later ones are ignored.
  std::string defs;
  for (int i = 1; i <= 502; ++i) defs += "/d" + std::to_string(i) + " " + std::to_string(i) + " def\r\n";
  d = Describe(Ps(defs + "d500 d2 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 500);
  EXPECT_EQ(d.Info.Height, 2);
  d = Describe(Ps(defs + "d501 d2 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"));
  EXPECT_EQ(d.Status, STATUS_FAILURE);
  EXPECT_EQ(d.Info.Width, kUnset);
  // A name defined twice is its first definition, however many others there are.
  std::string some;
  for (int i = 1; i <= 300; ++i) some += "/d" + std::to_string(i) + " " + std::to_string(i) + " def\r\n";
  d = Describe(Ps(some + "/w 7 def\r\n" + some + "/w 9 def\r\nw d300 8 [5 0 0 -5 0 5]" + kSource + "image\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 7);
  EXPECT_EQ(d.Info.Height, 300);

  // The last token of a long line is held whole, so cutting it leaves the
  // line's start intact.
  std::string longName(300, 'n');
  d = Describe(Ps("5 5 8 [5 0 0 -5 0 5]" + kSource + "image " + longName + "\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 5);

  // A name is compared as a token buffer holds it, by its first 99
  // characters: a long name resolves as an operand (cut to 99 like the name),
  // and in the image search the whole last token must equal those 99.
  const std::string name150(150, 'n'), name99(99, 'n');
  d = Describe(Ps("/" + name150 + " 640 def\r\n" + name150 + " 480 8 [1 0 0 1 0 0] x image\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 640);
  EXPECT_EQ(d.Info.Height, 480);
  const std::string drawing = "/" + name150 + " 5 5 8 [5 0 0 -5 0 5] x image def\r\n";
  d = Describe(Ps(drawing + name99 + "\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.Width, 5);
  d = Describe(Ps(drawing + name150 + "\r\n"));
  EXPECT_EQ(d.Status, STATUS_FAILURE);
  EXPECT_EQ(d.Info.Width, kUnset);

  // A non-digit at the component position is taken as it stands.
  d = Describe(Ps("2 2 8 [2 0 0 -2 0 2] x false colorimage\r\n"));
  EXPECT_EQ(d.Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Info.BitsPerPixel, ('e' - '0') * 8);
}

TEST(RasterScan, EveryAllocationFailingInTurn) {
  std::string text = plain::WriterFile(100, 50, plain::Pixels(100, 50));
  std::string path = WriteFile("alloc.eps", text);
  // The work buffer, then the definition texts: as many as a describe that
  // fails nowhere makes.
  uint64_t allocations = 0;
  {
    KernelGuard guard;
    Host host;
    QvDiagResetCounts();
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    allocations = QvDiagCallCount(QV_OP_MEMALLOC);
  }
  ASSERT_GT(allocations, 1u);
  for (uint64_t n = 1; n <= allocations + 1; ++n) {
    KernelGuard guard;
    Host host;
    MarkUnset(&host.Info);
    QvDiagSetFault(QV_OP_MEMALLOC, n, QV_FAULT_FAIL);
    int32_t status = host.Describe(path);
    if (n <= allocations) {
      EXPECT_EQ(status, STATUS_NO_MEMORY) << "allocation " << n;
      EXPECT_EQ(host.Info.Format, 0) << "allocation " << n;
    } else {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(host.Info.Width, 100);
    }
  }
}

TEST(RasterScan, EveryReadFailingInTurn) {
  std::string prolog = plain::WriterProlog(100, 50);
  std::string path = WriteFile("reads.eps", prolog + plain::HexRows(plain::Pixels(100, 50), 100));
  uint64_t reads;
  {
    Host host;
    QvDiagResetCounts();
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    reads = QvDiagCallCount(QV_OP_FILEREAD);
  }
  EXPECT_LT(reads, uint64_t(prolog.size()) + 40) << "fltInfo reads the prolog only";
  for (uint64_t n = 1; n <= reads; ++n) {
    KernelGuard guard;
    Host host;
    MarkUnset(&host.Info);
    QvDiagSetFault(QV_OP_FILEREAD, n, QV_FAULT_FAIL);
    int32_t status = host.Describe(path);
    // A failed read is the end of input; only a failure inside the first,
    // unread line can leave the rest of the prolog to describe the image.
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(host.Info.Width, 100) << "read " << n;
      EXPECT_EQ(host.Info.Height, 50) << "read " << n;
    } else {
      EXPECT_EQ(status, STATUS_FAILURE) << "read " << n;
      EXPECT_EQ(host.Info.Format, 0) << "read " << n;
    }
  }
}

// What the tools on the samples' machine wrote: each file is described or
// refused, with nothing left behind.
TEST(RasterScan, SamplesFromOtherTools) {
  if (SamplesDir().empty()) GTEST_SKIP() << "no samples in tests/data";
  struct Sample {
    const char* Name;
    int32_t Status;
    int32_t Format;
  } samples[] = {
      // "image" alone on its line after the data-source procedure: no operands on it.
      {"pnmtops_grey.eps", STATUS_FAILURE, 0}, {"pnmtops_rgb.eps", STATUS_FAILURE, 0},
      {"pnmtops_1bit.eps", STATUS_FAILURE, 0}, {"pil_grey.eps", STATUS_FAILURE, 0},
      {"pil_rgb.eps", STATUS_FAILURE, 0},      {"im_eps_grey.eps", STATUS_FAILURE, 0},
  };
  for (const Sample& s : samples) {
    KernelGuard guard;
    Host host;
    MarkUnset(&host.Info);
    EXPECT_EQ(host.Describe(SampleFile(s.Name)), s.Status) << s.Name;
    EXPECT_EQ(host.Info.Format, s.Format) << s.Name;
  }
}

}  // namespace
