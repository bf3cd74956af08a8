#include "provider/sleeper.h"

#include <thread>

namespace mireval::provider {
namespace {

class ThreadSleeperImpl final : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Sleeper* ThreadSleeper() {
  static ThreadSleeperImpl sleeper;  // trivially destructible in effect: no state
  return &sleeper;
}

}  // namespace mireval::provider
