// The entry-point frame: request checks, the rewind, the work buffer, the
// 30-byte read and the choice of branch, and the PostScript sibling as the
// last resort for a plain file; fltLoad's dispatch; fltSave's entry.
#include <cstring>

#include "sibling_fixture.h"

using namespace siblingtest;

namespace {

// Records every seek on its way to the kernel's own routine.
struct SeekLog {
  std::vector<std::pair<int32_t, int32_t>> Seeks;  // distance, origin
  KernelSeekFn Next = nullptr;
  void* NextUser = nullptr;
};

int32_t QV_CDECL LoggingSeek(int32_t handle, int32_t distance, int32_t origin, void* user) {
  SeekLog* log = static_cast<SeekLog*>(user);
  log->Seeks.push_back({distance, origin});
  return log->Next(handle, distance, origin, log->NextUser);
}

struct SeekRecording {
  SeekLog Log;
  KernelSeekFn Seek = LoggingSeek;
  void* User = &Log;
  // After the exchange Seek and User hold what was in force before: the
  // logger passes every seek on to it, and the destructor's exchange restores it.
  SeekRecording() {
    Exchange();
    Log.Next = Seek;
    Log.NextUser = User;
  }
  ~SeekRecording() { Exchange(); }
  void Exchange() {
    ExchangeIoCallbacks(nullptr, nullptr, nullptr, &Seek, nullptr, nullptr, nullptr, nullptr, &User, nullptr);
  }
};

struct FrameCase {
  const char* Name;
  std::string Bytes;
  int32_t Expected;
};

std::string Padded(const std::string& start, size_t size) {
  std::string bytes = start;
  bytes.resize(size, ' ');
  return bytes;
}

TEST(EntryFrame, RefusesWhatIsNeitherBinaryNorPostScript) {
  const FrameCase cases[] = {
      {"empty", "", STATUS_FAILURE},
      {"29 bytes of PostScript", Padded("%!PS-Adobe-3.0", 29), STATUS_FAILURE},
      {"lower-case ps", Padded("%!ps-Adobe-3.0", 40), STATUS_FAILURE},
      {"lower-case s", Padded("%!Ps-Adobe-3.0", 40), STATUS_FAILURE},
      {"other letters after the mark", Padded("%!XPS", 40), STATUS_FAILURE},
      {"magic in the other byte order", Padded("\xC6\xD3\xD0\xC5", 40), STATUS_FAILURE},
      {"29 bytes of binary header", Padded("\xC5\xD0\xD3\xC6", 29), STATUS_FAILURE},
      {"text", Padded("hello world", 100), STATUS_FAILURE},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    Host host;
    host.Info.Format = 1234;
    EXPECT_EQ(c.Expected, host.Describe(WriteFile("frame.bin", c.Bytes)));
    EXPECT_EQ(1234, host.Info.Format) << "a refused file leaves the record alone";
    host.CloseFile();
  }
}

TEST(EntryFrame, ThirtyBytesOfPostScriptGoOnToTheScan) {
  const std::string exact = "%!PS-Adobe-3.0\n1 1 8 xx image\n";
  ASSERT_EQ(30u, exact.size());
  KernelGuard guard;
  Host host;
  EXPECT_EQ(STATUS_SUCCESS, host.Describe(WriteFile("thirty.eps", exact)));
  EXPECT_EQ(FORMAT_EPS_RASTER, host.Info.Format);
  EXPECT_EQ(1, host.Info.Width);
  host.CloseFile();
  Host shorter;
  EXPECT_EQ(STATUS_FAILURE, shorter.Describe(WriteFile("twenty-nine.eps", exact.substr(0, 29))));
}

TEST(EntryFrame, ChecksTheRequestBeforeTouchingTheFile) {
  KernelGuard guard;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltInfo(nullptr));
  FileInfoRecord info;
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  std::string path = WriteFile("checks.eps", Padded("%!PS-Adobe-3.0", 100));
  std::u16string name = U16(path);
  request.FileHandle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  QvDiagResetCounts();
  request.InfoFileInfo = nullptr;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltInfo(&request));
  int32_t handle = request.FileHandle;
  request.InfoFileInfo = &info;
  request.FileHandle = FILE_INVALID_HANDLE;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltInfo(&request));
  EXPECT_EQ(0u, QvDiagCallCount(QV_OP_FILESEEK));
  EXPECT_EQ(0u, QvDiagCallCount(QV_OP_FILEREAD));
  EXPECT_EQ(0u, QvDiagCallCount(QV_OP_MEMALLOC));
  FileClose(handle);
}

TEST(EntryFrame, HandleZeroIsValidAndTheFileIsRewoundFirst) {
  KernelGuard guard;
  ASSERT_EQ(0u, QvDiagOpenHandles());
  std::string path = WriteFile("rewind.bin", Padded("not an eps file at all", 100));
  for (int32_t start : {0, 17, 100}) {
    Host host;
    std::u16string name = U16(path);
    host.Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    ASSERT_EQ(0, host.Handle);
    FileSeek(host.Handle, start, FILE_SEEK_SET);
    std::memset(&host.Request, 0, sizeof host.Request);
    host.Request.FileHandle = host.Handle;
    host.Request.InfoFileInfo = &host.Info;
    SeekRecording recording;
    QvDiagResetCounts();
    EXPECT_EQ(STATUS_FAILURE, fltInfo(&host.Request));
    ASSERT_FALSE(recording.Log.Seeks.empty());
    EXPECT_EQ(std::make_pair(0, int32_t(FILE_SEEK_SET)), recording.Log.Seeks[0]);
    EXPECT_EQ(1u, QvDiagCallCount(QV_OP_FILEREAD));
    EXPECT_EQ(30, FileSeek(host.Handle, 0, FILE_SEEK_CUR)) << "the 30 bytes were read from the start";
  }
}

TEST(EntryFrame, FailuresOfTheWorkBufferAndTheFirstRead) {
  std::string path = WriteFile("faults.eps", Padded("%!PS-Adobe-3.0", 100));
  {
    KernelGuard guard;
    Host host;
    QvDiagSetFault(QV_OP_MEMALLOC, 1, QV_FAULT_FAIL);
    std::u16string name = U16(path);
    host.Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    FileSeek(host.Handle, 50, FILE_SEEK_SET);
    host.Request.FileHandle = host.Handle;
    host.Request.InfoFileInfo = &host.Info;
    EXPECT_EQ(STATUS_NO_MEMORY, fltInfo(&host.Request));
    EXPECT_EQ(0, FileSeek(host.Handle, 0, FILE_SEEK_CUR)) << "the file was rewound before the allocation";
  }
  for (QvFaultMode mode : {QV_FAULT_FAIL, QV_FAULT_SHORT}) {
    KernelGuard guard;
    Host host;
    QvDiagSetFault(QV_OP_FILEREAD, 1, mode);
    EXPECT_EQ(STATUS_FAILURE, host.Describe(path));
  }
}

// A plain file the raster scan cannot describe goes whole to the PostScript
// sibling (a view from offset 0 over the file's length) unless the host
// skips PostScript; only the sibling's success makes it format 300.
TEST(EntryFrame, APlainFileTheScanCannotDescribeGoesWholeToThePostScriptSibling) {
  const std::string vector =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\nnewpath 0 0 moveto 40 30 lineto stroke\n";
  const std::string raster = "%!PS-Adobe-3.0\n3 2 8 [3 0 0 -2 0 2] {} image\n00112233445566\n";
  enum Options { WITH, WITHOUT, SKIP };
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Sibling;
    Options Given;
    int32_t Status, Format;
    bool Asked;
  } cases[] = {
      {"a vector program", vector, "present", WITH, STATUS_SUCCESS, FORMAT_EPS_POSTSCRIPT, true},
      {"no load options count as clear", vector, "present", WITHOUT, STATUS_SUCCESS, FORMAT_EPS_POSTSCRIPT, true},
      {"PostScript skipped", vector, "present", SKIP, STATUS_FAILURE, 1234, false},
      {"no PostScript sibling", vector, "absent", WITH, STATUS_FAILURE, 1234, false},
      {"the sibling answers 2", vector, "info-2", WITH, STATUS_FAILURE, -1, true},
      {"the sibling answers 0", vector, "info-0", WITH, STATUS_FAILURE, -1, true},
      {"a raster the scan describes", raster, "present", WITH, STATUS_SUCCESS, FORMAT_EPS_RASTER, false},
      {"29 bytes", Padded("%!PS-Adobe-3.0", 29), "present", WITH, STATUS_FAILURE, 1234, false},
      {"lower-case ps", Padded("%!ps-Adobe-3.0", 200), "present", WITH, STATUS_FAILURE, 1234, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Plugins plugins(c.Sibling, "absent", "absent");
    KernelGuard guard;
    Host host;
    host.Info.Format = 1234;
    host.Options.OptionFlags = c.Given == SKIP ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
    EXPECT_EQ(c.Status, host.Describe(WriteFile("fallback.eps", c.Bytes), c.Given != WITHOUT));
    if (c.Format != -1) {
      EXPECT_EQ(c.Format, host.Info.Format);
    }
    host.CloseFile();
    TestSiblingState* seen = SiblingState(SIBLING_POSTSCRIPT);
    EXPECT_EQ(c.Asked, seen != nullptr && seen->InfoCalls == 1);
    if (c.Asked && seen != nullptr) {
      EXPECT_EQ(0, seen->PositionAtOpen) << "the view starts at the file's first byte";
      EXPECT_EQ(int32_t(c.Bytes.size()), seen->EndPosition) << "the view is as long as the file";
      EXPECT_EQ(Checksum(c.Bytes), seen->Checksum);
    }
  }
}

// The hex loader's rescan only positions its handle: a plain file it cannot
// describe is refused, and no sibling is asked.
TEST(EntryLoad, TheRescanOfAFormat16LoadAsksNoSibling) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  Host host;
  host.Info.Format = FORMAT_EPS_RASTER;
  host.Info.Width = host.Info.Height = 4;
  host.Info.BitsPerPixel = 8;
  EXPECT_EQ(STATUS_FILE_FORMAT, host.Load(WriteFile("vector16.eps", "%!PS-Adobe-3.0\n0 0 moveto 4 4 lineto stroke\n")));
  EXPECT_TRUE(host.Rows.empty());
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) EXPECT_FALSE(SiblingLoaders[slot].IsLoaded()) << slot;
}

TEST(EntryLoad, DispatchesOnFormatAlone) {
  KernelGuard guard;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltLoad(nullptr));
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltLoad(&request)) << "no LoadFileInfo";
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  request.LoadFileInfo = &info;
  for (int32_t format : {0, 1, 15, 17, 62, 65, 299, 301, -1}) {
    info.Format = format;
    EXPECT_EQ(STATUS_FILE_FORMAT, fltLoad(&request)) << format;
  }
}

TEST(EntrySave, EntryChecksComeBeforeAnyCallbackOrFile) {
  KernelGuard guard;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(nullptr));
  Host host;
  std::string path = ScratchDir() + "/never.eps";
  host.SaveBits = 24;
  EXPECT_EQ(STATUS_BITS_PER_PIXEL, host.Save(path, 4, 4, std::string(16, 'x')));
  EXPECT_TRUE(host.SaveLog.empty());
  EXPECT_FALSE(FileExists(path));
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.SaveBitsPerPixel = 8;
  request.Bitmap = &host.Bitmap;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(&request)) << "no FileName";
  request.FileName = u"x.eps";
  request.Bitmap = nullptr;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(&request)) << "no Bitmap";
}

int g_releases;
int32_t QV_CDECL PrepareNothing(BitmapRecord*, BitmapRecord**, int32_t, uint32_t*, uint8_t**, int32_t, uintptr_t,
                                uintptr_t, uintptr_t*) {
  return 1;  // success, yet no working bitmap and no row pointer
}
int32_t QV_CDECL GetNoRow(BitmapRecord*, BitmapRecord*, uint8_t*, int32_t, int32_t, uint32_t, uintptr_t, uintptr_t,
                          uintptr_t) {
  ADD_FAILURE() << "GetRow called";
  return 0;
}
int32_t QV_CDECL CountRelease(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, uintptr_t*) {
  ++g_releases;
  return 1;
}

TEST(EntrySave, MissingCallbacksOrWorkingBitmapAreRefused) {
  KernelGuard guard;
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.Width = bitmap.Height = 2;
  std::string path = ScratchDir() + "/refused.eps";
  std::u16string name = U16(path);
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.SaveBitsPerPixel = 8;
  request.PrepareBitmap = PrepareNothing;
  request.GetRow = GetNoRow;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(&request)) << "no ReleaseBitmap";
  request.ReleaseBitmap = CountRelease;
  request.GetRow = nullptr;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(&request)) << "no GetRow";
  EXPECT_EQ(0, g_releases);
  request.GetRow = GetNoRow;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, fltSave(&request)) << "no working bitmap after PrepareBitmap";
  EXPECT_EQ(1, g_releases);
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
