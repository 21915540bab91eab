// A context's private temporary directory, which holds the copy of a file
// opened from memory and the links that give other names a text form.
#ifndef QVEPS_LIB_FILES_H
#define QVEPS_LIB_FILES_H

#include <cstddef>
#include <string>

namespace qveps {

// A directory of one context's own under the system's temporary directory,
// made when first needed, removed with everything in it by Clear and at
// the end.
class PrivateFiles {
 public:
  PrivateFiles() = default;
  ~PrivateFiles() { Clear(); }
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;

  // The bytes as a file of the directory; false with the reason.
  bool Hold(const void* data, size_t size, std::string* path, std::string* error);
  // A name for a new file of the directory, nothing made at it yet; false
  // with the reason.
  bool NewName(const char* stem, std::string* path, std::string* error);
  // A symbolic link with a UTF-8 name to the file at `path`, for a name the
  // filter cannot take; false where none can be made.
  bool LinkTo(const std::string& path, std::string* link);
  void Clear();

 private:
  bool Ready(std::string* error);
  std::string directory_;
  unsigned made_ = 0;
};

}  // namespace qveps

#endif
