#ifndef MIREVAL_PROVIDER_SLEEPER_H_
#define MIREVAL_PROVIDER_SLEEPER_H_

#include <chrono>

namespace mireval::provider {

// Pauses the calling thread. The creation's wait for an address sleeps
// through this seam so tests can count the pauses instead of spending them.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real pause of the current thread. Process-wide, never destroyed,
// stateless and so safe to use from any number of threads.
Sleeper* ThreadSleeper();

}  // namespace mireval::provider

#endif  // MIREVAL_PROVIDER_SLEEPER_H_
