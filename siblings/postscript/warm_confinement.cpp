// Landlock and seccomp, by their system calls (the C library wraps
// neither). A kernel without one of them leaves its bit unset, and the
// warm interpreter is then not used at all: its children would be less
// apart than separate starts of Ghostscript.
#include "warm_confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "warm_protocol.h"

namespace {

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// -- Landlock

const uint64_t kReadFile = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;
const uint64_t kRead = kReadFile | LANDLOCK_ACCESS_FS_READ_DIR;
const uint64_t kFirstAbi = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

// Every right over files this kernel's Landlock knows (what it does not
// know it cannot deny).
uint64_t HandledRights() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return 0;
  uint64_t rights = kFirstAbi;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

// Grants `rights` beneath `path` (a file only those of files).
bool Allow(int ruleset, const char* path, uint64_t rights, uint64_t handled) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // nothing there to grant
  struct stat s;
  bool ok = fstat(fd, &s) == 0;
  if (ok && !S_ISDIR(s.st_mode)) rights &= kReadFile | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
  struct landlock_path_beneath_attr rule = {rights & handled, fd};
  ok = ok && syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  close(fd);
  return ok;
}

// In its own directory a run reads, writes, makes and removes regular files:
// nothing else (no directory, link or device), so that what it holds is
// measured by its first level.
const uint64_t kOwn = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_WRITE_FILE |
                      LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_TRUNCATE;

// The top-level entries of the file system, read-only, but for the one
// that holds `shared`; /dev also written (its null device); `own` as above.
bool AddRules(int ruleset, const char* own, const char* shared, uint64_t handled) {
  const char* top = shared + strspn(shared, "/");
  size_t topLength = strcspn(top, "/");
  DIR* root = opendir("/");
  if (root == nullptr) return false;
  bool ok = true;
  char path[512];
  // Bounded by the root's entries, which the sandbox made few.
  while (dirent* e = readdir(root)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (strlen(e->d_name) == topLength && strncmp(e->d_name, top, topLength) == 0) continue;
    bool dev = strcmp(e->d_name, "dev") == 0;
    snprintf(path, sizeof path, "/%s", e->d_name);
    ok = ok && Allow(ruleset, path, dev ? kRead | LANDLOCK_ACCESS_FS_WRITE_FILE : kRead, handled);
  }
  closedir(root);
  return ok && Allow(ruleset, own, kOwn, handled);
}

bool ConfineFiles(const char* own, const char* shared) {
  uint64_t handled = HandledRights();
  if (handled == 0) return false;
  struct landlock_ruleset_attr attr = {};
  attr.handled_access_fs = handled;
  int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return false;
  bool ok = AddRules(ruleset, own, shared, handled) && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return ok;
}

// -- seccomp

#if defined(__x86_64__)
#define QV_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define QV_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define QV_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef QV_AUDIT_ARCH
// The calls by which one process reaches another: signals, tracing, reading
// or writing its memory, taking its descriptors.
const long kDenied[] = {
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_kill,
    SYS_tkill,
    SYS_tgkill,
    SYS_rt_sigqueueinfo,
    SYS_rt_tgsigqueueinfo,
#ifdef SYS_pidfd_open
    SYS_pidfd_open,
#endif
#ifdef SYS_pidfd_send_signal
    SYS_pidfd_send_signal,
#endif
#ifdef SYS_pidfd_getfd
    SYS_pidfd_getfd,
#endif
#ifdef SYS_kcmp
    SYS_kcmp,
#endif
};
const size_t kDeniedCount = sizeof kDenied / sizeof kDenied[0];

bool ConfineCalls() {
  // Another architecture's calls (x32's numbers, a 32-bit entry) are
  // refused whole; each denied call is answered EPERM.
  struct sock_filter program[8 + 2 * kDeniedCount];
  size_t n = 0;
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, QV_AUDIT_ARCH, 1, 0);
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#if defined(__x86_64__)
  program[n++] = BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
#endif
  for (long call : kDenied) {
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  }
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  struct sock_fprog filter = {static_cast<unsigned short>(n), program};
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}
#else
bool ConfineCalls() { return false; }
#endif

}  // namespace

uint32_t Confine(const char* directory, const char* shared) {
  // Neither a trace of it nor a read of its memory by a process of its own
  // user, and nothing it runs gains a privilege.
  prctl(PR_SET_DUMPABLE, 0);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
  uint32_t done = 0;
  if (ConfineFiles(directory, shared)) done |= WARM_OWN_DIRECTORY;
  if (ConfineCalls()) done |= WARM_NO_SIGNALS;
  return done;
}
