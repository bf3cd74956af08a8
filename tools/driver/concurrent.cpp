#include "driver/concurrent.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mireval::driver {

void ForEachConcurrently(size_t count, int parallelism, const std::function<void(size_t)>& work) {
  // A fixed set of threads that take the next index when they are free: as
  // many threads as may run at once, not one per item.
  std::atomic<size_t> next = 0;
  auto take_and_run = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  const size_t threads_wanted = std::min(count, static_cast<size_t>(std::max(parallelism, 1)));
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads_wanted; ++t) helpers.emplace_back(take_and_run);
  take_and_run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace mireval::driver
