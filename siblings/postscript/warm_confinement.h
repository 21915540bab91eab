// What keeps one run's child of the warm interpreter from the others and
// from the warm interpreter itself, beside the sandbox they all share: a
// Landlock domain in which only its own directory can be written or read
// (the system's directories stay readable), and a seccomp filter under
// which it can signal, trace or read no other process.
#ifndef QVPDF_WARM_CONFINEMENT_H
#define QVPDF_WARM_CONFINEMENT_H

#include <cstdint>

// Confines the calling process to `directory` (its regular files read,
// written, made and removed; nothing else made there) and
// the read-only rest of the file system but for `shared`, the directory of
// every child's own (none of whose other entries it may open). The
// WARM_OWN_DIRECTORY and WARM_NO_SIGNALS bits of what was set up; the
// process's own state is otherwise unchanged where a part could not be.
uint32_t Confine(const char* directory, const char* shared);

#endif
