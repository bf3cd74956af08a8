#include "common/thread_group.h"

#include <string>
#include <system_error>
#include <utility>

namespace mireval {

ThreadGroup::~ThreadGroup() { Wait(); }

Status ThreadGroup::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t key = next_key_++;
  try {
    // The new thread's Finish waits for this lock, so its entry exists first.
    running_.emplace(key, std::thread([this, key, body = std::move(body)] {
                       body();
                       Finish(key);
                     }));
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start a thread: ") + e.what());
  }
  return Status::Ok();
}

void ThreadGroup::Finish(uint64_t key) {
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = running_.find(key);
    previous = std::move(finished_);
    finished_ = std::move(it->second);
    running_.erase(it);
    if (running_.empty()) idle_.notify_all();
  }
  // The previous thread has left its body and at most unlocks mu_ still.
  if (previous.joinable()) previous.join();
}

void ThreadGroup::Wait() {
  std::thread last;
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_.empty(); });
    last = std::move(finished_);
  }
  // The last thread to end joins its predecessor before it returns.
  if (last.joinable()) last.join();
}

size_t ThreadGroup::running() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.size();
}

}  // namespace mireval
