// The output's file: written aside, then replaced or copied into place.
#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "paths.h"
#include "stop_signals.h"
#include "temp_dirs.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
const size_t kCopyChunk = size_t(1) << 20;
// A temporary name keeps at most this much of OUT's own name, so that it
// stays within the file system's limit however long OUT's name is.
const size_t kNameKept = 64;

std::string Abbreviated(const std::string& name) { return name.size() <= kNameKept ? name : name.substr(0, kNameKept); }

// Copies the written picture into `to` (an open descriptor), from its start.
bool CopyBytes(int from, int to, std::string* error) {
  std::vector<char> buffer(kCopyChunk);
  if (lseek(from, 0, SEEK_SET) != 0) {
    *error = "cannot read the written picture back: " + SystemError();
    return false;
  }
  for (;;) {
    auto got = read(from, buffer.data(), unsigned(buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read the written picture back: " + SystemError();
      return false;
    }
    if (got == 0) return true;
    for (decltype(got) done = 0; done < got;) {
      auto put = write(to, buffer.data() + done, unsigned(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot write: " + SystemError();
        return false;
      }
      done += put;
    }
  }
}
}  // namespace

#ifdef _WIN32
namespace {
bool CreateNamed(const std::string& stem, OutputFile* out) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    int fd = _wopen(WidePath(name).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      out->Descriptor = fd;
      out->WritePath = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}
}  // namespace

bool BeginOutput(const std::string& destination, OutputFile* out, std::string* error) {
  *out = OutputFile();
  out->Destination = destination;
  out->Target = destination;
  out->CopyInto = destination == "-";
  std::string stem;
  if (out->CopyInto) {
    wchar_t dir[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) {
      *error = "no temporary directory to write the picture in";
      return false;
    }
    std::u16string u16(dir, dir + n);
    stem = Utf16ToUtf8(u16.c_str(), u16.size()) + "qveps-stdout-";
  } else {
    if (IsDirectory(destination)) {
      *error = "is a directory";
      return false;
    }
    stem = DirectoryOf(destination) + "\\." + Abbreviated(BaseName(destination)) + ".qveps-";
  }
  if (!CreateNamed(stem, out)) {
    *error = "cannot create a file beside it: " + SystemError();
    return false;
  }
  return true;
}

bool CommitOutput(OutputFile* out, std::string* error) {
  bool done = false;
  if (out->CopyInto) {
    _setmode(1, _O_BINARY);
    done = CopyBytes(out->Descriptor, 1, error);
  } else {
    _close(out->Descriptor);
    out->Descriptor = -1;
    done = MoveFileExW(WidePath(out->WritePath).c_str(), WidePath(out->Target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!done) *error = "cannot rename into place: " + SystemError();
    if (done) out->WritePath.clear();
  }
  AbandonOutput(out);
  return done;
}

void AbandonOutput(OutputFile* out) {
  if (out->Descriptor >= 0) _close(out->Descriptor);
  out->Descriptor = -1;
  if (!out->WritePath.empty()) _wremove(WidePath(out->WritePath).c_str());
  out->WritePath.clear();
}
#else
namespace {
const int kMaxLinks = 40;

// The file the symbolic links at `path` end at, which need not exist yet.
// The kernel's own rule for links in a sticky directory anyone may write to
// (/tmp): one is followed only when it is the user's or the directory
// owner's, so that a link another user planted there cannot send the
// output elsewhere (the rule holds for root too).
bool MayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat dir;
  if (stat(DirectoryOf(link).c_str(), &dir) != 0) return false;
  bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return !shared || linkStat.st_uid == geteuid() || linkStat.st_uid == dir.st_uid;
}

bool ResolveLinks(const std::string& path, std::string* target, std::string* error) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    if (!MayFollow(current, st)) {
      *error = "the symbolic link " + current +
               " belongs to another user of a shared directory, and is not followed (remove it, or name the file "
               "it points to)";
      return false;
    }
    std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) {
      *error = "cannot read the symbolic link " + current + ": " + SystemError();
      return false;
    }
    std::string next(link.data(), size_t(n));
    if (next[0] == '/') {
      current = next;
    } else {
      current = DirectoryOf(current);
      current += '/';
      current += next;
    }
  }
  *error = "too many levels of symbolic links";
  return false;
}

// An unnamed file in `directory`, reachable by the writer through its
// descriptor's name under /proc; false where either is missing.
bool CreateUnnamed(const std::string& directory, OutputFile* out) {
#ifdef O_TMPFILE
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (access(name.c_str(), W_OK) != 0) {
    close(fd);
    return false;
  }
  out->Descriptor = fd;
  out->WritePath = name;
  out->Anonymous = true;
  return true;
#else
  (void)directory;
  (void)out;
  return false;
#endif
}

// Others may write to the directory and its sticky bit is clear: they could
// swap a temporary name for a link before the writer opens it.
bool SharedWithoutSticky(const std::string& directory) {
  struct stat st;
  return stat(directory.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// A named file in `directory` (in a private directory of its own there
// when the directory is shared), known to the signal handler from the
// moment it exists.
bool CreateNamed(const std::string& directory, const std::string& name, OutputFile* out) {
  std::string pattern = directory + "/." + Abbreviated(name) + ".qveps-XXXXXX", privateDir;
  StopSignalsBlocked blocked;
  int fd = -1;
  if (!SharedWithoutSticky(directory)) {
    fd = mkstemp(&pattern[0]);
  } else if (mkdtemp(&pattern[0]) != nullptr) {
    privateDir = pattern;
    pattern += "/output";
    fd = open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) rmdir(privateDir.c_str());
  }
  if (fd < 0) return false;
  RememberPendingOutput(pattern, privateDir);
  out->Descriptor = fd;
  out->WritePath = pattern;
  out->InPrivateDirectory = !privateDir.empty();
  return true;
}

bool CreateWorkFile(const std::string& directory, const std::string& name, OutputFile* out, std::string* error) {
  if (CreateUnnamed(directory, out) || CreateNamed(directory, name, out)) return true;
  // Some file systems (/proc) refuse a new file with ENOENT: the directory
  // is asked after, not guessed from errno.
  std::string why = SystemError();
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 && errno == ENOENT)
    *error = "the directory " + directory + " does not exist";
  else
    *error = "cannot create a file beside it: " + why;
  return false;
}

// A directory for pictures that are copied into place: this process's own.
std::string WorkDirectory() {
  std::string own = PrivateTempDirectory();
  return own.empty() ? TemporaryDirectory() : own;
}

// Gives the unnamed file the name `to`; false when that name exists.
bool LinkUnnamed(const OutputFile& out, const std::string& to) {
  return linkat(AT_FDCWD, out.WritePath.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool ReplaceTarget(OutputFile* out, std::string* error) {
  mode_t mask = umask(0);
  umask(mask);
  // Changing the owner clears set-user-ID bits: the mode comes after.
  if (out->Existing && (out->Owner != geteuid() || out->Group != getegid()))
    (void)!fchown(out->Descriptor, uid_t(out->Owner), gid_t(out->Group));
  fchmod(out->Descriptor, out->Existing ? mode_t(out->Mode) : (0666 & ~mask));
  if (!out->Anonymous) {
    if (rename(out->WritePath.c_str(), out->Target.c_str()) != 0) {
      *error = "cannot rename into place: " + SystemError();
      return false;
    }
    out->WritePath.clear();
    ForgetPendingOutput();
    return true;
  }
  if (!out->Existing && LinkUnnamed(*out, out->Target)) return true;
  if (!out->Existing && errno != EEXIST) {
    *error = "cannot create: " + SystemError();
    return false;
  }
  // An existing file is replaced in one step: the picture gets a name of its
  // own beside it for as long as the rename takes.
  std::string directory = DirectoryOf(out->Target), stem = directory + "/." + Abbreviated(BaseName(out->Target));
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = stem + ".qveps-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    bool linked = false;
    {
      StopSignalsBlocked blocked;
      linked = LinkUnnamed(*out, temp);
      if (linked) RememberPendingOutput(temp, "");
    }
    if (!linked && errno == EEXIST) continue;
    if (!linked) break;
    bool moved = rename(temp.c_str(), out->Target.c_str()) == 0;
    if (!moved) {
      *error = "cannot rename into place: " + SystemError();
      unlink(temp.c_str());
    }
    ForgetPendingOutput();
    return moved;
  }
  *error = "cannot create a file beside it: " + SystemError();
  return false;
}

// Room for the new bytes is reserved before the old ones are touched, so a
// full disk leaves the file as it was. A file system that cannot reserve
// room is written as it comes (README says so).
bool ReserveRoom(int fd, off_t size, std::string* error) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    *error = "no room for the new picture (" + SystemError() + "); the file is as it was";
    return false;
  }
#else
  (void)fd;
  (void)size;
  (void)error;
#endif
  return true;
}

// A regular file with other names is written over from its start and cut
// to the new length; a device or pipe takes the bytes as they come.
bool CopyIntoTarget(OutputFile* out, std::string* error) {
  if (out->Destination == "-") return CopyBytes(out->Descriptor, 1, error);
  int fd = open(out->Target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open for writing: " + SystemError();
    return false;
  }
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  off_t size = lseek(out->Descriptor, 0, SEEK_END);
  if (size < 0) *error = "cannot read the written picture back: " + SystemError();
  bool copied = size >= 0 && (!regular || ReserveRoom(fd, size, error)) && CopyBytes(out->Descriptor, fd, error);
  if (copied && regular && ftruncate(fd, size) != 0) {
    *error = "cannot write: " + SystemError();
    copied = false;
  }
  if (close(fd) != 0 && copied) {
    *error = "cannot write: " + SystemError();
    copied = false;
  }
  return copied;
}
}  // namespace

bool BeginOutput(const std::string& destination, OutputFile* out, std::string* error) {
  *out = OutputFile();
  out->Destination = destination;
  if (destination == "-") {
    out->CopyInto = true;
    return CreateWorkFile(WorkDirectory(), "stdout", out, error);
  }
  if (!ResolveLinks(destination, &out->Target, error)) return false;
  struct stat st;
  if (stat(out->Target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = "is a directory";
      return false;
    }
    // A file the user may not write stays as it is, as with any writer.
    if (access(out->Target.c_str(), W_OK) != 0) {
      *error = "cannot write to it: " + SystemError();
      return false;
    }
    out->Existing = true;
    out->Mode = unsigned(st.st_mode & 07777);
    out->Owner = unsigned(st.st_uid);
    out->Group = unsigned(st.st_gid);
    // Devices, pipes and files with other names stay what they are.
    out->CopyInto = !S_ISREG(st.st_mode) || st.st_nlink > 1;
  }
  if (!out->CopyInto && CreateWorkFile(DirectoryOf(out->Target), BaseName(out->Target), out, error)) return true;
  // A file one may write in a directory one may not is written into.
  if (!out->CopyInto && !out->Existing) return false;
  out->CopyInto = true;
  return CreateWorkFile(WorkDirectory(), BaseName(out->Target), out, error);
}

bool CommitOutput(OutputFile* out, std::string* error) {
  bool done = out->CopyInto ? CopyIntoTarget(out, error) : ReplaceTarget(out, error);
  AbandonOutput(out);
  return done;
}

void AbandonOutput(OutputFile* out) {
  if (out->Descriptor >= 0) close(out->Descriptor);
  out->Descriptor = -1;
  if (!out->Anonymous && !out->WritePath.empty()) {
    unlink(out->WritePath.c_str());
    if (out->InPrivateDirectory) rmdir(DirectoryOf(out->WritePath).c_str());
    ForgetPendingOutput();
  }
  out->WritePath.clear();
}
#endif
