#ifndef MIREVAL_PLUGIN_LINE_BUFFER_H_
#define MIREVAL_PLUGIN_LINE_BUFFER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace mireval::plugin {

// Output waiting for a stream that may stall, bounded to `limit` bytes (and
// one short notice). Lines
// that do not fit are dropped whole (a line already partly taken is cut) and
// counted; once room returns, one line telling how many were dropped goes
// ahead of the next bytes. Not thread-safe: the owner serialises the calls.
class LineBuffer {
 public:
  // `name` names the output in the dropped-lines notice.
  LineBuffer(size_t limit, std::string name);

  // Appends what fits of `bytes`, line by line.
  void Append(std::string_view bytes);
  // The output ended: a last line without line feed is let through like a whole one.
  void Finish();

  // Takes up to `max` waiting bytes; when none wait and lines were dropped,
  // the notice of the drop instead.
  std::string Take(size_t max);

  // True when Take has nothing to give.
  bool empty() const { return waiting_.empty() && dropped_ == 0; }

 private:
  std::string Notice();
  // Keeps the finished line `partial_` if it fits, else counts it dropped.
  void Offer();

  const size_t limit_;
  const std::string name_;
  std::string waiting_;         // whole lines
  std::string partial_;         // the current line, still without its line feed
  size_t dropped_ = 0;          // lines dropped and not yet reported
  bool dropping_line_ = false;  // the rest of the current line is dropped
};

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_LINE_BUFFER_H_
