#ifndef MIREVAL_TOOLS_DRIVER_STATE_FILE_H_
#define MIREVAL_TOOLS_DRIVER_STATE_FILE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "value/value.h"

namespace mireval::driver {

// What the driver keeps about one instance between runs: the state the
// plug-in returned, minus its ephemeral part (which is never stored).
struct StoredInstance {
  std::string type;
  std::string name;
  std::string id;
  std::map<std::string, std::string> attributes;
  std::optional<ValueMap> meta;  // absent and empty stay distinct
  bool tainted = false;

  std::string Address() const { return type + "." + name; }
  bool operator==(const StoredInstance&) const = default;
};

// The state file:
//
//   { "version": 1, "serial": <n>,
//     "resources": { "<type>.<name>": { "type": ..., "name": ...,
//                    "primary": { "id": ..., "attributes": {..}, "meta": {..},
//                                 "tainted": false } } } }
//
// `serial` counts the writes. Meta values keep their JSON shape: text, integer
// (read back as "int"), number, boolean, list, map.
struct StateFile {
  int64_t serial = 0;
  std::map<std::string, StoredInstance> instances;  // keyed by Address()

  bool operator==(const StateFile&) const = default;
};

Result<StateFile> ParseState(const std::string& text);
// One entry of "resources" (the journal stores instances in the same form).
// `address` is the entry's key; it must match the type and name.
Result<StoredInstance> InstanceFromJson(const std::string& address, const nlohmann::json& j);
nlohmann::json InstanceToJson(const StoredInstance& inst);
std::string SerializeState(const StateFile& state);

// A missing file is an empty state (serial 0); an unreadable or malformed one,
// or a folder, is an error, so a damaged state is never silently replaced.
Result<StateFile> LoadState(const std::string& path);

// Increments `state->serial` and writes the file atomically (a temporary file
// of a unique name beside it, synced, then a rename, then the folder synced):
// a crash leaves the old or the new state, never a mix or an empty file.
Status SaveState(const std::string& path, StateFile* state);

// Whether a state could be written at `path` now: makes, fills, syncs and
// removes a temporary file beside it. The error names the state.
Status CheckStateWritable(const std::string& path);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_STATE_FILE_H_
