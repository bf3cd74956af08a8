/*
 * Runs one reporter thread that sleeps until the earliest due report among the running operations,
 * prints what is due and sleeps again. Begin and End edit the shared map under the same mutex, and
 * the destructor sets a flag, wakes the thread and joins it.
 */
#include "driver/progress.h"

namespace mireval::driver {

// The thread starts in the initializer list, so `reporter_` must stay the last member: Report uses
// all the others at once. The interval must be positive, or the catch-up loop in Report would not
// end.
Progress::Progress(std::chrono::milliseconds interval,
                   std::function<void(const std::string&)> print)
    : interval_(interval), print_(std::move(print)), reporter_([this] { Report(); }) {}

Progress::~Progress() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  reporter_.join();
}

void Progress::Begin(const std::string& address, const std::string& verb) {
  MutexLock lock(&mu_);
  Clock::time_point now = Clock::now();
  running_[address] = Running{verb, now, now + interval_};
  wake_.NotifyAll();
}

int64_t Progress::End(const std::string& address) {
  MutexLock lock(&mu_);
  auto it = running_.find(address);
  if (it == running_.end()) return 0;
  // Truncates to whole seconds: 1.9 s is returned as 1.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.since);
  running_.erase(it);
  return elapsed.count();
}

void Progress::Report() {
  MutexLock lock(&mu_);
  while (!stopping_) {
    if (running_.empty()) {
      wake_.Wait(&mu_);
      continue;
    }
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [address, op] : running_) next = std::min(next, op.next_report);
    // An operation begun meanwhile reports no earlier than this: its first
    // report is one interval after its start, never before `next`.
    while (!stopping_ && wake_.WaitUntil(&mu_, next)) {
    }
    if (stopping_) break;
    Clock::time_point now = Clock::now();
    for (auto& [address, op] : running_) {
      if (op.next_report > now) continue;
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - op.since).count();
      print_(address + ": Still " + op.verb + "... [" + std::to_string(secs) + "s elapsed]\n");
      while (op.next_report <= now) op.next_report += interval_;
    }
  }
}

}  // namespace mireval::driver
