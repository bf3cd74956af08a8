#ifndef MIREVAL_PROTOCOL_RPC_REGISTRY_H_
#define MIREVAL_PROTOCOL_RPC_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"

namespace mireval::rpc {

// One call in progress: a fresh, zero-valued argument record and reply record
// of the method's types, and the method that fills the reply.
class MethodCall {
 public:
  virtual ~MethodCall() = default;

  // Decodes the request body into the argument record.
  virtual Status DecodeArgument(Decoder* decoder) = 0;
  // Runs the method. An error whose text is empty counts as success.
  virtual Status Run() = 0;
  // Encodes the reply record as the response body.
  virtual Status EncodeReply(Encoder* encoder) = 0;
};

// Makes the state of one call of a registered method.
using MethodFactory = std::function<std::unique_ptr<MethodCall>()>;

// Where ServeStream may run a method.
enum class Pace {
  // The method may wait on something outside the process (a service request,
  // a call to the host, a timer) or on a lock a slow call holds: it always
  // runs on a thread of its own, so it never holds up the stream's next
  // request.
  kMayWait,
  // The method only computes: it waits on nothing but short-held locks, so
  // running it on the thread that decoded its request delays the next
  // request by its CPU time alone.
  kQuick,
};

// A registered method: how to make its calls and where they may run.
struct RegisteredMethod {
  MethodFactory make;
  Pace pace = Pace::kMayWait;
};

// A table from service name to its methods, each method with its argument
// type, its reply type and its function. Built before serving starts and only
// read afterwards; thread-safe (a read/write lock guards the table).
class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // Registers "service.method" with a function `Status(ArgT& arg, ReplyT* reply)`
  // whose calls run as `pace` allows. ArgT and ReplyT must be
  // default-constructible and known to the encoding. Fails when the method is
  // already registered or a name is empty or holds a full stop.
  template <typename ArgT, typename ReplyT, typename F>
  Status Add(std::string_view service, std::string_view method, F function,
             Pace pace = Pace::kMayWait);

  // Looks "service.method" up, splitting it at its last full stop. The error
  // texts are those the envelope answers with: "rpc: service/method request
  // ill-formed: ", "rpc: can't find service ", "rpc: can't find method ",
  // each followed by the whole `service_method`. The method found stays valid
  // as long as the registry (entries are never removed).
  Result<const RegisteredMethod*> Find(std::string_view service_method) const;

  bool HasService(std::string_view service) const;

 private:
  Status AddMethod(std::string_view service, std::string_view method, RegisteredMethod added);

  using Methods = std::map<std::string, RegisteredMethod, std::less<>>;
  mutable SharedMutex mu_;
  std::map<std::string, Methods, std::less<>> services_ GUARDED_BY(mu_);
};

namespace internal {

template <typename ArgT, typename ReplyT, typename F>
class TypedCall : public MethodCall {
 public:
  explicit TypedCall(const F& function) : function_(function) {}

  Status DecodeArgument(Decoder* decoder) override { return decoder->Decode(&arg_); }
  Status Run() override { return function_(arg_, &reply_); }
  Status EncodeReply(Encoder* encoder) override { return encoder->Encode(reply_); }

 private:
  F function_;
  ArgT arg_{};
  ReplyT reply_{};
};

}  // namespace internal

template <typename ArgT, typename ReplyT, typename F>
Status ServiceRegistry::Add(std::string_view service, std::string_view method, F function,
                            Pace pace) {
  static_assert(std::is_invocable_r_v<Status, F&, ArgT&, ReplyT*>,
                "a method is Status(ArgT& arg, ReplyT* reply)");
  MethodFactory make = [function = std::move(function)] {
    return std::make_unique<internal::TypedCall<ArgT, ReplyT, F>>(function);
  };
  return AddMethod(service, method, RegisteredMethod{std::move(make), pace});
}

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_REGISTRY_H_
