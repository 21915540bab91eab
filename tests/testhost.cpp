/*
 * Gives the tests their file system, string and kernel-state helpers and a Host that plays the
 * calling side of the filter. A scratch directory named after the process id is made during static
 * initialisation and removed at exit, and TMPDIR points into it, so file helpers and EpsTempFiles
 * work from the first test on. Describe, Load and Save fill a FilterRequest with pointers into the
 * Host, whose static callbacks find their way back to it and log each call. KernelGuard compares
 * two Snapshots, so a Host declared after a guard is destroyed, and gives up its handle and
 * bitmap, before the comparison.
 */
#include "testhost.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <direct.h>

#include <filesystem>
#endif

namespace testhost {

namespace {
Host* g_saving;  // the host whose save is under way; ReleaseBitmap finds it here

#ifdef _WIN32
// The C runtime's mkdir takes no mode and there is neither setenv nor a shell
// with rm. GetTempPathW reads TMP, then TEMP; EpsTempFiles reads TMPDIR.
// Paths in tests are UTF-8, as the kernel's names are UTF-16; the C runtime
// would read a narrow name in the ANSI code page.
std::filesystem::path NativePath(const std::string& path) { return std::filesystem::u8path(path); }

void MakeDirectory(const std::string& path) { ::_wmkdir(NativePath(path).c_str()); }

void RemoveTree(const std::string& path) {
  // The error_code overload does not throw, so removing a tree that is missing or still in use
  // cannot end the test run.
  std::error_code ignored;
  std::filesystem::remove_all(NativePath(path), ignored);
}

void SetTempDirectory(const std::string& path) {
  for (const char* name : {"TMPDIR=", "TMP=", "TEMP="}) ::_putenv((name + path).c_str());
}
#else
void MakeDirectory(const std::string& path) { ::mkdir(path.c_str(), 0755); }

void RemoveTree(const std::string& path) {
  // The quotes keep a path with spaces in one piece for the shell.
  std::string command = "rm -rf '" + path + "'";
  // A failed removal is deliberately without effect; the caller goes on either way.
  if (std::system(command.c_str()) != 0) {
  }
}

void SetTempDirectory(const std::string& path) { ::setenv("TMPDIR", path.c_str(), 1); }

// On this side names pass through unchanged, so the stream code below is the same on both
// platforms.
const std::string& NativePath(const std::string& path) { return path; }
#endif

std::string MakeScratchDir() {
  std::string base = QV_SCRATCH_DIR;
  // MakeDirectory makes one level only, so the base comes before its child. Its failure is
  // ignored, which also covers a base that already exists.
  MakeDirectory(base);
  std::string dir = base + "/" + std::to_string(::getpid());
  // Process ids are reused, so files kept by an earlier run may sit under the same name.
  RemoveTree(dir);
  MakeDirectory(dir);
  // Temporary files of this process go to a directory of its own, so that
  // suites running side by side never see each other's "eps" files.
  std::string tmp = dir + "/tmp";
  MakeDirectory(tmp);
  SetTempDirectory(tmp);
  return dir;
}

struct ScratchCleanup {
  std::string Dir;
  ~ScratchCleanup() {
    // An empty Dir means no scratch directory was set up. QV_KEEP_SCRATCH, with any value, leaves
    // the files for inspection.
    if (Dir.empty() || std::getenv("QV_KEEP_SCRATCH")) return;
    RemoveTree(Dir);
  }
};
// Must stay above g_scratchReady: objects in one source file are initialised from top to bottom,
// and that initialiser assigns to Dir here.
ScratchCleanup g_cleanup;

// Set before any test runs, so the TMPDIR of the process is in place.
const bool g_scratchReady = (g_cleanup.Dir = MakeScratchDir(), true);

}  // namespace

// Decodes UTF-8 into UTF-16. The bytes C3 A9 give extra = 1 and code = 0xC3 & 0x1F = 3, then 3 <<
// 6 | 0x29 = 0xE9. A sequence cut off by the end of the text is decoded from the bytes that are
// there.
std::u16string U16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) code = code << 6 | (text[i + k] & 0x3F);
    i += extra + 1;
    // Code points past 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
    // splits into 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(char16_t(0xD800 + (code >> 10)));
      out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(char16_t(code));
    }
  }
  return out;
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string ScratchDir() { return g_cleanup.Dir; }

std::string WriteFile(const std::string& name, const std::string& bytes) {
  // A name that starts with a slash is taken as a full path; others land in the scratch directory.
  std::string path = name.find('/') == 0 ? name : ScratchDir() + "/" + name;
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// A file that cannot be opened reads as an empty string, which tests use to detect missing
// samples.
std::string ReadFile(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  std::error_code ignored;
  return std::filesystem::exists(NativePath(path), ignored);
#else
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
#endif
}

std::string LibraryDir() { return QV_LIBRARY_DIR; }

void NoSiblings::SetUp() {
  std::string dir = ScratchDir() + "/no-siblings";
  MakeDirectory(dir);
  std::u16string name = U16(dir);
  KernelSetPluginDirectory(name.c_str());
}

void NoSiblings::TearDown() { KernelSetPluginDirectory(nullptr); }

std::string SourceDir() { return QV_SOURCE_DIR; }

std::string SamplesDir() {
  std::string dir = QV_SAMPLES_DIR;
  return FileExists(dir) ? dir : "";
}

std::string SampleFile(const std::string& name) {
  std::string dir = SamplesDir();
  return dir.empty() ? "" : dir + "/" + name;
}

std::vector<std::string> EpsTempFiles() {
  // Read afresh on each call; an unset or empty TMPDIR falls back to /tmp, and a directory that
  // cannot be opened gives an empty list.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, "eps", 3) == 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

KernelSnapshot Snapshot() {
  KernelSnapshot s;
  s.Allocations = QvDiagLiveAllocations();
  s.Handles = QvDiagOpenHandles();
  QvDiagCallbackSlots(s.Slots);
  s.TempFiles = EpsTempFiles();
  return s;
}

namespace {

std::string Narrow(const char16_t* text) {
  std::string out;
  // Null text gives an empty string, and characters outside ASCII become question marks, which is
  // enough for a failure message.
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

}  // namespace

void ExpectSameKernel(const KernelSnapshot& before) {
  KernelSnapshot now = Snapshot();
  if (now.Allocations != before.Allocations) {
    std::string tags;
    // The tags are listed by index until the kernel has no more; this walk is made only when the
    // counts differ.
    for (uint32_t i = 0;; ++i) {
      int32_t line;
      const char16_t* file;
      uint64_t bytes;
      if (!QvDiagAllocationTag(i, &line, &file, &bytes)) break;
      tags += "\n  " + Narrow(file) + ":" + std::to_string(line) + " (" + std::to_string(bytes) + " bytes)";
    }
    ADD_FAILURE() << "live allocations " << before.Allocations << " -> " << now.Allocations << tags;
  }
  EXPECT_EQ(before.Handles, now.Handles) << "open handles left behind";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(before.Slots[i], now.Slots[i]) << "callback slot " << i << " changed";
  EXPECT_EQ(before.TempFiles, now.TempFiles) << "\"eps\" temporary files left behind";
}

// The snapshot is taken in the initialiser list, before the body clears the fault plan.
KernelGuard::KernelGuard() : before_(Snapshot()) { QvDiagClearFaults(); }

KernelGuard::~KernelGuard() {
  // Clearing first means that no fault planned by the test reaches past the guard.
  QvDiagClearFaults();
  ExpectSameKernel(before_);
}

Host::Host() {
  std::memset(&Request, 0, sizeof Request);
  std::memset(&Info, 0, sizeof Info);
  std::memset(&Bitmap, 0, sizeof Bitmap);
  std::memset(&Options, 0, sizeof Options);
  std::memset(&working_, 0, sizeof working_);
  // Set after the zeroing above, which would otherwise wipe it.
  Bitmap.StructSize = sizeof(BitmapRecord);
}

Host::~Host() {
  CloseFile();
  BitmapFree(&Bitmap);
  if (g_saving == this) g_saving = nullptr;
}

void Host::CloseFile() {
  if (Handle != FILE_INVALID_HANDLE) FileClose(Handle);
  // Marking the handle invalid makes a second call harmless, so tests, Describe and the destructor
  // can each close without asking.
  Handle = FILE_INVALID_HANDLE;
}

int32_t Host::Describe(const std::string& path, bool withOptions) {
  CloseFile();
  std::u16string name = U16(path);
  // A failed open is not reported here: the handle goes into the request as it is, and the
  // filter's status is the answer the test sees.
  Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  std::memset(&Request, 0, sizeof Request);
  Request.FileHandle = Handle;
  Request.InfoFileInfo = &Info;
  Request.LoadOptions = withOptions ? &Options : nullptr;
  return Filter.Info(&Request);
}

namespace {

// Takes the wider of the two widths and rounds bits up to whole bytes: 9 pixels of 1 bit make (9 +
// 7) / 8 = 2 bytes. A negative width counts as 0, and the product is formed in 64 bits.
uint32_t RowLength(const BitmapRecord& bitmap, const FileInfoRecord& info) {
  int64_t width = info.Width > bitmap.Width ? info.Width : bitmap.Width;
  int64_t bits = int64_t(info.BitsPerPixel) * (width < 0 ? 0 : width);
  return uint32_t((bits + 7) / 8);
}

}  // namespace

int32_t QV_CDECL Host::OnRow(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* row, uint32_t flags, int32_t index,
                             int32_t count, uintptr_t userData) {
  Host* host = reinterpret_cast<Host*>(userData);
  RowCall call{index, flags, count, userData, info, bitmap, {}};
  uint32_t bytes = host->RowBytes ? host->RowBytes : RowLength(*bitmap, *info);
  // The bytes are copied, so the record stays valid whatever happens to the row buffer after the
  // callback returns.
  call.Bytes.assign(reinterpret_cast<char*>(row), bytes);
  host->Rows.push_back(call);
  // Every row from RowFailAt on gets the failing answer, and the row is already recorded by then.
  if (host->RowFailAt >= 0 && index >= host->RowFailAt) return host->RowFailResult;
  return host->RowResult;
}

int32_t Host::Load(const std::string& path, uint32_t readBufferSize) {
  std::u16string name = U16(path);
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &Bitmap;
  request.RowCallback = OnRow;
  request.CallbackUserData = reinterpret_cast<uintptr_t>(this);
  request.ReadBufferSize = readBufferSize;
  request.LoadFileInfo = &Info;
  // Rows then holds the calls of this load alone.
  Rows.clear();
  int32_t status = Filter.Load(&request);
  // Copied back so that a test can look at what the filter left in the request.
  Request = request;
  Request.FileName = nullptr;  // the name does not outlive this call
  return status;
}

int32_t QV_CDECL Host::OnPrepare(BitmapRecord* bitmap, BitmapRecord** working, int32_t bits, uint32_t* flags,
                                 uint8_t** rowPointer, int32_t, uintptr_t extra1, uintptr_t, uintptr_t* state) {
  Host* host = reinterpret_cast<Host*>(extra1);
  host->SaveLog.push_back({"PrepareBitmap", -1, *flags});
  host->Events.push_back("PrepareBitmap");
  ++host->prepareCalls_;
  if (bits != 8 || bitmap != &host->Bitmap) ADD_FAILURE() << "PrepareBitmap called with the wrong arguments";
  *flags |= host->FlagsFromPrepare;
  // An answer below 1 is a refusal, so the working bitmap, row pointer and state are left unset.
  if (host->PrepareResult < 1) return host->PrepareResult;
  host->working_.StructSize = sizeof(BitmapRecord);
  // Zero is a real override here; only negative values mean the source's own size.
  host->working_.Width = host->WorkingWidth >= 0 ? host->WorkingWidth : bitmap->Width;
  host->working_.Height = host->WorkingHeight >= 0 ? host->WorkingHeight : bitmap->Height;
  host->working_.BitsPerPixel = 8;
  // The extra byte keeps the row pointer non-null even when the width is 0 or negative.
  host->row_.assign(size_t(host->working_.Width > 0 ? host->working_.Width : 0) + 1, 0);
  *working = &host->working_;
  *rowPointer = host->row_.data();
  *state = 0x5EED;
  return host->PrepareResult;
}

int32_t QV_CDECL Host::OnGetRow(BitmapRecord*, BitmapRecord* working, uint8_t* rowPointer, int32_t index, int32_t,
                                uint32_t flags, uintptr_t extra1, uintptr_t, uintptr_t state) {
  Host* host = reinterpret_cast<Host*>(extra1);
  host->SaveLog.push_back({"GetRow", index, flags});
  host->Events.push_back("GetRow " + std::to_string(index));
  // The three values that OnPrepare handed out must come back unchanged.
  if (working != &host->working_ || rowPointer != host->row_.data() || state != 0x5EED)
    ADD_FAILURE() << "GetRow called with the wrong working bitmap, row pointer or state";
  // Only this one row fails, unlike RowFailAt, which holds from its row onwards.
  if (host->GetRowFailAt >= 0 && index == host->GetRowFailAt) return host->GetRowFailResult;
  int32_t width = working->Width;
  int32_t sourceWidth = host->Bitmap.Width;
  for (int32_t x = 0; x < width; ++x) {
    // With a source 4 wide, row 2 and x = 1 read pixel 2 * 4 + 1 = 9. Columns right of the source
    // and positions past the end of the pixels are zero.
    size_t at = size_t(index) * size_t(sourceWidth > 0 ? sourceWidth : 0) + size_t(x);
    rowPointer[x] = x < sourceWidth && at < host->pixels_.size() ? uint8_t(host->pixels_[at]) : 0;
  }
  return 1;
}

int32_t QV_CDECL Host::OnRelease(BitmapRecord*, BitmapRecord** working, uint32_t*, uint8_t** rowPointer, uintptr_t*) {
  // This callback gets no user data, so the host comes from g_saving, and only one save can run at
  // a time. Nothing is freed below, as the working bitmap and row are members of the Host.
  Host* host = g_saving;
  if (host == nullptr) {
    ADD_FAILURE() << "ReleaseBitmap called outside a save";
    return 1;
  }
  host->SaveLog.push_back({"ReleaseBitmap", -1, 0});
  host->Events.push_back("ReleaseBitmap");
  *working = nullptr;
  *rowPointer = nullptr;
  return 1;
}

// Bitmap carries only the size and view; the pixels reach the filter row by row through OnGetRow.
// SaveLog starts empty for each save, while Events keeps growing until the test clears it.
int32_t Host::Save(const std::string& path, int32_t width, int32_t height, const std::string& pixels,
                   int32_t viewPerspective) {
  std::u16string name = U16(path);
  pixels_ = pixels;
  Bitmap.Width = width;
  Bitmap.Height = height;
  Bitmap.ViewPerspective = viewPerspective;
  std::memset(&Request, 0, sizeof Request);
  Request.FileName = name.c_str();
  Request.Bitmap = &Bitmap;
  Request.SaveBitsPerPixel = SaveBits;
  Request.SaveFlags = SaveFlagsIn;
  Request.SaveExtra1 = reinterpret_cast<uintptr_t>(this);
  Request.PrepareBitmap = OnPrepare;
  Request.GetRow = OnGetRow;
  Request.ReleaseBitmap = OnRelease;
  SaveLog.clear();
  g_saving = this;
  int32_t status = Filter.Save(&Request);
  // Cleared at once, so that a release arriving after the save is reported as a failure.
  g_saving = nullptr;
  Request.FileName = nullptr;
  return status;
}

}  // namespace testhost
