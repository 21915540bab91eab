// The progress bar.
#include "progress.h"

#include <cstdio>

#include "standard_streams.h"

namespace {
const uint64_t kProgressPixels = 4000000;  // below this a conversion is over before a bar would help
const int32_t kBarWidth = 30;
}  // namespace

Progress::Progress(qveps_ctx* ctx, bool allowed, const std::string& name) : ctx_(ctx), name_(name) {
  enabled_ = allowed && StderrIsTerminal();
  if (enabled_) qveps_set_progress(ctx_, Report, this);
}

Progress::~Progress() {
  if (!enabled_) return;
  qveps_set_progress(ctx_, nullptr, nullptr);
  if (shown_ < 0) return;
  std::fprintf(stderr, "\r%*s\r", int(name_.size()) + kBarWidth + 24, "");
  std::fflush(stderr);
}

void Progress::Report(void* user, uint32_t done, uint32_t total) {
  Progress* p = static_cast<Progress*>(user);
  uint32_t width = 0, height = 0;
  std::string phase = qveps_progress_phase(p->ctx_, &width, &height);
  if (total == 0 || phase.empty() || uint64_t(width) * height <= kProgressPixels) return;
  int32_t percent = int32_t(uint64_t(done > total ? total : done) * 100 / total);
  if (percent == p->shown_ && phase == p->phase_) return;
  char bar[kBarWidth + 1];
  int32_t filled = percent * kBarWidth / 100;
  for (int32_t i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::fprintf(stderr, "\rqveps: %s %s [%s] %3d%%", phase.c_str(), p->name_.c_str(), bar, percent);
  std::fflush(stderr);
  p->shown_ = percent;
  p->phase_ = phase;
}
