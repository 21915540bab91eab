// Kept per thread: a host's threads describe and load files side by side.
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
thread_local char t_lastError[512];
thread_local int32_t t_pageCount = -1;
thread_local int32_t t_droppedActions = 0;
}  // namespace

void ClearReport() {
  t_lastError[0] = 0;
  t_pageCount = -1;
  t_droppedActions = 0;
}

void SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(t_lastError, sizeof t_lastError, format, args);
  va_end(args);
}

const char* LastError() { return t_lastError; }

void SetPageCount(int32_t pages) { t_pageCount = pages; }

int32_t LastPageCount() { return t_pageCount; }

void SetDroppedActions(int32_t marks) { t_droppedActions = marks; }

int32_t LastDroppedActions() { return t_droppedActions; }

void SetRunError(RunEnd end, const RunOutput& output) {
  switch (end) {
    case RUN_DONE: return;
    case RUN_TIMED_OUT: SetError("Ghostscript ran past its %d s time limit", SandboxTimeLimit()); return;
    case RUN_KILLED: SetError("Ghostscript was stopped by its memory or file-size limit, or by a signal"); return;
    case RUN_NOT_STARTED: SetError("Ghostscript could not be started"); return;
    case RUN_OVER_BUDGET: SetError("Ghostscript wrote more than its disk budget and was stopped"); return;
    case RUN_NOT_ISOLATED: {
      const char* words = "";
      SandboxDescribeIsolation(&words);
      SetError("Ghostscript must run isolated and cannot (%s)", words);
      return;
    }
    case RUN_STOPPED: return;  // the page's receiver said why
    case RUN_ERROR: break;
  }
  const char* text = output.Text;
  uint32_t length = output.Length, start = 0, chosen = 0, chosenLength = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n') continue;
    uint32_t n = i - start;
    if (n > 7 && memcmp(text + start, "Error: ", 7) == 0) {
      chosen = start + 7, chosenLength = n - 7;
      break;
    }
    if (chosenLength == 0 && n > 0) chosen = start, chosenLength = n;
    start = i + 1;
  }
  if (chosenLength > 200) chosenLength = 200;
  // Only printable bytes of the program's text reach the host's message.
  char line[201];
  for (uint32_t i = 0; i < chosenLength; ++i) {
    char c = text[chosen + i];
    line[i] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  line[chosenLength] = 0;
  if (chosenLength == 0)
    SetError("Ghostscript stopped at an error in the program");
  else
    SetError("Ghostscript stopped at an error in the program: %s", line);
}
