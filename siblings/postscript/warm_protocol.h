// What the PostScript sibling and its warm interpreter say to each other.
//
// The warm interpreter is a process that starts Ghostscript through its
// library once for each kind of run (a "class": the arguments every command
// line of that kind has, the device and its flags, with the run's own page
// left to the run), and then forks one child for each run it is asked for.
// A child is a fresh copy of an interpreter that has read nothing; it sets
// the run's own page on the device, copies its program into a directory of
// its own and runs it, and ends. The warm interpreter itself reads no
// program: it takes a run's settings and descriptors, and gives back how
// its child ended.
//
// It is started with its control socket (SOCK_SEQPACKET) as descriptor 3
// and says WarmHello on it. Each message on the control socket is a WarmRun
// record and its text: the class's arguments, then (for a run) its setup,
// each piece of PostScript before the program and each after it, every one
// ended by a NUL. WARM_PREPARE starts the class's interpreter, ahead of its
// first run, and is not answered. WARM_RUN comes with four descriptors: the
// run's own reply socket, the program (read-only), and the ends its child
// writes its page and its messages into (the messages' twice where no page
// is wanted). On the reply socket it says WARM_STARTED when the child is
// made, then WARM_ENDED. Closing the reply socket stops the run: its child
// is killed.
#ifndef QVPDF_WARM_PROTOCOL_H
#define QVPDF_WARM_PROTOCOL_H

#include <cstdint>

enum : uint32_t {
  WARM_MAGIC = 0x71767731,  // "qvw1"
  WARM_DESCRIPTORS = 4,     // reply, program, page, messages
  WARM_MOST_TEXT = 60000,   // the PostScript of one run, its NULs counted
  WARM_MOST_PIECES = 8,     // pieces before and after the program, each
};

// What the warm interpreter could set up, in WarmHello.Confinement: a run's
// child may be used only where both hold.
enum : uint32_t {
  WARM_OWN_DIRECTORY = 1u << 0,  // no child can open another's files (Landlock)
  WARM_NO_SIGNALS = 1u << 1,     // no child can signal, trace or read another process (seccomp)
};

struct WarmHello {
  uint32_t Magic;
  uint32_t Confinement;  // WARM_OWN_DIRECTORY | WARM_NO_SIGNALS
  char Revision[32];     // Ghostscript's library's version, as gs --version says it
  char Library[64];      // the name it was loaded by ("libgs.so.10"), which the gs program must need too
};

enum : uint32_t {
  WARM_RUN = 1,
  WARM_PREPARE = 2,
  WARM_MOST_ARGS = 48,  // of a class
};

struct WarmRun {
  uint32_t Magic;
  uint32_t Kind;           // WARM_RUN or WARM_PREPARE
  uint32_t TextBytes;      // after the record
  uint32_t Args;           // the class's arguments
  uint32_t Before, After;  // pieces run before and after the program
  int32_t Seconds;         // the child's processor-time limit
  uint32_t Unused;         // 0: the next field falls on 8 bytes
  uint64_t FileBytes;      // the largest file it may write
  uint64_t DiskBytes;      // what its directory may hold before it is stopped
};

enum : uint32_t {
  WARM_STARTED = 1,
  WARM_ENDED = 2,
};

// How a run's child ended, beside its wait status.
enum : uint32_t {
  WARM_EXITED = 0,     // by itself, or by a signal of its own limits
  WARM_OVER_DISK = 1,  // its directory grew past DiskBytes and it was killed
  WARM_NOT_MADE = 2,   // no child could be made (a message not understood, no directory, no process)
  WARM_NO_CLASS = 3,   // the class's interpreter did not start: Status is Ghostscript's code
};

struct WarmReply {
  uint32_t Kind;    // WARM_STARTED or WARM_ENDED
  uint32_t Ending;  // of WARM_ENDED: WARM_EXITED, WARM_OVER_DISK or WARM_NOT_MADE
  int32_t Status;   // of WARM_ENDED and WARM_EXITED: the child's wait status
};

#endif
