// The four instance operations over a ResourceData, against the service
// stand-in over HTTPS.

#include "provider/instance.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "framework/resource_data.h"
#include "provider/provider.h"
#include "provider/test_support.h"
#include "service/client.h"
#include "service/records.h"
#include "service/shown_text.h"
#include "standin.h"
#include "support/hostile_documents.h"
#include "support/instance_block.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::provider {
namespace {

using framework::InstanceDiff;
using framework::InstanceState;
using framework::ResourceAttrDiff;
using framework::ResourceData;
using standin::Fault;

constexpr char kWaitLine[] = "[INFO] Waiting to get external ip for new instance ";
constexpr char kNotAssigned[] = "[ERROR] Ip Address not Assigned";

// The nine texts of a typical block, with two ports.
std::map<std::string, std::string> Block() {
  return support::InstanceBlock().Set("opened_port", Value::String("22,80")).Texts();
}

// An instance document as the service might send it.
std::string Document(const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><instance>" + children + "</instance>";
}

// The next request of `method` (or the next `times`) answered with exactly `body`.
Fault Body(const std::string& method, std::string body, int times = 1) {
  return Reply(method, 0, std::move(body), times);
}
// Every later request of `method` loses its connection without an answer.
Fault Dropped(const std::string& method) {
  Fault f = Reply(method, 0, {}, -1);
  f.drop = true;
  return f;
}
Fault WithoutId() {
  Fault f = Reply("POST", 0);
  f.omit_id = true;
  return f;
}

// 36 upper-case hexadecimal digits and hyphens in the 8-4-4-4-12 layout.
bool IsGeneratedName(const std::string& name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = name[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::shared_ptr<ResourceAttrDiff> Planned(const std::string& text) {
  auto attr = std::make_shared<ResourceAttrDiff>();
  attr->New = text;
  return attr;
}
std::shared_ptr<ResourceAttrDiff> NotYetKnown() {
  auto attr = std::make_shared<ResourceAttrDiff>();
  attr->NewComputed = true;
  return attr;
}

class InstanceTest : public StandinTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandinTest::SetUp());
    client_.Username = "user";
    client_.Password = "secret";
    client_.Endpoint = standin_.url();
    resources_ = providerResources(&sleeper_);
    schema_ = &resources_.at(kInstanceType).Schema;
  }

  // A diff that plans a new instance: every non-empty text of `block` (empty
  // ones are not planned) and both addresses not yet known.
  void PlanCreation(const std::map<std::string, std::string>& block) {
    diff_ = std::make_unique<InstanceDiff>();
    for (const auto& [key, text] : block) {
      if (!text.empty()) diff_->SetAttribute(key, Planned(text));
    }
    for (const char* key : {"external_ip_address", "internal_ip_address"}) {
      diff_->SetAttribute(key, NotYetKnown());
    }
    data_ = std::make_unique<ResourceData>(schema_, nullptr, nullptr, diff_.get());
  }

  // A recorded instance `id` with the typical block and the given addresses.
  void Record(const std::string& id, const std::string& external = "",
              const std::string& internal = "") {
    state_ = std::make_unique<InstanceState>();
    state_->ID = id;
    state_->Attributes = Block();
    (*state_->Attributes)["id"] = id;
    if (!external.empty()) (*state_->Attributes)["external_ip_address"] = external;
    if (!internal.empty()) (*state_->Attributes)["internal_ip_address"] = internal;
    data_ = std::make_unique<ResourceData>(schema_, state_.get(), nullptr, nullptr);
  }

  // Makes an instance at the stand-in behind the provider's back.
  std::string MakeInstance() {
    service::InstancePost post;
    post.Name = "web";
    EXPECT_OK(client_.CreateInstance(&post));
    standin_.ClearRequests();
    return post.Id;
  }

  Status Create() { return createFunc(data_.get(), &client_, &sleeper_); }
  Status Read() { return readFunc(data_.get(), &client_); }
  Status Delete() { return deleteFunc(data_.get(), &client_); }

  std::string Text(const std::string& key) { return data_->Get(key).AsString(); }
  bool Written(const std::string& key) { return data_->written().count(key) != 0; }

  service::MirevalClient client_;
  std::map<std::string, framework::Resource> resources_;
  const framework::SchemaMap* schema_ = nullptr;
  std::unique_ptr<InstanceDiff> diff_;
  std::unique_ptr<InstanceState> state_;
  std::unique_ptr<ResourceData> data_;
  support::ProcessLogCapture log_;
};

// ---- creation ----

TEST_F(InstanceTest, CreatePostsTheNineTextsAndWaitsUntilTheAddressArrives) {
  for (int reads_before : {0, 1}) {
    SCOPED_TRACE(reads_before);
    standin_.ClearRequests();
    standin_.SetReadsBeforeAddress(reads_before);
    sleeper_.pauses.clear();
    PlanCreation(Block());
    log_.Clear();

    ASSERT_OK(Create());

    auto requests = standin_.requests();
    ASSERT_GE(requests.size(), 1u);
    service::InstancePost expected;
    expected.Name = "web";
    expected.SoftwareId = "sw-1";
    expected.ResourceId = "res-2";
    expected.RegionId = "reg-3";
    expected.InstanceTypeId = "t-4";
    expected.Isolated = "1";
    expected.KeyPairId = "kp-5";
    expected.DisableAutostop = "0";
    expected.OpenedPort = "22,80";
    EXPECT_EQ(requests[0].body, service::EncodeInstancePost(expected));
    const std::string id = data_->Id();
    auto instance = standin_.instance(id);
    ASSERT_TRUE(instance.has_value()) << id;
    const int reads = reads_before + 1;
    EXPECT_EQ(Requests("GET"), reads);
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].target, "/instances/" + id + ".xml");
    }
    EXPECT_EQ(sleeper_.pauses,
              std::vector<std::chrono::milliseconds>(static_cast<size_t>(reads), kWaitPause));
    EXPECT_EQ(log_.Count(kWaitLine + id), reads);
    EXPECT_EQ(log_.Count(kNotAssigned), 0);
    // Each wait line comes before the read it announces.
    std::vector<std::string> lines = log_.Messages();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != kWaitLine + id) continue;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], "[INFO] Reading data for instance: " + id);
    }
    EXPECT_EQ(Text("external_ip_address"), instance->external_ip_address);
    EXPECT_EQ(Text("internal_ip_address"), instance->internal_ip_address);
  }
}

// A UTF-16 document is no reply the operations read: as the creation's
// reply it gives no identifier (so no state), and as the wait's replies it
// gives no address while the identifier stays. No entity it declares shows.
TEST_F(InstanceTest, Utf16RepliesGiveNoInstanceNorAddress) {
  auto utf16 = [](const std::string& text) { return testing::Utf16(text, true, true); };
  const std::string entity_doc = utf16(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE instance [<!ENTITY e \"QQQQ\">]>"
      "<instance><id>&e;</id><external-ip-address>&e;</external-ip-address></instance>");
  for (const std::string& reply : {utf16(Document("<id>i-3</id>")), entity_doc}) {
    standin_.ClearFaults();
    standin_.AddFault(Body("POST", reply));
    PlanCreation(Block());
    Status created = Create();
    EXPECT_FALSE(created.ok());
    EXPECT_EQ(0u, created.message().find("creating instance: the service's reply (HTTP 201) "
                                         "carried no instance id (POST "))
        << created.message();
    EXPECT_EQ("", data_->Id());
  }
  standin_.ClearFaults();
  standin_.AddFault(Body("GET", entity_doc, -1));
  PlanCreation(Block());
  ASSERT_OK(Create());
  EXPECT_NE("", data_->Id());
  EXPECT_EQ(Text("external_ip_address"), "");
  EXPECT_EQ(Requests("GET"), kWaitReads);
  EXPECT_EQ(std::string::npos, log_.Text().find("QQQQ"));
}

TEST_F(InstanceTest, CreateGivesUpAfterNinetyReadsAndStillSucceeds) {
  standin_.SetReadsBeforeAddress(-1);
  PlanCreation(Block());

  ASSERT_OK(Create());

  const std::string id = data_->Id();
  ASSERT_TRUE(standin_.instance(id).has_value()) << id;
  EXPECT_EQ(Requests("GET"), kWaitReads);
  EXPECT_EQ(sleeper_.pauses.size(), static_cast<size_t>(kWaitReads));
  EXPECT_EQ(log_.Count(kWaitLine + id), kWaitReads);
  auto tail = log_.Messages();
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), kNotAssigned);
  EXPECT_EQ(log_.Count(kNotAssigned), 1);
  // Written as decoded, even though empty.
  EXPECT_TRUE(Written("external_ip_address"));
  EXPECT_EQ(Text("external_ip_address"), "");
}

TEST_F(InstanceTest, OnlyAnAddressWithMoreThanWhiteSpaceEndsTheWait) {
  struct Case {
    const char* label;
    std::string first_reply_address;
    int reads;
    std::string stored;  // empty: the stand-in's own address
  };
  const Case cases[] = {
      {"blanks and line breaks around", " \n203.0.113.9\t\r\n", 1, " \n203.0.113.9\t\n"},
      {"no-break spaces around",
       "\xC2\xA0"
       "203.0.113.9",
       1,
       "\xC2\xA0"
       "203.0.113.9"},
      {"blanks only", "  \t ", 2, ""},
      {"no-break space only", "\xC2\xA0", 2, ""},
      {"empty", "", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    standin_.ClearFaults();
    standin_.ClearRequests();
    standin_.AddFault(Body("GET", Document("<id>x</id><external-ip-address>" +
                                           c.first_reply_address + "</external-ip-address>")));
    PlanCreation(Block());

    ASSERT_OK(Create());

    EXPECT_EQ(Requests("GET"), c.reads);
    std::string stored = c.stored;
    if (stored.empty()) stored = standin_.instance(data_->Id())->external_ip_address;
    EXPECT_EQ(Text("external_ip_address"), stored);
  }
}

TEST_F(InstanceTest, TheWaitReusesOneRecordSoEarlierFieldsSurvive) {
  // The first reply brings only the internal address, the second only the
  // external one: both end up stored.
  standin_.AddFault(Body("GET", Document("<internal-ip-address>10.9.9.9</internal-ip-address>")));
  standin_.AddFault(
      Body("GET", Document("<external-ip-address>198.51.100.7</external-ip-address>")));
  PlanCreation(Block());

  ASSERT_OK(Create());

  EXPECT_EQ(Requests("GET"), 2);
  EXPECT_EQ(Text("external_ip_address"), "198.51.100.7");
  EXPECT_EQ(Text("internal_ip_address"), "10.9.9.9");
}

TEST_F(InstanceTest, AnEmptyNameIsGeneratedForTheRequestButNotWrittenBack) {
  auto block = Block();
  block["name"] = "";
  PlanCreation(block);

  ASSERT_OK(Create());

  const std::string body = standin_.requests().at(0).body;
  const size_t start = body.find("<name>") + 6;
  const std::string name = body.substr(start, body.find("</name>") - start);
  EXPECT_TRUE(IsGeneratedName(name)) << name;
  EXPECT_FALSE(Written("name"));
  EXPECT_EQ(Text("name"), "");
  EXPECT_EQ(data_->written().size(), 2u);  // the two addresses, nothing else
}

TEST_F(InstanceTest, ACreationReplyWithoutIdFailsWithoutPolling) {
  struct Case {
    const char* label;
    Fault fault;
    std::string error;
  };
  const Case cases[] = {
      {"instance document without id", WithoutId(),
       "creating instance: the service's reply (HTTP 201) carried no instance id (POST " +
           standin_.url() + "instances.xml)"},
      {"error page", Reply("POST", 500, "<html>down</html>"),
       "creating instance: the service's reply (HTTP 500) carried no instance id (POST " +
           standin_.url() + "instances.xml)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    standin_.ClearRequests();
    standin_.AddFault(c.fault);
    PlanCreation(Block());

    Status s = Create();

    EXPECT_EQ(s.message(), c.error);
    EXPECT_EQ(data_->Id(), "");
    EXPECT_EQ(Requests("GET"), 0);
    EXPECT_TRUE(sleeper_.pauses.empty());
    EXPECT_TRUE(data_->written().empty());
  }
}

TEST_F(InstanceTest, ACreationReplyWithIdCountsWhateverTheStatus) {
  standin_.AddFault(Reply("POST", 500, Document("<id>i-77</id>")));
  standin_.AddFault(Body("GET", Document("<external-ip-address>1.2.3.4</external-ip-address>")));
  PlanCreation(Block());

  ASSERT_OK(Create());

  EXPECT_EQ(data_->Id(), "i-77");
  EXPECT_EQ(standin_.requests().at(1).target, "/instances/i-77.xml");
}

TEST_F(InstanceTest, TransportFailuresAreReturnedUnchanged) {
  // Refused: a port that was free a moment ago and where nothing listens.
  const std::string gone_url = "https://127.0.0.1:" + std::to_string(FreePort()) + "/";
  {
    service::MirevalClient unreachable = client_;
    unreachable.Endpoint = gone_url;
    PlanCreation(Block());
    Status s = createFunc(data_.get(), &unreachable, &sleeper_);
    EXPECT_EQ(s.message().rfind("Post " + gone_url + "instances.xml: ", 0), 0u) << s.message();
    EXPECT_EQ(data_->Id(), "");
    EXPECT_TRUE(sleeper_.pauses.empty());
  }
  {
    // Every connection drops during the wait: the error comes back at once
    // and the identifier stays. A read is idempotent, so the HTTP layer may
    // resend it on other pooled connections the service dropped (libcurl
    // tries at most five more); create and stop never are (see the service
    // tests).
    standin_.AddFault(Dropped("GET"));
    PlanCreation(Block());
    Status s = Create();
    standin_.ClearFaults();
    const std::string id = data_->Id();
    EXPECT_TRUE(standin_.instance(id).has_value()) << id;
    EXPECT_EQ(s.message().rfind("Get " + standin_.url() + "instances/" + id + ".xml: ", 0), 0u)
        << s.message();
    EXPECT_EQ(sleeper_.pauses.size(), 1u);
    EXPECT_LE(Requests("GET"), 6);
    EXPECT_FALSE(Written("external_ip_address"));
  }
  {
    Record(MakeInstance());
    standin_.AddFault(Dropped("GET"));
    Status s = Read();
    standin_.ClearFaults();
    EXPECT_EQ(s.message().rfind("Get ", 0), 0u) << s.message();
    EXPECT_EQ(data_->Id(), state_->ID);
  }
  {
    Record(MakeInstance());
    standin_.AddFault(Dropped("PUT"));
    Status s = Delete();
    standin_.ClearFaults();
    EXPECT_EQ(s.message().rfind("Put ", 0), 0u) << s.message();
    EXPECT_EQ(data_->Id(), state_->ID);
  }
}

// ---- refresh ----

TEST_F(InstanceTest, ReadRefreshesOnlyTheAddresses) {
  const std::string id = MakeInstance();
  auto instance = standin_.instance(id);
  Record(id, "old-external", "old-internal");

  ASSERT_OK(Read());

  EXPECT_EQ(data_->Id(), id);
  EXPECT_EQ(Text("external_ip_address"), instance->external_ip_address);
  EXPECT_EQ(Text("internal_ip_address"), instance->internal_ip_address);
  EXPECT_EQ(data_->written().size(), 2u);  // the nine required texts are never refreshed
  EXPECT_EQ(Text("software_id"), "sw-1");
  EXPECT_EQ(log_.Count("[INFO] From read function: external ip address -> " +
                       instance->external_ip_address),
            1);
  EXPECT_EQ(log_.Count("[INFO] From read function: internal ip address -> " +
                       instance->internal_ip_address),
            1);
  EXPECT_EQ(standin_.requests().at(0).target, "/instances/" + id + ".xml");
}

TEST_F(InstanceTest, ReadOutcomesByReply) {
  // kDropped logs that no address is assigned; kGone drops silently.
  enum Outcome { kDropped, kGone, kKept, kRefreshed };
  struct Case {
    const char* label;
    std::optional<Fault> fault;  // none: the stand-in's own reply
    bool stop_first;             // the instance was stopped before the read
    Outcome outcome;
    std::string error;     // for kKept
    std::string external;  // for kRefreshed
  };
  const Case cases[] = {
      {"stopped instance", std::nullopt, true, kDropped, "", ""},
      {"gone (404)", Reply("GET", 404), false, kGone, "", ""},
      {"description without external address",
       Body("GET", Document("<internal-ip-address>10.0.0.2</internal-ip-address>")), false,
       kDropped, "", ""},
      {"blank external address",
       Body("GET", Document("<external-ip-address> \xC2\xA0</external-ip-address>")), false,
       kDropped, "", ""},
      {"error page (500)", Reply("GET", 500, "<html>oops</html>"), false, kKept,
       "the service's reply (HTTP 500) is not a description of the instance", ""},
      {"description with error status (503)", Reply("GET", 503), false, kKept,
       "the service's reply (HTTP 503) is not a description of the instance", ""},
      {"not XML (200)", Body("GET", "all good"), false, kKept,
       "the service's reply (HTTP 200) is not a description of the instance", ""},
      {"address in blanks",
       Body("GET", Document("<external-ip-address> 1.2.3.4\n</external-ip-address>")), false,
       kRefreshed, "", " 1.2.3.4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    standin_.ClearFaults();
    const std::string id = MakeInstance();
    if (c.stop_first) {
      ASSERT_OK(client_.DeleteInstance(id));
    }
    if (c.fault) standin_.AddFault(*c.fault);
    Record(id, "203.0.113.1", "10.0.0.1");
    log_.Clear();

    Status s = Read();

    switch (c.outcome) {
      case kDropped:
      case kGone:
        EXPECT_OK(s);
        EXPECT_EQ(data_->Id(), "");
        EXPECT_TRUE(data_->written().empty());
        break;
      case kKept:
        EXPECT_EQ(s.message(), "reading instance " + id + ": " + c.error + " (GET " +
                                   standin_.url() + "instances/" + id + ".xml)");
        EXPECT_EQ(data_->Id(), id);
        EXPECT_TRUE(data_->written().empty());
        EXPECT_EQ(Text("external_ip_address"), "203.0.113.1");
        break;
      case kRefreshed:
        EXPECT_OK(s);
        EXPECT_EQ(data_->Id(), id);
        EXPECT_EQ(Text("external_ip_address"), c.external);
        break;
    }
    EXPECT_EQ(log_.Count(kNotAssigned), c.outcome == kDropped ? 1 : 0);
  }
}

TEST_F(InstanceTest, IdentifiersAndAddressesAreLoggedVerbatim) {
  standin_.AddFault(Body("POST", Document("<id>a%sb%d</id>")));
  // The stand-in knows no such identifier: the status is set explicitly.
  standin_.AddFault(
      Reply("GET", 200, Document("<external-ip-address>1%d.2%s</external-ip-address>"), 2));
  PlanCreation(Block());
  ASSERT_OK(Create());
  EXPECT_EQ(log_.Count(kWaitLine + std::string("a%sb%d")), 1);

  Record("a%sb%d");
  ASSERT_OK(Read());
  EXPECT_EQ(log_.Count("[INFO] From read function: external ip address -> 1%d.2%s"), 1)
      << ::testing::PrintToString(log_.Messages());
}

// An identifier is the service's: the errors that name it show it escaped
// and bounded (no forged line, no terminal control, no 9 MB message), the
// log shows it without what a terminal acts on, and the state keeps it as
// it came.
TEST_F(InstanceTest, IdentifiersInErrorsAreEscapedAndBounded) {
  const std::string base = standin_.url();
  struct Case {
    const char* what;
    std::string id;
    std::string shown;   // as the error names it; empty: only bounded
    std::string logged;  // as the log line names it
  } cases[] = {
      {"CR LF forging a line", "i-1\r\nError: forged", "i-1\\x0D\\x0AError: forged",
       "i-1\\x0D\nError: forged"},
      {"C1 CSI and a bidi override",
       "i-\xC2\x9B"
       "2J\xE2\x80\xAE",
       "i-\\u009B2J\\u202E", "i-\\u009B2J\\u202E"},
      {"bytes that are not UTF-8", "i-\xFF\xC3", "i-\\xFF\\xC3", "i-\xFF\xC3"},
      {"3 MB", std::string(3 << 20, 'i'), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin_.ClearFaults();
    standin_.AddFault(Reply("GET", 500, "<error>busy</error>"));
    standin_.AddFault(Reply("PUT", 500, "<error>busy</error>"));
    Record(c.id);
    Status read = Read();
    EXPECT_EQ(c.id, data_->Id());
    Record(c.id);
    Status stop = Delete();
    EXPECT_EQ(c.id, data_->Id());
    for (const Status& s : {read, stop}) {
      ASSERT_FALSE(s.ok());
      EXPECT_LE(s.message().size(), service::kMaxErrorBytes);
      EXPECT_EQ(std::string::npos, s.message().find_first_of("\r\n\x1B")) << s.message();
    }
    if (!c.shown.empty()) {
      EXPECT_EQ(0u, read.message().find("reading instance " + c.shown +
                                        ": the service's reply "
                                        "(HTTP 500) is not a description of the instance (GET " +
                                        base + "instances/"))
          << read.message();
      EXPECT_EQ(0u, stop.message().find("stopping instance " + c.shown +
                                        ": the service answered HTTP 500 (PUT " + base))
          << stop.message();
      EXPECT_EQ(1, log_.Count("[INFO] Terminating instance: " + c.logged));
    } else {
      EXPECT_NE(std::string::npos, read.message().find(" bytes cut)")) << read.message();
    }
    log_.Clear();
  }
}

// ---- update, destruction, an unconfigured provider ----

TEST_F(InstanceTest, UpdateSendsNothingAndChangesNothing) {
  Record("i-5", "203.0.113.1");
  ASSERT_OK(updateFunc(data_.get(), &client_));
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(data_->Id(), "i-5");
  EXPECT_TRUE(data_->written().empty());
}

TEST_F(InstanceTest, DeleteStopsTheInstanceOnceAndForgetsIt) {
  const std::string id = MakeInstance();
  Record(id);

  ASSERT_OK(Delete());

  auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/instances/" + id + "/stop.xml");
  EXPECT_EQ(standin_.instance(id)->status, "stopped");
  EXPECT_EQ(data_->Id(), "");
}

TEST_F(InstanceTest, DeleteJudgesTheStopReplysStatus) {
  struct Case {
    int status;
    std::string error;  // empty: success, the instance is forgotten
  };
  const Case cases[] = {
      {404, ""},
      {500, "the service answered HTTP 500"},
      {400, "the service answered HTTP 400"},
      {202, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string id = MakeInstance();
    standin_.AddFault(Reply("PUT", c.status));
    Record(id);

    Status s = Delete();

    if (c.error.empty()) {
      EXPECT_OK(s);
      EXPECT_EQ(data_->Id(), "");
    } else {
      EXPECT_EQ(s.message(), "stopping instance " + id + ": " + c.error + " (PUT " +
                                 standin_.url() + "instances/" + id + "/stop.xml)");
      EXPECT_EQ(data_->Id(), id);
    }
  }
}

// Errors about the service's replies say what was asked where, what the
// service said and, for refused credentials, what to check.
TEST_F(InstanceTest, ReplyErrorsNameTheRequestAndWhatTheServiceSaid) {
  enum Operation { kCreate, kRead, kStop };
  const std::string base = standin_.url();
  const std::string port = std::to_string(standin_.port());
  const std::string check = "; check username and password";
  struct Case {
    const char* label;
    Operation operation;
    std::string endpoint;  // empty: the stand-in's own URL
    std::string password;
    std::optional<Fault> fault;
    std::string error;  // ID stands for the instance's identifier
  };
  const Case cases[] = {
      {"creation with a wrong password", kCreate, "", "wrong", std::nullopt,
       "creating instance: the service's reply (HTTP 401) carried no instance id (POST " + base +
           "instances.xml; the service says \"wrong or missing credentials\")" + check},
      {"creation refused", kCreate, "", "secret", Reply("POST", 403, "<error>suspended</error>"),
       "creating instance: the service's reply (HTTP 403) carried no instance id (POST " + base +
           "instances.xml; the service says \"suspended\")" + check},
      {"creation at a wrong path", kCreate, base + "v9", "secret", std::nullopt,
       "creating instance: the service's reply (HTTP 404) carried no instance id (POST " + base +
           "v9/instances.xml; the service says \"no such instance\")"},
      {"creation failing with a list of errors", kCreate, "", "secret",
       Reply("POST", 500, "<errors><error>quota</error><error>try\nlater</error></errors>"),
       "creating instance: the service's reply (HTTP 500) carried no instance id (POST " + base +
           "instances.xml; the service says \"quota; try\\x0Alater\")"},
      {"a long text of the service is cut", kCreate, "", "secret",
       Reply("POST", 500, "<error>" + std::string(300, 'x') + "</error>"),
       "creating instance: the service's reply (HTTP 500) carried no instance id (POST " + base +
           "instances.xml; the service says \"" + std::string(200, 'x') + "...\")"},
      {"a password in the endpoint is not shown", kCreate,
       "https://u:hunter2@127.0.0.1:" + port + "/", "wrong", std::nullopt,
       "creating instance: the service's reply (HTTP 401) carried no instance id (POST "
       "https://u:xxxxx@127.0.0.1:" +
           port + "/instances.xml; the service says \"wrong or missing credentials\")" + check},
      {"read with a wrong password", kRead, "", "wrong", std::nullopt,
       "reading instance ID: the service's reply (HTTP 401) is not a description of the instance "
       "(GET " +
           base + "instances/ID.xml; the service says \"wrong or missing credentials\")" + check},
      {"read refused without text", kRead, "", "secret", Reply("GET", 403, ""),
       "reading instance ID: the service's reply (HTTP 403) is not a description of the instance "
       "(GET " +
           base + "instances/ID.xml)" + check},
      {"stop with a wrong password", kStop, "", "wrong", std::nullopt,
       "stopping instance ID: the service answered HTTP 401 (PUT " + base +
           "instances/ID/stop.xml; the service says \"wrong or missing credentials\")" + check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    standin_.ClearFaults();
    const std::string id = MakeInstance();
    if (c.fault) standin_.AddFault(*c.fault);
    service::MirevalClient client = client_;
    client.Password = c.password;
    if (!c.endpoint.empty()) client.Endpoint = c.endpoint;
    Status s;
    if (c.operation == kCreate) {
      PlanCreation(Block());
      s = createFunc(data_.get(), &client, &sleeper_);
    } else {
      Record(id);
      s = c.operation == kRead ? readFunc(data_.get(), &client) : deleteFunc(data_.get(), &client);
    }
    std::string expected = c.error;
    for (size_t at; (at = expected.find("ID")) != std::string::npos;) expected.replace(at, 2, id);
    EXPECT_EQ(s.message(), expected);
    for (const std::string& line : log_.Messages())
      EXPECT_EQ(std::string::npos, line.find("hunter2"));
  }
}

TEST_F(InstanceTest, OperationsOnAnUnconfiguredProviderFailCleanly) {
  Record("i-1");
  EXPECT_EQ(createFunc(data_.get(), nullptr, &sleeper_).message(), "provider is not configured");
  EXPECT_EQ(readFunc(data_.get(), nullptr).message(), "provider is not configured");
  EXPECT_EQ(deleteFunc(data_.get(), nullptr).message(), "provider is not configured");
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(data_->Id(), "i-1");
}

}  // namespace
}  // namespace mireval::provider
