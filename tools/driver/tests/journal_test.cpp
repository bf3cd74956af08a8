/*
 * Checks the journal of creations and results kept for a state file: writing it, reading it back
 * and folding it into the state. The tests write through JournalWriter or put raw text in the
 * file, then compare what ReadJournal returns. Damage is tolerated in the last record alone, as an
 * interrupted write would leave it; damage before that refuses the whole journal. Each test has
 * its own temporary directory, so no records carry over.
 */
#include "driver/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/status_matchers.h"

namespace mireval::driver {
namespace {

// Equal arguments give equal values, which the whole-instance comparisons rely on. The name
// attribute gets a suffix: Instance("web", "i-1") has name "web" but attribute name "web-1".
StoredInstance Instance(const std::string& name, const std::string& id) {
  StoredInstance inst;
  inst.type = "mireval_instance";
  inst.name = name;
  inst.id = id;
  inst.attributes = {{"id", id}, {"name", name + "-1"}};
  inst.meta = ValueMap{{"schema_version", Value::String("1")}};
  return inst;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty directory the path below would be built from "/state.json", in the root
    // directory.
    ASSERT_FALSE(dir_.empty());
    path_ = JournalPath(dir_ + "/state.json");
  }

  // A missing file also reads as "", so an empty result does not prove that the file exists.
  std::string Text() const {
    std::ifstream in(path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // test reads it.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  // Writes web's creation (started, finished) and db's removal.
  void WriteThreeRecords() {
    Result<std::unique_ptr<JournalWriter>> writer = JournalWriter::Open(path_);
    ASSERT_OK(writer);
    const StoredInstance web = Instance("web", "i-1");
    ASSERT_OK((*writer)->Started("mireval_instance.web", "web-1"));
    ASSERT_OK((*writer)->Finished("mireval_instance.web", &web));
    ASSERT_OK((*writer)->Finished("mireval_instance.db", nullptr));
  }

  mireval::testing::TempDir temp_{"driver-journal-"};
  // Declared after temp_ because members are initialized in declaration order and this one reads
  // temp_.
  const std::string dir_ = temp_.path();
  std::string path_;
};

// Five records go in: two starts and three results. Web's start is matched by a result with the
// same address, which leaves app as the one unfinished creation; the second web result and db's
// removal need no start of their own.
TEST_F(JournalTest, ReplayFoldsResultsAndNamesCreationsThatNeverFinished) {
  {
    Result<std::unique_ptr<JournalWriter>> writer = JournalWriter::Open(path_);
    ASSERT_OK(writer);
    const StoredInstance web = Instance("web", "i-1");
    const StoredInstance web_again = Instance("web", "i-2");  // a replacement: the last one wins
    ASSERT_OK((*writer)->Started("mireval_instance.web", "web-1"));
    ASSERT_OK((*writer)->Started("mireval_instance.app", "app-1"));
    ASSERT_OK((*writer)->Finished("mireval_instance.web", &web));
    ASSERT_OK((*writer)->Finished("mireval_instance.web", &web_again));
    ASSERT_OK((*writer)->Finished("mireval_instance.db", nullptr));
  }
  Result<JournalContents> read = ReadJournal(path_);
  ASSERT_OK(read);
  EXPECT_EQ(read->records, 5u);
  EXPECT_FALSE(read->damaged_tail);
  EXPECT_EQ(read->unfinished, (std::vector<StartedCreation>{{"mireval_instance.app", "app-1"}}));

  StateFile state;
  // The journal removes db and does not mention old, so folding has to erase the first, keep the
  // second and add web: two instances remain.
  state.instances["mireval_instance.db"] = Instance("db", "i-9");
  state.instances["mireval_instance.old"] = Instance("old", "i-8");
  FoldJournal(*read, &state);
  EXPECT_EQ(state.instances.size(), 2u);
  EXPECT_EQ(state.instances.at("mireval_instance.web"), Instance("web", "i-2"));
  EXPECT_EQ(state.instances.at("mireval_instance.old"), Instance("old", "i-8"));
}

TEST_F(JournalTest, MissingJournalIsEmptyAndClearEmptiesIt) {
  Result<JournalContents> none = ReadJournal(path_);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  WriteThreeRecords();
  Result<std::unique_ptr<JournalWriter>> writer = JournalWriter::Open(path_);
  ASSERT_OK(writer);
  ASSERT_OK((*writer)->Clear());
  EXPECT_EQ(Text(), "");
  // Records after a clear start the journal anew.
  ASSERT_OK((*writer)->Started("mireval_instance.x", "x"));
  // Three records were there before the clear, so a count of 1 shows that none of them came back.
  Result<JournalContents> read = ReadJournal(path_);
  ASSERT_OK(read);
  EXPECT_EQ(read->records, 1u);
}

TEST_F(JournalTest, DamagedOrCutLastRecordIsIgnoredDamageBeforeItRefuses) {
  WriteThreeRecords();
  const std::string whole = Text();
  // The search starts before the final line feed and so finds the one that ends the second record;
  // the byte after it begins the third.
  const size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
  std::string flipped = whole;
  flipped[last_start + 30] ^= 1;
  const std::string extra = JournalLine(R"({"started": "mireval_instance.z", "name": "z"})");
  struct Case {
    const char* what;
    std::string text;
    size_t records;  // whole records replayed; npos: refused
  };
  // A last record without its line feed counts as cut, even with all its other bytes present. The
  // refused case appends a good fourth record, which turns the flipped third line from a tail into
  // damage in the middle.
  const Case cases[] = {
      {"cut inside the last record", whole.substr(0, whole.size() - 7), 2},
      {"last record without its line feed", whole.substr(0, whole.size() - 1), 2},
      {"cut inside the hash", whole.substr(0, last_start + 5), 2},
      {"a flipped bit in the last record", flipped, 2},
      {"a flipped bit before the last record", flipped + extra, std::string::npos},
      {"whole", whole, 3},
  };
  for (const Case& c : cases) {
    Write(c.text);
    Result<JournalContents> read = ReadJournal(path_);
    if (c.records == std::string::npos) {
      ASSERT_FALSE(read.ok()) << c.what;
      EXPECT_NE(read.status().message().find("is damaged at line 3"), std::string::npos)
          << read.status().message();
      continue;
    }
    ASSERT_OK(read) << c.what;
    EXPECT_EQ(read->records, c.records) << c.what;
    // The cases that replay two records have lost db's removal to a damaged tail; the intact text
    // replays all three.
    EXPECT_EQ(read->damaged_tail, c.records != 3) << c.what;
    // The first two records (web started and finished) always count.
    EXPECT_TRUE(read->unfinished.empty()) << c.what;
    EXPECT_EQ(read->finished.count("mireval_instance.web"), 1u) << c.what;
  }
}

TEST_F(JournalTest, ConcurrentRecordsAreAllWrittenWhole) {
  Result<std::unique_ptr<JournalWriter>> writer = JournalWriter::Open(path_);
  ASSERT_OK(writer);
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
        const StoredInstance inst = Instance(name, "i-" + name);
        EXPECT_OK((*writer)->Finished("mireval_instance." + name, &inst));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Result<JournalContents> read = ReadJournal(path_);
  ASSERT_OK(read);
  EXPECT_EQ(read->records, static_cast<size_t>(kThreads * kEach));
  // The 8 * 25 = 200 names all differ, so no result replaces another and a lost record would lower
  // this count.
  EXPECT_EQ(read->finished.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_FALSE(read->damaged_tail);
}

}  // namespace
}  // namespace mireval::driver
