#ifndef MIREVAL_TESTS_SUPPORT_MEMORY_CONN_H_
#define MIREVAL_TESTS_SUPPORT_MEMORY_CONN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/conn.h"
#include "common/thread_annotations.h"

namespace mireval::support {

// A Conn over memory, for tests, benchmarks and fuzzing: reads come from
// bytes fed in advance (then end of stream), writes are collected.
// Thread-safe (one lock); Read never blocks.
class MemoryConn : public Conn {
 public:
  MemoryConn() = default;
  explicit MemoryConn(std::vector<uint8_t> input) : input_(std::move(input)) {}

  // Appends bytes to what Read returns.
  void Feed(const std::vector<uint8_t>& bytes);
  void Feed(const uint8_t* data, size_t size);
  // Limits every Read to at most `n` bytes (0: no limit).
  void set_max_read(size_t n);
  // Makes every Write fail.
  void set_fail_writes(bool fail);

  // Everything written so far.
  std::vector<uint8_t> written() const;
  void clear_written();
  // Bytes fed but not read yet.
  size_t unread() const;
  size_t write_calls() const;

  Result<size_t> Read(uint8_t* buffer, size_t size) override;
  Status Write(const uint8_t* data, size_t size) override;
  Status Close() override;

 private:
  mutable Mutex mu_;
  std::vector<uint8_t> input_ GUARDED_BY(mu_);
  size_t read_pos_ GUARDED_BY(mu_) = 0;
  size_t max_read_ GUARDED_BY(mu_) = 0;
  bool fail_writes_ GUARDED_BY(mu_) = false;
  std::vector<uint8_t> output_ GUARDED_BY(mu_);
  size_t write_calls_ GUARDED_BY(mu_) = 0;
};

}  // namespace mireval::support

#endif  // MIREVAL_TESTS_SUPPORT_MEMORY_CONN_H_
