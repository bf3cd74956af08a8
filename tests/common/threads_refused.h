#ifndef MIREVAL_TESTS_COMMON_THREADS_REFUSED_H_
#define MIREVAL_TESTS_COMMON_THREADS_REFUSED_H_

// Test helper: while one of these lives, no thread started with the default
// attributes (every std::thread) can start, because each asks for a stack
// larger than the address space. Not thread-safe: make one while no other
// test thread starts threads.

#include <pthread.h>

#include <cstddef>

namespace mireval::testing {

class ThreadsRefused {
 public:
  ThreadsRefused() {
    saved_ok_ = pthread_getattr_default_np(&saved_) == 0;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 50);  // beyond any address space
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    if (!saved_ok_) return;
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

 private:
  pthread_attr_t saved_;
  bool saved_ok_ = false;
};

}  // namespace mireval::testing

#endif  // MIREVAL_TESTS_COMMON_THREADS_REFUSED_H_
