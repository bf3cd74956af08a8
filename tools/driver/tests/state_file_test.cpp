/*
 * Exercises saving and loading of the driver's state against a real file in a temporary directory
 * made for each test. A round trip has to preserve the stored instances and raise the serial by
 * one per successful write. A missing file loads as an empty state, while damaged content has to
 * come back as an error that starts with the path.
 */
#include "driver/state_file.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace mireval::driver {
namespace {

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/driver-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/state.json";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first. In tests that wrote no file
    // the unlink just fails and is ignored.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void WriteRaw(const std::string& text) { std::ofstream(path_) << text; }

  static StoredInstance Web() {
    StoredInstance inst;
    inst.type = "mireval_instance";
    inst.name = "web";
    // The percent sign, the quotes and the address below with its leading blank and newline catch
    // a writer that formats or trims values instead of escaping them.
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
  for (const StoredInstance& i : {web, db, empty_meta}) state.instances[i.Address()] = i;

  ASSERT_OK(SaveState(path_, &state));
  EXPECT_EQ(state.serial, 1);
  Result<StateFile> loaded = LoadState(path_);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, state);

  // Saving the loaded copy continues from the serial read out of the file, 1 to 2, which shows
  // that the count is stored and not kept in the process.
  ASSERT_OK(SaveState(path_, &*loaded));
  Result<StateFile> again = LoadState(path_);
  ASSERT_OK(again);
  EXPECT_EQ(again->serial, 2);
  EXPECT_EQ(access((path_ + ".tmp").c_str(), F_OK), -1) << "temporary file left behind";
}

TEST_F(StateFileTest, FailedSaveKeepsTheSerial) {
  StateFile state;
  state.serial = 7;
  // The parent directory does not exist, so nothing can be written, and the serial may count only
  // writes that succeeded.
  EXPECT_FALSE(SaveState(dir_ + "/missing-dir/state.json", &state).ok());
  EXPECT_EQ(state.serial, 7);
}

TEST_F(StateFileTest, RejectsDamagedStatesInsteadOfStartingOver) {
  // In order: no JSON at all, a list at the top, another version, a serial given as text, a key
  // t.x whose entry is named y, no primary, a numeric attribute, a textual tainted flag and a list
  // as meta.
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
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(state.status().message().rfind(path_, 0), 0u) << state.status().message();
  }
}

}  // namespace
}  // namespace mireval::driver
