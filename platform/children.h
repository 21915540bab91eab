// Work run in child processes, for batches: one failure or crash of a
// conversion does not stop the others.
#ifndef QV_PLATFORM_CHILDREN_H
#define QV_PLATFORM_CHILDREN_H

#include <cstddef>
#include <functional>
#include <vector>

// The processors this process may run on.
unsigned ProcessorCount();

// Runs work(0) .. work(count - 1), each in a child process of its own, at
// most `jobs` at a time, and returns their exit statuses; a child ended by
// a signal has the signal's number, negated. A stop signal reaches the
// children before this process stops (stop_signals.h), and on Linux a
// child is sent SIGTERM when this process ends, however it ends. Where
// processes cannot be forked the work runs here, one after another.
std::vector<int> RunEach(size_t count, unsigned jobs, const std::function<int(size_t)>& work);

#endif
