#ifndef MIREVAL_TOOLS_HOST_CLIENT_COLLECTED_OUTPUT_H_
#define MIREVAL_TOOLS_HOST_CLIENT_COLLECTED_OUTPUT_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"

namespace mireval::host {

// Bytes that one reader thread appends (a pipe or a stream of the plug-in)
// while other threads look at them or wait for something to appear.
// Thread-safe: every member may be called from any thread.
class CollectedOutput {
 public:
  CollectedOutput() = default;
  CollectedOutput(const CollectedOutput&) = delete;
  CollectedOutput& operator=(const CollectedOutput&) = delete;

  void Append(std::string_view bytes);
  // The source ended (end of pipe or stream, or a read error); wakes waiters.
  void MarkClosed();

  // Everything collected so far.
  std::string Text() const;
  bool closed() const;

  // Waits until `holds(text)` is true, the source ended or `timeout` passed.
  // Returns whether `holds` is true at the end.
  bool WaitFor(const std::function<bool(std::string_view)>& holds,
               std::chrono::milliseconds timeout) const;
  // Waits until the text contains `needle`.
  bool WaitForText(std::string_view needle, std::chrono::milliseconds timeout) const;
  // Waits until the source ended.
  bool WaitForClose(std::chrono::milliseconds timeout) const;

 private:
  mutable Mutex mu_;
  mutable CondVar changed_;
  std::string text_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace mireval::host

#endif  // MIREVAL_TOOLS_HOST_CLIENT_COLLECTED_OUTPUT_H_
