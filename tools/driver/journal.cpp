#include "driver/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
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

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The JSON text of a whole, undamaged line; nullopt otherwise.
std::optional<std::string> RecordText(const std::string& line) {
  if (line.size() < 18 || line[16] != ' ') return std::nullopt;
  uint64_t stated = 0;
  for (size_t i = 0; i < 16; ++i) {
    const char c = line[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    stated = stated * 16 + static_cast<uint64_t>(digit);
  }
  std::string text = line.substr(17);
  if (Fnv1a(text) != stated) return std::nullopt;
  return text;
}

Status Apply(const json& record, JournalContents* into) {
  if (!record.is_object()) return Status::Error("not an object");
  if (record.contains("started")) {
    if (!record["started"].is_string() || !record.value("name", json()).is_string()) {
      return Status::Error("\"started\" and \"name\" must be texts");
    }
    into->unfinished.push_back({record["started"].get<std::string>(), record["name"]});
    return Status::Ok();
  }
  if (!record.value("finished", json()).is_string()) return Status::Error("unknown record");
  const std::string address = record["finished"].get<std::string>();
  const json instance = record.value("instance", json());
  if (instance.is_null()) {
    into->finished[address] = std::nullopt;
  } else {
    Result<StoredInstance> stored = InstanceFromJson(address, instance);
    if (!stored.ok()) return stored.status();
    into->finished[address] = std::move(*stored);
  }
  std::erase_if(into->unfinished,
                [&](const StartedCreation& started) { return started.address == address; });
  return Status::Ok();
}

}  // namespace

std::string JournalPath(const std::string& state_path) { return state_path + ".journal"; }

std::string JournalLine(const std::string& json_text) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv1a(json_text));
  return std::string(hash) + " " + json_text + "\n";
}

Result<JournalContents> ReadJournal(const std::string& path) {
  JournalContents contents;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return contents;
    return Status::Error("cannot read the journal " + path + ": " + std::strerror(errno));
  }
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    ++line_number;
    const size_t end = text.find('\n', at);
    const bool last = end == std::string::npos || end + 1 == text.size();
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::optional<std::string> record = RecordText(line);
    Result<json> parsed = record ? ParseJson(*record) : Result<json>(Status::Error("damaged"));
    Status applied = parsed.ok() ? Apply(*parsed, &contents) : parsed.status();
    // Only a whole, synced record counts; one without its line feed was cut
    // short even if its text happens to be whole.
    if (applied.ok() && end != std::string::npos) {
      ++contents.records;
      continue;
    }
    if (last) {
      contents.damaged_tail = true;
      break;
    }
    return Status::Error("the journal " + path + " is damaged at line " +
                         std::to_string(line_number) + " (" + applied.message() +
                         "); neither it nor the state was changed");
  }
  return contents;
}

void FoldJournal(const JournalContents& journal, StateFile* state) {
  for (const auto& [address, instance] : journal.finished) {
    if (instance) {
      state->instances[address] = *instance;
    } else {
      state->instances.erase(address);
    }
  }
}

Result<std::unique_ptr<JournalWriter>> JournalWriter::Open(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return Status::Error("cannot write the journal " + path + ": " + std::strerror(errno));
  return std::unique_ptr<JournalWriter>(new JournalWriter(path, fd));
}

JournalWriter::~JournalWriter() { close(fd_); }

Status JournalWriter::Started(const std::string& address, const std::string& name) {
  return Append(json{{"started", address}, {"name", name}}.dump());
}

Status JournalWriter::Finished(const std::string& address, const StoredInstance* instance) {
  json record = {{"finished", address}, {"instance", nullptr}};
  if (instance != nullptr) record["instance"] = InstanceToJson(*instance);
  return Append(record.dump());
}

Status JournalWriter::Failed(const char* what) {
  if (error_.ok()) {
    error_ = Status::Error(std::string("cannot ") + what + " the journal " + path_ + ": " +
                           std::strerror(errno));
  }
  return error_;
}

Status JournalWriter::Append(const std::string& json_text) {
  const std::string line = JournalLine(json_text);
  MutexLock lock(&mu_);
  if (!error_.ok()) return error_;
  if (!WriteAll(fd_, line)) return Failed("write");
  const uint64_t mine = ++written_;
  while (synced_ < mine && error_.ok()) {
    if (syncing_) {
      synced_cv_.Wait(&mu_);
      continue;
    }
    // This thread syncs for every record written so far; the others wait.
    syncing_ = true;
    const uint64_t covered = written_;
    lock.Unlock();
    const bool ok = fdatasync(fd_) == 0;
    const int sync_errno = errno;
    lock.Lock();
    syncing_ = false;
    if (ok) {
      synced_ = covered;
    } else {
      errno = sync_errno;
      (void)Failed("sync");
    }
    synced_cv_.NotifyAll();
  }
  return error_;
}

Status JournalWriter::Clear() {
  MutexLock lock(&mu_);
  if (!error_.ok()) return error_;
  if (ftruncate(fd_, 0) != 0 || fsync(fd_) != 0) return Failed("empty");
  return Status::Ok();
}

}  // namespace mireval::driver
