// The kept page is the one thing of a run that outlives it, so it is keyed
// on everything a load's page depends on, and served once.
#include "page_memo.h"

#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <mutex>
#include <string>

#include "qvkernel.h"
#include "sandbox.h"
#include "temp_dirs.h"

namespace {

// The settings of the run besides the request: a page drawn by another
// interpreter, or under other limits, is not the page a load would draw.
struct RunSettings {
  char Interpreter[SANDBOX_PATH_CHARS];
  int32_t Isolation, Seconds;
};

RunSettings CurrentRunSettings() {
  RunSettings s;
  memset(&s, 0, sizeof s);
  if (!FindGhostscript(s.Interpreter, sizeof s.Interpreter)) s.Interpreter[0] = 0;
  s.Isolation = SandboxIsolationSetting();
  s.Seconds = SandboxTimeLimit();
  return s;
}

bool SameSettings(const RunSettings& a, const RunSettings& b) {
  return strcmp(a.Interpreter, b.Interpreter) == 0 && a.Isolation == b.Isolation && a.Seconds == b.Seconds;
}

bool SameKey(const PageMemoKey& a, const PageMemoKey& b) {
  return a.Digest == b.Digest && a.Size == b.Size && SamePageRequest(a.Request, b.Request) &&
         SamePageGeometry(a.Page, b.Page);
}

struct KeptPage {
  bool Used;
  PageMemoKey Key;
  RunSettings Settings;
  PageRecording Recording;
};

std::mutex g_keptLock;
KeptPage g_kept;

// A file of no name in the directory for temporary files: where the system
// cannot make one, a named one removed at once.
int UnnamedFile() {
  std::string dir = TemporaryDirectory();
#ifdef O_TMPFILE
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/qvpdf-page-XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count < (1u << 30) ? size_t(count) : size_t(1) << 30);
    if (n <= 0) return false;
    bytes += n;
    count -= uint64_t(n);
  }
  return true;
}

bool Record(void* context, const uint8_t* bytes, uint32_t count) {
  PageRecording* r = static_cast<PageRecording*>(context);
  if (r->Failed || count == 0) return true;
  if (r->Length + count > r->Limit) {
    r->Failed = true;
    return true;
  }
  if (r->Bytes != nullptr)
    memcpy(r->Bytes + r->Length, bytes, count);
  else if (!WriteAll(r->Fd, bytes, count))
    r->Failed = true;
  r->Length += count;
  return true;
}

void Release(PageRecording* r) {
  if (r->Bytes != nullptr) MemFree(r->Bytes, QV_TAG);
  if (r->Fd >= 0) close(r->Fd);
  r->Bytes = nullptr;
  r->Fd = -1;
  r->Length = 0;
}

const uint32_t kPieceBytes = 1 << 16;

uint32_t PieceAt(uint64_t at, uint64_t length) {
  return length - at < kPieceBytes ? uint32_t(length - at) : kPieceBytes;
}

PageMemoServed ReplayMemory(const PageRecording& r, const PageSink& sink) {
  for (uint64_t at = 0; at < r.Length; at += kPieceBytes)
    if (!sink.Take(sink.Context, r.Bytes + at, PieceAt(at, r.Length))) return PAGE_MEMO_STOPPED;
  return PAGE_MEMO_WHOLE;
}

// The file's bytes from its start, to the sink in pieces.
PageMemoServed ReplayFile(const PageRecording& r, const PageSink& sink) {
  uint8_t* piece = static_cast<uint8_t*>(MemAlloc(kPieceBytes, 1, QV_TAG));
  if (piece == nullptr) return PAGE_MEMO_UNREADABLE;
  PageMemoServed served = PAGE_MEMO_WHOLE;
  for (uint64_t at = 0; at < r.Length && served == PAGE_MEMO_WHOLE; at += kPieceBytes) {
    uint32_t want = PieceAt(at, r.Length);
    if (pread(r.Fd, piece, want, off_t(at)) != ssize_t(want))
      served = PAGE_MEMO_UNREADABLE;
    else if (!sink.Take(sink.Context, piece, want))
      served = PAGE_MEMO_STOPPED;
  }
  MemFree(piece, QV_TAG);
  return served;
}

}  // namespace

bool PageRecordingBegin(PageRecording* recording, uint64_t limit) {
  *recording = PageRecording{nullptr, -1, 0, limit, false};
  if (limit > PAGE_MEMO_MOST_BYTES) return false;
  if (limit <= PAGE_MEMO_MEMORY_BYTES) {
    recording->Bytes = static_cast<uint8_t*>(MemAlloc(uint32_t(limit), 1, QV_TAG));
    return recording->Bytes != nullptr;
  }
  recording->Fd = UnnamedFile();
  return recording->Fd >= 0;
}

PageSink PageRecordingSink(PageRecording* recording) { return PageSink{Record, recording}; }

void PageRecordingEnd(PageRecording* recording) { Release(recording); }

void PageMemoKeep(const PageMemoKey& key, PageRecording* recording) {
  RunSettings settings = CurrentRunSettings();
  std::lock_guard<std::mutex> hold(g_keptLock);
  if (g_kept.Used) Release(&g_kept.Recording);
  g_kept = KeptPage{true, key, settings, *recording};
  *recording = PageRecording{nullptr, -1, 0, 0, true};
}

PageMemoServed PageMemoReplay(const PageMemoKey& key, const PageSink& sink) {
  RunSettings settings = CurrentRunSettings();
  PageRecording taken;
  {
    std::lock_guard<std::mutex> hold(g_keptLock);
    if (!g_kept.Used || !SameKey(g_kept.Key, key) || !SameSettings(g_kept.Settings, settings)) return PAGE_MEMO_NONE;
    taken = g_kept.Recording;
    g_kept.Used = false;
  }
  PageMemoServed served = taken.Bytes != nullptr ? ReplayMemory(taken, sink) : ReplayFile(taken, sink);
  Release(&taken);
  return served;
}

void PageMemoForget() {
  std::lock_guard<std::mutex> hold(g_keptLock);
  if (g_kept.Used) Release(&g_kept.Recording);
  g_kept.Used = false;
}
