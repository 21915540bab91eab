// Child processes of a batch.
#include "children.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace {
const unsigned kMaxJobs = 256;
}  // namespace

#ifdef _WIN32
unsigned ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1u;
}

std::vector<int> RunEach(size_t count, unsigned, const std::function<int(size_t)>& work) {
  std::vector<int> statuses;
  for (size_t i = 0; i < count; ++i) statuses.push_back(work(i));
  return statuses;
}
#else
unsigned ProcessorCount() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1u;
}

// A child stops when its parent ends, even one killed outright: the stop
// signal's handler then stops its interpreter and removes its files. (Where
// the system has no such signal, a child of a killed batch runs to its end.)
void FollowParent(pid_t parent) {
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) raise(SIGTERM);
#else
  (void)parent;
#endif
}

std::vector<int> RunEach(size_t count, unsigned jobs, const std::function<int(size_t)>& work) {
  std::vector<int> statuses(count, 0);
  const pid_t parent = getpid();
  std::vector<pid_t> pids(count, 0);
  if (jobs == 0) jobs = 1;
  if (jobs > kMaxJobs) jobs = kMaxJobs;
  size_t next = 0;
  unsigned running = 0;
  while (next < count || running > 0) {
    while (running < jobs && next < count) {
      std::fflush(nullptr);
      pid_t pid = -1;
      {
        // The child is known before a stop signal could look for it.
        StopSignalsBlocked blocked;
        pid = fork();
        if (pid > 0) RememberChild(pid);
      }
      if (pid == 0) {
        BecomeChild();
        FollowParent(parent);
        int status = work(next);
        std::exit(status);
      }
      if (pid < 0) {
        if (running > 0) break;  // wait for a child to end, then try again
        statuses[next] = work(next);
      } else {
        pids[next] = pid;
        ++running;
      }
      ++next;
    }
    if (running == 0) continue;
    int status = 0;
    pid_t done = wait(&status);
    if (done < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t index = 0;
    while (index < count && pids[index] != done) ++index;
    if (index == count) continue;
    {
      StopSignalsBlocked blocked;
      ForgetChild(done);
    }
    --running;
    statuses[index] = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  }
  return statuses;
}
#endif
