/*
 * Keeps a two-level table, service name to methods, behind one lock that registration takes
 * exclusively and lookups share. Registration checks names first, so lookup can split a joined
 * name unambiguously.
 */
#include "protocol/rpc/registry.h"

namespace mireval::rpc {

Status ServiceRegistry::AddMethod(std::string_view service, std::string_view method,
                                  RegisteredMethod added) {
  if (service.empty() || method.empty() || service.find('.') != std::string_view::npos ||
      method.find('.') != std::string_view::npos) {
    return Status::Error("rpc: bad method name: " + std::string(service) + "." +
                         std::string(method));
  }
  WriterMutexLock lock(&mu_);
  // Creates the service on its first method. An empty inner map accepts any name, so the duplicate
  // error below never leaves a service without methods.
  Methods& methods = services_[std::string(service)];
  // On a duplicate, emplace keeps the method registered first.
  if (!methods.emplace(std::string(method), std::move(added)).second) {
    return Status::Error("rpc: method already registered: " + std::string(service) + "." +
                         std::string(method));
  }
  return Status::Ok();
}

Result<const RegisteredMethod*> ServiceRegistry::Find(std::string_view service_method) const {
  size_t dot = service_method.rfind('.');
  if (dot == std::string_view::npos) {
    return Status::Error("rpc: service/method request ill-formed: " + std::string(service_method));
  }
  ReaderMutexLock lock(&mu_);
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    return Status::Error("rpc: can't find service " + std::string(service_method));
  }
  // For "A.B", dot is 1: service "A", method "B". "A." looks up an empty method name, which is
  // never registered.
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    return Status::Error("rpc: can't find method " + std::string(service_method));
  }
  // Usable after the lock is released, because std::map insertions don't move existing entries.
  return &method->second;
}

bool ServiceRegistry::HasService(std::string_view service) const {
  ReaderMutexLock lock(&mu_);
  return services_.find(service) != services_.end();
}

}  // namespace mireval::rpc
