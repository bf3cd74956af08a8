#ifndef MIREVAL_COMMON_STATUS_H_
#define MIREVAL_COMMON_STATUS_H_

#include <optional>
#include <string>
#include <utility>

namespace mireval {

// The outcome of an operation: success, or an error with its text. Errors are
// values: no exception crosses a module boundary. The end of a stream is a
// distinct code so readers can tell a clean end from a failure.
class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kError, kEndOfStream };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(Code::kError, std::move(message)); }
  static Status EndOfStream(std::string message = "EOF") {
    return Status(Code::kEndOfStream, std::move(message));
  }

  bool ok() const { return code_ == Code::kOk; }
  bool end_of_stream() const { return code_ == Code::kEndOfStream; }
  Code code() const { return code_; }
  // Empty for success.
  const std::string& message() const { return message_; }

  bool operator==(const Status& other) const = default;

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

// A value or the error that prevented it. Holds a value exactly when ok().
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  // REQUIRES: ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace mireval

#endif  // MIREVAL_COMMON_STATUS_H_
