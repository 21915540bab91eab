// The host kernel: memory, buffered files, the callback exchange, bitmaps,
// the loader and the fault plan.
#include <cstring>

#include "testhost.h"

using namespace testhost;

namespace {

int32_t OpenRead(const std::string& path) {
  std::u16string name = U16(path);
  return FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
}

int32_t OpenCreate(const std::string& path) {
  std::u16string name = U16(path);
  return FileOpen(name.c_str(), FILE_CREATE_FLAGS, FILE_PERM_WRITE);
}

TEST(KernelMemory, RefusesOverflowingCountTimesSize) {
  KernelGuard guard;
  EXPECT_EQ(nullptr, MemAlloc(0x10000, 0x10000, QV_TAG));
  EXPECT_EQ(nullptr, MemAlloc(0xFFFFFFFF, 2, QV_TAG));
  EXPECT_EQ(nullptr, MemAlloc(0xFFFFFFFF, 0xFFFFFFFF, QV_TAG));
  void* block = MemAlloc(3, 5, QV_TAG);
  ASSERT_NE(nullptr, block);
  MemFill(block, 0xAB, 15);
  uint8_t copy[15];
  MemCopy(copy, block, 15);
  EXPECT_EQ(0xAB, copy[14]);
  MemFree(block, QV_TAG);
  MemFree(nullptr, QV_TAG);
}

TEST(KernelMemory, TracksLiveAllocationsWithTheirTags) {
  uint32_t before = QvDiagLiveAllocations();
  QvDiagResetPeak();
  uint64_t peakBefore = QvDiagPeakBytes();
  void* a = MemAlloc(100, 1, 42, u"here.cpp");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(before + 1, QvDiagLiveAllocations());
  int32_t line = 0;
  const char16_t* file = nullptr;
  uint64_t bytes = 0;
  ASSERT_TRUE(QvDiagAllocationTag(before, &line, &file, &bytes));
  EXPECT_EQ(42, line);
  EXPECT_EQ(std::u16string(u"here.cpp"), file);
  EXPECT_EQ(100u, bytes);
  EXPECT_EQ(peakBefore + 100, QvDiagPeakBytes());
  MemFree(a, QV_TAG);
  EXPECT_EQ(before, QvDiagLiveAllocations());
  EXPECT_EQ(peakBefore + 100, QvDiagPeakBytes());
}

TEST(KernelFiles, OneByteReadsAreBufferedAndStayExactAcrossSeeks) {
  KernelGuard guard;
  std::string text;
  for (int i = 0; i < 200000; ++i) text.push_back(char('a' + i % 26));
  std::string path = WriteFile("bytes.txt", text);
  int32_t h = OpenRead(path);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  QvDiagResetCounts();
  std::string got;
  for (int i = 0; i < 100000; ++i) {
    char c;
    ASSERT_EQ(1u, FileRead(h, &c, 1));
    got.push_back(c);
    if (i % 7 == 0) {  // the line reader's look-ahead: read one, step back
      ASSERT_EQ(1u, FileRead(h, &c, 1));
      ASSERT_EQ(int32_t(got.size()), FileSeek(h, -1, FILE_SEEK_CUR));
    }
  }
  EXPECT_EQ(text.substr(0, 100000), got);
  EXPECT_LT(QvDiagSystemCalls(), 10u) << "one-byte reads must not be system calls";
  EXPECT_EQ(100000, FileSeek(h, 0, FILE_SEEK_CUR));
  EXPECT_EQ(int32_t(text.size()), FileSeek(h, 0, FILE_SEEK_END));
  EXPECT_EQ(10, FileSeek(h, 10, FILE_SEEK_SET));
  char c;
  ASSERT_EQ(1u, FileRead(h, &c, 1));
  EXPECT_EQ(text[10], c);
  EXPECT_EQ(-1, FileSeek(h, -100, FILE_SEEK_SET));
  EXPECT_EQ(11, FileSeek(h, 0, FILE_SEEK_CUR)) << "a refused seek leaves the position";
  EXPECT_EQ(1, FileClose(h));
}

TEST(KernelFiles, ShortCountAtEndOfFileAndLargeReads) {
  KernelGuard guard;
  std::string text(150000, 'x');
  text[149999] = 'y';
  std::string path = WriteFile("large.bin", text);
  int32_t h = OpenRead(path);
  std::string buffer(200000, 0);
  EXPECT_EQ(5u, FileRead(h, &buffer[0], 5));
  EXPECT_EQ(149995u, FileRead(h, &buffer[5], 199995));
  EXPECT_EQ('y', buffer[149999]);
  EXPECT_EQ(0u, FileRead(h, &buffer[0], 1));
  FileClose(h);
}

TEST(KernelFiles, WritesReadsAndSeeksInterleaveExactly) {
  KernelGuard guard;
  std::string path = ScratchDir() + "/mixed.bin";
  int32_t h = OpenCreate(path);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  EXPECT_EQ(6u, FileWrite(h, "abcdef", 6));
  EXPECT_EQ(2, FileSeek(h, 2, FILE_SEEK_SET));
  char two[2];
  EXPECT_EQ(2u, FileRead(h, two, 2));
  EXPECT_EQ(0, std::memcmp(two, "cd", 2));
  EXPECT_EQ(2u, FileWrite(h, "XY", 2));  // overwrites "ef" at position 4
  EXPECT_EQ(6, FileSeek(h, 0, FILE_SEEK_END));
  EXPECT_EQ(1u, FileWrite(h, "!", 1));
  EXPECT_EQ(7, FileSeek(h, 0, FILE_SEEK_CUR));
  EXPECT_EQ(1, FileClose(h));
  EXPECT_EQ("abcdXY!", ReadFile(path));
}

TEST(KernelFiles, CreateModeLeavesOnlyWhatIsWritten) {
  KernelGuard guard;
  std::string path = WriteFile("old.txt", std::string(1000, 'o'));
  int32_t h = OpenCreate(path);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  EXPECT_EQ(3u, FileWrite(h, "new", 3));
  FileClose(h);
  EXPECT_EQ("new", ReadFile(path));
}

TEST(KernelFiles, HandlesAreSmallIntegersFromZero) {
  KernelGuard guard;
  std::string path = WriteFile("h.txt", "h");
  ASSERT_EQ(0u, QvDiagOpenHandles());
  int32_t a = OpenRead(path), b = OpenRead(path);
  EXPECT_EQ(0, a);
  EXPECT_EQ(1, b);
  FileClose(a);
  EXPECT_EQ(0, OpenRead(path)) << "a closed handle is used again";
  FileClose(0);
  FileClose(b);
  EXPECT_EQ(FILE_INVALID_HANDLE, OpenRead(ScratchDir() + "/absent"));
  char c;
  EXPECT_EQ(0u, FileRead(7, &c, 1));
}

TEST(KernelFiles, NamesAreUtf16) {
  KernelGuard guard;
  std::string path = WriteFile("gr\xC3\xBC\xC3\x9F-\xF0\x9F\x98\x80.txt", "unicode");
  int32_t h = OpenRead(path);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  char text[7];
  EXPECT_EQ(7u, FileRead(h, text, 7));
  FileClose(h);
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(FILE_INVALID_HANDLE, FileOpen(unpaired, FILE_OPEN_READ, FILE_PERM_READ));
}

struct Recorder {
  int Opens = 0, Seeks = 0, Closes = 0;
};

int32_t QV_CDECL RecordingOpen(const char16_t*, uint32_t, uint32_t, void* user) {
  ++static_cast<Recorder*>(user)->Opens;
  return 77;
}
int32_t QV_CDECL RecordingSeek(int32_t, int32_t distance, int32_t, void* user) {
  ++static_cast<Recorder*>(user)->Seeks;
  return distance + 1000;
}
int32_t QV_CDECL RecordingClose(int32_t, void* user) {
  ++static_cast<Recorder*>(user)->Closes;
  return 5;
}

TEST(KernelCallbacks, ExchangeSwapsEachSlotAndTheSameCallRestores) {
  void* before[10];
  QvDiagCallbackSlots(before);
  Recorder recorder;
  KernelOpenFn open = RecordingOpen;
  KernelSeekFn seek = RecordingSeek;
  KernelCloseFn close = RecordingClose;
  void* openUser = &recorder;
  void* seekUser = &recorder;
  void* closeUser = &recorder;
  ExchangeIoCallbacks(&open, nullptr, nullptr, &seek, &close, &openUser, nullptr, nullptr, &seekUser, &closeUser);
  // What was in force before comes back, callable: the kernel's own routines.
  EXPECT_EQ(before[0], reinterpret_cast<void*>(open));
  EXPECT_EQ(before[3], reinterpret_cast<void*>(seek));
  EXPECT_EQ(before[4], reinterpret_cast<void*>(close));
  EXPECT_EQ(nullptr, openUser);
  EXPECT_EQ(77, FileOpen(u"anything", 0, 0));
  EXPECT_EQ(1005, FileSeek(3, 5, FILE_SEEK_SET));
  EXPECT_EQ(5, FileClose(77));
  EXPECT_EQ(1, recorder.Opens);
  EXPECT_EQ(1, recorder.Seeks);
  EXPECT_EQ(1, recorder.Closes);
  // Reads and writes never go through the callbacks.
  char c;
  EXPECT_EQ(0u, FileRead(77, &c, 1));

  // The handed-back routines work while the exchange is in force.
  std::string path = WriteFile("cb.txt", "0123456789");
  std::u16string name = U16(path);
  int32_t h = open(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ, openUser);
  ASSERT_GE(h, 0);
  EXPECT_EQ(4, seek(h, 4, FILE_SEEK_SET, seekUser));
  EXPECT_EQ(1u, FileRead(h, &c, 1));
  EXPECT_EQ('4', c);
  EXPECT_EQ(1, close(h, closeUser));

  ExchangeIoCallbacks(&open, nullptr, nullptr, &seek, &close, &openUser, nullptr, nullptr, &seekUser, &closeUser);
  void* after[10];
  QvDiagCallbackSlots(after);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(before[i], after[i]) << i;
  EXPECT_EQ(reinterpret_cast<void*>(RecordingOpen), reinterpret_cast<void*>(open));
}

TEST(KernelCallbacks, NullAddressesLeaveTheirSlotsAlone) {
  void* before[10];
  QvDiagCallbackSlots(before);
  Recorder recorder;
  KernelSeekFn seek = RecordingSeek;
  void* seekUser = &recorder;
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, &seek, nullptr, nullptr, nullptr, nullptr, &seekUser, nullptr);
  void* during[10];
  QvDiagCallbackSlots(during);
  for (int i : {0, 1, 2, 4, 5, 6, 7, 9}) EXPECT_EQ(before[i], during[i]) << i;
  EXPECT_EQ(reinterpret_cast<void*>(RecordingSeek), during[3]);
  EXPECT_EQ(&recorder, during[8]);
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, &seek, nullptr, nullptr, nullptr, nullptr, &seekUser, nullptr);
  void* after[10];
  QvDiagCallbackSlots(after);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(before[i], after[i]) << i;
}

TEST(KernelFaults, TheNthCallFailsOrComesUpShort) {
  KernelGuard guard;
  std::string path = WriteFile("fault.txt", "0123456789");
  QvDiagSetFault(QV_OP_FILEOPEN, 2, QV_FAULT_FAIL);
  int32_t h = OpenRead(path);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  EXPECT_EQ(FILE_INVALID_HANDLE, OpenRead(path));
  int32_t h2 = OpenRead(path);
  EXPECT_NE(FILE_INVALID_HANDLE, h2) << "only the planned call fails";
  FileClose(h2);

  char buffer[10];
  QvDiagSetFault(QV_OP_FILEREAD, 1, QV_FAULT_SHORT);
  EXPECT_EQ(2u, FileRead(h, buffer, 4));
  QvDiagSetFault(QV_OP_FILEREAD, 1, QV_FAULT_FAIL);
  EXPECT_EQ(0u, FileRead(h, buffer, 4));
  EXPECT_EQ(4u, FileRead(h, buffer, 4));
  EXPECT_EQ(0, std::memcmp(buffer, "2345", 4));

  QvDiagSetFault(QV_OP_FILESEEK, 1, QV_FAULT_FAIL);
  EXPECT_EQ(-1, FileSeek(h, 0, FILE_SEEK_SET));
  EXPECT_EQ(6, FileSeek(h, 0, FILE_SEEK_CUR));

  QvDiagSetFault(QV_OP_MEMALLOC, 3, QV_FAULT_FAIL);
  void* a = MemAlloc(1, 1, QV_TAG);
  void* b = MemAlloc(1, 1, QV_TAG);
  EXPECT_EQ(nullptr, MemAlloc(1, 1, QV_TAG));
  MemFree(a, QV_TAG);
  MemFree(b, QV_TAG);
  FileClose(h);

  std::string out = ScratchDir() + "/fault-out.txt";
  int32_t w = OpenCreate(out);
  QvDiagSetFault(QV_OP_FILEWRITE, 2, QV_FAULT_SHORT);
  EXPECT_EQ(4u, FileWrite(w, "abcd", 4));
  EXPECT_EQ(2u, FileWrite(w, "efgh", 4));
  QvDiagSetFault(QV_OP_FILEWRITE, 1, QV_FAULT_FAIL);
  EXPECT_EQ(0u, FileWrite(w, "ijkl", 4));
  FileClose(w);
  EXPECT_EQ("abcdef", ReadFile(out));
  uint64_t opens = QvDiagCallCount(QV_OP_FILEOPEN);
  OpenRead(ScratchDir() + "/absent");
  EXPECT_EQ(opens + 1, QvDiagCallCount(QV_OP_FILEOPEN));
}

// Every close that loses bytes is also counted, for hosts whose filters do
// not read the close's answer.
TEST(KernelFiles, AFailedFlushIsReportedByCloseAndLaterWritesAndCounted) {
  KernelGuard guard;
  if (!FileExists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  uint32_t lost = KernelLostWrites();
  int32_t h = FileOpen(u"/dev/full", FILE_OPEN_READWRITE, FILE_PERM_WRITE);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  EXPECT_EQ(5u, FileWrite(h, "hello", 5)) << "a small write is buffered";
  std::string big(100000, 'b');
  EXPECT_LT(FileWrite(h, big.data(), uint32_t(big.size())), big.size());
  EXPECT_EQ(0u, FileWrite(h, "x", 1)) << "after a failed flush nothing is accepted";
  EXPECT_EQ(STATUS_FAILURE, FileClose(h));
  h = FileOpen(u"/dev/full", FILE_OPEN_READWRITE, FILE_PERM_WRITE);
  EXPECT_EQ(5u, FileWrite(h, "hello", 5));
  EXPECT_EQ(STATUS_FAILURE, FileClose(h)) << "the close's flush fails on a full device";
  EXPECT_EQ(lost + 2, KernelLostWrites());
  std::string path = ScratchDir() + "/whole.bin";
  std::u16string name = U16(path);
  h = FileOpen(name.c_str(), FILE_CREATE_FLAGS, FILE_PERM_WRITE);
  EXPECT_EQ(5u, FileWrite(h, "hello", 5));
  EXPECT_EQ(STATUS_SUCCESS, FileClose(h));
  EXPECT_EQ(lost + 2, KernelLostWrites()) << "a close that writes everything is not counted";
}

TEST(KernelBitmap, InitSetsGeometryAndPaletteIsBounded) {
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  EXPECT_EQ(STATUS_SUCCESS, BitmapInit(&bitmap, bitmap.StructSize, 10, 3, 1));
  EXPECT_EQ(10, bitmap.Width);
  EXPECT_EQ(3, bitmap.Height);
  EXPECT_EQ(4, bitmap.BytesPerLine);
  ASSERT_NE(nullptr, bitmap.Pixels);
  EXPECT_EQ(STATUS_SUCCESS, BitmapInit(&bitmap, bitmap.StructSize, 5, 2, 24));
  EXPECT_EQ(16, bitmap.BytesPerLine);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, BitmapInit(&bitmap, 4, 5, 2, 8)) << "too small a record";
  EXPECT_EQ(STATUS_INVALID_PARAMETER, BitmapInit(&bitmap, bitmap.StructSize, 5, 2, 3));
  EXPECT_EQ(STATUS_NO_MEMORY, BitmapInit(&bitmap, bitmap.StructSize, 0x7FFFFFFF, 0x7FFFFFFF, 32));
  EXPECT_EQ(nullptr, bitmap.Pixels);
  uint32_t entries[300];
  for (uint32_t i = 0; i < 300; ++i) entries[i] = i;
  EXPECT_EQ(STATUS_SUCCESS, BitmapSetPalette(&bitmap, entries, 2));
  EXPECT_EQ(1u, bitmap.Palette[1]);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, BitmapSetPalette(&bitmap, entries, 300));
  EXPECT_EQ(255u, bitmap.Palette[255]);
  BitmapFree(&bitmap);
  BitmapFree(&bitmap);
}

TEST(KernelLoader, MapsDocumentedNamesIntoThePluginDirectory) {
  Qv_DllLoader loader;
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_EQ(nullptr, loader.GetFunction("fltInfo"));
  EXPECT_FALSE(loader.LoadWithPath(nullptr, u"ABSENT.DLL", u"ABSENT.DLL", nullptr));
  EXPECT_FALSE(loader.LoadWithPath(nullptr, u"../QVEPS.DLL", u"../QVEPS.DLL", nullptr)) << "a bare name only";
  ASSERT_TRUE(loader.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr)) << LibraryDir();
  EXPECT_TRUE(loader.IsLoaded());
  loader.AddFunction("fltInfo");
  loader.AddFunction("fltMissing");
  EXPECT_TRUE(loader.IsFunctionOk("fltInfo"));
  EXPECT_FALSE(loader.IsFunctionOk("fltMissing"));
  EXPECT_FALSE(loader.IsFunctionOk("fltLoad")) << "only added entry points are found";
  EXPECT_NE(nullptr, loader.GetFunction("fltInfo"));

  std::u16string elsewhere = U16(ScratchDir());
  KernelSetPluginDirectory(elsewhere.c_str());
  Qv_DllLoader other;
  EXPECT_FALSE(other.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr));
  KernelSetPluginDirectory(nullptr);
  EXPECT_TRUE(other.LoadWithPath(nullptr, u"qveps.dll", u"qveps.dll", nullptr));
}

}  // namespace

// A file held in memory reads, seeks and buffers like a file on disk, with
// no system call; an input refuses writers, an output starts empty at every
// create-mode open and keeps what was written.
TEST(KernelFiles, MemoryFilesReadAndWriteLikeFiles) {
  KernelGuard guard;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes.push_back(char(i * 7));
  const char16_t* input = u"/memory/input.eps";
  const char16_t* output = u"/memory/output.eps";
  QvDiagSetMemoryFile(input, bytes.data(), uint32_t(bytes.size()), 0);
  QvDiagSetMemoryFile(output, nullptr, 0, 1);
  uint64_t calls = QvDiagSystemCalls();
  int32_t h = FileOpen(input, FILE_OPEN_READ, FILE_PERM_READ);
  ASSERT_NE(FILE_INVALID_HANDLE, h);
  EXPECT_EQ(int32_t(bytes.size()), FileSeek(h, 0, FILE_SEEK_END));
  EXPECT_EQ(70000, FileSeek(h, 70000, FILE_SEEK_SET));
  std::string got(40000, '\0');
  EXPECT_EQ(30000u, FileRead(h, &got[0], 40000)) << "a read stops at the end";
  EXPECT_EQ(bytes.substr(70000), got.substr(0, 30000));
  EXPECT_EQ(1, FileSeek(h, 1, FILE_SEEK_SET));
  char one = 0;
  EXPECT_EQ(1u, FileRead(h, &one, 1));
  EXPECT_EQ(bytes[1], one);
  EXPECT_EQ(STATUS_SUCCESS, FileClose(h));
  EXPECT_EQ(FILE_INVALID_HANDLE, FileOpen(input, FILE_CREATE_FLAGS, FILE_PERM_WRITE)) << "an input is read-only";
  for (int round = 0; round < 2; ++round) {
    h = FileOpen(output, FILE_CREATE_FLAGS, FILE_PERM_WRITE);
    ASSERT_NE(FILE_INVALID_HANDLE, h);
    EXPECT_EQ(5u, FileWrite(h, "hello", 5));
    EXPECT_EQ(uint32_t(bytes.size()), FileWrite(h, bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(STATUS_SUCCESS, FileClose(h));
    const void* written = nullptr;
    ASSERT_EQ(uint32_t(bytes.size() + 5), QvDiagMemoryFile(output, &written)) << "round " << round;
    EXPECT_EQ("hello" + bytes, std::string(static_cast<const char*>(written), bytes.size() + 5));
  }
  EXPECT_EQ(calls, QvDiagSystemCalls()) << "memory files make no system call";
  QvDiagSetMemoryFile(input, nullptr, 0, 0);
  QvDiagSetMemoryFile(output, nullptr, 0, 0);
  EXPECT_EQ(FILE_INVALID_HANDLE, FileOpen(input, FILE_OPEN_READ, FILE_PERM_READ)) << "forgotten, the name is no file";
}
