// Interruption: what an interrupt does to the running command, what it
// prints, and the operations in flight it reports on.

#include "driver/engine.h"

#include <algorithm>
#include <thread>

#include "driver/engine_internal.h"

namespace mireval::driver {

using engine_internal::Clock;
using engine_internal::NameNote;

namespace {

// A creation (alone or as part of a replacement) waits for its address.
bool WaitsForAddress(const std::string& verb) { return verb == "creating" || verb == "replacing"; }

int64_t SecondsSince(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

}  // namespace

Engine::Interruption Engine::Interrupt() {
  MutexLock lock(&mu_);
  ++interrupts_;
  stopping_ = true;
  size_t creations = 0;
  for (const auto& [address, op] : in_flight_) creations += WaitsForAddress(op.verb);
  // Told before the state is written, which may take a while on a slow disk.
  if (interrupts_ == 1 && changing_) {
    *out_ << InterruptNoticeLocked();
    out_->flush();
  }
  // From now on every record is written at once (see Record); what finished
  // before is written here, so a caller that exits at once loses nothing the
  // plug-in returned.
  SaveLocked();
  if (!changing_) return Interruption::kExitNow;
  if (interrupts_ == 1) {
    // The call may take a while; the watcher that called us must stay free
    // to take a second interrupt.
    StartStopperLocked();
    return Interruption::kStopping;
  }
  if (interrupts_ == 2 && creations > 0) {
    *out_ << "\nInterrupt received again: " << creations
          << " creation(s) still wait for their address. Their instances exist at the service\n"
             "already; exiting now would leave them unrecorded in the state:\n";
    for (const auto& [address, op] : in_flight_) {
      if (WaitsForAddress(op.verb)) *out_ << "  " << address << NameNote(op.name) << "\n";
    }
    *out_ << "Interrupt once more to abandon them and exit; otherwise the driver ends by itself\n"
             "once their waits are over.\n";
    out_->flush();
    return Interruption::kStopping;
  }
  return Interruption::kExitNow;
}

std::string Engine::InterruptNoticeLocked() {
  std::string text = "\nInterrupt received: stopping gracefully. No new operation starts.\n";
  int64_t longest = 0;
  std::string lines;
  size_t creations = 0;
  for (const auto& [address, op] : in_flight_) {
    const int64_t elapsed = SecondsSince(op.since);
    lines += "  " + address + ": " + op.verb + ", " + std::to_string(elapsed) + "s elapsed\n";
    if (!WaitsForAddress(op.verb)) continue;
    ++creations;
    longest = std::max<int64_t>(longest, options_.creation_wait.count() - elapsed);
  }
  if (creations > 0) {
    text += std::to_string(creations) +
            " creation(s) still wait for their instance's address (the longest may take up to " +
            std::to_string(longest) + "s more: a creation waits at most " +
            std::to_string(options_.creation_wait.count()) +
            "s, plus the service's answers).\nThe state is written as each one ends.";
  } else {
    text += "The running operations are asked to stop and waited for, then the state is written.";
  }
  text += in_flight_.empty() ? "\n" : " Running now:\n" + lines;
  text += creations > 0 ? "Interrupt again to hear what exiting now would leave behind.\n"
                        : "Interrupt again to exit at once.\n";
  return text;
}

void Engine::StartStopperLocked() {
  if (stopper_.joinable()) return;
  stopper_ = std::thread([this] {
    Status stopped = plugin_->Stop();
    if (!stopped.ok()) {
      PrintToErrors("\nWarning: asking the plug-in to stop: " + stopped.message() + "\n");
    }
  });
}

std::vector<std::string> Engine::InFlight() {
  MutexLock lock(&mu_);
  std::vector<std::string> running;
  for (const auto& [address, op] : in_flight_) {
    running.push_back(address + " (" + op.verb +
                      (WaitsForAddress(op.verb) ? ", name \"" + op.name + "\"" : "") + ")");
  }
  return running;
}

bool Engine::BeginChanges() {
  MutexLock lock(&mu_);
  if (stopping_) return false;
  changing_ = true;
  return true;
}

bool Engine::Enter(const std::string& address, const std::string& verb, const std::string& name) {
  MutexLock lock(&mu_);
  if (stopping_) return false;
  in_flight_[address] = Running{verb, name, Clock::now()};
  return true;
}

void Engine::Leave(const std::string& address) {
  MutexLock lock(&mu_);
  in_flight_.erase(address);
}

bool Engine::ReportInterruption(size_t not_started) {
  MutexLock lock(&mu_);
  if (!stopping_) return true;
  if (interrupts_ == 0) {
    *errors_ << "\nError: " << not_started
             << " operation(s) not started: the state could not be written.\n\n";
  } else {
    *errors_ << "\nError: interrupted; " << not_started
             << " operation(s) not started. The state holds every instance the plug-in "
                "returned.\n\n";
  }
  errors_->flush();
  return false;
}

}  // namespace mireval::driver
