// Each context's private temporary directory.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "paths.h"
#include "temp_dirs.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qveps {

bool PrivateFiles::Ready(std::string* error) {
  if (!directory_.empty()) return true;
  char made[4096];
  if (!MakePrivateDirectory(TemporaryDirectory().c_str(), "qveps-", made, sizeof made)) {
    *error = "cannot make a temporary directory: " + SystemError();
    return false;
  }
  directory_ = made;
  return true;
}

bool PrivateFiles::NewName(const char* stem, std::string* path, std::string* error) {
  if (!Ready(error)) return false;
#ifdef _WIN32
  *path = directory_ + "\\" + stem + "-" + std::to_string(++made_);
#else
  *path = directory_ + "/" + stem + "-" + std::to_string(++made_);
#endif
  return true;
}

// Everything the directory holds is the library's own (the filter's copies
// go elsewhere).
void PrivateFiles::Clear() {
  if (directory_.empty()) return;
  RemoveTree(directory_.c_str());
  directory_.clear();
  made_ = 0;
}

#ifdef _WIN32
bool PrivateFiles::LinkTo(const std::string&, std::string*) { return false; }

bool PrivateFiles::Hold(const void* data, size_t size, std::string* path, std::string* error) {
  if (!Ready(error)) return false;
  std::string name = directory_ + "\\file-" + std::to_string(++made_);
  std::FILE* file = OpenStdio(name, "wb");
  bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    *error = "cannot copy the bytes into a temporary file: " + SystemError();
    return false;
  }
  *path = name;
  return true;
}
#else
bool PrivateFiles::Hold(const void* data, size_t size, std::string* path, std::string* error) {
  if (!Ready(error)) return false;
  std::string name = directory_ + "/file-" + std::to_string(++made_);
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += size_t(put);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    *error = "cannot copy the bytes into a temporary file: " + SystemError();
    unlink(name.c_str());
    return false;
  }
  *path = name;
  return true;
}

bool PrivateFiles::LinkTo(const std::string& path, std::string* link) {
  std::string error;
  if (!Ready(&error)) return false;
  std::string target = path;
  if (target.empty() || target[0] != '/') {
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) == nullptr) return false;
    target = std::string(here.data()) + "/" + path;
  }
  std::string name = directory_ + "/file-" + std::to_string(++made_);
  if (symlink(target.c_str(), name.c_str()) != 0) return false;
  *link = name;
  return true;
}
#endif

}  // namespace qveps
