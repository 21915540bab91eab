// A page a describing run drew on its way through the program, kept for
// the load that follows: the bytes Ghostscript sent through the pipe, in
// memory up to a bound and beyond it in a file that has no name (so it goes
// with the process however the process ends). One page is kept; it is given
// to one load, of the same program's bytes under the same request, page,
// interpreter, isolation and time limit, and then forgotten.
#ifndef QVPDF_PAGE_MEMO_H
#define QVPDF_PAGE_MEMO_H

#include <cstdint>

#include "page.h"
#include "process.h"

enum : uint64_t {
  PAGE_MEMO_MEMORY_BYTES = uint64_t(64) << 20,  // a page larger than this waits in a file
  PAGE_MEMO_MOST_BYTES = uint64_t(1) << 30,     // a page larger than this is not kept at all
};

// What a kept page is for: the program's bytes and the page asked of them.
struct PageMemoKey {
  uint64_t Digest, Size;
  PageRequest Request;
  PageGeometry Page;
};

// The bytes of a page as they come from a run, at most Limit of them.
struct PageRecording {
  uint8_t* Bytes;  // in memory, or null
  int Fd;          // the unnamed file, or -1
  uint64_t Length, Limit;
  bool Failed;  // no room: the page is not kept
};

// A recording of at most `limit` bytes; false when it is larger than a
// page that is kept (the recording is then not begun).
bool PageRecordingBegin(PageRecording* recording, uint64_t limit);
// The sink a run's page goes to while it is recorded; it takes every byte
// (a recording that has failed drops them).
PageSink PageRecordingSink(PageRecording* recording);
void PageRecordingEnd(PageRecording* recording);

// Keeps the recording for the key (the recording is emptied: the memo owns
// its bytes now), in place of the page kept before.
void PageMemoKeep(const PageMemoKey& key, PageRecording* recording);

// How a kept page was handed on.
enum PageMemoServed {
  PAGE_MEMO_NONE,        // none is kept for the key: nothing was handed on
  PAGE_MEMO_WHOLE,       // every byte
  PAGE_MEMO_STOPPED,     // the sink refused a piece
  PAGE_MEMO_UNREADABLE,  // its file could not be read back whole
};

// The kept page for the key, handed to `sink` in pieces and forgotten.
PageMemoServed PageMemoReplay(const PageMemoKey& key, const PageSink& sink);

// Forgets the kept page, if any.
void PageMemoForget();

#endif
