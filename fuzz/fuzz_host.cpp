#include "fuzz_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzhost {

namespace {
std::string g_dir;  // private directory: the input, the output, TMPDIR

void RemoveDirectory() {
  if (g_dir.empty() || std::getenv("QV_KEEP_SCRATCH")) return;
  std::string command = "rm -rf '" + g_dir + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

bool Allowed(int32_t status, std::initializer_list<int32_t> allowed) {
  for (int32_t s : allowed)
    if (s == status) return true;
  return false;
}

struct LoadContext {
  Rows* Log;
  FileInfoRecord* Info;
};

int32_t QV_CDECL OnRow(FileInfoRecord* info, BitmapRecord*, uint8_t* row, uint32_t flags, int32_t index, int32_t count,
                       uintptr_t userData) {
  LoadContext* context = reinterpret_cast<LoadContext*>(userData);
  Rows* rows = context->Log;
  if (info != context->Info) Fail("RowCallback got another FileInfoRecord");
  if (index != rows->Calls) Fail("row %d delivered as call %d", index, rows->Calls);
  if (count != 1) Fail("row %d delivered with a row count of %d", index, count);
  if (rows->CheckFlags) {
    if (index >= rows->Height) Fail("row %d delivered of a %d-row image", index, rows->Height);
    uint32_t expected = RowFlagsFor(index, rows->Height);
    if (flags != expected) Fail("row %d has flags 0x%x, not 0x%x", index, flags, expected);
  }
  if (rows->KeepBytes) rows->Data.append(reinterpret_cast<char*>(row), rows->KeepBytes);
  ++rows->Calls;
  return STATUS_SUCCESS;
}

// The save callbacks' state: the source rows and the working bitmap.
struct SaveContext {
  const std::string* Pixels;
  BitmapRecord Working;
  std::vector<uint8_t> Row;
  int32_t Prepares = 0;
  int32_t Releases = 0;
};
SaveContext* g_save;  // ReleaseBitmap receives no user data

int32_t QV_CDECL OnPrepare(BitmapRecord* bitmap, BitmapRecord** working, int32_t bits, uint32_t* flags,
                           uint8_t** rowPointer, int32_t, uintptr_t extra1, uintptr_t, uintptr_t* state) {
  SaveContext* context = reinterpret_cast<SaveContext*>(extra1);
  if (bits != 8) Fail("PrepareBitmap asked for %d bits", bits);
  if ((*flags & SAVE_FLAG_WORKING) == 0) Fail("PrepareBitmap got flags without 0x800");
  ++context->Prepares;
  std::memset(&context->Working, 0, sizeof context->Working);
  context->Working.StructSize = sizeof(BitmapRecord);
  context->Working.Width = bitmap->Width;
  context->Working.Height = bitmap->Height;
  context->Working.BitsPerPixel = 8;
  context->Row.assign(size_t(bitmap->Width > 0 ? bitmap->Width : 0) + 1, 0);
  *working = &context->Working;
  *rowPointer = context->Row.data();
  *state = 0x5EED;
  return STATUS_SUCCESS;
}

int32_t QV_CDECL OnGetRow(BitmapRecord* bitmap, BitmapRecord* working, uint8_t* rowPointer, int32_t index, int32_t,
                          uint32_t, uintptr_t extra1, uintptr_t, uintptr_t state) {
  SaveContext* context = reinterpret_cast<SaveContext*>(extra1);
  if (working != &context->Working || rowPointer != context->Row.data() || state != 0x5EED)
    Fail("GetRow got another working bitmap, row pointer or state");
  if (index < 0 || index >= bitmap->Height) Fail("GetRow asked for row %d of %d", index, bitmap->Height);
  size_t width = size_t(working->Width > 0 ? working->Width : 0);
  std::memcpy(rowPointer, context->Pixels->data() + size_t(index) * width, width);
  return STATUS_SUCCESS;
}

int32_t QV_CDECL OnRelease(BitmapRecord*, BitmapRecord** working, uint32_t*, uint8_t** rowPointer, uintptr_t*) {
  if (g_save == nullptr) Fail("ReleaseBitmap called outside a save");
  ++g_save->Releases;
  *working = nullptr;
  *rowPointer = nullptr;
  return STATUS_SUCCESS;
}

// The "eps" files in TMPDIR, counted again only when the directory changed
// (its modification time moves with every name made or removed in it): most
// calls make none, and a directory scan per input would cost more than the
// input's whole run.
uint32_t CountTempFiles() {
  static struct timespec seen = {-1, -1};
  static uint32_t count = 0;
  std::string tmp = g_dir + "/tmp";
  struct stat info;
  if (::stat(tmp.c_str(), &info) == 0 && info.st_mtim.tv_sec == seen.tv_sec && info.st_mtim.tv_nsec == seen.tv_nsec)
    return count;
  count = 0;
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (dirent* e = ::readdir(d)) count += std::strncmp(e->d_name, "eps", 3) == 0;
    ::closedir(d);
  }
  seen = info.st_mtim;
  return count;
}

// Inputs and outputs live in the kernel's memory files under this
// directory, which does not exist: no input or output touches the disk.
const char kMemoryDirectory[] = "/qvfuzz-memory";
}  // namespace

const std::initializer_list<int32_t> kInfoStatuses = {STATUS_SUCCESS, STATUS_FAILURE, STATUS_NO_MEMORY};
const std::initializer_list<int32_t> kRasterLoadStatuses = {
    STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_READ, STATUS_FILE_FORMAT, STATUS_FILE_OPEN, STATUS_INVALID_PARAMETER};
// The filter's own codes, and what the test siblings answer: their failures
// (FILE_READ, NO_MEMORY, FILE_OPEN, INVALID_PARAMETER) and the chosen statuses
// of their variants (0, -77), passed on unchanged.
const std::initializer_list<int32_t> kSectionLoadStatuses = {STATUS_SUCCESS,
                                                             STATUS_FAILURE,
                                                             STATUS_NO_MEMORY,
                                                             STATUS_FILE_WRITE,
                                                             STATUS_FILE_READ,
                                                             STATUS_FILE_FORMAT,
                                                             STATUS_FILE_OPEN,
                                                             STATUS_INVALID_PARAMETER,
                                                             STATUS_FILE_CREATE,
                                                             STATUS_WMF_FILTER_MISSING,
                                                             STATUS_POSTSCRIPT_FILTER_MISSING,
                                                             STATUS_TIFF_FILTER_MISSING,
                                                             -77};
const std::initializer_list<int32_t> kSaveStatuses = {STATUS_SUCCESS,     STATUS_NO_MEMORY,
                                                      STATUS_FILE_WRITE,  STATUS_INVALID_PARAMETER,
                                                      STATUS_FILE_CREATE, STATUS_BITS_PER_PIXEL};

void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "qveps fuzz host: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::abort();
}

// The test siblings answer the targets (QV_FUZZ_PLUGIN_DIR, else the ones
// built beside the kernel): the real ones of the kernel's own directory
// would run Ghostscript for every PostScript input.
void ChooseSiblings() {
  std::string dir;
  if (const char* given = std::getenv("QV_FUZZ_PLUGIN_DIR")) {
    dir = given;
  } else {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&KernelSetPluginDirectory), &info) == 0 || info.dli_fname == nullptr) return;
    dir = info.dli_fname;
    dir = dir.substr(0, dir.rfind('/')) + "/siblings/present";
  }
  std::u16string name = U16(dir);
  KernelSetPluginDirectory(name.c_str());
}

void Init() {
  if (!g_dir.empty()) return;
  ChooseSiblings();
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvfuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (::mkdtemp(name.data()) == nullptr) Fail("cannot make a scratch directory from %s", pattern.c_str());
  g_dir = name.data();
  std::string tmp = g_dir + "/tmp";
  if (::mkdir(tmp.c_str(), 0700) != 0) Fail("cannot make %s", tmp.c_str());
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::atexit(RemoveDirectory);
}

std::string WriteInput(const uint8_t* data, size_t size) {
  std::string path = std::string(kMemoryDirectory) + "/input";
  std::u16string name = U16(path);
  QvDiagSetMemoryFile(name.c_str(), data, uint32_t(size), 0);
  return path;
}

std::string OutputPath() {
  std::string path = std::string(kMemoryDirectory) + "/output";
  std::u16string name = U16(path);
  QvDiagSetMemoryFile(name.c_str(), nullptr, 0, 1);
  return path;
}

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

Kernel Snapshot() {
  Kernel k;
  k.Allocations = QvDiagLiveAllocations();
  k.Handles = QvDiagOpenHandles();
  QvDiagCallbackSlots(k.Slots);
  k.TempFiles = CountTempFiles();
  return k;
}

void ExpectSame(const Kernel& before, const char* where) {
  Kernel now = Snapshot();
  if (now.Allocations != before.Allocations) {
    int32_t line = 0;
    const char16_t* file = nullptr;
    uint64_t bytes = 0;
    std::string tag;
    if (QvDiagAllocationTag(now.Allocations - 1, &line, &file, &bytes))
      for (; file && *file; ++file) tag.push_back(char(*file));
    Fail("%s: %u allocations left (newest %s:%d)", where, now.Allocations - before.Allocations, tag.c_str(), line);
  }
  if (now.Handles != before.Handles) Fail("%s: %u handles open, %u before", where, now.Handles, before.Handles);
  for (int i = 0; i < 10; ++i)
    if (now.Slots[i] != before.Slots[i]) Fail("%s: callback slot %d changed", where, i);
  if (now.TempFiles != before.TempFiles) Fail("%s: %u \"eps\" temporary files left", where, now.TempFiles);
}

void ExpectStatus(int32_t status, std::initializer_list<int32_t> allowed, const char* where) {
  if (!Allowed(status, allowed)) Fail("%s answered %d, not a status it may give", where, status);
}

int32_t Describe(const std::string& path, FileInfoRecord* info, LoadOptionsRecord* options) {
  std::u16string name = U16(path);
  int32_t handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  if (handle == FILE_INVALID_HANDLE) Fail("cannot open the input");
  uint32_t handles = QvDiagOpenHandles();
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileHandle = handle;
  request.InfoFileInfo = info;
  request.LoadOptions = options;
  int32_t status = fltInfo(&request);
  if (QvDiagOpenHandles() != handles) Fail("fltInfo changed the open handles");
  // The host's handle must still be usable: fltInfo never closes it.
  if (FileSeek(handle, 0, FILE_SEEK_SET) != 0) Fail("the host's handle is unusable after fltInfo");
  FileClose(handle);
  return status;
}

bool TooLargeToHold(const FileInfoRecord& info) {
  const uint64_t limit = uint64_t(256) << 20;
  if (info.Width < 0 || info.Height < 0 || info.BitsPerPixel < 0) return false;
  uint64_t row = (uint64_t(info.Width) * uint64_t(info.BitsPerPixel) + 31) / 32 * 4;
  return uint64_t(info.Width) * 4 > limit || row * uint64_t(info.Height) > limit;
}

int32_t Load(const std::string& path, FileInfoRecord* info, uint32_t readBufferSize, Rows* rows) {
  std::u16string name = U16(path);
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  LoadContext context{rows, info};
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.RowCallback = OnRow;
  request.CallbackUserData = reinterpret_cast<uintptr_t>(&context);
  request.ReadBufferSize = readBufferSize;
  request.LoadFileInfo = info;
  int32_t status = fltLoad(&request);
  BitmapFree(&bitmap);
  return status;
}

int32_t Save(const std::string& path, int32_t width, int32_t height, const std::string& pixels,
             int32_t viewPerspective) {
  std::u16string name = U16(path);
  BitmapRecord source;
  std::memset(&source, 0, sizeof source);
  source.StructSize = sizeof source;
  source.Width = width;
  source.Height = height;
  source.ViewPerspective = viewPerspective;
  SaveContext context;
  context.Pixels = &pixels;
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &source;
  request.SaveBitsPerPixel = 8;
  request.SaveExtra1 = reinterpret_cast<uintptr_t>(&context);
  request.PrepareBitmap = OnPrepare;
  request.ReleaseBitmap = OnRelease;
  request.GetRow = OnGetRow;
  g_save = &context;
  int32_t status = fltSave(&request);
  g_save = nullptr;
  if (context.Prepares != 1 || context.Releases != 1)
    Fail("save called PrepareBitmap %d and ReleaseBitmap %d times", context.Prepares, context.Releases);
  return status;
}

}  // namespace fuzzhost
