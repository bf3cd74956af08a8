/*
 * Drives whole Engine commands in-process against a scripted plug-in and a state file in a
 * temporary folder, then checks the return code, the printed text and what reached the disk. A
 * test describes the resources as JSON and fills the plug-in's maps. It then runs a command, and
 * afterwards reads the plug-in's records, the collected output and the reloaded state file. Each
 * Run builds a new engine, so one command affects the next through the state file and the
 * fixture's members. Tests that interrupt a command make the engine themselves, because a hook
 * inside the plug-in's Apply has to call it while the command is under way. Concurrency is proved
 * by plug-in calls that hold each other back until enough have arrived.
 */
#include "driver/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "driver/terminal_input.h"
#include "support/status_matchers.h"

namespace mireval::driver {
namespace {

using framework::InstanceDiff;
using framework::InstanceInfo;
using framework::InstanceState;
using framework::ResourceConfig;

// A scripted plug-in: answers come from the maps the test fills, keyed by
// instance address; every call is recorded. Thread-safe like the real one.
class ScriptedPlugin : public PluginCalls {
 public:
  // Works on a deep copy, so the caller's configuration stays as it was. The question is asked
  // when Raw is null or has no "password" key, and the answer goes into Config, where the password
  // test later looks for it. A failed question is passed on with "password: " in front, which is
  // part of the message the ended-input test expects.
  Result<std::unique_ptr<ResourceConfig>> Input(const ResourceConfig& config,
                                                const AskFunction& ask) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++input_calls;
    auto completed = config.DeepCopy();
    if (!config.Raw || !config.Raw->count("password")) {
      Result<std::string> answer = ask({"password", "password", "the password", ""});
      if (!answer.ok()) return Status::Error("password: " + answer.status().message());
      (*completed->Config)["password"] = Value::String(*answer);
    }
    return completed;
  }
  Result<Findings> Validate(const ResourceConfig&) override { return provider_findings; }
  Result<Findings> ValidateResource(const std::string& type, const ResourceConfig&) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!Together(lock, &validations_arrived_, concurrent_validations)) {
      return Status::Error("validations did not overlap");
    }
    // Looked up by resource type, not by address, so each instance of a type gets the same
    // findings. For a type without a script, operator[] inserts an empty entry; that is a write to
    // the map, so it must stay under the lock.
    return resource_findings[type];
  }
  Status Configure(const ResourceConfig& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    configured = config.DeepCopy();
    return Status::Ok();
  }
  // An address with neither a scripted error nor a scripted diff gets a null diff, which the
  // engine reports as no change. The steps run in a fixed order: wait for the other calls, sleep
  // if a delay is set, then fill in the answer. A delayed call has therefore already counted as
  // arrived.
  DiffAnswer Diff(const InstanceInfo& info, const InstanceState*, const ResourceConfig&) override {
    std::unique_lock<std::mutex> lock(mu_);
    DiffAnswer answer;
    if (!Together(lock, &diffs_arrived_, concurrent_diffs)) {
      answer.error = Status::Error("diffs did not overlap");
      return answer;
    }
    if (auto it = diff_delays.find(info.Id); it != diff_delays.end()) {
      // The sleep must not hold the lock, or one slow diff would hold up the others and they could
      // not finish before it. The iterator stays valid because the script maps are filled before
      // the run.
      lock.unlock();
      std::this_thread::sleep_for(it->second);
      lock.lock();
    }
    if (auto it = diff_errors.find(info.Id); it != diff_errors.end()) answer.error = it->second;
    if (auto it = diffs.find(info.Id); it != diffs.end()) answer.diff = it->second->DeepCopy();
    return answer;
  }
  StateAnswer Apply(const InstanceInfo& info, const InstanceState*,
                    const InstanceDiff& diff) override {
    // Runs before the lock is taken because hooks poll for seconds or call Engine::Interrupt. Stop
    // and the other calls need mu_ in the meantime, so a hook run under the lock could block them
    // or deadlock.
    if (on_apply) on_apply(info.Id);
    std::unique_lock<std::mutex> lock(mu_);
    // Noted before the outcome is known, so failed applies are in the list too. A destroy shows up
    // as "mireval_instance.old destroy".
    applied.push_back(info.Id + (diff.Destroy ? " destroy" : ""));
    bool together = Together(lock, &applies_arrived_, concurrent_applies);
    // Unlocked while sleeping so that the delays of concurrent applies overlap instead of adding
    // up.
    lock.unlock();
    std::this_thread::sleep_for(apply_delay);
    lock.lock();
    StateAnswer answer;
    if (!together) {
      answer.error = Status::Error("applies did not overlap");
      return answer;
    }
    if (auto it = apply_answers.find(info.Id); it != apply_answers.end()) {
      // The scripted state is copied, not moved out, so the same script can answer a later call
      // for that address.
      answer.state = it->second.state ? it->second.state->DeepCopy() : nullptr;
      answer.error = it->second.error;
      answer.replied = it->second.replied;
    }
    return answer;
  }
  // Copies the state and the error but not `replied`, so setting that flag in a refresh script has
  // no effect. A null state without an error is how a script says that the instance is gone.
  StateAnswer Refresh(const InstanceInfo& info, const InstanceState&) override {
    std::lock_guard<std::mutex> lock(mu_);
    StateAnswer answer;
    auto it = refresh_answers.find(info.Id);
    if (it != refresh_answers.end()) {
      answer.state = it->second.state ? it->second.state->DeepCopy() : nullptr;
      answer.error = it->second.error;
    }
    return answer;
  }

  // Counts the call and does nothing else: applies already under way still return their scripted
  // answers, so an interrupted run records them as usual.
  Status Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++stop_calls;
    return Status::Ok();
  }

  // Script (set before the run).
  Findings provider_findings;
  // The key here is the resource type, such as "mireval_instance", without the instance name.
  std::map<std::string, Findings> resource_findings;
  std::map<std::string, std::unique_ptr<InstanceDiff>> diffs;
  std::map<std::string, Status> diff_errors;
  std::map<std::string, std::chrono::milliseconds> diff_delays;
  // How many calls must have arrived before one may return. With 1, a call satisfies the condition
  // by itself and does not wait.
  int concurrent_diffs = 1;
  int concurrent_validations = 1;
  std::map<std::string, StateAnswer> apply_answers;
  std::map<std::string, StateAnswer> refresh_answers;
  int concurrent_applies = 1;
  std::chrono::milliseconds apply_delay{0};
  // Called first in every Apply, without the lock, with the instance address.
  std::function<void(const std::string&)> on_apply;

  // Record (read after the run).
  int input_calls = 0;
  int stop_calls = 0;
  std::unique_ptr<ResourceConfig> configured;
  std::vector<std::string> applied;

 private:
  // Counts one more call in `*arrived` and holds it until `wanted` calls
  // have arrived, so a driver that makes the calls one after another fails;
  // false when they did not come together in time.
  bool Together(std::unique_lock<std::mutex>& lock, int* arrived, int wanted) {
    // The count is not reset, so the gate opens once and stays open. With 10 wanted and 12 calls,
    // the first nine wait, the tenth releases them, and the last two pass at once. A second Run on
    // the same fixture finds it already open.
    ++*arrived;
    arrived_.notify_all();
    // The wait gives up the caller's lock while it sleeps; without that no other call could get in
    // to be counted. The five seconds turn a sequential driver into a failed test instead of a
    // hang.
    return arrived_.wait_for(lock, std::chrono::seconds(5),
                             [arrived, wanted] { return *arrived >= wanted; });
  }

  // Guards the records and the arrival counts. `provider_findings` and `on_apply` are read without
  // it, so they must be set before the run and left alone during it.
  std::mutex mu_;
  std::condition_variable arrived_;
  int applies_arrived_ = 0;
  int diffs_arrived_ = 0;
  int validations_arrived_ = 0;
};

// The schema version in Meta is there to be found again in the saved file, which shows that the
// plug-in's own data survives the round trip through the state.
std::unique_ptr<InstanceState> StateWithId(const std::string& id) {
  auto state = std::make_unique<InstanceState>();
  state->ID = id;
  state->Attributes = std::map<std::string, std::string>{{"id", id}, {"name", "n-" + id}};
  state->Meta = ValueMap{{"schema_version", Value::String("1")}};
  return state;
}

// The new name is "web-1" whatever the address, so running operations are listed with that name
// even for n10 or n11. Nothing in the diff says create: for an instance that is already recorded,
// the same diff is an update.
std::unique_ptr<InstanceDiff> CreateDiff() {
  auto diff = std::make_unique<InstanceDiff>();
  auto name = std::make_shared<framework::ResourceAttrDiff>();
  name->New = "web-1";
  auto address = std::make_shared<framework::ResourceAttrDiff>();
  address->NewComputed = true;
  diff->Attributes = framework::AttrDiffMap{{"name", name}, {"external_ip_address", address}};
  return diff;
}

// Leaves `replied` at its default; a test that wants a lost connection must set it to false
// afterwards.
StateAnswer Answer(std::unique_ptr<InstanceState> state, Status error = Status::Ok()) {
  StateAnswer answer;
  answer.state = std::move(state);
  answer.error = std::move(error);
  return answer;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/driver-engine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    options_.state_path = dir_ + "/state.json";
    // Longer than these tests normally take, so progress lines stay out of the output; the test
    // about elapsed time lowers it.
    options_.progress_interval = std::chrono::milliseconds(5000);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Takes just the members of the "mireval_instance" object, without the outer braces. The
  // provider block has a username but no password, so a command that allows input asks for it.
  void Configure(const std::string& resources) {
    Result<Configuration> config = ParseConfiguration(
        R"({"provider": {"mireval": {"username": "u"}}, "resource": {"mireval_instance": {)" +
            resources + "}}}",
        VariableSources{{}, [](const std::string&) { return std::optional<std::string>(); }});
    ASSERT_OK(config);
    config_ = std::move(*config);
  }
  // Loads, adds and saves, so repeated calls add up. The first call in a test finds no file yet
  // and relies on LoadState giving an empty state in that case.
  void Record(const std::string& name, const std::string& id) {
    StateFile state = LoadState(options_.state_path).value();
    StoredInstance stored = FromInstanceState("mireval_instance", name, *StateWithId(id));
    state.instances[stored.Address()] = stored;
    ASSERT_OK(SaveState(options_.state_path, &state));
  }
  // Gives "address=id" entries in the order of the instances map, so expected lists must be
  // written in address order: db before web, whatever order they finished in.
  std::vector<std::string> RecordedIds() {
    std::vector<std::string> ids;
    const StateFile state = LoadState(options_.state_path).value();
    for (const auto& [address, stored] : state.instances) {
      ids.push_back(address + "=" + stored.id);
    }
    return ids;
  }

  // `typed` is the whole of the terminal's input: the default answers one question, and an empty
  // string means that the input has already ended. The engine and the terminal last for this one
  // call, while out_ and plugin_ keep collecting over several.
  int Run(int (Engine::*command)(), const std::string& typed = "secret\n") {
    std::istringstream in(typed);
    TerminalInput terminal(in, out_);
    Engine engine(
        &plugin_, &config_, &out_, [&terminal](const Question& q) { return terminal.Ask(q); },
        options_);
    return (engine.*command)();
  }
  // Searches the output of each Run so far, so text from an earlier command can match. Empty out_
  // with out_.str("") first when a check is about the latest command alone.
  bool Printed(const std::string& text) { return out_.str().find(text) != std::string::npos; }
  // `count` new instances n10, n11, ... to create, each answered with its id.
  void ConfigureCreations(int count) {
    std::string resources;
    for (int i = 0; i < count; ++i) {
      // Numbering from 10 keeps the names two digits long, so address order and creation order
      // agree; n9 would sort after n10.
      std::string name = "n" + std::to_string(10 + i);
      resources += (i ? ", \"" : "\"") + name + R"(": {"name": "x"})";
      plugin_.diffs["mireval_instance." + name] = CreateDiff();
      plugin_.apply_answers["mireval_instance." + name] = Answer(StateWithId("i-" + name));
    }
    Configure(resources);
  }
  // An engine over the fixture's plug-in, configuration and options whose
  // questions are answered "secret".
  std::unique_ptr<Engine> MakeEngine() {
    // The engine refers to fixture members, and typed_ holds a single line, enough for the
    // password question of one command.
    return std::make_unique<Engine>(
        &plugin_, &config_, &out_, [this](const Question& q) { return terminal_.Ask(q); },
        options_);
  }

  std::string dir_;
  EngineOptions options_;
  Configuration config_;
  ScriptedPlugin plugin_;
  std::ostringstream out_;
  std::istringstream typed_{"secret\n"};
  // Must be declared after typed_ and out_, since it is built from both and members are
  // initialised in the order of declaration.
  TerminalInput terminal_{typed_, out_};
};

TEST_F(EngineTest, ApplyCreatesIndependentInstancesConcurrentlyAndRecordsThem) {
  Configure(R"("web": {"name": "web-1"}, "db": {"name": ""})");
  plugin_.diffs["mireval_instance.web"] = CreateDiff();
  plugin_.diffs["mireval_instance.db"] = CreateDiff();
  plugin_.apply_answers["mireval_instance.web"] = Answer(StateWithId("i-1"));
  plugin_.apply_answers["mireval_instance.db"] = Answer(StateWithId("i-2"));
  // Neither apply returns until the other has arrived. A driver that ran them one after another
  // would get "applies did not overlap" for the first, and the command would return 1.
  plugin_.concurrent_applies = 2;

  EXPECT_EQ(Run(&Engine::Apply), 0) << out_.str();
  EXPECT_TRUE(Printed("Plan: 2 to add, 0 to change, 0 to destroy.\n"));
  EXPECT_TRUE(Printed("mireval_instance.web: Creation complete after 0s [id=i-1]\n")) << out_.str();
  EXPECT_TRUE(Printed("Apply complete! Resources: 2 added, 0 changed, 0 destroyed.\n"));
  EXPECT_EQ(RecordedIds(),
            (std::vector<std::string>{"mireval_instance.db=i-2", "mireval_instance.web=i-1"}));
  StateFile state = LoadState(options_.state_path).value();
  EXPECT_EQ(state.instances.at("mireval_instance.web").meta->at("schema_version"),
            Value::String("1"));
}

TEST_F(EngineTest, PlanValidatesAndDiffsTenInstancesAtOnceAndReportsInAddressOrder) {
  std::string resources;
  for (int i = 0; i < 12; ++i) {
    std::string name = "n" + std::to_string(10 + i);
    resources += (i ? ", \"" : "\"") + name + R"(": {"name": "x"})";
    plugin_.diffs["mireval_instance." + name] = CreateDiff();
  }
  Configure(resources);
  // Shows that at least ten calls overlap; a driver running all 12 at once would pass as well.
  plugin_.concurrent_validations = 10;
  plugin_.concurrent_diffs = 10;
  // The first list holds warnings and the second errors. A warning alone does not fail the
  // command, so the diffs are still made.
  plugin_.resource_findings["mireval_instance"] = {{"noted"}, {}};
  // The first error arrives last; the report keeps the order of the addresses.
  plugin_.diff_errors["mireval_instance.n11"] = Status::Error("first");
  // Holds back n11 so that n20's error can reach the engine first; a report in order of arrival
  // would then print "second" before "first".
  plugin_.diff_delays["mireval_instance.n11"] = std::chrono::milliseconds(200);
  plugin_.diff_errors["mireval_instance.n20"] = Status::Error("second");

  EXPECT_EQ(Run(&Engine::Plan), 1);
  const std::string out = out_.str();
  EXPECT_FALSE(Printed("did not overlap")) << out;
  // Each warning must start further on in the output than the one before it, so the loop checks
  // the order as well as the presence of all 12.
  size_t warned = 0;
  for (int i = 10; i < 22; ++i) {
    size_t at = out.find("Warning: noted\n\n  with mireval_instance.n" + std::to_string(i) + "\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(at, warned) << "n" << i << " out of order";
    warned = at;
  }
  const size_t first = out.find("Error: first\n\n  with mireval_instance.n11\n");
  const size_t second = out.find("Error: second\n\n  with mireval_instance.n20\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second) << out;

  // The delay for n11 remains, so the second run still checks that the plan is listed by address
  // although one diff comes late. The overlap is not tested again, because the arrival counts are
  // already past ten.
  plugin_.diff_errors.clear();
  out_.str("");
  EXPECT_EQ(Run(&Engine::Plan), 0) << out_.str();
  EXPECT_TRUE(Printed("Plan: 12 to add, 0 to change, 0 to destroy.\n"));
  size_t last = 0;
  for (int i = 10; i < 22; ++i) {
    size_t at = out_.str().find("# mireval_instance.n" + std::to_string(i) + " will be created");
    ASSERT_NE(at, std::string::npos) << out_.str();
    EXPECT_GT(at, last) << "n" << i << " out of order";
    last = at;
  }
}

TEST_F(EngineTest, StateIsWrittenPerBatchOfFinishedInstancesAndAtTheEnd) {
  // 25 instances: at most one write per ten finished ones, plus the last
  // write, instead of one per instance. `serial` counts the writes.
  std::string resources;
  for (int i = 0; i < 25; ++i) {
    const std::string name = std::string("n").append(std::to_string(10 + i));  // g++ 12 -Wrestrict
    resources += (i ? ", \"" : "\"") + name + R"(": {"name": "x"})";
    plugin_.diffs["mireval_instance." + name] = CreateDiff();
    plugin_.apply_answers["mireval_instance." + name] = Answer(StateWithId("i-" + name));
    // Returns the same state as the creation did. Without an entry the plug-in would answer with a
    // null state, and the refresh would drop the instance.
    plugin_.refresh_answers["mireval_instance." + name] = Answer(StateWithId("i-" + name));
  }
  Configure(resources);
  EXPECT_EQ(Run(&Engine::Apply), 0) << out_.str();
  StateFile state = LoadState(options_.state_path).value();
  EXPECT_EQ(state.instances.size(), 25u);
  // 25 instances fill two batches of ten; with the last write that makes three, and the bound
  // leaves room for one more. One write per instance would take it to 25 or beyond.
  EXPECT_LE(state.serial, 4);

  // The serial carries on from the value in the file, so the refresh is measured by the
  // difference.
  const int64_t before_refresh = state.serial;
  EXPECT_EQ(Run(&Engine::Refresh), 0) << out_.str();
  state = LoadState(options_.state_path).value();
  EXPECT_EQ(state.instances.size(), 25u);
  EXPECT_LE(state.serial - before_refresh, 4);
}

TEST_F(EngineTest, FinishedInstanceIsWrittenWithinSecondsWhileOthersStillRun) {
  Configure(R"("fast": {"name": "x"}, "slow": {"name": "y"})");
  for (const char* name : {"fast", "slow"}) {
    plugin_.diffs[std::string("mireval_instance.") + name] = CreateDiff();
    plugin_.apply_answers[std::string("mireval_instance.") + name] =
        Answer(StateWithId(std::string("i-") + name));
  }
  bool written_meanwhile = false;
  // The hook keeps the slow apply from returning until the fast instance shows up in the file or
  // five seconds pass. The flag needs no lock, since only the slow call touches it during the run.
  plugin_.on_apply = [&](const std::string& address) {
    if (address != "mireval_instance.slow") return;
    // A batch is never full here: only the time since it finished gets the
    // fast one written while this one runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!written_meanwhile && std::chrono::steady_clock::now() < deadline) {
      // The engine may not have written the file yet, so a failed load counts as "not yet" and the
      // loop tries again.
      Result<StateFile> state = LoadState(options_.state_path);
      written_meanwhile = state.ok() && state->instances.count("mireval_instance.fast");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  EXPECT_EQ(Run(&Engine::Apply), 0) << out_.str();
  EXPECT_TRUE(written_meanwhile);
  EXPECT_EQ(RecordedIds(), (std::vector<std::string>{"mireval_instance.fast=i-fast",
                                                     "mireval_instance.slow=i-slow"}));
}

TEST_F(EngineTest, InterruptToExitAtOnceFirstWritesEveryFinishedInstance) {
  ConfigureCreations(12);
  std::unique_ptr<Engine> made = MakeEngine();
  Engine& engine = *made;
  // Atomic because hooks run on several threads at once. Everything after the return below is done
  // by the twelfth call alone, so `missing` and `exit_now` need no lock.
  std::atomic<int> calls = 0;
  std::vector<std::string> missing;
  bool exit_now = false;
  plugin_.on_apply = [&](const std::string&) {
    // The last call starts only after earlier ones have finished.
    if (++calls != 12) return;
    // Creations wait: the second interrupt only warns, the third exits.
    engine.Interrupt();
    exit_now = engine.Interrupt() == Engine::Interruption::kExitNow;
    // True only if the second interrupt did not ask to exit and the third did. Had the second
    // returned kExitNow, `!exit_now` would be false and the result would be false too.
    exit_now = !exit_now && engine.Interrupt() == Engine::Interruption::kExitNow;
    // The caller exits now: whatever is not named as running must be on disk.
    std::vector<std::string> running = engine.InFlight();
    const StateFile on_disk = LoadState(options_.state_path).value();
    for (int i = 0; i < 12; ++i) {
      std::string address = "mireval_instance.n" + std::to_string(10 + i);
      if (on_disk.instances.count(address)) continue;
      if (std::find(running.begin(), running.end(), address + " (creating, name \"web-1\")") !=
          running.end())
        continue;
      missing.push_back(address);
    }
  };
  // The hook does not really exit, so Apply runs to its end and returns 1 because it was
  // interrupted.
  EXPECT_EQ(engine.Apply(), 1);
  EXPECT_TRUE(exit_now);
  EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST_F(EngineTest, MissingPasswordIsAskedOnTheTerminalAndReachesConfigure) {
  Configure(R"("web": {"name": "web-1"})");
  EXPECT_EQ(Run(&Engine::Plan, "typed-secret\n"), 0) << out_.str();
  EXPECT_TRUE(Printed("provider.mireval.password\n  the password\n\n  Enter a value: "));
  ASSERT_NE(plugin_.configured, nullptr);
  EXPECT_EQ(plugin_.configured->Config->at("password"), Value::String("typed-secret"));
  EXPECT_EQ(plugin_.configured->Config->at("username"), Value::String("u"));
  // No diff is scripted for web, so the plan is empty even though the state does not record the
  // instance.
  EXPECT_TRUE(Printed("No changes. Your infrastructure matches the configuration.\n"));
}

TEST_F(EngineTest, InputCanBeSwitchedOffAndEndedInputFails) {
  Configure(R"("web": {"name": "web-1"})");
  // With input off the plug-in's Input is not called at all, so the missing password raises no
  // question and validation still succeeds.
  options_.input = false;
  EXPECT_EQ(Run(&Engine::Validate), 0);
  EXPECT_EQ(plugin_.input_calls, 0);
  EXPECT_TRUE(Printed("Success! The configuration is valid.\n"));

  options_.input = true;
  EXPECT_EQ(Run(&Engine::Plan, ""), 1);
  EXPECT_TRUE(
      Printed("Error: password: no answer for password: the input has ended; give the value in the "
              "configuration or type it when asked\n\n"
              "  with provider.mireval\n"))
      << out_.str();
  // `configured` is not cleared between runs, so this covers both: Validate does not configure the
  // plug-in, and neither does a plan whose question failed.
  EXPECT_EQ(plugin_.configured, nullptr);
}

TEST_F(EngineTest, ValidationErrorsAreShownVerbatimAndStopBeforeConfigure) {
  Configure(R"("web": {"name": "web-1"})");
  plugin_.resource_findings["mireval_instance"] = {
      {"deprecated"}, {"\"name\": required field is not set", "line one\nline two"}};
  EXPECT_EQ(Run(&Engine::Apply), 1);
  EXPECT_TRUE(Printed("Warning: deprecated\n\n  with mireval_instance.web\n"));
  EXPECT_TRUE(
      Printed("Error: \"name\": required field is not set\n\n"
              "  with mireval_instance.web\n"));
  EXPECT_TRUE(Printed("Error: line one\nline two\n"));
  EXPECT_EQ(plugin_.configured, nullptr);
  EXPECT_TRUE(plugin_.applied.empty());
}

TEST_F(EngineTest, FailedApplyRecordsWhatThePluginReturnedBesideTheError) {
  Configure(R"("web": {"name": "web-1"}, "db": {"name": "db-1"})");
  Record("db", "i-7");
  plugin_.diffs["mireval_instance.web"] = CreateDiff();
  plugin_.diffs["mireval_instance.db"] = CreateDiff();  // an update of the recorded one
  // The create failed while waiting: the identifier came back with the error.
  plugin_.apply_answers["mireval_instance.web"] =
      Answer(StateWithId("i-1"), Status::Error("Get https://h/instances/i-1.xml: refused"));
  // No reply at all: nothing is known, the recorded instance must stay.
  StateAnswer lost = Answer(nullptr, Status::Error("connection closed"));
  // Tells a lost connection from an answer. A null state that did come as a reply, without an
  // error, means that the instance is gone and its record is removed.
  lost.replied = false;
  plugin_.apply_answers["mireval_instance.db"] = std::move(lost);

  EXPECT_EQ(Run(&Engine::Apply), 1);
  EXPECT_TRUE(
      Printed("Error: Get https://h/instances/i-1.xml: refused\n\n"
              "  with mireval_instance.web\n"));
  EXPECT_TRUE(Printed("Error: connection closed\n\n  with mireval_instance.db\n"));
  EXPECT_FALSE(Printed("Apply complete!"));
  EXPECT_EQ(RecordedIds(),
            (std::vector<std::string>{"mireval_instance.db=i-7", "mireval_instance.web=i-1"}));
}

TEST_F(EngineTest, FailedCreationWithStateIsRecordedTaintedOtherFailuresAreNot) {
  Configure(R"("web": {"name": "web-1"}, "db": {"name": "db-1"})");
  Record("db", "i-7");
  plugin_.diffs["mireval_instance.web"] = CreateDiff();
  plugin_.diffs["mireval_instance.db"] = CreateDiff();  // an update of the recorded one
  plugin_.apply_answers["mireval_instance.web"] =
      Answer(StateWithId("i-1"), Status::Error("Get https://h/instances/i-1.xml: refused"));
  // Returns the identifier already on record together with an error, so the two failures differ in
  // one point that matters: db existed before the run and web did not.
  plugin_.apply_answers["mireval_instance.db"] =
      Answer(StateWithId("i-7"), Status::Error("updating failed"));
  plugin_.concurrent_applies = 2;

  EXPECT_EQ(Run(&Engine::Apply), 1);
  const StateFile state = LoadState(options_.state_path).value();
  // The creation may have left a half-made instance: the next plan replaces it.
  EXPECT_TRUE(state.instances.at("mireval_instance.web").tainted);
  EXPECT_EQ(state.instances.at("mireval_instance.web").id, "i-1");
  // A failed update of an existing instance does not make it a replacement.
  EXPECT_FALSE(state.instances.at("mireval_instance.db").tainted);
}

TEST_F(EngineTest, InterruptDuringApplyStopsGracefullyAndRecordsWhatRan) {
  // More creations than run at once: those still waiting for a turn when the
  // interrupt comes must never start.
  ConfigureCreations(12);
  std::unique_ptr<Engine> made = MakeEngine();
  Engine& engine = *made;
  std::atomic<bool> first = true;
  std::vector<Engine::Interruption> outcomes;
  std::vector<std::string> in_flight;
  plugin_.on_apply = [&](const std::string& address) {
    // Up to ten applies enter this hook at once, and the exchange lets exactly one of them go on.
    // The two vectors are therefore filled by a single thread.
    if (!first.exchange(false)) return;
    outcomes.push_back(engine.Interrupt());
    in_flight = engine.InFlight();
    outcomes.push_back(engine.Interrupt());  // a second one only warns: a creation waits
    outcomes.push_back(engine.Interrupt());  // a third one: the caller would exit
    EXPECT_NE(
        std::find(in_flight.begin(), in_flight.end(), address + " (creating, name \"web-1\")"),
        in_flight.end());
  };

  EXPECT_EQ(engine.Apply(), 1);
  EXPECT_EQ(outcomes, (std::vector<Engine::Interruption>{Engine::Interruption::kStopping,
                                                         Engine::Interruption::kStopping,
                                                         Engine::Interruption::kExitNow}));
  // Three interrupts lead to one Stop: the later ones warn or ask to exit without telling the
  // plug-in again.
  EXPECT_EQ(plugin_.stop_calls, 1);
  EXPECT_TRUE(Printed("Interrupt received: stopping gracefully.")) << out_.str();
  EXPECT_TRUE(
      Printed(" creation(s) still wait for their instance's address (the longest may "
              "take up to 180s more"))
      << out_.str();
  EXPECT_TRUE(Printed("Interrupt received again: ")) << out_.str();
  EXPECT_TRUE(Printed("Interrupt once more to abandon them and exit")) << out_.str();
  EXPECT_FALSE(Printed("Apply complete!"));
  // Every operation that started was waited for and recorded; the others
  // never reached the plug-in.
  const size_t applied = plugin_.applied.size();
  EXPECT_LE(applied, 10u);
  // Each scripted answer carries a state, so the number recorded must equal the number applied. If
  // ten had started, the message below would report 12 - 10 = 2 operations not started.
  EXPECT_EQ(RecordedIds().size(), applied);
  EXPECT_TRUE(
      Printed("Error: interrupted; " + std::to_string(12 - applied) + " operation(s) not started."))
      << out_.str();
}

TEST_F(EngineTest, InterruptBeforeAnyChangeAsksToExitAndNothingStarts) {
  Configure(R"("web": {"name": "web-1"})");
  plugin_.diffs["mireval_instance.web"] = CreateDiff();
  std::unique_ptr<Engine> made = MakeEngine();
  Engine& engine = *made;
  // With nothing running there is nothing to wait for, so the first interrupt already returns
  // kExitNow; during an apply it returns kStopping.
  EXPECT_EQ(engine.Interrupt(), Engine::Interruption::kExitNow);
  EXPECT_TRUE(engine.InFlight().empty());
  // The engine remembers the interrupt, so a command begun afterwards fails without applying the
  // planned creation.
  EXPECT_EQ(engine.Apply(), 1);
  EXPECT_TRUE(plugin_.applied.empty());
  EXPECT_EQ(plugin_.stop_calls, 0);
  EXPECT_TRUE(RecordedIds().empty());
}

TEST_F(EngineTest, InstancesNoLongerConfiguredAreDestroyedAndDestroyRemovesAll) {
  Configure(R"("web": {"name": "web-1"})");
  Record("web", "i-1");
  Record("old", "i-0");
  // A null state without an error is the plug-in's report of a completed destroy. No diff is
  // scripted for old: the Destroy flag that the plug-in records comes from the engine.
  plugin_.apply_answers["mireval_instance.old"] = Answer(nullptr);
  EXPECT_EQ(Run(&Engine::Apply), 0) << out_.str();
  EXPECT_TRUE(Printed("# mireval_instance.old will be destroyed"));
  EXPECT_TRUE(Printed("Plan: 0 to add, 0 to change, 1 to destroy."));
  EXPECT_EQ(plugin_.applied, std::vector<std::string>{"mireval_instance.old destroy"});
  EXPECT_EQ(RecordedIds(), std::vector<std::string>{"mireval_instance.web=i-1"});

  // The second command starts from the file the first one left. Old is already gone from it, hence
  // the count of 1 destroyed.
  plugin_.apply_answers["mireval_instance.web"] = Answer(nullptr);
  EXPECT_EQ(Run(&Engine::Destroy), 0) << out_.str();
  EXPECT_TRUE(Printed("mireval_instance.web: Destroying... [id=i-1]\n"));
  EXPECT_TRUE(Printed("Destroy complete! Resources: 1 destroyed.\n"));
  EXPECT_TRUE(RecordedIds().empty());
}

TEST_F(EngineTest, RefreshDropsVanishedInstancesAndKeepsStateOnError) {
  Configure(R"("a": {"name": "x"}, "b": {"name": "y"}, "c": {"name": "z"})");
  Record("a", "i-a");
  Record("b", "i-b");
  Record("c", "i-c");
  plugin_.refresh_answers["mireval_instance.a"] = Answer(nullptr);  // gone
  // The same null state as for a, but with an error: nothing is known about b, so its record has
  // to stay.
  plugin_.refresh_answers["mireval_instance.b"] =
      Answer(nullptr, Status::Error("reading instance i-b: HTTP 500"));
  auto refreshed = StateWithId("i-c");
  (*refreshed->Attributes)["external_ip_address"] = "203.0.113.9";
  plugin_.refresh_answers["mireval_instance.c"] = Answer(std::move(refreshed));

  // One failed read makes the command return 1, yet the results for a and c are still saved.
  EXPECT_EQ(Run(&Engine::Refresh), 1);
  EXPECT_TRUE(Printed("mireval_instance.a: no longer exists; removed from the state\n"));
  EXPECT_TRUE(Printed("Error: reading instance i-b: HTTP 500\n"));
  // The recorded state had no such attribute, and the change is printed as one from an empty
  // string.
  EXPECT_TRUE(Printed("  external_ip_address: \"\" -> \"203.0.113.9\"\n")) << out_.str();
  EXPECT_EQ(RecordedIds(),
            (std::vector<std::string>{"mireval_instance.b=i-b", "mireval_instance.c=i-c"}));
}

TEST_F(EngineTest, LongApplyReportsElapsedTime) {
  Configure(R"("web": {"name": "web-1"})");
  plugin_.diffs["mireval_instance.web"] = CreateDiff();
  plugin_.apply_answers["mireval_instance.web"] = Answer(StateWithId("i-1"));
  // Two and a half intervals of 100 ms, so reports fall due at about 100 and 200 ms. Both are
  // under a second, which is why the line says 0s.
  plugin_.apply_delay = std::chrono::milliseconds(250);
  options_.progress_interval = std::chrono::milliseconds(100);
  EXPECT_EQ(Run(&Engine::Apply), 0);
  EXPECT_TRUE(Printed("mireval_instance.web: Still creating... [0s elapsed]\n")) << out_.str();
}

TEST_F(EngineTest, DamagedStateFileStopsTheCommand) {
  Configure(R"("web": {"name": "web-1"})");
  { std::ofstream(options_.state_path) << "{not json"; }
  EXPECT_EQ(Run(&Engine::Apply), 1);
  // Column 3 is the "o" in "{not json": the parser has read "{n" and expects the rest of a literal
  // there.
  EXPECT_TRUE(
      Printed("Error: " + options_.state_path +
              ": not valid JSON at line 1, column 3: syntax error while parsing object key "
              "- invalid literal; last read: '{no'; expected string literal; the state file "
              "was not changed\n"))
      << out_.str();
  EXPECT_TRUE(plugin_.applied.empty());
}

}  // namespace
}  // namespace mireval::driver
