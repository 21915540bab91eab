// The binary header probe: PostScript section unless skipped, then the TIFF
// preview, else the WMF preview; fall-through and failure rules; the format
// stamped after the sibling's success.
#include <cstring>

#include "sibling_fixture.h"

using namespace siblingtest;

namespace {

const std::string kPostScript = PostScriptText(300);
const std::string kWmf = Pattern(120, 1);
const std::string kTiff = Pattern(90, 2);

std::string File(bool ps, bool wmf, bool tiff) {
  BinaryEps eps;
  if (ps) eps.PostScript = kPostScript;
  if (wmf) eps.Wmf = kWmf;
  if (tiff) eps.Tiff = kTiff;
  return eps.Bytes();
}

enum Section { NONE, PS, WMF, TIFF };

struct ProbeCase {
  const char* Name;
  std::string Bytes;
  const char* Pdf;
  const char* Tif;
  const char* Wmf;
  bool Skip;       // LOAD_SKIP_POSTSCRIPT
  bool NoOptions;  // a request without a LoadOptionsRecord
  int32_t Status;
  Section DescribedBy;               // whose sibling's success stands; NONE on failure
  std::vector<int32_t> NeverLoaded;  // slots the probe must not have touched
};

std::string LowerCasePostScript() {
  BinaryEps eps;
  eps.PostScript = kPostScript;
  eps.PostScript[3] = 's';
  eps.Tiff = kTiff;
  return eps.Bytes();
}

// The PostScript section starts 20 bytes before the end of the file.
std::string PostScriptNearTheEnd() {
  std::string file = File(false, true, true);
  file = SetField(file, BinaryEps::PS_OFFSET, uint32_t(file.size() - 20));
  return SetField(file, BinaryEps::PS_LENGTH, 20);
}

TEST(BinaryProbe, TriesTheSectionsInOrder) {
  std::string psOutside = SetField(File(false, false, true), BinaryEps::PS_OFFSET, 0x7FFFFFF0);
  psOutside = SetField(psOutside, BinaryEps::PS_LENGTH, 100);
  // clang-format off
  const ProbeCase cases[] = {
      {"all offsets 0", File(false, false, false), "present", "present", "present", false, false,
       STATUS_FAILURE, NONE, {0, 1, 2}},
      {"PostScript section", File(true, true, true), "present", "present", "present", false, false,
       STATUS_SUCCESS, PS, {1, 2}},
      {"no load options: nothing skipped", File(true, false, true), "present", "present", "present", false,
       true, STATUS_SUCCESS, PS, {1, 2}},
      {"skip-PostScript, TIFF decides", File(true, true, true), "present", "present", "present", true, false,
       STATUS_SUCCESS, TIFF, {0, 2}},
      {"skip-PostScript: a section outside the file is not even read", psOutside, "present", "present",
       "present", true, false, STATUS_SUCCESS, TIFF, {0, 2}},
      {"skip-PostScript, WMF decides", File(true, true, false), "present", "present", "present", true, false,
       STATUS_SUCCESS, WMF, {0, 1}},
      {"PostScript in the wrong case", LowerCasePostScript(), "present", "present", "present", false, false,
       STATUS_SUCCESS, TIFF, {0, 2}},
      {"PostScript length 0", SetField(File(true, false, true), BinaryEps::PS_LENGTH, 0), "present", "present",
       "present", false, false, STATUS_SUCCESS, TIFF, {0, 2}},
      {"PostScript offset near the end", PostScriptNearTheEnd(), "present", "present", "present", false, false,
       STATUS_FAILURE, NONE, {0, 1, 2}},
      {"PostScript offset past the end", psOutside, "present", "present", "present", false, false,
       STATUS_FAILURE, NONE, {0, 1, 2}},
      {"PostScript sibling absent, TIFF present", File(true, true, true), "absent", "present", "present", false,
       false, STATUS_SUCCESS, TIFF, {2}},
      {"PostScript sibling answers 2", File(true, false, true), "info-2", "present", "present", false, false,
       STATUS_SUCCESS, TIFF, {2}},
      {"PostScript sibling answers 0", File(true, false, false), "info-0", "present", "present", false, false,
       STATUS_FAILURE, NONE, {1, 2}},
      {"TIFF refused with WMF present", File(false, true, true), "present", "info-0", "present", false, false,
       STATUS_FAILURE, NONE, {0, 2}},
      {"TIFF sibling answers 2", File(false, false, true), "present", "info-2", "present", false, false,
       STATUS_FAILURE, NONE, {0, 2}},
      {"TIFF sibling absent with WMF present", File(false, true, true), "present", "absent", "present", false,
       false, STATUS_FAILURE, NONE, {0, 2}},
      {"WMF preview", File(false, true, false), "present", "present", "present", false, false, STATUS_SUCCESS,
       WMF, {0, 1}},
      {"WMF sibling answers 2", File(false, true, false), "present", "present", "info-2", false, false,
       STATUS_FAILURE, NONE, {0, 1}},
      {"WMF sibling absent", File(false, true, false), "present", "present", "absent", false, false,
       STATUS_FAILURE, NONE, {0, 1}},
  };
  // clang-format on
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Plugins plugins(c.Pdf, c.Tif, c.Wmf);
    KernelGuard guard;
    Host host;
    host.Info.Format = -1;
    host.Info.FromTiffPreview = 77;
    host.Options.OptionFlags = c.Skip ? LOAD_SKIP_POSTSCRIPT | 0x1 : 0xFFFFFFFFu & ~uint32_t(LOAD_SKIP_POSTSCRIPT);
    EXPECT_EQ(c.Status, host.Describe(WriteFile("probe.eps", c.Bytes), !c.NoOptions));
    for (int32_t slot : c.NeverLoaded) EXPECT_FALSE(SiblingLoaders[slot].IsLoaded()) << "slot " << slot;
    if (c.DescribedBy != NONE) {
      const int32_t slots[] = {0, SIBLING_POSTSCRIPT, SIBLING_WMF, SIBLING_TIFF};
      const std::string* sections[] = {nullptr, &kPostScript, &kWmf, &kTiff};
      const int32_t formats[] = {0, FORMAT_EPS_POSTSCRIPT, FORMAT_EPS_WMF_PREVIEW, FORMAT_EPS_TIFF_PREVIEW};
      const std::string& section = *sections[c.DescribedBy];
      EXPECT_EQ(formats[c.DescribedBy], host.Info.Format);
      EXPECT_EQ(c.DescribedBy == TIFF ? 1 : 77, host.Info.FromTiffPreview);
      EXPECT_EQ(section.size(), host.Info.ImageSize) << "the sibling's own fields stay";
      EXPECT_EQ(Checksum(section), host.Info.Reserved0) << "the sibling read other bytes than its section";
      TestSiblingState* seen = SiblingState(slots[c.DescribedBy]);
      ASSERT_NE(nullptr, seen);
      EXPECT_EQ(host.Handle, seen->OpenedHandle);
    } else {
      EXPECT_NE(FORMAT_EPS_POSTSCRIPT, host.Info.Format);
      EXPECT_NE(FORMAT_EPS_TIFF_PREVIEW, host.Info.Format);
      EXPECT_NE(FORMAT_EPS_WMF_PREVIEW, host.Info.Format);
      EXPECT_EQ(77, host.Info.FromTiffPreview);
    }
    host.CloseFile();
  }
}

// Records every seek on its way to the kernel's own routine, answering one
// chosen target with another position.
struct MissingSeek {
  int32_t Target, Answer;
  KernelSeekFn Seek = Record;
  void* User = this;
  static int32_t QV_CDECL Record(int32_t handle, int32_t distance, int32_t origin, void* user) {
    MissingSeek* self = static_cast<MissingSeek*>(user);
    int32_t position = self->Seek(handle, distance, origin, self->User);
    return origin == FILE_SEEK_SET && distance == self->Target ? self->Answer : position;
  }
  MissingSeek(int32_t target, int32_t answer) : Target(target), Answer(answer) { Exchange(); }
  ~MissingSeek() { Exchange(); }
  void Exchange() {
    ExchangeIoCallbacks(nullptr, nullptr, nullptr, &Seek, nullptr, nullptr, nullptr, nullptr, &User, nullptr);
  }
};

// The PostScript check's own rules: its buffer's failure ends the probe,
// a seek that misses the section is a failed read, and the 30 bytes are
// read whatever length the section claims; a preview's length goes to its
// sibling as it stands, 0 included.
TEST(BinaryProbe, ThePostScriptCheckAndThePreviewLengths) {
  {
    SCOPED_TRACE("the second buffer cannot be allocated");
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    Host host;
    QvDiagResetCounts();
    QvDiagSetFault(QV_OP_MEMALLOC, 2, QV_FAULT_FAIL);
    EXPECT_EQ(STATUS_NO_MEMORY, host.Describe(WriteFile("nomem.eps", File(true, true, true))));
    QvDiagClearFaults();
    host.CloseFile();
    for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) EXPECT_FALSE(SiblingLoaders[slot].IsLoaded()) << slot;
  }
  {
    SCOPED_TRACE("a seek that misses the section");
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    Host host;
    MissingSeek missing(30, 29);
    EXPECT_EQ(STATUS_FAILURE, host.Describe(WriteFile("miss.eps", File(true, true, true))));
    host.CloseFile();
    EXPECT_FALSE(SiblingLoaders[SIBLING_TIFF].IsLoaded()) << "the previews are not tried";
  }
  {
    SCOPED_TRACE("a section shorter than the 30 bytes read");
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    Host host;
    EXPECT_EQ(STATUS_SUCCESS,
              host.Describe(WriteFile("short.eps", SetField(File(true, false, true), BinaryEps::PS_LENGTH, 5))));
    host.CloseFile();
    EXPECT_EQ(FORMAT_EPS_POSTSCRIPT, host.Info.Format);
    TestSiblingState* seen = SiblingState(SIBLING_POSTSCRIPT);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(5, seen->EndPosition) << "the sibling's view is the section's 5 bytes";
  }
  for (BinaryEps::Field length : {BinaryEps::TIFF_LENGTH, BinaryEps::WMF_LENGTH}) {
    SCOPED_TRACE(length == BinaryEps::TIFF_LENGTH ? "a TIFF preview of length 0" : "a WMF preview of length 0");
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    Host host;
    std::string file =
        SetField(File(false, length == BinaryEps::WMF_LENGTH, length == BinaryEps::TIFF_LENGTH), length, 0);
    EXPECT_EQ(STATUS_SUCCESS, host.Describe(WriteFile("zero.eps", file)));
    host.CloseFile();
    TestSiblingState* seen = SiblingState(length == BinaryEps::TIFF_LENGTH ? SIBLING_TIFF : SIBLING_WMF);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(0, seen->EndPosition) << "a length of 0 is a known length";
  }
}

// Records every seek on its way to the kernel's own routine; the view's
// seeks reach it too, already shifted to file positions.
struct SeekLog {
  std::vector<std::pair<int32_t, int32_t>> Seeks;  // distance, origin
  KernelSeekFn Seek;
  void* User;
  static int32_t QV_CDECL Record(int32_t handle, int32_t distance, int32_t origin, void* user) {
    SeekLog* log = static_cast<SeekLog*>(user);
    log->Seeks.push_back({distance, origin});
    return log->Seek(handle, distance, origin, log->User);
  }
  SeekLog() : Seek(Record), User(this) { Exchange(); }
  ~SeekLog() { Exchange(); }
  void Exchange() {
    ExchangeIoCallbacks(nullptr, nullptr, nullptr, &Seek, nullptr, nullptr, nullptr, nullptr, &User, nullptr);
  }
};

TEST(BinaryProbe, MovesTheFileOnlyToCheckThePostScriptStart) {
  BinaryEps tiffOnly;
  tiffOnly.Tiff = kTiff;
  const uint32_t tiffAt = 30;
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::pair<int32_t, int32_t>> FirstSeeks;
  } cases[] = {
      // frame's rewind, the check at the section, back to 0, then the view's open at the section
      {"PostScript section", File(true, false, false), {{0, 0}, {30, 0}, {0, 0}, {30, 0}}},
      // frame's rewind, then nothing until the view's open at the preview
      {"TIFF preview only", tiffOnly.Bytes(), {{0, 0}, {int32_t(tiffAt), 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Plugins plugins("present", "present", "present");
    KernelGuard guard;
    Host host;
    std::string path = WriteFile("moves.eps", c.Bytes);
    std::u16string name = U16(path);
    host.Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    host.Request.FileHandle = host.Handle;
    host.Request.InfoFileInfo = &host.Info;
    host.Request.LoadOptions = &host.Options;
    SeekLog log;
    EXPECT_EQ(STATUS_SUCCESS, fltInfo(&host.Request));
    ASSERT_GE(log.Seeks.size(), c.FirstSeeks.size());
    log.Seeks.resize(c.FirstSeeks.size());
    EXPECT_EQ(c.FirstSeeks, log.Seeks);
  }
}

// Every kernel call of a description failing in turn: whatever the outcome,
// nothing is left allocated or open, the callbacks are the kernel's again,
// and a success is a full one.
TEST(BinaryProbe, SurvivesEachKernelCallFailing) {
  Plugins plugins("present", "present", "present");
  std::string path = WriteFile("sweep.eps", File(true, true, true));
  std::u16string name = U16(path);
  const QvDiagOp ops[] = {QV_OP_MEMALLOC, QV_OP_FILEOPEN, QV_OP_FILEREAD, QV_OP_FILESEEK};
  for (bool skip : {false, true}) {
    for (QvDiagOp op : ops) {
      for (QvFaultMode mode : {QV_FAULT_FAIL, QV_FAULT_SHORT}) {
        for (uint64_t nth = 1;; ++nth) {
          SCOPED_TRACE("op " + std::to_string(op) + " mode " + std::to_string(mode) + " call " + std::to_string(nth) +
                       (skip ? " skip" : ""));
          KernelGuard guard;
          Host host;
          host.Options.OptionFlags = skip ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
          host.Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
          host.Request.FileHandle = host.Handle;
          host.Request.InfoFileInfo = &host.Info;
          host.Request.LoadOptions = &host.Options;
          QvDiagResetCounts();
          QvDiagSetFault(op, nth, mode);
          int32_t status = fltInfo(&host.Request);
          bool reached = QvDiagCallCount(op) >= nth;
          QvDiagClearFaults();
          // A PostScript sibling that fails on a fault hands over to the TIFF preview.
          if (status == STATUS_SUCCESS && host.Info.Format == FORMAT_EPS_POSTSCRIPT) {
            EXPECT_FALSE(skip);
            EXPECT_EQ(Checksum(kPostScript), host.Info.Reserved0);
          } else if (status == STATUS_SUCCESS) {
            EXPECT_EQ(int32_t(FORMAT_EPS_TIFF_PREVIEW), host.Info.Format);
            EXPECT_EQ(Checksum(kTiff), host.Info.Reserved0);
          }
          host.CloseFile();
          if (!reached) break;
        }
      }
    }
  }
}

}  // namespace
