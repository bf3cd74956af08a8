#ifndef MIREVAL_TOOLS_DRIVER_ENGINE_INTERNAL_H_
#define MIREVAL_TOOLS_DRIVER_ENGINE_INTERNAL_H_

// What the files implementing Engine share; included by them only.

#include <chrono>
#include <string>
#include <thread>

#include "driver/engine.h"

namespace mireval::driver {

namespace engine_internal {

using framework::InstanceInfo;

using Clock = std::chrono::steady_clock;

// At most this many plug-in calls of one step run at once.
constexpr int kParallelism = 10;

inline InstanceInfo InfoFor(const std::string& type, const std::string& name) {
  InstanceInfo info;
  info.Id = type + "." + name;
  info.ModulePath = {"root"};
  info.Type = type;
  return info;
}

inline std::string IdNote(const std::string& id) { return id.empty() ? "" : " [id=" + id + "]"; }

inline std::string NameNote(const std::string& name) { return " (name \"" + name + "\")"; }

}  // namespace engine_internal

// Runs the saver thread while a step records changes; ending it writes what
// is still unsaved, before the step reports whether the state was saved.
class Engine::SavesWhileChanging {
 public:
  explicit SavesWhileChanging(Engine* engine)
      : engine_(engine), saver_([engine] { engine->SaveWhenDue(); }) {}
  ~SavesWhileChanging() {
    engine_->EndSaves();
    saver_.join();
  }
  SavesWhileChanging(const SavesWhileChanging&) = delete;
  SavesWhileChanging& operator=(const SavesWhileChanging&) = delete;

 private:
  Engine* const engine_;
  std::thread saver_;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_ENGINE_INTERNAL_H_
