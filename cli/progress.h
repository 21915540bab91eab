// Progress on stderr for long work, drawn only on a terminal and only for
// pictures large enough to take a while.
#ifndef QVEPS_CLI_PROGRESS_H
#define QVEPS_CLI_PROGRESS_H

#include <cstdint>
#include <string>

#include "qveps.h"

class Progress {
 public:
  // Shows "qveps: VERB NAME [####....] 40%" while the context loads or saves
  // a picture of that size; the line is cleared when this ends.
  Progress(qveps_ctx* ctx, bool allowed, const char* verb, const std::string& name, int32_t width, int32_t height);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  static void Report(void* user, uint32_t done, uint32_t total);
  qveps_ctx* ctx_;
  bool enabled_;
  const char* verb_;
  std::string name_;
  int32_t shown_ = -1;  // percent last drawn, -1 before the first
};

#endif
