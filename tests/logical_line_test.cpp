// The logical line reader: normalised lines, the file position after every
// call, the ends of input, and the line buffer's bounds.
#include <cstring>

#include "prolog.h"
#include "testhost.h"

using namespace testhost;

namespace {

struct Call {
  LineResult Result;
  std::string Text;
  int32_t Position;  // file position after the call
};

// Reads logical lines until end of input (at most limit calls).
std::vector<Call> ReadAll(const std::string& bytes, const char* stopName = "", size_t limit = 20) {
  std::string path = WriteFile("lines.ps", bytes);
  int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  EXPECT_NE(handle, FILE_INVALID_HANDLE);
  std::vector<uint8_t> line(LINE_BUFFER_SIZE, 0);
  std::vector<Call> calls;
  for (size_t i = 0; i < limit; ++i) {
    LineResult result = ReadLogicalLine(handle, line.data(), stopName);
    calls.push_back({result, reinterpret_cast<char*>(line.data()), FileSeek(handle, 0, FILE_SEEK_CUR)});
    if (result != LINE_READ) break;
  }
  FileClose(handle);
  return calls;
}

struct LineCase {
  const char* Name;
  std::string Input;
  const char* StopName;
  std::vector<Call> Expected;
};

TEST(LogicalLine, WorkedExamplesAndPositions) {
  KernelGuard guard;
  const std::string dopic =
      "/dopic {\r\ngsave\r\nwidth height 8\r\n[width 0 0 height neg 0 height]\r\n"
      "{currentfile picstr readhexstring pop}\r\nimage\r\ngrestore\r\n} def\r\n";
  const LineCase cases[] = {
      {"header comment",
       "%!PS-Adobe-3.0 EPSF-3.0\r\n",
       "",
       {{LINE_READ, "%!PS-Adobe-3.0 EPSF-3.0", 25}, {LINE_END, "%!PS-Adobe-3.0 EPSF-3.0", 25}}},
      {"definition then carriage return",
       "/width 100 def\r\n",
       "",
       {{LINE_READ, "/width 100 def", 16}, {LINE_END, "/width 100 def", 16}}},
      {"multi-line definition joined",
       dopic,
       "",
       {{LINE_READ,
         "/dopic gsave width height 8 [width 0 0 height neg 0 height] currentfile picstr readhexstring pop "
         "image grestore def",
         int32_t(dopic.size())},
        {LINE_END, "", int32_t(dopic.size())}}},
      {"definition closing mid-line",
       "/a 1 def /b 2 def\r\n",
       "",
       {{LINE_READ, "/a 1 def", 8}, {LINE_READ, " /b 2 def", 19}, {LINE_END, "", 19}}},
      {"line without letters runs on",
       "256 256 8 [256 0 0 -256 0 256]\r\n{currentfile picstr readhexstring pop} image\r\n",
       "",
       {{LINE_READ, "256 256 8 [256 0 0 -256 0 256]currentfile picstr readhexstring pop image", 78},
        {LINE_END, "", 78}}},
      {"a name ending in def closes",
       "/undef 5 def\r\n",
       "",
       {{LINE_READ, "/undef", 6}, {LINE_READ, " 5 def", 14}, {LINE_END, "", 14}}},
      {"alias closes", "/x {1 2 add} bd\r\n", "bd", {{LINE_READ, "/x 1 2 add bd", 17}, {LINE_END, "", 17}}},
      {"alias with two inserted spaces closes all",
       "/p {3} bd 4 5\r\n",
       "bd",
       {{LINE_READ, "/p 3 bd", 9}, {LINE_END, " 4 5", 15}}},
      {"two inserted spaces close two open definitions",
       "//p {3} bd x\r\n",
       "bd",
       {{LINE_READ, "/p 3 bd", 10}, {LINE_READ, " x", 14}, {LINE_END, "", 14}}},
      {"other counts close one of two",
       "//p {3 4} bd\r\n5 def\r\n",
       "bd",
       {{LINE_READ, "/p 3 4 bd 5 def", 21}, {LINE_END, "", 21}}},
      {"empty lines skipped", "\r\n\r\n\nabc\r\n", "", {{LINE_READ, "abc", 10}, {LINE_END, "", 10}}},
      {"one leading blank kept", " ab\r\n", "", {{LINE_READ, " ab", 5}, {LINE_END, "", 5}}},
      {"two leading blanks give two spaces", "  \t ab\r\n", "", {{LINE_READ, "  ab", 8}, {LINE_END, "", 8}}},
      {"a single space line runs on", " \r\nabc\r\n", "", {{LINE_READ, " abc", 8}, {LINE_END, "", 8}}},
      {"comment without letters runs on", "%%\r\nabc\r\n", "", {{LINE_READ, "%%abc", 9}, {LINE_END, "", 9}}},
      {"bare line feeds", "ab\ncd\n", "", {{LINE_READ, "ab", 3}, {LINE_READ, "cd", 6}, {LINE_END, "", 6}}},
      {"bare carriage return ends the input", "ab\rcd\r\n", "", {{LINE_END, "ab", 4}}},
      {"tabs fold", "a\t\t b\tc\r\n", "", {{LINE_READ, "a b c", 9}, {LINE_END, "", 9}}},
      {"slash before digit opens nothing",
       "/1 x\r\nnext\r\n",
       "",
       {{LINE_READ, "/1 x", 6}, {LINE_READ, "next", 12}, {LINE_END, "", 12}}},
      {"open definition spans lines", "/a x\r\n1 def\r\n", "", {{LINE_READ, "/a x 1 def", 13}, {LINE_END, "", 13}}},
      {"two slashes need two closes",
       "//a 1 def 2 def\r\n",
       "",
       {{LINE_READ, "/a 1 def 2 def", 17}, {LINE_END, "", 17}}},
      {"braces below zero, no slash position", "}}/x 1 def\r\n", "", {{LINE_END, "/x 1 def", 12}}},
      {"braces below zero after a slash position",
       "a}}/x 1 def\r\n",
       "",
       {{LINE_READ, "a/x 1 def", 13}, {LINE_END, "", 13}}},
      {"braces below zero stop the alias", "a}/x 1 bd\r\n", "bd", {{LINE_END, "a/x 1 bd", 11}}},
      {"close in the last bytes", "/a 1 def", "", {{LINE_END, "/a 1 def", 8}}},
      {"look-ahead 0x80 ends the line",
       "/a 1 def\x80z\r\n",
       "",
       {{LINE_READ, "/a 1 def", 8}, {LINE_READ, "\x80z", 12}, {LINE_END, "", 12}}},
      {"zero byte stored", std::string("a\0b\r\n", 5), "", {{LINE_READ, "a", 5}, {LINE_END, "a", 5}}},
      {"last line without break", "abc\r\nxyz", "", {{LINE_READ, "abc", 5}, {LINE_END, "xyz", 8}}},
  };
  for (const LineCase& c : cases) {
    std::vector<Call> calls = ReadAll(c.Input, c.StopName);
    ASSERT_EQ(calls.size(), c.Expected.size()) << c.Name;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Result, c.Expected[i].Result) << c.Name << " call " << i;
      if (c.Expected[i].Result == LINE_READ || !c.Expected[i].Text.empty()) {
        EXPECT_EQ(calls[i].Text, c.Expected[i].Text) << c.Name << " call " << i;
      }
      EXPECT_EQ(calls[i].Position, c.Expected[i].Position) << c.Name << " call " << i;
    }
  }
}

TEST(LogicalLine, NothingStoredLeavesTheBufferAlone) {
  KernelGuard guard;
  std::string path = WriteFile("empty.ps", "\r\n\n\r\n");
  int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  std::vector<uint8_t> line(LINE_BUFFER_SIZE, 0);
  std::strcpy(reinterpret_cast<char*>(line.data()), "earlier text");
  EXPECT_EQ(ReadLogicalLine(handle, line.data(), ""), LINE_END);
  EXPECT_STREQ(reinterpret_cast<char*>(line.data()), "earlier text");
  FileClose(handle);
}

TEST(LogicalLine, RefusesMissingArgumentsWithoutReading) {
  KernelGuard guard;
  std::string path = WriteFile("args.ps", "abc\r\n");
  int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  std::vector<uint8_t> line(LINE_BUFFER_SIZE, 0);
  QvDiagResetCounts();
  EXPECT_EQ(ReadLogicalLine(FILE_INVALID_HANDLE, line.data(), ""), LINE_NO_ARGUMENT);
  EXPECT_EQ(ReadLogicalLine(handle, nullptr, ""), LINE_NO_ARGUMENT);
  EXPECT_EQ(QvDiagCallCount(QV_OP_FILEREAD), 0u);
  EXPECT_EQ(FileSeek(handle, 0, FILE_SEEK_CUR), 0);
  FileClose(handle);
}

// The buffer is LINE_BUFFER_SIZE bytes; a guard zone after it must stay as
// it was, whatever the line holds.
struct LengthCase {
  const char* Name;
  std::string Input;
  LineResult Result;
  size_t StoredLength;
};

TEST(LogicalLine, LongLinesStopInsideTheBuffer) {
  KernelGuard guard;
  const std::string a4996(4996, 'a'), a4997(4997, 'a'), a4998(4998, 'a');
  const LengthCase cases[] = {
      {"4997 characters then line feed", a4997 + "\n", LINE_READ, 4997},
      {"4998 characters: the line feed ends the input", a4998 + "\n", LINE_END, 4998},
      {"space, slash and byte still fit after 4996", a4996 + " /x\n", LINE_END, 4999},
      {"space, slash and byte do not fit after 4997", a4997 + " /x\n", LINE_END, 4997},
      {"endless line", std::string(20000, 'b'), LINE_END, 4998},
      {"endless digits with blanks", std::string(30000, '7') + "  \r\n", LINE_END, 4998},
  };
  for (const LengthCase& c : cases) {
    std::string path = WriteFile("long.ps", c.Input);
    int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    std::vector<uint8_t> line(LINE_BUFFER_SIZE + 64, 0xEE);
    EXPECT_EQ(ReadLogicalLine(handle, line.data(), ""), c.Result) << c.Name;
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(line.data())), c.StoredLength) << c.Name;
    for (size_t i = LINE_BUFFER_SIZE; i < line.size(); ++i)
      ASSERT_EQ(line[i], 0xEE) << c.Name << " wrote past the buffer";
    FileClose(handle);
  }
}

TEST(LogicalLine, FailedReadsEndTheInputWithTheStoredText) {
  KernelGuard guard;
  // Read 3 is the "c"; read 9 is the look-ahead after "def".
  struct ReadFault {
    uint64_t Nth;
    const char* Input;
    const char* Stored;
  } faults[] = {{3, "abcdef\r\n", "ab"}, {9, "/a 1 def\r\n", "/a 1 def"}, {LINE_READ, "abc\r\n", "old"}};
  for (const ReadFault& f : faults) {
    std::string path = WriteFile("fault.ps", f.Input);
    int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    std::vector<uint8_t> line(LINE_BUFFER_SIZE, 0);
    std::strcpy(reinterpret_cast<char*>(line.data()), "old");
    QvDiagSetFault(QV_OP_FILEREAD, f.Nth, QV_FAULT_FAIL);
    EXPECT_EQ(ReadLogicalLine(handle, line.data(), ""), LINE_END) << f.Input;
    EXPECT_STREQ(reinterpret_cast<char*>(line.data()), f.Stored) << f.Input;
    QvDiagClearFaults();
    FileClose(handle);
  }
}

}  // namespace
