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

namespace {
// A batch under way: the children running, and what the ended ones
// returned.
struct Batch {
  const std::function<int(size_t)>& Work;
  const pid_t Parent;
  unsigned Jobs;
  std::vector<int> Statuses;
  std::vector<pid_t> Pids;  // 0 for work not (or not yet) in a child
  size_t Next = 0;
  unsigned Running = 0;
};

// Forks a child for work(index), which never returns from here; the parent
// gets fork's answer.
pid_t StartChild(const Batch& batch, size_t index) {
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
    FollowParent(batch.Parent);
    int status = batch.Work(index);
    std::exit(status);
  }
  return pid;
}

// Starts children until Jobs of them run or all the work has started. Where
// none can be forked and none is running, the work is done here instead.
void StartChildren(Batch* batch) {
  while (batch->Running < batch->Jobs && batch->Next < batch->Statuses.size()) {
    pid_t pid = StartChild(*batch, batch->Next);
    if (pid < 0) {
      if (batch->Running > 0) break;  // wait for a child to end, then try again
      batch->Statuses[batch->Next] = batch->Work(batch->Next);
    } else {
      batch->Pids[batch->Next] = pid;
      ++batch->Running;
    }
    ++batch->Next;
  }
}

// What RunEach says of an ended child: its exit status, or its signal
// negated.
int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

// Waits for a child to end and records its status. False when waiting
// failed for another reason than a signal: there is no child left to wait
// for.
bool CollectChild(Batch* batch) {
  int status = 0;
  pid_t done = wait(&status);
  if (done < 0) return errno == EINTR;
  size_t index = 0;
  while (index < batch->Pids.size() && batch->Pids[index] != done) ++index;
  if (index == batch->Pids.size()) return true;  // not one of this batch's
  {
    StopSignalsBlocked blocked;
    ForgetChild(done);
  }
  --batch->Running;
  batch->Statuses[index] = ExitStatus(status);
  return true;
}
}  // namespace

std::vector<int> RunEach(size_t count, unsigned jobs, const std::function<int(size_t)>& work) {
  if (jobs == 0) jobs = 1;
  if (jobs > kMaxJobs) jobs = kMaxJobs;
  Batch batch = {work, getpid(), jobs, std::vector<int>(count, 0), std::vector<pid_t>(count, 0)};
  while (batch.Next < count || batch.Running > 0) {
    StartChildren(&batch);
    if (batch.Running == 0) continue;
    if (!CollectChild(&batch)) break;
  }
  return batch.Statuses;
}
#endif
