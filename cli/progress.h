// Progress on stderr for long work, drawn only on a terminal and only for
// pictures large enough to take a while.
#ifndef QVEPS_CLI_PROGRESS_H
#define QVEPS_CLI_PROGRESS_H

#include <cstdint>
#include <string>

#include "qveps.h"

class Progress {
 public:
  // Shows "qveps: PHASE NAME [####....] 40%" while the context loads or
  // saves a large picture (the library names the phase); the line is
  // cleared when this ends.
  Progress(qveps_ctx* ctx, bool allowed, const std::string& name);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  static void Report(void* user, uint32_t done, uint32_t total);
  qveps_ctx* ctx_;
  bool enabled_;
  std::string name_;
  std::string phase_;   // last drawn
  int32_t shown_ = -1;  // percent last drawn, -1 before the first
};

#endif
