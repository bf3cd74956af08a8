/*
 * Puts owning handles over the shared session and stream cores: the calls forward to a core, and
 * the handles add only lifetime. Start builds the session core, Open and Accept wrap each stream
 * core together with it, and the destructors end what is still running.
 */
#include "protocol/mux/session.h"

#include <utility>

#include "protocol/mux/session_core.h"
#include "protocol/mux/stream_core.h"

namespace mireval::mux {

// The stream core is built with a plain pointer to the session core, so session_ is declared first
// and therefore released last.
Stream::Stream(std::shared_ptr<internal::SessionCore> session,
               std::shared_ptr<internal::StreamCore> stream)
    : session_(std::move(session)), stream_(std::move(stream)) {}

Stream::~Stream() { (void)stream_->Close(); }

uint32_t Stream::id() const { return stream_->id(); }

Result<size_t> Stream::Read(uint8_t* buffer, size_t size) { return stream_->Read(buffer, size); }

Status Stream::Write(const uint8_t* data, size_t size) { return stream_->Write(data, size); }

Status Stream::Close() { return stream_->Close(); }

size_t Stream::Buffered() const { return stream_->Buffered(); }

void Stream::SetReadDeadline(Deadline deadline) { stream_->SetReadDeadline(deadline); }

void Stream::SetWriteDeadline(Deadline deadline) { stream_->SetWriteDeadline(deadline); }

void Stream::SetReaderHabit(ReaderHabit habit) { stream_->SetReaderHabit(habit); }

std::unique_ptr<Session> Session::Start(int fd, Role role, Logger* log, SessionOptions options) {
  auto core = std::make_shared<internal::SessionCore>(fd, role, log, options);
  // A failed start has already shut down and joined the threads that did run, so the core can
  // simply be dropped.
  if (!core->StartThreads()) return nullptr;  // the socket is closed
  return std::unique_ptr<Session>(new Session(std::move(core)));
}

Session::Session(std::shared_ptr<internal::SessionCore> core) : core_(std::move(core)) {}

Session::~Session() {
  (void)Close();
  // Streams may outlive the session and still log through the core, so the caller's logger is
  // unhooked here, after the join.
  core_->DetachLog();
}

Result<std::unique_ptr<Stream>> Session::Open() {
  Result<std::shared_ptr<internal::StreamCore>> stream = core_->Open();
  if (!stream.ok()) return stream.status();
  return std::unique_ptr<Stream>(new Stream(core_, std::move(stream).value()));
}

Result<std::unique_ptr<Stream>> Session::Accept() {
  Result<std::shared_ptr<internal::StreamCore>> stream = core_->Accept();
  if (!stream.ok()) return stream.status();
  return std::unique_ptr<Stream>(new Stream(core_, std::move(stream).value()));
}

Status Session::Close() {
  // Shutdown must come first, since the threads loop until it. Only the first reason is kept:
  // after a keepalive timeout, Accept still reports that one.
  core_->Shutdown(Status::Ok());
  core_->JoinThreads();
  return Status::Ok();
}

bool Session::IsClosed() const { return core_->IsShutdown(); }

Status Session::GoAway() { return core_->GoAway(); }

Result<std::chrono::nanoseconds> Session::Ping() { return core_->Ping(); }

// Includes incoming streams still waiting for Accept.
size_t Session::NumStreams() const { return core_->NumStreams(); }

uint64_t Session::BackgroundTakeovers() const { return core_->BackgroundTakeovers(); }

}  // namespace mireval::mux
