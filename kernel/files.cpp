// Files: real operating-system I/O behind small integer handles, with one
// buffer per handle so that one-byte reads and one-line writes are function
// calls, not system calls, while the position seen by the caller stays exact.
// In the test kernel a name may stand for a file held in memory instead: the
// same buffering works over it, with no system call at all.
//
// Open, seek and close go through the exchangeable callbacks; read and write
// act on the handle directly.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>

#include "win32.h"
#endif

#include "kernel_internal.h"

namespace {
const uint32_t kBufferSize = 64 * 1024;
const int64_t kMaxPosition = 0x7FFFFFFF;  // positions are 32-bit signed

enum class Mode { Idle, Reading, Writing };

// A file in memory (diagnostics): an input holds fixed bytes and is opened
// read-only; an output starts empty at every create-mode open.
struct MemoryFile {
  std::vector<uint8_t> Bytes;
  bool Output;
};
#ifdef QVKERNEL_DIAGNOSTICS
std::map<std::string, MemoryFile> g_memoryFiles;

MemoryFile* MemoryFileNamed(const std::string& path) {
  auto found = g_memoryFiles.find(path);
  return found == g_memoryFiles.end() ? nullptr : &found->second;
}
#else
MemoryFile* MemoryFileNamed(const std::string&) { return nullptr; }
#endif

// Reading: Buffer holds file bytes from BufferStart, Length of them valid,
// the next one at Position; the descriptor stands at BufferStart + Length.
// Writing: Buffer holds Length bytes not yet written at BufferStart; the
// descriptor stands at BufferStart. Idle: the descriptor stands at BufferStart.
struct OpenFile {
  int Descriptor;
  MemoryFile* Memory;  // non-null: the file is this, and Cursor stands in for the descriptor's position
  int64_t Cursor;
  Mode State;
  int64_t BufferStart;
  uint32_t Length;
  uint32_t Position;
  bool WriteFailed;  // a flush came up short: the file lacks bytes a write reported
  uint8_t Buffer[kBufferSize];
};

std::vector<OpenFile*> g_files;

// The operating system, in one place.
#ifdef _WIN32
// Windows: the C runtime's descriptors over wide names, always in binary
// mode, never inherited by child processes.
int SystemOpen(const std::string& path, uint32_t flags, uint32_t permission) {
  int mode = ((flags & FILE_OPEN_READWRITE) ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
  if (flags & FILE_OPEN_CREATE) mode |= _O_CREAT;
  // A file opened to be created holds only what is written after the open.
  if ((flags & FILE_OPEN_TRUNCATE) || ((flags & FILE_OPEN_CREATE) && (flags & FILE_OPEN_READWRITE))) mode |= _O_TRUNC;
  int access = (permission & FILE_PERM_WRITE) ? _S_IREAD | _S_IWRITE : _S_IREAD;
  return Win32OpenFile(path, mode, access);
}

int64_t SystemRead(int fd, void* buffer, uint32_t count) {
  KernelCountSystemCall();
  return ::_read(fd, buffer, count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
}

int64_t SystemWrite(int fd, const void* buffer, uint32_t count) {
  KernelCountSystemCall();
  return ::_write(fd, buffer, count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
}

bool SystemSeek(int fd, int64_t position) {
  KernelCountSystemCall();
  return ::_lseeki64(fd, position, SEEK_SET) == position;
}

int64_t SystemSize(int fd) { return ::_filelengthi64(fd); }

bool SystemClose(int fd) { return ::_close(fd) == 0; }
#else
int SystemOpen(const std::string& path, uint32_t flags, uint32_t permission) {
  int mode = (flags & FILE_OPEN_READWRITE) ? O_RDWR : O_RDONLY;
  if (flags & FILE_OPEN_CREATE) mode |= O_CREAT;
  // A file opened to be created holds only what is written after the open.
  if ((flags & FILE_OPEN_TRUNCATE) || ((flags & FILE_OPEN_CREATE) && (flags & FILE_OPEN_READWRITE))) mode |= O_TRUNC;
  // Files are always readable by their owner; the write permission makes them writable.
  mode_t access = (permission & FILE_PERM_WRITE) ? 0666 : 0444;
  int fd;
  do fd = ::open(path.c_str(), mode | O_CLOEXEC, access);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int64_t SystemRead(int fd, void* buffer, uint32_t count) {
  KernelCountSystemCall();
  ssize_t got;
  do got = ::read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  return got;
}

int64_t SystemWrite(int fd, const void* buffer, uint32_t count) {
  KernelCountSystemCall();
  ssize_t put;
  do put = ::write(fd, buffer, count);
  while (put < 0 && errno == EINTR);
  return put;
}

bool SystemSeek(int fd, int64_t position) {
  KernelCountSystemCall();
  return ::lseek(fd, off_t(position), SEEK_SET) == off_t(position);
}

int64_t SystemSize(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : -1;
}

bool SystemClose(int fd) { return ::close(fd) == 0; }
#endif

// The descriptor's operations, or the memory file's.
int64_t IoRead(OpenFile* f, void* buffer, uint32_t count) {
  if (f->Memory == nullptr) return SystemRead(f->Descriptor, buffer, count);
  const std::vector<uint8_t>& bytes = f->Memory->Bytes;
  int64_t left = f->Cursor < int64_t(bytes.size()) ? int64_t(bytes.size()) - f->Cursor : 0;
  int64_t take = left < int64_t(count) ? left : int64_t(count);
  if (take > 0) std::memcpy(buffer, bytes.data() + f->Cursor, size_t(take));
  f->Cursor += take;
  return take;
}

int64_t IoWrite(OpenFile* f, const void* buffer, uint32_t count) {
  if (f->Memory == nullptr) return SystemWrite(f->Descriptor, buffer, count);
  std::vector<uint8_t>& bytes = f->Memory->Bytes;
  if (size_t(f->Cursor) + count > bytes.size()) bytes.resize(size_t(f->Cursor) + count);
  std::memcpy(bytes.data() + f->Cursor, buffer, count);
  f->Cursor += count;
  return count;
}

bool IoSeek(OpenFile* f, int64_t position) {
  if (f->Memory == nullptr) return SystemSeek(f->Descriptor, position);
  f->Cursor = position;
  return true;
}

int64_t IoTell(OpenFile* f) {
  if (f->Memory == nullptr) return int64_t(::lseek(f->Descriptor, 0, SEEK_CUR));
  return f->Cursor;
}

int64_t IoSize(OpenFile* f) {
  return f->Memory == nullptr ? SystemSize(f->Descriptor) : int64_t(f->Memory->Bytes.size());
}

bool IoClose(OpenFile* f) { return f->Memory != nullptr || SystemClose(f->Descriptor); }

OpenFile* FileFor(int32_t handle) {
  if (handle < 0 || size_t(handle) >= g_files.size()) return nullptr;
  return g_files[size_t(handle)];
}

int64_t LogicalPosition(const OpenFile* f) {
  if (f->State == Mode::Reading) return f->BufferStart + f->Position;
  if (f->State == Mode::Writing) return f->BufferStart + f->Length;
  return f->BufferStart;
}

// Writes everything up to count bytes; returns what reached the file.
uint32_t WriteThrough(OpenFile* f, const uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    int64_t put = IoWrite(f, bytes + done, count - done);
    if (put <= 0) break;
    done += uint32_t(put);
  }
  f->BufferStart += done;
  if (done < count) f->WriteFailed = true;
  return done;
}

// Brings the descriptor to the logical position with nothing buffered.
bool MakeIdle(OpenFile* f) {
  bool ok = true;
  if (f->State == Mode::Reading) {
    int64_t position = f->BufferStart + f->Position;
    if (f->Position != f->Length) ok = IoSeek(f, position);
    f->BufferStart = position;
  } else if (f->State == Mode::Writing) {
    ok = WriteThrough(f, f->Buffer, f->Length) == f->Length;
  }
  f->State = Mode::Idle;
  f->Length = f->Position = 0;
  return ok;
}

uint32_t ReadBuffered(OpenFile* f, uint8_t* out, uint32_t count) {
  if (f->State != Mode::Reading) {
    if (!MakeIdle(f)) return 0;
    f->State = Mode::Reading;
  }
  uint32_t done = 0;
  while (done < count) {
    uint32_t available = f->Length - f->Position;
    if (available > 0) {
      uint32_t take = available < count - done ? available : count - done;
      std::memcpy(out + done, f->Buffer + f->Position, take);
      f->Position += take;
      done += take;
      continue;
    }
    f->BufferStart += f->Length;
    f->Length = f->Position = 0;
    uint32_t wanted = count - done;
    if (wanted >= kBufferSize) {  // large reads go straight to the caller's buffer
      int64_t got = IoRead(f, out + done, wanted);
      if (got <= 0) break;
      done += uint32_t(got);
      f->BufferStart += got;
      continue;
    }
    int64_t got = IoRead(f, f->Buffer, kBufferSize);
    if (got <= 0) break;
    f->Length = uint32_t(got);
  }
  return done;
}

uint32_t WriteBuffered(OpenFile* f, const uint8_t* bytes, uint32_t count) {
  if (f->State != Mode::Writing) {
    if (!MakeIdle(f)) return 0;
    f->State = Mode::Writing;
  }
  if (f->WriteFailed) return 0;
  if (count <= kBufferSize - f->Length) {
    std::memcpy(f->Buffer + f->Length, bytes, count);
    f->Length += count;
    return count;
  }
  uint32_t pending = f->Length;
  f->Length = 0;
  if (WriteThrough(f, f->Buffer, pending) != pending) return 0;
  if (count >= kBufferSize) return WriteThrough(f, bytes, count);
  std::memcpy(f->Buffer, bytes, count);
  f->Length = count;
  return count;
}

int32_t SeekBuffered(OpenFile* f, int32_t distance, int32_t origin) {
  int64_t base;
  if (origin == FILE_SEEK_SET) {
    base = 0;
  } else if (origin == FILE_SEEK_CUR) {
    base = LogicalPosition(f);
  } else if (origin == FILE_SEEK_END) {
    if (!MakeIdle(f)) return -1;
    base = IoSize(f);
    if (base < 0) return -1;
  } else {
    return -1;
  }
  int64_t target = base + distance;
  if (target < 0 || target > kMaxPosition) return -1;
  // A step inside what is buffered, such as the line reader's step back by
  // one byte, needs no system call.
  if (f->State == Mode::Reading && target >= f->BufferStart && target <= f->BufferStart + f->Length) {
    f->Position = uint32_t(target - f->BufferStart);
    return int32_t(target);
  }
  if (target == LogicalPosition(f)) return int32_t(target);
  if (!MakeIdle(f)) return -1;
  if (!IoSeek(f, target)) {
    // The descriptor may have moved; the position is unknown, so re-read it.
    int64_t now = IoTell(f);
    f->BufferStart = now < 0 ? 0 : now;
    return -1;
  }
  f->BufferStart = target;
  return int32_t(target);
}

int32_t QV_CDECL KernelOpen(const char16_t* name, uint32_t flags, uint32_t permission, void*) {
  std::string path;
  if (!KernelToUtf8(name, &path) || path.empty()) return FILE_INVALID_HANDLE;
  MemoryFile* memory = MemoryFileNamed(path);
  bool writes = (flags & FILE_OPEN_READWRITE) != 0;
  if (memory != nullptr && writes && !memory->Output) return FILE_INVALID_HANDLE;
  OpenFile* f = static_cast<OpenFile*>(std::malloc(sizeof(OpenFile)));
  if (f == nullptr) return FILE_INVALID_HANDLE;
  f->Memory = nullptr;
  f->Cursor = 0;
  if (memory != nullptr) {
    f->Memory = memory;
    f->Descriptor = -1;
    if (writes && (flags & FILE_OPEN_CREATE)) f->Memory->Bytes.clear();
  } else {
    f->Descriptor = SystemOpen(path, flags, permission);
    if (f->Descriptor < 0) {
      std::free(f);
      return FILE_INVALID_HANDLE;
    }
  }
  f->State = Mode::Idle;
  f->BufferStart = 0;
  f->Length = f->Position = 0;
  f->WriteFailed = false;
  size_t slot = 0;
  while (slot < g_files.size() && g_files[slot] != nullptr) ++slot;
  if (slot > size_t(kMaxPosition)) {
    IoClose(f);
    std::free(f);
    return FILE_INVALID_HANDLE;
  }
  if (slot == g_files.size())
    g_files.push_back(f);
  else
    g_files[slot] = f;
  return int32_t(slot);
}

int32_t QV_CDECL KernelSeek(int32_t handle, int32_t distance, int32_t origin, void*) {
  OpenFile* f = FileFor(handle);
  return f ? SeekBuffered(f, distance, origin) : -1;
}

std::atomic<uint32_t> g_lostWrites{0};

// STATUS_SUCCESS, or STATUS_FAILURE when buffered bytes could not be written
// or the system refused the close. A filter need not read the answer (a
// host's kernel may give none): every such close is also counted, for the
// host to see that a file it asked for is incomplete.
int32_t QV_CDECL KernelClose(int32_t handle, void*) {
  OpenFile* f = FileFor(handle);
  if (f == nullptr) return STATUS_FAILURE;
  bool ok = MakeIdle(f) && !f->WriteFailed;
  if (!IoClose(f)) ok = false;
  g_files[size_t(handle)] = nullptr;
  std::free(f);
  if (!ok) ++g_lostWrites;
  return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

KernelOpenFn g_openCallback = KernelOpen;
void* g_reserved1Callback;
void* g_reserved2Callback;
KernelSeekFn g_seekCallback = KernelSeek;
KernelCloseFn g_closeCallback = KernelClose;
void* g_openUserData;
void* g_reserved1UserData;
void* g_reserved2UserData;
void* g_seekUserData;
void* g_closeUserData;

template <typename T>
void Swap(T* theirs, T* ours) {
  if (theirs == nullptr) return;
  T held = *ours;
  *ours = *theirs;
  *theirs = held;
}
}  // namespace

extern "C" {
QVK_API uint32_t QV_CDECL KernelLostWrites() { return g_lostWrites.load(); }

#ifdef QVKERNEL_DIAGNOSTICS
QVK_API void QV_CDECL QvDiagSetMemoryFile(const char16_t* name, const void* bytes, uint32_t size, int32_t output) {
  std::string path;
  if (!KernelToUtf8(name, &path)) return;
  if (bytes == nullptr && output == 0) {
    g_memoryFiles.erase(path);
    return;
  }
  MemoryFile& file = g_memoryFiles[path];
  file.Output = output != 0;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  if (from != nullptr)
    file.Bytes.assign(from, from + size);
  else
    file.Bytes.clear();
}

QVK_API uint32_t QV_CDECL QvDiagMemoryFile(const char16_t* name, const void** bytes) {
  std::string path;
  *bytes = nullptr;
  if (!KernelToUtf8(name, &path)) return 0;
  auto found = g_memoryFiles.find(path);
  if (found == g_memoryFiles.end()) return 0;
  *bytes = found->second.Bytes.data();
  return uint32_t(found->second.Bytes.size());
}
#endif

QVK_API int32_t QV_CDECL FileOpen(const char16_t* name, uint32_t flags, uint32_t permission) {
  if (KernelFaultFor(QV_OP_FILEOPEN) >= 0) return FILE_INVALID_HANDLE;
  return g_openCallback(name, flags, permission, g_openUserData);
}

QVK_API int32_t QV_CDECL FileClose(int32_t handle) { return g_closeCallback(handle, g_closeUserData); }

QVK_API int32_t QV_CDECL FileSeek(int32_t handle, int32_t distance, int32_t origin) {
  if (KernelFaultFor(QV_OP_FILESEEK) >= 0) return -1;
  return g_seekCallback(handle, distance, origin, g_seekUserData);
}

QVK_API uint32_t QV_CDECL FileRead(int32_t handle, void* buffer, uint32_t count) {
  int32_t fault = KernelFaultFor(QV_OP_FILEREAD);
  OpenFile* f = FileFor(handle);
  if (f == nullptr || buffer == nullptr || fault == QV_FAULT_FAIL) return 0;
  if (fault == QV_FAULT_SHORT) count /= 2;
  return ReadBuffered(f, static_cast<uint8_t*>(buffer), count);
}

QVK_API uint32_t QV_CDECL FileWrite(int32_t handle, const void* buffer, uint32_t count) {
  int32_t fault = KernelFaultFor(QV_OP_FILEWRITE);
  OpenFile* f = FileFor(handle);
  if (f == nullptr || buffer == nullptr || fault == QV_FAULT_FAIL) return 0;
  if (fault == QV_FAULT_SHORT) count /= 2;
  return WriteBuffered(f, static_cast<const uint8_t*>(buffer), count);
}

QVK_API void QV_CDECL ExchangeIoCallbacks(KernelOpenFn* open, void** reserved1, void** reserved2, KernelSeekFn* seek,
                                          KernelCloseFn* close, void** openUserData, void** reserved1UserData,
                                          void** reserved2UserData, void** seekUserData, void** closeUserData) {
  Swap(open, &g_openCallback);
  Swap(reserved1, &g_reserved1Callback);
  Swap(reserved2, &g_reserved2Callback);
  Swap(seek, &g_seekCallback);
  Swap(close, &g_closeCallback);
  Swap(openUserData, &g_openUserData);
  Swap(reserved1UserData, &g_reserved1UserData);
  Swap(reserved2UserData, &g_reserved2UserData);
  Swap(seekUserData, &g_seekUserData);
  Swap(closeUserData, &g_closeUserData);
}

#ifdef QVKERNEL_DIAGNOSTICS
QVK_API uint32_t QV_CDECL QvDiagOpenHandles() {
  uint32_t open = 0;
  for (OpenFile* f : g_files) open += f != nullptr;
  return open;
}

QVK_API void QV_CDECL QvDiagCallbackSlots(void* slots[10]) {
  slots[0] = reinterpret_cast<void*>(g_openCallback);
  slots[1] = g_reserved1Callback;
  slots[2] = g_reserved2Callback;
  slots[3] = reinterpret_cast<void*>(g_seekCallback);
  slots[4] = reinterpret_cast<void*>(g_closeCallback);
  slots[5] = g_openUserData;
  slots[6] = g_reserved1UserData;
  slots[7] = g_reserved2UserData;
  slots[8] = g_seekUserData;
  slots[9] = g_closeUserData;
}
#endif
}
