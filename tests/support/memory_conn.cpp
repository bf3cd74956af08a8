/*
 * Serves reads from a byte vector with a read position and collects writes in a second vector,
 * with one mutex over both. Feed appends behind the unread bytes, so input can be added between
 * reads, even after Read has reported end of stream.
 */
#include "support/memory_conn.h"

#include <algorithm>
#include <cstring>

namespace mireval::support {

void MemoryConn::Feed(const std::vector<uint8_t>& bytes) { Feed(bytes.data(), bytes.size()); }

void MemoryConn::Feed(const uint8_t* data, size_t size) {
  MutexLock lock(&mu_);
  input_.insert(input_.end(), data, data + size);
}

void MemoryConn::set_max_read(size_t n) {
  MutexLock lock(&mu_);
  max_read_ = n;
}

void MemoryConn::set_fail_writes(bool fail) {
  MutexLock lock(&mu_);
  fail_writes_ = fail;
}

std::vector<uint8_t> MemoryConn::written() const {
  MutexLock lock(&mu_);
  return output_;
}

void MemoryConn::clear_written() {
  MutexLock lock(&mu_);
  output_.clear();
}

size_t MemoryConn::unread() const {
  MutexLock lock(&mu_);
  return input_.size() - read_pos_;
}

size_t MemoryConn::write_calls() const {
  MutexLock lock(&mu_);
  return write_calls_;
}

Result<size_t> MemoryConn::Read(uint8_t* buffer, size_t size) {
  MutexLock lock(&mu_);
  // read_pos_ stays at or below input_.size(), so the difference cannot wrap. With 10 bytes fed, 4
  // already read and max_read_ 5, a request for 8 becomes 6 here and 5 on the next line.
  size_t n = std::min(size, input_.size() - read_pos_);
  if (max_read_ != 0) n = std::min(n, max_read_);
  if (n == 0) return Status::EndOfStream();
  std::memcpy(buffer, input_.data() + read_pos_, n);
  read_pos_ += n;
  if (read_pos_ == input_.size()) {  // everything read: start over, so memory stays bounded
    input_.clear();
    read_pos_ = 0;
  }
  return n;
}

Status MemoryConn::Write(const uint8_t* data, size_t size) {
  MutexLock lock(&mu_);
  // Counted before the failure check, so refused writes count too.
  ++write_calls_;
  if (fail_writes_) return Status::Error("write failed");
  output_.insert(output_.end(), data, data + size);
  return Status::Ok();
}

Status MemoryConn::Close() { return Status::Ok(); }

}  // namespace mireval::support
