// Loading binary EPS sections through the siblings: the previews through a
// section view on the filter's own handle, the PostScript section through a
// temporary copy named in a private copy of the request; a plain PostScript
// file described as format 300 by its own name, uncopied.
#include <cstddef>
#include <cstring>
#ifdef _WIN32
#include <filesystem>
#endif

#include "sibling_fixture.h"
#include "temp_files.h"

using namespace siblingtest;

namespace {

const std::string kPostScript = PostScriptText(700);
const std::string kWmf = Pattern(333, 4);
const std::string kTiff = Pattern(250, 5);

std::string FullFile() {
  BinaryEps eps;
  eps.PostScript = kPostScript;
  eps.Wmf = kWmf;
  eps.Tiff = kTiff;
  return eps.Bytes();
}

// What reached the host's RowCallback.
struct Rows {
  std::string Bytes;
  int32_t Count = 0;
  int32_t Answer = STATUS_SUCCESS;
  FileInfoRecord* Info = nullptr;
  BitmapRecord* Bitmap = nullptr;
};

int32_t QV_CDECL CollectRow(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t, int32_t,
                            uintptr_t user) {
  Rows* rows = reinterpret_cast<Rows*>(user);
  rows->Bytes.append(reinterpret_cast<char*>(row), TEST_SIBLING_ROW_BYTES);
  rows->Info = info;
  rows->Bitmap = bitmap;
  ++rows->Count;
  return rows->Answer;
}

// A host's load request, every byte the filter does not use set to a
// pattern so that a change or a partial copy shows.
struct LoadCall {
  std::u16string Name;
  FileInfoRecord Info;
  BitmapRecord Bitmap;
  FilterRequest Request;
  Rows Delivered;
  LoadCall(const std::string& path, int32_t format) : Name(U16(path)) {
    std::memset(&Info, 0, sizeof Info);
    std::memset(&Bitmap, 0, sizeof Bitmap);
    Info.Format = format;
    std::memset(&Request, 0xA7, sizeof Request);
    Request.FileName = path.empty() ? nullptr : Name.c_str();
    Request.Bitmap = &Bitmap;
    Request.RowCallback = CollectRow;
    Request.CallbackUserData = reinterpret_cast<uintptr_t>(&Delivered);
    Request.ReadBufferSize = 4096;
    Request.LoadFileInfo = &Info;
  }
  int32_t Run() { return fltLoad(&Request); }
  std::string Loaded(size_t length) const { return Delivered.Bytes.substr(0, length); }
};

bool SameExceptFileName(const FilterRequest& a, const FilterRequest& b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
  const size_t name = offsetof(FilterRequest, FileName) + sizeof a.FileName;
  return std::memcmp(x + name, y + name, sizeof a - name) == 0;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(char(*text));
  return out;
}

TEST(EmbeddedSections, PreviewsLoadThroughAViewOnTheFiltersHandle) {
  const struct {
    int32_t Format;
    int32_t Slot;
    const std::string* Section;
  } cases[] = {{FORMAT_EPS_TIFF_PREVIEW, SIBLING_TIFF, &kTiff}, {FORMAT_EPS_WMF_PREVIEW, SIBLING_WMF, &kWmf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    std::string path = WriteFile("preview.eps", FullFile());
    LoadCall load(path, c.Format);
    FilterRequest before = load.Request;
    EXPECT_EQ(STATUS_SUCCESS, load.Run());
    EXPECT_EQ(*c.Section, load.Loaded(c.Section->size()));
    EXPECT_EQ(0, std::memcmp(&before, &load.Request, sizeof before)) << "the host's request changed";
    EXPECT_EQ(&load.Info, load.Delivered.Info);
    EXPECT_EQ(&load.Bitmap, load.Delivered.Bitmap);
    TestSiblingState* seen = SiblingState(c.Slot);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(0, std::memcmp(&before, &seen->LoadRequest, sizeof before)) << "the sibling got another request";
    EXPECT_EQ(reinterpret_cast<void*>(SectionOpen), seen->CallbackSlotsDuringLoad[0]) << "no view in force";
    EXPECT_EQ(int32_t(c.Section->size()), seen->EndPosition);
    EXPECT_FALSE(SiblingLoaders[SIBLING_POSTSCRIPT].IsLoaded());
  }
}

TEST(EmbeddedSections, PostScriptLoadsFromATemporaryCopyNamedInAPrivateRequest) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  std::string path = WriteFile("section.eps", FullFile());
  LoadCall load(path, FORMAT_EPS_POSTSCRIPT);
  FilterRequest before = load.Request;
  EXPECT_EQ(STATUS_SUCCESS, load.Run());
  EXPECT_EQ(kPostScript, load.Loaded(kPostScript.size()));
  EXPECT_EQ(0, std::memcmp(&before, &load.Request, sizeof before)) << "the host's request changed";
  TestSiblingState* seen = SiblingState(SIBLING_POSTSCRIPT);
  ASSERT_NE(nullptr, seen);
  EXPECT_TRUE(SameExceptFileName(before, seen->LoadRequest)) << "the copy differs in more than FileName";
  EXPECT_NE(before.FileName, seen->LoadRequest.FileName);
  std::string temp = Narrow(seen->LoadFileName);
  std::string dir = std::getenv("TMPDIR");
#ifdef _WIN32
  // GetTempPathW spells the directory as a full path of its own.
  std::error_code e;
  std::filesystem::path name = std::filesystem::u8path(temp);
  EXPECT_TRUE(std::filesystem::equivalent(name.parent_path(), std::filesystem::u8path(dir), e)) << temp;
  EXPECT_EQ(0u, name.filename().u8string().rfind("eps", 0)) << temp;
#else
  EXPECT_EQ(dir + "/eps", temp.substr(0, dir.size() + 4));
#endif
  EXPECT_FALSE(FileExists(temp)) << "the temporary file is still there";
  EXPECT_EQ(int32_t(kPostScript.size()), seen->EndPosition);
  for (int slot = 0; slot < 10; ++slot)
    EXPECT_EQ(guard.Before().Slots[slot], seen->CallbackSlotsDuringLoad[slot]) << "a view was in force, slot " << slot;
}

// A plain file of format 300 is its own section: the sibling opens it by
// the host's name, through a private copy of the request, with no view and
// no temporary file.
TEST(EmbeddedSections, APlainFileOfFormat300LoadsWholeByItsOwnName) {
  Plugins plugins("present", "absent", "absent");
  KernelGuard guard;
  const std::string text = PostScriptText(900);
  std::string path = WriteFile("plain300.eps", text);
  LoadCall load(path, FORMAT_EPS_POSTSCRIPT);
  FilterRequest before = load.Request;
  QvDiagResetCounts();
  EXPECT_EQ(STATUS_SUCCESS, load.Run());
  EXPECT_EQ(text, load.Loaded(text.size()));
  EXPECT_EQ(0, std::memcmp(&before, &load.Request, sizeof before)) << "the host's request changed";
  TestSiblingState* seen = SiblingState(SIBLING_POSTSCRIPT);
  ASSERT_NE(nullptr, seen);
  EXPECT_EQ(0, std::memcmp(&before, &seen->LoadRequest, sizeof before)) << "the copy differs from the host's request";
  EXPECT_EQ(path, Narrow(seen->LoadFileName));
  EXPECT_EQ(int32_t(text.size()), seen->EndPosition);
  EXPECT_EQ(Checksum(text), seen->Checksum);
  for (int slot = 0; slot < 10; ++slot)
    EXPECT_EQ(guard.Before().Slots[slot], seen->CallbackSlotsDuringLoad[slot]) << "a view was in force, slot " << slot;
  EXPECT_EQ(0u, QvDiagCallCount(QV_OP_FILEWRITE)) << "a copy was written";

  // A plain file that is not PostScript after all is no section at all.
  std::string other = WriteFile("other300.eps", "%!Ps" + text.substr(4));
  LoadCall refused(other, FORMAT_EPS_POSTSCRIPT);
  EXPECT_EQ(STATUS_FILE_FORMAT, refused.Run());
  // Without the sibling the load names it missing.
  plugins.Put(SIBLING_POSTSCRIPT, "absent");
  ResetSiblingLoaders();
  LoadCall missing(path, FORMAT_EPS_POSTSCRIPT);
  EXPECT_EQ(STATUS_POSTSCRIPT_FILTER_MISSING, missing.Run());
}

struct FailureCase {
  const char* Name;
  std::string Bytes;  // written to the file; "" with NoFile for a name that does not exist
  bool NoFile;
  bool NoName;
  const char* Variant;  // of every sibling
  int32_t RowAnswer;
  int32_t Format;
  int32_t Expected;
  bool Allocates;  // false: refused before any allocation
};

void RunFailureCases(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ", format " + std::to_string(c.Format));
    Plugins plugins(c.Variant, c.Variant, c.Variant);
    KernelGuard guard;
    std::string path = c.NoFile ? ScratchDir() + "/no-such.eps" : WriteFile("failure.eps", c.Bytes);
    LoadCall load(c.NoName ? "" : path, c.Format);
    load.Delivered.Answer = c.RowAnswer;
    QvDiagResetCounts();
    EXPECT_EQ(c.Expected, load.Run());
    if (!c.Allocates) {
      EXPECT_EQ(0u, QvDiagCallCount(QV_OP_MEMALLOC)) << "refused only after allocating";
    }
  }
}

TEST(EmbeddedSections, PreviewFailuresComeBackWithNothingLeftOpen) {
  std::string lostMagic = SetField(FullFile(), BinaryEps::MAGIC, 0x12345678);
  std::vector<FailureCase> cases;
  for (int32_t format : {int32_t(FORMAT_EPS_TIFF_PREVIEW), int32_t(FORMAT_EPS_WMF_PREVIEW)}) {
    int32_t missing = format == FORMAT_EPS_TIFF_PREVIEW ? STATUS_TIFF_FILTER_MISSING : STATUS_WMF_FILTER_MISSING;
    cases.insert(
        cases.end(),
        {
            {"no file name", FullFile(), false, true, "present", 1, format, STATUS_INVALID_PARAMETER, false},
            {"no such file", "", true, false, "present", 1, format, STATUS_FILE_OPEN, false},
            {"29-byte file", FullFile().substr(0, 29), false, false, "present", 1, format, STATUS_FILE_READ, false},
            {"sibling absent", FullFile(), false, false, "absent", 1, format, missing, false},
            {"sibling without fltLoad", FullFile(), false, false, "no-fltload", 1, format, missing, false},
            {"sibling answers 0", FullFile(), false, false, "load-0", 1, format, 0, true},
            {"sibling answers -77", FullFile(), false, false, "load-neg", 1, format, -77, true},
            {"host's row callback answers 5", FullFile(), false, false, "present", 5, format, 5, true},
            {"header lost its magic", lostMagic, false, false, "present", 1, format, STATUS_SUCCESS, true},
        });
  }
  RunFailureCases(cases);
}

TEST(EmbeddedSections, ARequestWithoutBitmapOrRowCallbackIsRefused) {
  Plugins plugins("present", "present", "present");
  std::string path = WriteFile("refused.eps", FullFile());
  for (int32_t format :
       {int32_t(FORMAT_EPS_TIFF_PREVIEW), int32_t(FORMAT_EPS_WMF_PREVIEW), int32_t(FORMAT_EPS_POSTSCRIPT)}) {
    for (int missing = 0; missing < 2; ++missing) {
      SCOPED_TRACE("format " + std::to_string(format) + (missing ? ", no RowCallback" : ", no Bitmap"));
      KernelGuard guard;
      LoadCall load(path, format);
      if (missing)
        load.Request.RowCallback = nullptr;
      else
        load.Request.Bitmap = nullptr;
      QvDiagResetCounts();
      EXPECT_EQ(STATUS_INVALID_PARAMETER, load.Run());
      EXPECT_EQ(0u, QvDiagCallCount(QV_OP_FILEOPEN)) << "refused before the file is opened";
    }
  }
}

TEST(EmbeddedSections, APreviewAtOffset0IsTheWholeFile) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  std::string file = FullFile();
  file = SetField(file, BinaryEps::TIFF_OFFSET, 0);
  file = SetField(file, BinaryEps::TIFF_LENGTH, uint32_t(file.size()));
  std::string path = WriteFile("whole.eps", file);
  LoadCall load(path, FORMAT_EPS_TIFF_PREVIEW);
  EXPECT_EQ(STATUS_SUCCESS, load.Run());
  EXPECT_EQ(file, load.Loaded(file.size()));
}

TEST(EmbeddedSections, PostScriptFailuresLeaveNoFileOpenOrBehind) {
  std::string full = FullFile();
  std::string small = full.substr(0, 100);
  const uint32_t end = uint32_t(full.size());
  const uint32_t psAt = GetLittleEndian32(full, BinaryEps::PS_OFFSET);
  auto with = [](std::string file, uint32_t offset, uint32_t length) {
    return SetField(SetField(file, BinaryEps::PS_OFFSET, offset), BinaryEps::PS_LENGTH, length);
  };
  const int32_t f = FORMAT_EPS_POSTSCRIPT;
  RunFailureCases({
      {"no file name", full, false, true, "present", 1, f, STATUS_INVALID_PARAMETER, false},
      {"no such file", "", true, false, "present", 1, f, STATUS_FILE_OPEN, false},
      {"29-byte file", full.substr(0, 29), false, false, "present", 1, f, STATUS_FILE_READ, false},
      {"wrong magic", SetField(full, BinaryEps::MAGIC, 0xC5D0D3C6), false, false, "present", 1, f, STATUS_FILE_FORMAT,
       false},
      {"no PostScript offset", with(full, 0, 700), false, false, "present", 1, f, STATUS_FILE_FORMAT, false},
      {"PostScript length 0", with(full, psAt, 0), false, false, "present", 1, f, STATUS_FILE_FORMAT, false},
      {"100-byte file claiming 4 GB", with(small, psAt, 0xFFFFFFF0u), false, false, "present", 1, f, STATUS_FILE_READ,
       false},
      {"offset + length wraps around", with(full, 0xFFFFFF00u, 0x200), false, false, "present", 1, f, STATUS_FILE_READ,
       false},
      {"offset past the end", with(full, end + 1, 1), false, false, "present", 1, f, STATUS_FILE_READ, false},
      {"one byte past the end", with(full, psAt, end - psAt + 1), false, false, "present", 1, f, STATUS_FILE_READ,
       false},
      {"section up to the very end", with(full, psAt, end - psAt), false, false, "present", 1, f, STATUS_SUCCESS, true},
      {"sibling absent", full, false, false, "absent", 1, f, STATUS_POSTSCRIPT_FILTER_MISSING, true},
      {"sibling without fltLoad", full, false, false, "no-fltload", 1, f, STATUS_POSTSCRIPT_FILTER_MISSING, true},
      {"sibling answers 0", full, false, false, "load-0", 1, f, 0, true},
      {"sibling answers -77", full, false, false, "load-neg", 1, f, -77, true},
      {"host's row callback answers 5", full, false, false, "present", 5, f, 5, true},
  });
}

// Records the kernel's opens (flags and permission) and closes on their way
// to its own routines.
struct OpenCloseLog {
  std::vector<std::pair<uint32_t, uint32_t>> Opens;
  std::vector<int32_t> Opened, Closed;
  KernelOpenFn Open = RecordOpen;
  KernelCloseFn Close = RecordClose;
  void* OpenUser = this;
  void* CloseUser = this;
  static int32_t QV_CDECL RecordOpen(const char16_t* name, uint32_t flags, uint32_t permission, void* user) {
    OpenCloseLog* log = static_cast<OpenCloseLog*>(user);
    log->Opens.push_back({flags, permission});
    int32_t handle = log->Open(name, flags, permission, log->OpenUser);
    log->Opened.push_back(handle);
    return handle;
  }
  static int32_t QV_CDECL RecordClose(int32_t handle, void* user) {
    OpenCloseLog* log = static_cast<OpenCloseLog*>(user);
    log->Closed.push_back(handle);
    return log->Close(handle, log->CloseUser);
  }
  OpenCloseLog() { Exchange(); }
  ~OpenCloseLog() { Exchange(); }
  void Exchange() {
    ExchangeIoCallbacks(&Open, nullptr, nullptr, nullptr, &Close, &OpenUser, nullptr, nullptr, nullptr, &CloseUser);
  }
};

// Each way out of the copy has a status of its own; the source is opened
// read-only and the copy in the create mode, and the copy is closed before
// the source.
TEST(EmbeddedSections, EachExitOfTheCopyHasItsOwnStatusAndOrder) {
  std::string path = WriteFile("exits.eps", FullFile());
  const struct {
    const char* Name;
    QvDiagOp Op;
    uint64_t Nth;
    QvFaultMode Mode;
    int32_t Status;
  } cases[] = {
      {"the name buffer", QV_OP_MEMALLOC, 1, QV_FAULT_FAIL, STATUS_NO_MEMORY},
      {"the section buffer", QV_OP_MEMALLOC, 2, QV_FAULT_FAIL, STATUS_NO_MEMORY},
      {"the copy's open", QV_OP_FILEOPEN, 2, QV_FAULT_FAIL, STATUS_FILE_CREATE},
      {"a short write of the copy", QV_OP_FILEWRITE, 1, QV_FAULT_SHORT, STATUS_FILE_WRITE},
      {"a failed write of the copy", QV_OP_FILEWRITE, 1, QV_FAULT_FAIL, STATUS_FILE_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Plugins plugins("present", "absent", "absent");
    KernelGuard guard;
    LoadCall load(path, FORMAT_EPS_POSTSCRIPT);
    QvDiagResetCounts();
    QvDiagSetFault(c.Op, c.Nth, c.Mode);
    EXPECT_EQ(c.Status, load.Run());
    QvDiagClearFaults();
    EXPECT_EQ(0, load.Delivered.Count);
    EXPECT_FALSE(SiblingLoaders[SIBLING_POSTSCRIPT].IsLoaded()) << "the sibling was reached";
  }
  Plugins plugins("present", "absent", "absent");
  KernelGuard guard;
  LoadCall load(path, FORMAT_EPS_POSTSCRIPT);
  OpenCloseLog log;
  ASSERT_EQ(STATUS_SUCCESS, load.Run());
  ASSERT_GE(log.Opens.size(), 2u);
  EXPECT_EQ(std::make_pair(uint32_t(FILE_OPEN_READ), uint32_t(FILE_PERM_READ)), log.Opens[0]) << "the source";
  EXPECT_EQ(std::make_pair(uint32_t(0x102), uint32_t(0x80)), log.Opens[1]) << "the temporary file";
  ASSERT_GE(log.Closed.size(), 2u);
  EXPECT_EQ(log.Opened[1], log.Closed[0]) << "the temporary file is closed first";
  EXPECT_EQ(log.Opened[0], log.Closed[1]) << "then the source";
}

TEST(EmbeddedSections, AnAbsentPostScriptSiblingStillGetsItsCopyWrittenAndRemoved) {
  Plugins plugins("absent", "present", "present");
  KernelGuard guard;
  LoadCall load(WriteFile("absent.eps", FullFile()), FORMAT_EPS_POSTSCRIPT);
  QvDiagResetCounts();
  EXPECT_EQ(STATUS_POSTSCRIPT_FILTER_MISSING, load.Run());
  EXPECT_EQ(1u, QvDiagCallCount(QV_OP_FILEWRITE));
  EXPECT_EQ(2u, QvDiagCallCount(QV_OP_FILEOPEN)) << "the source and the temporary file";
}

// A close callback that reports the first close as failed, as the kernel
// does when buffered bytes could not be written out.
struct FailingFirstClose {
  KernelCloseFn Close = Record;
  void* User = this;
  int32_t Calls = 0;
  static int32_t QV_CDECL Record(int32_t handle, void* user) {
    FailingFirstClose* self = static_cast<FailingFirstClose*>(user);
    int32_t status = self->Close(handle, self->User);
    return ++self->Calls == 1 ? STATUS_FAILURE : status;
  }
  FailingFirstClose() { Exchange(); }
  ~FailingFirstClose() { Exchange(); }
  void Exchange() {
    ExchangeIoCallbacks(nullptr, nullptr, nullptr, nullptr, &Close, nullptr, nullptr, nullptr, nullptr, &User);
  }
};

// The copy's close answers nothing the filter reads; the sibling gets the
// copy, and the files are still closed temporary file first.
TEST(EmbeddedSections, TheCopysCloseIsNotRead) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  LoadCall load(WriteFile("close.eps", FullFile()), FORMAT_EPS_POSTSCRIPT);
  {
    FailingFirstClose closing;
    EXPECT_EQ(STATUS_SUCCESS, load.Run());
    EXPECT_EQ(3, closing.Calls) << "the temporary file, the source, then the sibling's own";
  }
  EXPECT_EQ(kPostScript, load.Loaded(kPostScript.size()));
}

TEST(EmbeddedSections, NoTemporaryDirectoryGivesFileCreate) {
  std::string missing = ScratchDir() + "/no-such-tmp";
  std::string tooLong = "/" + std::string(TEMP_NAME_CHARS, 'x');
  for (const std::string& dir : {missing, tooLong}) {
    SCOPED_TRACE(dir.substr(0, 40));
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    LoadCall load(WriteFile("notmp.eps", FullFile()), FORMAT_EPS_POSTSCRIPT);
    TmpDir tmp(dir.c_str());
    EXPECT_EQ(STATUS_FILE_CREATE, load.Run());
    EXPECT_EQ(0, load.Delivered.Count);
  }
}

// Each kernel call of a load failing or coming up short in turn, the
// siblings' own calls included: nothing is left allocated, open or in the
// temporary directory, the callbacks are the kernel's again, and a success
// delivers exactly the section.
TEST(EmbeddedSections, SurvivesEachKernelCallFailing) {
  const struct {
    int32_t Format;
    const std::string* Section;
  } loads[] = {
      {FORMAT_EPS_POSTSCRIPT, &kPostScript}, {FORMAT_EPS_TIFF_PREVIEW, &kTiff}, {FORMAT_EPS_WMF_PREVIEW, &kWmf}};
  const QvDiagOp ops[] = {QV_OP_MEMALLOC, QV_OP_FILEOPEN, QV_OP_FILEREAD, QV_OP_FILEWRITE, QV_OP_FILESEEK};
  Plugins plugins("present", "present", "present");
  std::string path = WriteFile("sweep.eps", FullFile());
  for (const auto& l : loads) {
    for (QvDiagOp op : ops) {
      for (QvFaultMode mode : {QV_FAULT_FAIL, QV_FAULT_SHORT}) {
        for (uint64_t nth = 1;; ++nth) {
          SCOPED_TRACE("format " + std::to_string(l.Format) + " op " + std::to_string(op) + " mode " +
                       std::to_string(mode) + " call " + std::to_string(nth));
          KernelGuard guard;
          LoadCall load(path, l.Format);
          QvDiagResetCounts();
          QvDiagSetFault(op, nth, mode);
          int32_t status = load.Run();
          bool reached = QvDiagCallCount(op) >= nth;
          QvDiagClearFaults();
          if (status == STATUS_SUCCESS) {
            EXPECT_EQ(*l.Section, load.Loaded(l.Section->size()));
          }
          if (!reached) break;
        }
      }
    }
  }
}

// The probe finds each section of the samples, and the sibling that
// describes and loads it is handed exactly its bytes.
TEST(EmbeddedSections, SamplesFromOtherToolsAreDescribedAndLoadedBySection) {
  if (SamplesDir().empty()) GTEST_SKIP() << "no samples in tests/data";
  const struct {
    const char* File;
    bool Skip;
    int32_t Format;
    BinaryEps::Field Offset;
  } cases[] = {
      {"im_ept_grey.eps", false, FORMAT_EPS_POSTSCRIPT, BinaryEps::PS_OFFSET},
      {"im_ept_grey.eps", true, FORMAT_EPS_TIFF_PREVIEW, BinaryEps::TIFF_OFFSET},
      {"bin_writer_tiff.eps", false, FORMAT_EPS_POSTSCRIPT, BinaryEps::PS_OFFSET},
      {"bin_writer_tiff.eps", true, FORMAT_EPS_TIFF_PREVIEW, BinaryEps::TIFF_OFFSET},
      {"bin_writer_wmf.eps", false, FORMAT_EPS_POSTSCRIPT, BinaryEps::PS_OFFSET},
      {"bin_writer_wmf.eps", true, FORMAT_EPS_WMF_PREVIEW, BinaryEps::WMF_OFFSET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.Skip ? " skip-PostScript" : ""));
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    std::string bytes = ReadFile(SampleFile(c.File));
    ASSERT_GE(bytes.size(), size_t(EPS_BINARY_HEADER_SIZE));
    uint32_t offset = GetLittleEndian32(bytes, c.Offset), length = GetLittleEndian32(bytes, c.Offset + 4);
    ASSERT_LE(uint64_t(offset) + length, bytes.size());
    Host host;
    host.Options.OptionFlags = c.Skip ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
    ASSERT_EQ(STATUS_SUCCESS, host.Describe(SampleFile(c.File)));
    host.CloseFile();
    ASSERT_EQ(c.Format, host.Info.Format);
    EXPECT_EQ(length, host.Info.ImageSize);
    EXPECT_EQ(Checksum(bytes.substr(offset, length)), host.Info.Reserved0);
    EXPECT_EQ(c.Format == int32_t(FORMAT_EPS_TIFF_PREVIEW) ? 1 : 0, host.Info.FromTiffPreview);
    host.RowBytes = TEST_SIBLING_ROW_BYTES;
    EXPECT_EQ(STATUS_SUCCESS, host.Load(SampleFile(c.File)));
    EXPECT_EQ(bytes.substr(offset, length), RowBytes(host.Rows, length));
  }
}

}  // namespace
