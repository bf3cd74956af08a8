/*
 * Turns the driver's record of instances into JSON text and back, and keeps that text in a file
 * that is replaced whole. Loading passes the text through ParseState and InstanceFromJson, which
 * check each shape before taking a value and report the first problem as a Status. Saving goes the
 * other way, through SerializeState into a temporary file that is then renamed over the old state.
 * The caller's StateFile links the two, and SaveState changes its serial in place.
 */
#include "driver/state_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/write_all.h"
#include "driver/json_value.h"

namespace mireval::driver {

using nlohmann::json;

namespace {

constexpr int kStateVersion = 1;

}  // namespace

Result<StoredInstance> InstanceFromJson(const std::string& address, const json& j) {
  auto fail = [&](const std::string& why) {
    return Status::Error("state: " + address + ": " + why);
  };
  if (!j.is_object() || !j.contains("primary") || !j.at("primary").is_object()) {
    return fail("expected an object with \"primary\"");
  }
  StoredInstance inst;
  // The null default makes a missing key fail the same test as a value of the wrong type, so the
  // at() calls below cannot throw.
  if (!j.value("type", json()).is_string() || !j.value("name", json()).is_string()) {
    return fail("\"type\" and \"name\" must be texts");
  }
  inst.type = j.at("type").get<std::string>();
  inst.name = j.at("name").get<std::string>();
  // The key must equal type + "." + name: under "mireval_instance.n0" only type "mireval_instance"
  // with name "n0" passes. ParseState relies on this to keep its map keyed by Address().
  if (inst.Address() != address) return fail("key does not match type and name");
  const json& primary = j.at("primary");
  if (!primary.value("id", json()).is_string()) return fail("\"id\" must be a text");
  inst.id = primary.at("id").get<std::string>();
  if (primary.contains("attributes")) {
    const json& attrs = primary.at("attributes");
    if (!attrs.is_object()) return fail("\"attributes\" must be an object");
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
      if (!it.value().is_string()) return fail("attribute \"" + it.key() + "\" is not a text");
      inst.attributes[it.key()] = it.value().get<std::string>();
    }
  }
  // Without a "meta" key inst.meta stays unset, which is not the same as a present but empty map.
  if (primary.contains("meta")) {
    Result<ValueMap> meta = ValueMapFromJson(primary.at("meta"), "meta");
    if (!meta.ok()) return fail(meta.status().message());
    inst.meta = std::move(*meta);
  }
  const json tainted = primary.value("tainted", json(false));
  if (!tainted.is_boolean()) return fail("\"tainted\" must be a boolean");
  inst.tainted = tainted.get<bool>();
  return inst;
}

json InstanceToJson(const StoredInstance& inst) {
  json primary = {{"id", inst.id}, {"attributes", inst.attributes}};
  if (inst.meta) {
    // Starting from object() writes an empty map as {}; a default json would be written as null.
    json meta = json::object();
    for (const auto& [k, v] : *inst.meta) meta[k] = ValueToJson(v);
    primary["meta"] = std::move(meta);
  }
  primary["tainted"] = inst.tainted;
  return {{"type", inst.type}, {"name", inst.name}, {"primary", primary}};
}

namespace {

// The folder part of a path: "state.json" gives ".", "/state.json" gives "/", and "/a/b/s.json"
// gives "/a/b".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or a new entry in the folder of `path` durable.
void SyncFolderOf(const std::string& path) {
  int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are not reported, because by this time the rename has already put the new state
  // in place.
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// On failure the serial stays incremented and SaveState takes it back. The error returns all come
// before the rename has succeeded, so `path` then still holds its old content.
Status WriteStateFile(const std::string& path, StateFile* state) {
  ++state->serial;
  const std::string text = SerializeState(*state);
  // A name of its own per write: two commands (or two writes) never share a
  // temporary file, and a reader of `path` sees the old or the new state whole.
  std::string temp = path + ".tmp-XXXXXX";
  // mkostemp fills in the X's inside `temp` itself, so the later rename and unlink use the real
  // name. Lying in the same folder as `path` keeps the rename within one file system.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot write the state " + path + ": " + std::strerror(errno));
  if (!WriteAll(fd, text)) {
    // The message is built first because close and unlink may overwrite errno.
    Status error = Status::Error("cannot write the state " + path + ": " + std::strerror(errno));
    close(fd);
    unlink(temp.c_str());
    return error;
  }
  bool synced = fsync(fd) == 0;
  // Kept apart from the fsync result so that the descriptor is closed even when syncing failed.
  bool closed = close(fd) == 0;
  if (!synced || !closed) {
    unlink(temp.c_str());
    return Status::Error("cannot write the state " + path + ": " + std::strerror(errno));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    Status error = Status::Error("cannot write the state " + path + ": " + std::strerror(errno));
    unlink(temp.c_str());
    return error;
  }
  SyncFolderOf(path);
  return Status::Ok();
}

}  // namespace

Result<StateFile> ParseState(const std::string& text) {
  Result<json> parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.status();
  const json& root = *parsed;
  if (!root.is_object()) return Status::Error("state: not a JSON object");
  // A missing version reads as null, which differs from 1 and is refused too.
  if (root.value("version", json()) != json(kStateVersion)) {
    return Status::Error("state: unsupported version (expected 1)");
  }
  StateFile state;
  // A missing "serial" counts as 0 and missing "resources" as none; a present value of the wrong
  // type is an error.
  const json serial = root.value("serial", json(0));
  if (!serial.is_number_integer()) return Status::Error("state: \"serial\" must be an integer");
  state.serial = serial.get<int64_t>();
  const json resources = root.value("resources", json::object());
  if (!resources.is_object()) return Status::Error("state: \"resources\" must be an object");
  for (auto it = resources.begin(); it != resources.end(); ++it) {
    Result<StoredInstance> inst = InstanceFromJson(it.key(), it.value());
    if (!inst.ok()) return inst.status();
    state.instances[it.key()] = std::move(*inst);
  }
  return state;
}

std::string SerializeState(const StateFile& state) {
  json resources = json::object();
  for (const auto& [address, inst] : state.instances) resources[address] = InstanceToJson(inst);
  json root = {{"version", kStateVersion}, {"serial", state.serial}, {"resources", resources}};
  return root.dump(2) + "\n";
}

Result<StateFile> LoadState(const std::string& path) {
  struct stat st;
  // A folder can often be opened for reading and fails only at the first read, so it is told apart
  // before the stream is opened.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::Error("the state " + path + " is a folder; give the path of a file with -state");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a file that does not exist gives the empty state. One that exists but cannot be opened,
    // for example for lack of permission, must be an error, or the next save would replace it.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return StateFile();
    return Status::Error("cannot read the state " + path + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  Result<StateFile> state = ParseState(text.str());
  if (!state.ok()) {
    return Status::Error(path + ": " + state.status().message() +
                         "; the state file was not changed");
  }
  return state;
}

Status CheckStateWritable(const std::string& path) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return Status::Error("cannot write the state " + path + ": " + std::strerror(errno));
  }
  // A byte written and synced shows that the folder takes new data, not only
  // new names (a full disk or a file size limit refuses the byte).
  const bool written = write(fd, "{", 1) == 1 && fsync(fd) == 0;
  // Saved before close and unlink can change errno.
  const int error = errno;
  close(fd);
  unlink(temp.c_str());
  if (!written) {
    return Status::Error("cannot write the state " + path + ": " + std::strerror(error));
  }
  return Status::Ok();
}

Status SaveState(const std::string& path, StateFile* state) {
  Status written = WriteStateFile(path, state);
  // Keeps the number in memory equal to the one on disk: from serial 7, a failed write of 8 goes
  // back to 7, and a retry writes 8 again.
  if (!written.ok()) --state->serial;
  return written;
}

}  // namespace mireval::driver
