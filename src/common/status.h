#ifndef MIREVAL_COMMON_STATUS_H_
#define MIREVAL_COMMON_STATUS_H_

#include <cassert>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

namespace mireval {

// The outcome of an operation: success, or an error with its text. Errors are
// values: no exception crosses a module boundary. A code tells the errors
// that callers treat differently apart, so no caller has to inspect a text;
// the text is for people and stays as the operation wrote it.
class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kError,            // any failure no caller tells apart
    kEndOfStream,      // the stream ended cleanly
    kConnectionReset,  // the peer dropped the connection without a clean end
    kInContext,        // the text already names what failed: callers add
                       // no context of their own
    kInternal,         // a contract inside the program was broken
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(Code::kError, std::move(message)); }
  static Status EndOfStream(std::string message = "EOF") {
    return Status(Code::kEndOfStream, std::move(message));
  }
  static Status ConnectionReset(std::string message) {
    return Status(Code::kConnectionReset, std::move(message));
  }
  static Status InContext(std::string message) {
    return Status(Code::kInContext, std::move(message));
  }
  static Status Internal(std::string message) {
    return Status(Code::kInternal, std::move(message));
  }

  bool ok() const { return code_ == Code::kOk; }
  bool end_of_stream() const { return code_ == Code::kEndOfStream; }
  Code code() const { return code_; }
  // Empty for success.
  const std::string& message() const { return message_; }

  // Equal when both code and text are.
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
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // REQUIRES: !status.ok(). A success without a value is a broken contract:
  // debug builds stop here; release builds hold the kInternal error
  // "internal: ok status without value", so the caller still sees a failure.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
    assert(!status_.ok() && "Result built from an ok status");
    if (status_.ok()) status_ = Status::Internal("internal: ok status without value");
  }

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

// Writes "ok", or the kind and the text of an error ("end of stream \"EOF\"",
// "error \"disk full\""): one form wherever a status is shown, test output
// included.
std::ostream& operator<<(std::ostream& os, const Status& status);

namespace internal {
std::ostream& WriteResult(std::ostream& os, const Status* error);
}  // namespace internal

// Writes "ok (a value)", or the error as a Status writes it.
template <typename T>
std::ostream& operator<<(std::ostream& os, const Result<T>& result) {
  return internal::WriteResult(os, result.ok() ? nullptr : &result.status());
}

}  // namespace mireval

#endif  // MIREVAL_COMMON_STATUS_H_
