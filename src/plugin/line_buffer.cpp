#include "plugin/line_buffer.h"

#include <algorithm>
#include <utility>

namespace mireval::plugin {

LineBuffer::LineBuffer(size_t limit, std::string name) : limit_(limit), name_(std::move(name)) {}

std::string LineBuffer::Notice() {
  return "[WARN] plugin: stream copy '" + name_ + "': " + std::to_string(dropped_) +
         " lines dropped while the host took no output\n";
}

void LineBuffer::Offer() {
  if (waiting_.size() + partial_.size() <= limit_) {
    if (dropped_ > 0) waiting_ += Notice();
    dropped_ = 0;
    waiting_ += partial_;
  } else {
    ++dropped_;
  }
  partial_.clear();
}

void LineBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    std::string_view segment = bytes.substr(0, length);
    bytes.remove_prefix(length);
    bool ends_line = segment.back() == '\n';
    if (dropping_line_) {
      dropping_line_ = !ends_line;
      continue;
    }
    partial_ += segment;
    if (ends_line) {
      Offer();
    } else if (partial_.size() > limit_) {  // can never fit
      ++dropped_;
      partial_.clear();
      dropping_line_ = true;
    }
  }
}

void LineBuffer::Finish() {
  if (!partial_.empty()) Offer();
}

std::string LineBuffer::Take(size_t max) {
  if (waiting_.empty()) {
    if (dropped_ == 0) return std::string();
    std::string notice = Notice();
    dropped_ = 0;
    return notice;
  }
  size_t n = std::min(max, waiting_.size());
  std::string taken = waiting_.substr(0, n);
  waiting_.erase(0, n);
  return taken;
}

}  // namespace mireval::plugin
