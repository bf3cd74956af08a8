#ifndef MIREVAL_TOOLS_DRIVER_CONCURRENT_H_
#define MIREVAL_TOOLS_DRIVER_CONCURRENT_H_

#include <cstddef>
#include <functional>

namespace mireval::driver {

// Calls `work(i)` once for every i in [0, count), with at most `parallelism`
// calls running at once, and returns when every call has returned. Indices
// are taken in ascending order; the calling thread runs calls too. `work`
// must be safe to call from several threads at once.
void ForEachConcurrently(size_t count, int parallelism, const std::function<void(size_t)>& work);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_CONCURRENT_H_
