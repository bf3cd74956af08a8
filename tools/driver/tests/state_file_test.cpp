/*
 * Tests of loading, saving and locking a state file, run against the real file system. Each test
 * gets a fresh folder from SetUp and a path in it where no file exists yet; it then saves through
 * SaveState, plants raw text with WriteRaw, or leaves the file missing. Web() supplies a sample
 * instance that the tests copy and vary. Results are read back with LoadState, and the folder
 * itself is inspected where leftover files matter.
 */
#include "driver/state_file.h"

#include "driver/state_lock.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mireval::driver {
namespace {

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/driver-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/state.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test loads it. Opening also truncates, so successive calls replace the text.
  void WriteRaw(const std::string& text) { std::ofstream(path_) << text; }

  // The values are awkward on purpose: a percent sign, quotes, a leading space, a trailing newline
  // and an integer too large for 32 bits must come back from the file unchanged.
  static StoredInstance Web() {
    StoredInstance inst;
    inst.type = "mireval_instance";
    inst.name = "web";
    inst.id = "i-1 %s \"q\"";
    inst.attributes = {{"id", inst.id}, {"name", "web-1"}, {"external_ip_address", " 10.0.0.1\n"}};
    inst.meta = ValueMap{{"schema_version", Value::String("1")},
                         {"timeouts", Value::Map({{"create", Value::Int(600000000000)}})}};
    inst.tainted = true;
    return inst;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(StateFileTest, MissingFileIsAnEmptyState) {
  Result<StateFile> state = LoadState(path_);
  ASSERT_OK(state);
  EXPECT_EQ(state->serial, 0);
  EXPECT_TRUE(state->instances.empty());
}

TEST_F(StateFileTest, RoundTripKeepsEveryFieldAndCountsWrites) {
  StateFile state;
  StoredInstance web = Web();
  StoredInstance db = Web();
  db.name = "db";
  db.meta.reset();  // absent meta stays absent
  db.tainted = false;
  StoredInstance empty_meta = Web();
  empty_meta.name = "e";
  empty_meta.meta = ValueMap{};  // present but empty stays present
  // The three instances share a type, so their different names are what gives them separate keys
  // in the map.
  for (const StoredInstance& i : {web, db, empty_meta}) state.instances[i.Address()] = i;

  ASSERT_OK(SaveState(path_, &state));
  // SaveState takes a pointer because it advances the serial in the caller's object: 0 becomes 1
  // here, and saving the loaded copy below makes it 2.
  EXPECT_EQ(state.serial, 1);
  Result<StateFile> loaded = LoadState(path_);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, state);

  ASSERT_OK(SaveState(path_, &*loaded));
  Result<StateFile> again = LoadState(path_);
  ASSERT_OK(again);
  EXPECT_EQ(again->serial, 2);
  EXPECT_EQ(access((path_ + ".tmp").c_str(), F_OK), -1) << "temporary file left behind";
}

TEST_F(StateFileTest, ConcurrentSavesNeverShareATemporaryFileAndReadersSeeWholeStates) {
  StateFile state;
  for (const char* name : {"a", "b", "c"}) {
    StoredInstance inst = Web();
    inst.name = name;
    state.instances[inst.Address()] = inst;
  }
  // Saved once before the threads start, because a missing file loads as an empty state and the
  // reader would count that as a failure.
  ASSERT_OK(SaveState(path_, &state));
  std::atomic<bool> writing = true;
  std::atomic<int> failed_saves = 0;
  std::atomic<int> failed_loads = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // Each writer owns a mutable copy, since SaveState changes the serial of the state it is
    // given; sharing one object would be a data race.
    writers.emplace_back([&, copy = state]() mutable {
      for (int i = 0; i < 200; ++i) failed_saves += !SaveState(path_, &copy).ok();
    });
  }
  std::thread reader([&] {
    while (writing) {
      Result<StateFile> loaded = LoadState(path_);
      // Adds 1 when the load fails or when it succeeds with a number of instances other than 3, so
      // a partly written state is noticed either way.
      failed_loads += !loaded.ok() || loaded->instances.size() != 3;
    }
  });
  for (std::thread& w : writers) w.join();
  // Cleared only after the writers are joined, so the reader overlaps all their saves; joining the
  // reader before this would hang.
  writing = false;
  reader.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(failed_loads, 0);
  // Counting what is in the folder finds leftover temporary files whatever their names; only the
  // state file may remain.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    entries += !entry.is_directory();
  EXPECT_EQ(entries, 1u) << "temporary files left behind";
}

TEST_F(StateFileTest, FolderAsStateAndUnwritableFolderAreRefused) {
  Result<StateFile> folder = LoadState(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.status().message(),
            "the state " + dir_ + " is a folder; give the path of a file with -state");
  Result<std::unique_ptr<StateLock>> lock = StateLock::Take(dir_);
  ASSERT_FALSE(lock.ok());
  // Taking the lock must report a folder in the same words as loading it.
  EXPECT_EQ(lock.status().message(), folder.status().message());

  EXPECT_OK(CheckStateWritable(path_));
  EXPECT_EQ(access(path_.c_str(), F_OK), -1) << "the check leaves nothing behind";
  // Here the parent folder does not exist, unlike the call above, where only the file is missing.
  Status missing = CheckStateWritable(dir_ + "/missing/state.json");
  EXPECT_EQ(missing.message(),
            "cannot write the state " + dir_ + "/missing/state.json: No such file or directory");
}

TEST_F(StateFileTest, SecondLockOnAStateIsRefusedAtOnceNamingTheHolder) {
  Result<std::unique_ptr<StateLock>> first = StateLock::Take(path_);
  ASSERT_OK(first);
  {
    // Both locks are taken in one process, so the refusal has to hold within a process too, and
    // the holder named is this test's own pid.
    Result<std::unique_ptr<StateLock>> second = StateLock::Take(path_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.status().message(),
              "the state " + path_ + " is in use by another command (process " +
                  std::to_string(getpid()) + ", named in " + path_ +
                  ".lock); nothing was changed. Run one command at a time on a state");
  }
  // Resets the unique_ptr inside the Result, which destroys the lock; the next Take shows that the
  // state is free again.
  first->reset();
  EXPECT_OK(StateLock::Take(path_));
}

TEST_F(StateFileTest, FailedSaveKeepsTheSerial) {
  StateFile state;
  // A start other than 0 tells a kept serial apart from one that was reset as well as from one
  // advanced to 8.
  state.serial = 7;
  EXPECT_FALSE(SaveState(dir_ + "/missing-dir/state.json", &state).ok());
  EXPECT_EQ(state.serial, 7);
}

TEST_F(StateFileTest, RejectsDamagedStatesInsteadOfStartingOver) {
  // Among the cases are a list as the root, version 2, a serial given as a string, an entry under
  // t.x that is named y, a missing primary, and attributes, tainted and meta of the wrong JSON
  // type.
  const char* cases[] = {
      "",
      "[]",
      R"({"version": 2, "resources": {}})",
      R"({"version": 1, "serial": "1"})",
      R"({"version": 1, "resources": {"t.x": {"type": "t", "name": "y", "primary": {"id": ""}}}})",
      R"({"version": 1, "resources": {"t.x": {"type": "t", "name": "x"}}})",
      R"({"version": 1, "resources": {"t.x": {"type": "t", "name": "x",
          "primary": {"id": "1", "attributes": {"a": 1}}}}})",
      R"({"version": 1, "resources": {"t.x": {"type": "t", "name": "x",
          "primary": {"id": "1", "tainted": "no"}}}})",
      R"({"version": 1, "resources": {"t.x": {"type": "t", "name": "x",
          "primary": {"id": "1", "meta": []}}}})",
  };
  for (const char* text : cases) {
    WriteRaw(text);
    Result<StateFile> state = LoadState(path_);
    ASSERT_FALSE(state.ok()) << text;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the path.
    EXPECT_EQ(state.status().message().rfind(path_, 0), 0u) << state.status().message();
  }
}

}  // namespace
}  // namespace mireval::driver
