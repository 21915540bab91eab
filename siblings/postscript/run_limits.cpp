/*
 * Measures a directory by the blocks its regular files occupy, so a sparse file counts only for
 * what is allocated.
 */
#include "run_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

uint64_t DirectoryBytes(const char* directory) {
  uint64_t bytes = 0;
  if (DIR* d = opendir(directory)) {
    int fd = dirfd(d);
    while (dirent* e = readdir(d)) {
      struct stat s;
      // Links are not followed, so their targets add nothing.
      if (fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode))
        bytes += uint64_t(s.st_blocks) * 512;
    }
    closedir(d);
  }
  return bytes;
}
