// The limits every run of Ghostscript has, started on its own or forked
// from the warm interpreter, and how what it wrote is measured.
#ifndef QVPDF_RUN_LIMITS_H
#define QVPDF_RUN_LIMITS_H

#include <sys/resource.h>

#include <cstdint>

const rlim_t kRunAddressSpace = rlim_t(1) << 30;  // ample for a banded page, far from the machine's
const rlim_t kRunFileSize = rlim_t(1) << 30;      // the one page of at most 64 M pixels fits
const rlim_t kRunOpenFiles = 64;

// The bytes the regular files in a directory's first level take on disk
// (a run can make nothing deeper).
uint64_t DirectoryBytes(const char* directory);

#endif
