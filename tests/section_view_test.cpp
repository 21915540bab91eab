// The section view: a byte range of an open file seen as a whole file, with
// the kernel's open, seek and close callbacks exchanged for exactly the
// length of one sibling call.
#include <cstring>

#include "sibling_fixture.h"

using namespace siblingtest;

namespace {

// Kernel file calls are made while a view of 50 bytes at offset 100 of a 400-byte file is in
// force, and both the view's answers and the shared handle's real position are checked. The direct
// tests follow one order: InstallSectionView, the calls under test, then ExchangeSectionView to
// put the earlier callbacks back before the fixture closes its file. The sibling tests leave that
// exchange to CallSiblingInfo and CallSiblingLoad and judge the result by what the test sibling
// recorded.
const uint32_t kOffset = 100;
const uint32_t kLength = 50;
const size_t kFileSize = 400;

struct OpenFixture {
  // Initialised before the constructor body runs, which writes these bytes to disk; the tests then
  // use them as the expected contents.
  std::string Bytes = Pattern(kFileSize, 3);
  int32_t Handle;
  OpenFixture() {
    std::u16string name = U16(WriteFile("view.bin", Bytes));
    Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  }
  // The view must be off by now: while it is installed, FileClose reports success but leaves the
  // file open.
  ~OpenFixture() { FileClose(Handle); }
  // The underlying position, learnt by reading the byte there (reads are never redirected).
  int32_t ByteHere() {
    // The read moves the handle on by one byte, so a second call would report the next position. A
    // failed read gives -1, which no byte value can equal.
    uint8_t byte;
    if (FileRead(Handle, &byte, 1) != 1) return -1;
    return byte;
  }
};

struct SeekCase {
  const char* Name;
  // SECTION_LENGTH_UNKNOWN lets the section run to the end of the file, whereas 0 is a real, empty
  // length.
  uint32_t Length;
  int32_t Distance;
  int32_t Origin;
  int32_t Result;      // what the view answers
  int32_t Underlying;  // where the shared handle then stands
};

TEST(SectionView, SeeksRelativeToTheSection) {
  const int32_t end = int32_t(kFileSize);
  // Underlying is Result plus the offset of 100. Four back from the end of the known section gives
  // 50 - 4 = 46 in the view and 146 in the file; with an unknown length it is 400 - 4 - 100 = 296
  // in the view and 396 in the file. Each underlying position lies below 400, so ByteHere has a
  // byte to read.
  const SeekCase cases[] = {
      {"from the start", kLength, 7, FILE_SEEK_SET, 7, int32_t(kOffset) + 7},
      {"from the start, past the section", kLength, 80, FILE_SEEK_SET, 80, int32_t(kOffset) + 80},
      {"from the end, known length", kLength, 0, FILE_SEEK_END, int32_t(kLength), int32_t(kOffset + kLength)},
      {"from the end, known length, back 4", kLength, -4, FILE_SEEK_END, int32_t(kLength) - 4,
       int32_t(kOffset + kLength) - 4},
      {"from the end, unknown length", SECTION_LENGTH_UNKNOWN, -4, FILE_SEEK_END, end - 4 - int32_t(kOffset), end - 4},
      {"from the end, length 0 is known", 0, 0, FILE_SEEK_END, 0, int32_t(kOffset)},
      {"from the current position", kLength, 5, FILE_SEEK_CUR, 5, int32_t(kOffset) + 5},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared before the fixture, so it is destroyed only after the file has been closed.
    KernelGuard guard;
    OpenFixture file;
    SectionView view;
    InstallSectionView(&view, file.Handle, kOffset, c.Length);
    // No such file exists; the view ignores the name and answers with the shared handle.
    int32_t opened = FileOpen(u"any name at all", FILE_OPEN_READ, FILE_PERM_READ);
    int32_t result = FileSeek(opened, c.Distance, c.Origin);
    ExchangeSectionView(&view);
    EXPECT_EQ(file.Handle, opened);
    EXPECT_EQ(c.Result, result);
    // The file position is compared by content: the byte now read must be the one the pattern
    // holds at the expected offset.
    EXPECT_EQ(uint8_t(file.Bytes[c.Underlying]), file.ByteHere());
  }
}

TEST(SectionView, OpenGivesTheSharedHandleAtTheSectionStartAndCloseKeepsItOpen) {
  KernelGuard guard;
  OpenFixture file;
  // Moves the handle well away from the section, so that the position 0 seen after the open can
  // only come from the open itself seeking to offset 100.
  FileSeek(file.Handle, 300, FILE_SEEK_SET);
  // Counted after the fixture's own open, so an unchanged number later means that neither the
  // view's open nor its close touched a real file.
  uint32_t handles = QvDiagOpenHandles();
  SectionView view;
  InstallSectionView(&view, file.Handle, kOffset, kLength);
  int32_t opened = FileOpen(u"", FILE_OPEN_READ, FILE_PERM_READ);
  int32_t at = FileSeek(opened, 0, FILE_SEEK_CUR);
  // Reads are not bounded by the section: they go on into what follows.
  std::string read(kLength + 10, '\0');
  uint32_t got = FileRead(opened, &read[0], uint32_t(read.size()));
  int32_t closed = FileClose(opened);
  ExchangeSectionView(&view);
  EXPECT_EQ(file.Handle, opened);
  EXPECT_EQ(0, at);
  EXPECT_EQ(read.size(), got);
  EXPECT_EQ(file.Bytes.substr(kOffset, read.size()), read);
  EXPECT_EQ(0, closed);
  EXPECT_EQ(handles, QvDiagOpenHandles()) << "the view opened or closed a file";
  // The 60 bytes read from offset 100 leave the handle at 160, and reading there also proves that
  // the close did not reach the file.
  EXPECT_EQ(uint8_t(file.Bytes[kOffset + read.size()]), file.ByteHere()) << "the handle is still open";
}

TEST(SectionView, AFailedSeekComesBackUnchanged) {
  KernelGuard guard;
  OpenFixture file;
  SectionView view;
  InstallSectionView(&view, file.Handle, kOffset, kLength);
  int32_t before = FileSeek(file.Handle, 0, FILE_SEEK_SET);
  // The view turns -120 into -120 + 100 = -20, which lies before the start of the file, so the
  // real seek fails. Subtracting the offset from that failure would give -101.
  int32_t negative = FileSeek(file.Handle, -int32_t(kOffset) - 20, FILE_SEEK_SET);
  int32_t wrong = FileSeek(file.Handle, 0, 7);
  ExchangeSectionView(&view);
  EXPECT_EQ(0, before);
  EXPECT_EQ(-1, negative) << "not -1 minus the offset";
  EXPECT_EQ(-1, wrong);
}

// A seek callback that was in force before the view: the view must pass its
// shifted seeks on to it, with its own user data.
struct Recorder {
  std::vector<std::pair<int32_t, int32_t>> Seeks;
  // Next and NextUser hold the callback that was replaced; RecordingSeek calls Next without a
  // check, so both must be set before the first seek.
  KernelSeekFn Next;
  void* NextUser;
};

int32_t QV_CDECL RecordingSeek(int32_t handle, int32_t distance, int32_t origin, void* user) {
  Recorder* recorder = static_cast<Recorder*>(user);
  recorder->Seeks.push_back({distance, origin});
  return recorder->Next(handle, distance, origin, recorder->NextUser);
}

TEST(SectionView, ChainsToTheCallbacksThatWereInForce) {
  KernelGuard guard;
  OpenFixture file;
  Recorder recorder;
  KernelSeekFn seek = RecordingSeek;
  void* user = &recorder;
  // The exchange works both ways: it installs the recorder and leaves the previous seek callback
  // and its user data in seek and user.
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, &seek, nullptr, nullptr, nullptr, nullptr, &user, nullptr);
  recorder.Next = seek;
  recorder.NextUser = user;
  void* outside[10];
  // Taken with the recorder already in force, since that is the state the view has to restore, not
  // the kernel's default.
  QvDiagCallbackSlots(outside);

  SectionView view;
  InstallSectionView(&view, file.Handle, kOffset, kLength);
  void* inside[10];
  QvDiagCallbackSlots(inside);
  FileOpen(u"x", FILE_OPEN_READ, FILE_PERM_READ);
  FileSeek(file.Handle, 3, FILE_SEEK_SET);
  FileSeek(file.Handle, 0, FILE_SEEK_END);
  ExchangeSectionView(&view);
  void* after[10];
  QvDiagCallbackSlots(after);
  // The two variables still hold the previous callback and user data, so the same call takes the
  // recorder out again before it goes out of scope.
  ExchangeIoCallbacks(nullptr, nullptr, nullptr, &seek, nullptr, nullptr, nullptr, nullptr, &user, nullptr);

  // Slots 0, 3 and 4 are the open, seek and close callbacks, and slots 5, 8 and 9 carry their user
  // data, which must point to this view.
  EXPECT_EQ(reinterpret_cast<void*>(SectionOpen), inside[0]);
  EXPECT_EQ(reinterpret_cast<void*>(SectionSeek), inside[3]);
  EXPECT_EQ(reinterpret_cast<void*>(SectionClose), inside[4]);
  for (int slot : {5, 8, 9}) EXPECT_EQ(static_cast<void*>(&view), inside[slot]);
  for (int slot : {1, 2, 6, 7}) EXPECT_EQ(outside[slot], inside[slot]) << "slot " << slot << " is not the view's";
  for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(outside[slot], after[slot]) << "slot " << slot;
  // Three seeks reach the recorder: the open's own to 100, then 3 shifted to 103, then the end. As
  // the length is known, the end is passed on as an absolute seek to 100 + 50 = 150 and not as
  // FILE_SEEK_END.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{int32_t(kOffset), FILE_SEEK_SET},
                                                             {int32_t(kOffset) + 3, FILE_SEEK_SET},
                                                             {int32_t(kOffset + kLength), FILE_SEEK_SET}};
  EXPECT_EQ(expected, recorder.Seeks);
}

// Through the sibling calls: the test sibling opens by name, seeks to the
// end, back to the start, reads, closes; it must get exactly the section.
struct SiblingCase {
  const char* Variant;
  int32_t Slot;
  bool Load;  // CallSiblingLoad rather than CallSiblingInfo
  uint32_t Offset, Length;
  int32_t Expected;
};

// Takes each row without looking at it; what the sibling read is judged by its recorded checksum.
int32_t QV_CDECL AcceptRow(FileInfoRecord*, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
  return STATUS_SUCCESS;
}

TEST(SectionView, SiblingsSeeExactlyTheSectionAndTheCallbacksComeBack) {
  const SiblingCase cases[] = {
      {"present", SIBLING_TIFF, false, kOffset, kLength, STATUS_SUCCESS},
      {"present", SIBLING_POSTSCRIPT, false, 30, 0, STATUS_SUCCESS},
      {"present", SIBLING_WMF, false, kOffset, SECTION_LENGTH_UNKNOWN, STATUS_SUCCESS},
      {"present", SIBLING_WMF, false, 0, SECTION_LENGTH_UNKNOWN, STATUS_SUCCESS},
      {"info-2", SIBLING_TIFF, false, kOffset, kLength, 2},
      {"info-0", SIBLING_TIFF, false, kOffset, kLength, 0},
      {"present", SIBLING_TIFF, true, kOffset, kLength, STATUS_SUCCESS},
      {"load-neg", SIBLING_WMF, true, kOffset, kLength, -77},
      {"load-0", SIBLING_POSTSCRIPT, true, kOffset, kLength, 0},
  };
  for (const SiblingCase& c : cases) {
    SCOPED_TRACE(std::string(c.Variant) + " slot " + std::to_string(c.Slot) + (c.Load ? " load" : " info"));
    // All three slots get the same variant, so the case's Slot alone decides which library is
    // called.
    Plugins plugins(c.Variant, c.Variant, c.Variant);
    KernelGuard guard;
    OpenFixture file;
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    FilterRequest request;
    std::memset(&request, 0, sizeof request);
    int32_t status;
    if (c.Load) {
      // The test creates no file of this name. The load succeeds only because the sibling's open
      // by name is answered with the shared handle.
      std::u16string name = u"whatever.eps";
      request.FileName = name.c_str();
      request.RowCallback = AcceptRow;
      status = CallSiblingLoad(c.Slot, &request, file.Handle, c.Offset, c.Length);
    } else {
      request.FileHandle = file.Handle;
      request.InfoFileInfo = &info;
      status = CallSiblingInfo(c.Slot, &request, c.Offset, c.Length);
    }
    EXPECT_EQ(c.Expected, status);
    // An unknown length at offset 100 means the remaining 300 bytes; a length of 0 stays 0 and
    // gives an empty section.
    uint32_t length = c.Length == SECTION_LENGTH_UNKNOWN ? uint32_t(kFileSize) - c.Offset : c.Length;
    std::string section = file.Bytes.substr(c.Offset, length);
    TestSiblingState* seen = SiblingState(c.Slot);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(file.Handle, seen->OpenedHandle);
    EXPECT_EQ(0, seen->PositionAtOpen);
    EXPECT_EQ(int32_t(length), seen->EndPosition);
    EXPECT_EQ(0, seen->StartPosition);
    EXPECT_EQ(length, seen->BytesRead);
    EXPECT_EQ(Checksum(section), seen->Checksum);
    EXPECT_EQ(0, seen->CloseResult);
    if (!c.Load) {
      // The test sibling also leaves its checksum in the info record, which shows that the
      // caller's own record reached it.
      EXPECT_EQ(Checksum(section), info.Reserved0);
    }
  }
}

TEST(SectionView, MissingSiblingsAndBadSlotsNeverExchange) {
  Plugins plugins("absent", "no-fltload", "absent");
  KernelGuard guard;
  OpenFixture file;
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileHandle = file.Handle;
  request.InfoFileInfo = &info;
  request.FileName = u"x";
  request.RowCallback = AcceptRow;
  EXPECT_EQ(STATUS_POSTSCRIPT_FILTER_MISSING, CallSiblingInfo(SIBLING_POSTSCRIPT, &request, 30, 10));
  EXPECT_EQ(STATUS_WMF_FILTER_MISSING, CallSiblingLoad(SIBLING_WMF, &request, file.Handle, 30, 10));
  EXPECT_EQ(STATUS_TIFF_FILTER_MISSING, CallSiblingLoad(SIBLING_TIFF, &request, file.Handle, 30, 10))
      << "the TIFF sibling has no fltLoad";
  // -1 and 3 lie just outside the table. A bad slot gives its own status, distinct from that of a
  // missing sibling.
  for (int32_t slot : {-1, 3, 1000}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CallSiblingInfo(slot, &request, 30, 10));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CallSiblingLoad(slot, &request, file.Handle, 30, 10));
  }
  // Only this slot has a library to load. A non-null state shows that it stayed loaded, and the
  // zero sum that neither of its entry points was called.
  TestSiblingState* tif = SiblingState(SIBLING_TIFF);
  ASSERT_NE(nullptr, tif);
  EXPECT_EQ(0, tif->InfoCalls + tif->LoadCalls);
}

}  // namespace
