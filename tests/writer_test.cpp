// The EPS writer: whole files byte for byte, the host callbacks and their
// order, every failure path with what it leaves in the file, and a peer
// (Ghostscript) rendering a written file.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost.h"
#include "writer.h"

using namespace testhost;

namespace {

const char kTrailer[] = "%%Trailer\r\nshowpage\r\n";

// A source bitmap and what the host's working copy of it looks like.
struct Picture {
  int32_t Width;
  int32_t Height;
  int32_t View = VIEW_TOP_LEFT;
  // The marker has to be negative because 0 is a working size in its own right, used by the case
  // where each row is an empty line.
  int32_t WorkingWidth = -1;  // -1: as the source
  int32_t WorkingHeight = -1;
};

// Tests for zero or more rather than for nonzero, so that a working width of 0 is kept and not
// replaced by the source's.
int32_t WorkingWidth(const Picture& p) { return p.WorkingWidth >= 0 ? p.WorkingWidth : p.Width; }
int32_t WorkingHeight(const Picture& p) { return p.WorkingHeight >= 0 ? p.WorkingHeight : p.Height; }

// Every nibble value turns up in the first rows.
std::string Pixels(int32_t width, int32_t height) {
  std::string pixels;
  // A height or width of zero or less runs no round and gives an empty string.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(char((x * 7 + y * 13 + x * y) & 0xFF));
  return pixels;
}

// The row GetRow delivers: working Width bytes, zero past the source's width.
std::string Row(const Picture& p, const std::string& pixels, int32_t index) {
  std::string row;
  for (int32_t x = 0; x < WorkingWidth(p); ++x) {
    size_t at = size_t(index) * size_t(p.Width) + size_t(x);
    // For a source 3 wide and a working copy 70 wide, this gives 3 samples and 67 zeros, which
    // become 140 hex digits on two lines.
    row.push_back(x < p.Width && at < pixels.size() ? pixels[at] : '\0');
  }
  return row;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  // The loop variable is unsigned because a plain char above 0x7F may be negative. It would then
  // print as eight digits and not fit in pair.
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", c);
    text += pair;
  }
  return text;
}

// One entry stands for one kernel write, which lets a test number the writes and fail a chosen
// one.
struct Write {
  std::string Text;
  int32_t Row;  // the row it belongs to; -1 for the prolog, -2 for the trailer
};

// The point sizes are printed twice, signed in the bounding box and unsigned in the definitions. A
// point width of -2 therefore appears as -2 and as 4294967294.
std::string Prolog(uint32_t width, uint32_t height, int32_t pointWidth, int32_t pointHeight) {
  char head[200];
  // Percent signs are doubled only in this formatted part. The text has to stay within 199
  // characters, because snprintf cuts off what does not fit.
  std::snprintf(head, sizeof head,
                "%%!PS-Adobe-3.0 EPSF-3.0\r\n%%%%TemplateBox:0 0 %u %u\r\n%%%%BoundingBox: 0 0 %d %d\r\n"
                "%%%%PageOrigin:0 0\r\n/width %u def\r\n/height %u def\r\n/pixwidth %u def\r\n"
                "/pixheight %u def\r\n",
                width, height, pointWidth, pointHeight, width, height, uint32_t(pointWidth), uint32_t(pointHeight));
  return std::string(head) +
         "/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
         "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\nimage\r\n"
         "grestore\r\n} def\r\npixwidth pixheight scale\r\ndopic\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept, which matters because a row can end in one. Text after the last line end
  // is not returned but makes the check below fail.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text ends with a line end";
  return lines;
}

// The rows in the order the writer asks for them.
std::vector<int32_t> RowOrder(const Picture& p) {
  std::vector<int32_t> order;
  // Only VIEW_BOTTOM_LEFT turns the order round: height 3 gives 2, 1, 0. The count comes from the
  // source height, not from the working copy, and a negative height gives no rows.
  for (int32_t i = 0; i < p.Height; ++i) order.push_back(p.View == VIEW_BOTTOM_LEFT ? p.Height - 1 - i : i);
  return order;
}

// Every kernel write of a successful save, in order.
std::vector<Write> ExpectedWrites(const Picture& p, const std::string& pixels) {
  std::vector<Write> writes;
  // The pixel sizes come from the working copy and the point sizes from the source. The conversion
  // drops the fraction, so 50 rows are 37.5 and become 37 points.
  for (const std::string& line : Lines(Prolog(uint32_t(WorkingWidth(p)), uint32_t(WorkingHeight(p)),
                                              int32_t(p.Width * 0.75), int32_t(p.Height * 0.75))))
    writes.push_back({line + "\r\n", -1});
  for (int32_t index : RowOrder(p)) {
    std::string hex = Hex(Row(p, pixels, index));
    size_t at = 0;
    // The test is for 120 or more, so a row that fills its lines exactly still gets the closing
    // line below, then empty. Width 60 gives 120 digits and an empty line; width 100 gives lines
    // of 120 and 80.
    for (; hex.size() - at >= 120; at += 120) writes.push_back({hex.substr(at, 120) + "\r\n", index});
    writes.push_back({hex.substr(at) + "\r\n", index});
  }
  writes.push_back({"%%Trailer\r\n", -2});
  writes.push_back({"showpage\r\n", -2});
  return writes;
}

std::string Joined(const std::vector<Write>& writes) {
  std::string text;
  for (const Write& w : writes) text += w.Text;
  return text;
}

std::vector<int32_t> GetRowIndices(const Host& host) {
  std::vector<int32_t> indices;
  for (const SaveCall& call : host.SaveLog)
    if (call.Name == "GetRow") indices.push_back(call.RowIndex);
  return indices;
}

int ReleaseCount(const Host& host) {
  int count = 0;
  for (const SaveCall& call : host.SaveLog) count += call.Name == "ReleaseBitmap";
  return count;
}

// Records the order of FileClose and ReleaseBitmap during a save, and
// whether the text buffer was still allocated at each; a close can be made
// to report failure after the real close.
struct Probe {
  std::vector<std::string> Order;
  uint32_t Allocations = 0;    // live before the save
  int32_t CloseResult = -100;  // anything else than -100 replaces the kernel's answer
  KernelCloseFn NextClose = nullptr;
  void* NextCloseUser = nullptr;
  ReleaseBitmapFn NextRelease = nullptr;
};
// The probe is global because the callbacks are plain functions whose signatures have no place for
// it, apart from the user pointer of the close, which is not used.
Probe g_probe;

void Note(const char* what) {
  // The text buffer is recognised only by the number of live allocations: anything above the count
  // taken before the save is reported as the buffer being held.
  bool held = QvDiagLiveAllocations() > g_probe.Allocations;
  g_probe.Order.push_back(std::string(what) + (held ? " (text buffer held)" : ""));
}

int32_t QV_CDECL ProbeClose(int32_t handle, void*) {
  Note("FileClose");
  // The real close runs even when its answer is about to be replaced, so the handle does not stay
  // open.
  int32_t result = g_probe.NextClose(handle, g_probe.NextCloseUser);
  return g_probe.CloseResult != -100 ? g_probe.CloseResult : result;
}

int32_t QV_CDECL ProbeRelease(BitmapRecord* bitmap, BitmapRecord** working, uint32_t* flags, uint8_t** row,
                              uintptr_t* state) {
  Note("ReleaseBitmap");
  return g_probe.NextRelease(bitmap, working, flags, row, state);
}

// Stands in for the filter's save function: it installs both probes, runs fltSave and puts the
// original callbacks back, so that each save starts from the same state.
int32_t QV_CDECL SaveWithProbe(FilterRequest* request) {
  g_probe.Order.clear();
  // The baseline has to be taken before fltSave runs, or Note could not tell the filter's
  // allocation from earlier ones.
  g_probe.Allocations = QvDiagLiveAllocations();
  g_probe.NextRelease = request->ReleaseBitmap;
  request->ReleaseBitmap = ProbeRelease;
  KernelCloseFn close = ProbeClose;
  void* user = nullptr;
  // The call exchanges values through its pointers: afterwards close and user hold what was
  // installed before, and the probe forwards to them.
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, nullptr, &close, nullptr, nullptr, nullptr, nullptr, &user);
  g_probe.NextClose = close;
  g_probe.NextCloseUser = user;
  int32_t status = fltSave(request);
  // The two variables still hold the original pair, so the same exchange puts it back.
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, nullptr, &close, nullptr, nullptr, nullptr, nullptr, &user);
  request->ReleaseBitmap = g_probe.NextRelease;
  return status;
}

struct ProbedHost : Host {
  ProbedHost() {
    Filter.Save = SaveWithProbe;
    // The constructor clears what an earlier test may have set. A test that wants another close
    // result therefore has to set it after creating its host.
    g_probe.CloseResult = -100;
  }
};

// On the normal path the text buffer is freed before the close. When GetRow fails, the buffer is
// still held at the close and at the release, which the second list records.
const std::vector<std::string> kFreeCloseRelease = {"FileClose", "ReleaseBitmap"};
const std::vector<std::string> kCloseReleaseFree = {"FileClose (text buffer held)", "ReleaseBitmap (text buffer held)"};

struct FileCase {
  const char* Name;
  Picture Shape;
};

TEST(WriterFile, WholeFilesAreByteExact) {
  const FileCase cases[] = {
      {"100 x 50", {100, 50}},
      {"width 60: a full line, then an empty one", {60, 3}},
      {"width 61: a full line, then two characters", {61, 3}},
      {"width 120: two full lines, then an empty one", {120, 2}},
      {"1 x 1", {1, 1}},
      {"height 0: prolog and trailer", {7, 0}},
      {"bottom-left: rows last to first", {5, 3, VIEW_BOTTOM_LEFT}},
      {"other perspective: rows first to last", {5, 3, 2}},
      {"working copy smaller than the source", {100, 50, VIEW_TOP_LEFT, 40, 20}},
      {"working width 0: every row an empty line", {9, 4, VIEW_TOP_LEFT, 0, 4}},
      {"working copy wider than the source", {3, 2, VIEW_TOP_LEFT, 70, 2}},
  };
  // The shapes sit around the line length: 60 samples are 120 digits, so widths 60, 61 and 120
  // test both sides of the break.
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    ProbedHost host;
    host.WorkingWidth = c.Shape.WorkingWidth;
    host.WorkingHeight = c.Shape.WorkingHeight;
    std::string pixels = Pixels(c.Shape.Width, c.Shape.Height);
    std::string path = ScratchDir() + "/whole.eps";
    // The counters are cleared just before the save, so the number compared below belongs to this
    // save alone.
    QvDiagResetCounts();
    EXPECT_EQ(STATUS_SUCCESS, host.Save(path, c.Shape.Width, c.Shape.Height, pixels, c.Shape.View));
    std::vector<Write> writes = ExpectedWrites(c.Shape, pixels);
    EXPECT_EQ(Joined(writes), ReadFile(path));
    // Equal text could also come from merged or split writes; the count rules that out, which the
    // failure sweep relies on to number them.
    EXPECT_EQ(writes.size(), QvDiagCallCount(QV_OP_FILEWRITE)) << "one kernel write per text line";
    EXPECT_EQ(RowOrder(c.Shape), GetRowIndices(host));
    EXPECT_EQ(kFreeCloseRelease, g_probe.Order);
    EXPECT_EQ(1, ReleaseCount(host));
  }
}

TEST(WriterFile, HundredByFiftyLineByLine) {
  KernelGuard guard;
  Host host;
  std::string path = ScratchDir() + "/100x50.eps";
  ASSERT_EQ(STATUS_SUCCESS, host.Save(path, 100, 50, Pixels(100, 50)));
  std::vector<std::string> lines = Lines(ReadFile(path));
  // The count is 19 prolog lines, two lines for each of the 50 rows and two trailer lines. It is
  // asserted because fixed positions are read below.
  ASSERT_EQ(121u, lines.size());
  const std::vector<std::string> prolog = {
      "%!PS-Adobe-3.0 EPSF-3.0",
      "%%TemplateBox:0 0 100 50",
      "%%BoundingBox: 0 0 75 37",
      "%%PageOrigin:0 0",
      "/width 100 def",
      "/height 50 def",
      "/pixwidth 75 def",
      "/pixheight 37 def",
      "/picstr width string def",
      "/dopic {",
      "gsave",
      "width height 8",
      "[width 0 0 height neg 0 height]",
      "{currentfile picstr readhexstring pop}",
      "image",
      "grestore",
      "} def",
      "pixwidth pixheight scale",
      "dopic",
  };
  EXPECT_EQ(prolog, std::vector<std::string>(lines.begin(), lines.begin() + 19));
  // Rows start at index 19, so odd indices are full lines of 60 samples and even ones hold the
  // remaining 40.
  for (size_t i = 19; i < 119; ++i) EXPECT_EQ(i % 2 ? 120u : 80u, lines[i].size()) << "line " << i + 1;
  EXPECT_EQ("%%Trailer", lines[119]);
  EXPECT_EQ("showpage", lines[120]);
}

TEST(WriterFile, SamplesAreUpperCaseHexHighNibbleFirst) {
  KernelGuard guard;
  Host host;
  std::string path = ScratchDir() + "/digits.eps";
  // The length is given explicitly because the first sample is a zero byte, at which a plain
  // literal would end.
  ASSERT_EQ(STATUS_SUCCESS, host.Save(path, 8, 1, std::string("\x00\x09\x0A\x0F\x10\x9F\xA0\xFF", 8)));
  EXPECT_EQ(Prolog(8, 1, 6, 0) + "00090A0F109FA0FF\r\n" + kTrailer, ReadFile(path));

  ASSERT_EQ(STATUS_SUCCESS, host.Save(path, 1, 1, "\xAB"));
  EXPECT_EQ(
      "%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:0 0 1 1\r\n%%BoundingBox: 0 0 0 0\r\n"
      "%%PageOrigin:0 0\r\n/width 1 def\r\n/height 1 def\r\n/pixwidth 0 def\r\n/pixheight 0 def\r\n"
      "/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
      "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\nimage\r\n"
      "grestore\r\n} def\r\npixwidth pixheight scale\r\ndopic\r\nAB\r\n%%Trailer\r\nshowpage\r\n",
      ReadFile(path));
}

TEST(WriterFile, ReplacesALongerFileThatWasThere) {
  KernelGuard guard;
  Host host;
  // The old content is far longer than the new file, so a file that was overwritten but not cut
  // would show its tail.
  std::string path = WriteFile("old.eps", std::string(100000, 'x'));
  ASSERT_EQ(STATUS_SUCCESS, host.Save(path, 2, 1, "\x01\x02"));
  EXPECT_EQ(Prolog(2, 1, 1, 0) + "0102\r\n" + kTrailer, ReadFile(path));
}

TEST(WriterCallbacks, ArgumentsFlagsAndResult) {
  KernelGuard guard;
  Host host;
  host.SaveFlagsIn = 0x10;
  host.FlagsFromPrepare = 0x40000;
  std::string path = ScratchDir() + "/flags.eps";
  ASSERT_EQ(STATUS_SUCCESS, host.Save(path, 4, 2, Pixels(4, 2)));
  // The word is built in two steps: 0x10 with the working bit 0x800 is 0x810, and the 0x40000
  // added by PrepareBitmap makes 0x40810.
  EXPECT_EQ(0x40810u, host.Request.SaveFlags) << "the flags word is written back";
  // One PrepareBitmap, a GetRow for each of the two rows and one ReleaseBitmap.
  ASSERT_EQ(4u, host.SaveLog.size());
  EXPECT_EQ("PrepareBitmap", host.SaveLog[0].Name);
  EXPECT_EQ(0x810u, host.SaveLog[0].Flags) << "SaveFlags with the working bit";
  EXPECT_EQ(0x40810u, host.SaveLog[1].Flags) << "GetRow gets the written-back flags";
  EXPECT_EQ(0x40810u, host.SaveLog[2].Flags);
  EXPECT_EQ("ReleaseBitmap", host.SaveLog[3].Name);

  // A PrepareBitmap result above 1 is success; GetRow's 1 then becomes the
  // result, unless there are no rows to get.
  host.PrepareResult = 7;
  EXPECT_EQ(STATUS_SUCCESS, host.Save(path, 4, 2, Pixels(4, 2)));
  // With no rows, no GetRow answer replaces the 7 from PrepareBitmap, so it becomes the result of
  // the save.
  EXPECT_EQ(7, host.Save(path, 4, 0, ""));
  EXPECT_EQ(Prolog(4, 0, 3, 0) + kTrailer, ReadFile(path));
}

// The Order column names the clean-up expected: a stage that was not reached must not be undone,
// so the close appears only where the file was created.
struct EarlyFailure {
  const char* Name;
  int32_t Bits;
  int32_t PrepareResult;
  QvDiagOp FaultOp;  // QV_OP_COUNT: none
  int32_t Expected;
  const char* Left;  // what the file holds afterwards; null: no file
  std::vector<std::string> Order;
};

TEST(WriterFailure, BeforeTheRows) {
  // clang-format off
  const EarlyFailure cases[] = {
      {"24 bits asked for", 24, 1, QV_OP_COUNT, STATUS_BITS_PER_PIXEL, nullptr, {}},
      {"PrepareBitmap answers 0", 8, 0, QV_OP_COUNT, 0, nullptr, {"ReleaseBitmap"}},
      {"PrepareBitmap answers -7", 8, -7, QV_OP_COUNT, -7, nullptr, {"ReleaseBitmap"}},
      {"the file cannot be created", 8, 1, QV_OP_FILEOPEN, STATUS_FILE_CREATE, nullptr, {"ReleaseBitmap"}},
      {"the text buffer cannot be allocated", 8, 1, QV_OP_MEMALLOC, STATUS_NO_MEMORY,
       "%!PS-Adobe-3.0 EPSF-3.0\r\n", {"FileClose", "ReleaseBitmap"}},
  };
  // clang-format on
  for (const EarlyFailure& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    ProbedHost host;
    host.SaveBits = c.Bits;
    host.PrepareResult = c.PrepareResult;
    host.SaveFlagsIn = 0x1;
    host.FlagsFromPrepare = 0x20;
    std::string path = ScratchDir() + "/early.eps";
    // The cases share one path, so a file left by the case before would make the check for no file
    // fail.
    std::remove(path.c_str());
    if (c.FaultOp != QV_OP_COUNT) QvDiagSetFault(c.FaultOp, 1, QV_FAULT_FAIL);
    QvDiagResetCounts();
    EXPECT_EQ(c.Expected, host.Save(path, 10, 4, Pixels(10, 4)));
    EXPECT_TRUE(GetRowIndices(host).empty());
    EXPECT_EQ(c.Order, g_probe.Order);
    if (c.Left) {
      // The first prolog line is written before the text buffer is allocated, so that single line
      // remains when the allocation fails.
      EXPECT_EQ(c.Left, ReadFile(path));
      EXPECT_EQ(1u, QvDiagCallCount(QV_OP_FILEWRITE));
    } else {
      EXPECT_FALSE(FileExists(path));
    }
    if (c.Bits != 8) {
      EXPECT_TRUE(host.SaveLog.empty()) << "no callback";
      // The depth is refused before PrepareBitmap is called, which leaves the flags as the host
      // set them.
      EXPECT_EQ(0x1u, host.Request.SaveFlags);
    } else {
      // The host's 0x1, the working bit 0x800 and the 0x20 from PrepareBitmap add up to 0x821.
      EXPECT_EQ(0x821u, host.Request.SaveFlags) << "written back whatever PrepareBitmap answered";
    }
  }
}

TEST(WriterFailure, UncreatableFileIsFileCreate) {
  KernelGuard guard;
  Host host;
  EXPECT_EQ(STATUS_FILE_CREATE, host.Save(ScratchDir() + "/no/such/dir.eps", 3, 3, Pixels(3, 3)));
  // PrepareBitmap has already succeeded when the file turns out not to be creatable, so the bitmap
  // still has to be released once.
  EXPECT_EQ(1, ReleaseCount(host));
}

TEST(WriterFailure, GetRowFailingEndsTheFileAfterTheRowsBefore) {
  // Success for GetRow is exactly 1. The 2 is listed to show that another positive answer also
  // ends the save and is passed on as it is.
  for (int32_t result : {0, -77, 2}) {
    SCOPED_TRACE(result);
    KernelGuard guard;
    ProbedHost host;
    host.GetRowFailAt = 1;
    host.GetRowFailResult = result;
    Picture shape{61, 4};
    std::string pixels = Pixels(61, 4);
    std::string path = ScratchDir() + "/getrow.eps";
    EXPECT_EQ(result, host.Save(path, 61, 4, pixels));
    std::vector<Write> writes = ExpectedWrites(shape, pixels);
    std::string expected;
    for (const Write& w : writes)
      if (w.Row == -1 || w.Row == 0) expected += w.Text;
    EXPECT_EQ(expected, ReadFile(path)) << "prolog and row 0, no trailer";
    EXPECT_EQ(std::vector<int32_t>({0, 1}), GetRowIndices(host));
    EXPECT_EQ(kCloseReleaseFree, g_probe.Order) << "closed, released, then the text buffer freed";
  }
}

// What a write leaves in the file when the fault plan hits it.
std::string Damaged(const std::string& text, QvFaultMode mode) {
  // A failed write leaves nothing and a short one leaves half, rounded down: of the 11 characters
  // of the first trailer line, 5 remain.
  return mode == QV_FAULT_FAIL ? std::string() : text.substr(0, text.size() / 2);
}

// After the first short write nothing more is written but the trailer, and
// no further row is requested; the save reports the failed write.
TEST(WriterFailure, EveryWriteFailingInTurn) {
  // The shapes give a row with a short last line, a row with an empty last line in reversed order,
  // and a file without rows. They take 27, 25 and 21 writes, and each write is failed in both
  // modes.
  const Picture shapes[] = {{61, 3}, {60, 2, VIEW_BOTTOM_LEFT}, {3, 0}};
  for (const Picture& shape : shapes) {
    std::string pixels = Pixels(shape.Width, shape.Height);
    std::vector<Write> writes = ExpectedWrites(shape, pixels);
    for (QvFaultMode mode : {QV_FAULT_FAIL, QV_FAULT_SHORT}) {
      for (size_t failing = 0; failing < writes.size(); ++failing) {
        SCOPED_TRACE(std::to_string(shape.Width) + " x " + std::to_string(shape.Height) + ", write " +
                     std::to_string(failing + 1) + (mode == QV_FAULT_FAIL ? " fails" : " comes up short"));
        KernelGuard guard;
        ProbedHost host;
        std::string path = ScratchDir() + "/sweep.eps";
        // Fault positions count from 1, while the index into writes counts from 0.
        QvDiagSetFault(QV_OP_FILEWRITE, failing + 1, mode);
        EXPECT_EQ(STATUS_FILE_WRITE, host.Save(path, shape.Width, shape.Height, pixels, shape.View));

        std::string expected;
        std::vector<int32_t> requested;
        for (size_t i = 0; i < writes.size(); ++i) {
          const Write& w = writes[i];
          if (i < failing) expected += w.Text;
          if (i == failing) expected += Damaged(w.Text, mode);
          // Trailer lines are still attempted after the failure. If the first of them is the one
          // that fails, the second one is still expected in the file.
          if (i > failing && w.Row == -2) expected += w.Text;
          bool firstOfRow = w.Row >= 0 && (i == 0 || writes[i - 1].Row != w.Row);
          // A row is requested before its first line is written, so the row whose first write
          // fails is still in the list, and the rows after it are not.
          if (firstOfRow && i <= failing) requested.push_back(w.Row);
        }
        EXPECT_EQ(expected, ReadFile(path));
        EXPECT_EQ(requested, GetRowIndices(host));
        EXPECT_EQ(kFreeCloseRelease, g_probe.Order);
        EXPECT_EQ(1, ReleaseCount(host));
      }
    }
  }
}

// The close's answer is not the filter's to read: the kernel defines none.
// A close that fails leaves the save's status as its writes made it, and
// this host's kernel counts the bytes it lost, for the host to report.
TEST(WriterFailure, TheClosesAnswerIsNotRead) {
  {
    KernelGuard guard;
    ProbedHost host;
    // This has to follow the construction of the host, which resets the value.
    g_probe.CloseResult = STATUS_FAILURE;
    std::string path = ScratchDir() + "/close.eps";
    EXPECT_EQ(STATUS_SUCCESS, host.Save(path, 5, 5, Pixels(5, 5)));
    EXPECT_EQ(kFreeCloseRelease, g_probe.Order);
  }
  {
    KernelGuard guard;
    ProbedHost host;
    g_probe.CloseResult = STATUS_FAILURE;
    host.PrepareResult = 3;
    // With a height of 0 the expected result is PrepareBitmap's 3, so a close result leaking into
    // the status would show here too.
    EXPECT_EQ(3, host.Save(ScratchDir() + "/close0.eps", 5, 0, "")) << "PrepareBitmap's own success, passed on";
  }
}

// A device that takes no bytes: a large file fails at a write that has to
// flush; a small one fails only at the close, which the kernel counts.
TEST(WriterFailure, FullDeviceIsAFailedWriteOrALostClose) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
  for (int32_t height : {2, 2000}) {
    SCOPED_TRACE(height);
    KernelGuard guard;
    ProbedHost host;
    QvDiagResetCounts();
    // The counter is read before the save and compared as a difference, so losses from earlier
    // tests do not matter.
    uint32_t lost = KernelLostWrites();
    int32_t status = host.Save("/dev/full", 100, height, Pixels(100, height));
    EXPECT_EQ(1, ReleaseCount(host));
    EXPECT_EQ(lost + 1, KernelLostWrites()) << "the close lost bytes either way";
    // Each row takes 204 bytes with its line ends. Two rows fit in the buffer until the close,
    // while 2000 rows are about 408000 bytes and force a write to the device during the save.
    if (height > 2) {
      EXPECT_EQ(STATUS_FILE_WRITE, status);
      EXPECT_LT(GetRowIndices(host).size(), size_t(height)) << "no rows after the failed write";
    } else {
      EXPECT_EQ(STATUS_SUCCESS, status);
    }
  }
}

TEST(WriterEdges, NegativeSizesEndTheLoop) {
  struct Case {
    const char* Name;
    Picture Shape;
    std::string Samples;
  };
  const Case cases[] = {
      {"negative height", {5, -3}, ""},
      {"negative height, bottom-left", {5, -3, VIEW_BOTTOM_LEFT}, ""},
      {"smallest height, bottom-left", {5, INT_MIN, VIEW_BOTTOM_LEFT}, ""},
      {"negative width: empty rows", {-3, 2}, "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    Host host;
    host.PrepareResult = 5;
    std::string path = ScratchDir() + "/negative.eps";
    // Rows are requested only for a positive height, and GetRow's answer then becomes the result.
    // Otherwise the 5 from PrepareBitmap is still there at the end.
    int32_t expected = c.Shape.Height > 0 ? STATUS_SUCCESS : 5;
    EXPECT_EQ(expected, host.Save(path, c.Shape.Width, c.Shape.Height, "", c.Shape.View));
    EXPECT_EQ(Prolog(uint32_t(c.Shape.Width), uint32_t(c.Shape.Height), int32_t(c.Shape.Width * 0.75),
                     int32_t(c.Shape.Height * 0.75)) +
                  c.Samples + kTrailer,
              ReadFile(path));
    // A negative width still requests every row, and each one becomes an empty line. A negative
    // height requests none.
    EXPECT_EQ(size_t(c.Shape.Height > 0 ? c.Shape.Height : 0), GetRowIndices(host).size());
  }
  // The text lines carry the values as the host gave them.
  Host host;
  std::string path = ScratchDir() + "/negative.eps";
  host.Save(path, -3, -5, "");
  std::vector<std::string> lines = Lines(ReadFile(path));
  // The lines are read by fixed index below, so a shorter file has to stop the test here.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ("%%TemplateBox:0 0 4294967293 4294967291", lines[1]);
  // The conversion drops the fraction towards zero: -2.25 becomes -2 and -3.75 becomes -3.
  EXPECT_EQ("%%BoundingBox: 0 0 -2 -3", lines[2]);
  EXPECT_EQ("/pixwidth 4294967294 def", lines[6]);
}

TEST(WriterText, OneWriteWholeOrFailure) {
  KernelGuard guard;
  std::string path = ScratchDir() + "/text.txt";
  std::u16string name = U16(path);
  int32_t file = FileOpen(name.c_str(), FILE_CREATE_FLAGS, FILE_PERM_WRITE);
  ASSERT_NE(FILE_INVALID_HANDLE, file);
  QvDiagResetCounts();
  EXPECT_EQ(STATUS_INVALID_PARAMETER, WriteText(file, nullptr));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, WriteText(FILE_INVALID_HANDLE, "x"));
  // Both refusals have to happen before the kernel is called.
  EXPECT_EQ(0u, QvDiagCallCount(QV_OP_FILEWRITE));
  EXPECT_EQ(STATUS_SUCCESS, WriteText(file, "line one\r\n"));
  EXPECT_EQ(STATUS_SUCCESS, WriteText(file, ""));
  QvDiagSetFault(QV_OP_FILEWRITE, 1, QV_FAULT_SHORT);
  EXPECT_EQ(STATUS_FAILURE, WriteText(file, "half\r\n"));
  QvDiagSetFault(QV_OP_FILEWRITE, 1, QV_FAULT_FAIL);
  EXPECT_EQ(STATUS_FAILURE, WriteText(file, "none\r\n"));
  // The four are the whole line, the empty text, the short write and the failed one. An empty text
  // is thus still passed to the kernel.
  EXPECT_EQ(4u, QvDiagCallCount(QV_OP_FILEWRITE));
  EXPECT_EQ(STATUS_SUCCESS, FileClose(file));
  // The short write kept 3 of the 6 characters of its text, and the failed one added nothing.
  EXPECT_EQ("line one\r\nhal", ReadFile(path));
}

// Width, height and maximum of a "P5" image; the offset of its pixels, or 0.
size_t PgmHeader(const std::string& image, int32_t values[3]) {
  if (image.compare(0, 2, "P5") != 0) return 0;
  size_t at = 2;
  for (int i = 0; i < 3; ++i) {
    while (at < image.size() && (std::isspace(uint8_t(image[at])) || image[at] == '#')) {
      // A comment is skipped up to its line end, and the increment below then steps over that. A
      // comment without a line end makes the header invalid.
      if (image[at] == '#') at = image.find('\n', at);
      if (at == std::string::npos) return 0;
      ++at;
    }
    size_t digits = at;
    // At most nine digits are taken, so the value cannot overflow 32 bits.
    while (at < image.size() && std::isdigit(uint8_t(image[at])) && at - digits < 9)
      values[i] = values[i] * 10 + (image[at++] - '0');
    if (at == digits) return 0;
  }
  // Exactly one byte separates the maximum from the pixels. Skipping more white space could
  // swallow pixels that happen to have such values.
  return at < image.size() ? at + 1 : 0;
}

// Ghostscript renders a written file at 96 pixels per inch to the size of
// its bounding box, with the first row at the top.
TEST(WriterPeer, GhostscriptRendersTheBoundingBox) {
  if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  KernelGuard guard;
  Host host;
  // Both sizes are multiples of 4, so three quarters of them are whole points. At 96 pixels per
  // inch, 75 points are 75 * 96 / 72 = 100 pixels again.
  const int32_t width = 100, height = 48;  // 75 x 36 points
  std::string pixels(size_t(width * height / 2), '\x00');
  pixels += std::string(size_t(width * height / 2), '\xFF');
  std::string eps = ScratchDir() + "/peer.eps";
  std::string pgm = ScratchDir() + "/peer.pgm";
  ASSERT_EQ(STATUS_SUCCESS, host.Save(eps, width, height, pixels));
  std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r96 -dEPSCrop -sOutputFile='" + pgm + "' '" +
                        eps + "' >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(command.c_str()));
  int32_t rendered[3] = {0, 0, 0};
  size_t start = PgmHeader(ReadFile(pgm), rendered);
  ASSERT_NE(0u, start) << "not a binary PGM";
  EXPECT_EQ(width, rendered[0]);
  EXPECT_EQ(height, rendered[1]);
  std::string image = ReadFile(pgm);
  // The exact length is asserted first because the lambda below indexes the image without a check
  // of its own.
  ASSERT_EQ(start + size_t(width * height), image.size());
  auto at = [&](int x, int y) { return uint8_t(image[start + size_t(y * width + x)]); };
  // Dark turns to light at row 24. Rows 5 and 42 lie well away from it, and the wide limits leave
  // room for small differences in rendering.
  EXPECT_LT(at(50, 5), 64) << "the first rows, dark, are at the top";
  EXPECT_GT(at(50, 42), 192);
}

}  // namespace
