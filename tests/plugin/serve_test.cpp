/*
 * Tests the parts of a plug-in's start one by one in the test process, without running the whole
 * serve loop: the cookie check, the announced line, the choice of socket directory, the plug-in
 * table and the socket path. The socket tests follow the path in its order of use:
 * ReserveSocketPath creates a file under a free name, then ListenUnix turns that name into a
 * listening socket. Scripted number sources replace randomness, so each expected file name is
 * known beforehand.
 */
#include "plugin/serve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "plugin/socket.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "support/status_matchers.h"

namespace mireval::plugin {
namespace {

TEST(ServeTest, OnlyTheExactCookieMatches) {
  struct Case {
    const char* value;
    bool matches;
  };
  const std::string exact = kCookieValue;
  const std::string longer = exact + "0";
  const std::string shorter = exact.substr(0, 63);
  const std::string upper = "D602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
  const Case cases[] = {
      {nullptr, false},  // unset counts as empty
      {"", false},
      {upper.c_str(), false},
      {shorter.c_str(), false},
      {longer.c_str(), false},
      {exact.c_str(), true},
  };
  for (const Case& c : cases) {
    // A null value cannot be streamed as text, hence the substitute in the failure message.
    EXPECT_EQ(CookieMatches(c.value), c.matches) << (c.value ? c.value : "(unset)");
  }
  // Makes the 63-character case above exactly one character short.
  EXPECT_EQ(exact.size(), 64u);
}

TEST(ServeTest, HandshakeLineAndSocketDirectory) {
  EXPECT_EQ(HandshakeLine("/tmp/plugin012345678"), "1|4|unix|/tmp/plugin012345678\n");
  EXPECT_EQ(SocketDirectory(nullptr), "/tmp");
  EXPECT_EQ(SocketDirectory(""), "/tmp");
  EXPECT_EQ(SocketDirectory("/var/run/x"), "/var/run/x");
}

TEST(ServeTest, TheProvisionerIsAbsentAndTheProviderBuiltAnewEachTime) {
  int builds = 0;
  ServeOpts opts;
  // The factory fails on purpose: the running count in its error shows which build answered, and
  // no plug-in object is needed.
  opts.ProviderFunc = [&](rpc::Broker&) -> Result<std::shared_ptr<rpc::PluginObject>> {
    ++builds;
    return Status::Error("built " + std::to_string(builds));
  };
  rpc::PluginTable table = MakePluginTable(opts);
  ASSERT_EQ(table.size(), 2u);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The table's entries take a broker and a broker needs a session; nothing is sent from the other
  // end.
  std::unique_ptr<mux::Session> session = mux::Session::Start(fds[0], mux::Role::kServer, nullptr);
  rpc::Broker broker(session.get());
  EXPECT_EQ(table.at("provisioner")(broker).status().message(),
            "this plug-in offers no provisioner");
  // The count is still 1 here, so making the table built nothing; the factory runs when the entry
  // is called.
  EXPECT_EQ(table.at("provider")(broker).status().message(), "built 1");
  EXPECT_EQ(table.at("provider")(broker).status().message(), "built 2");
  (void)session->Close();
  ::close(fds[1]);
}

// A fresh temporary directory per test, removed afterwards.
class SocketPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/serve_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // A source that yields `values` in turn, then repeats the last.
  static std::function<uint32_t()> Sequence(std::vector<uint32_t> values) {
    // The position is shared because std::function may be copied, and copies must go on from the
    // same place. With {7, 7, 8} the calls give 7, 7, 8, 8 and so on. `values` must not be empty,
    // or size() - 1 wraps around.
    auto next = std::make_shared<size_t>(0);
    return [values, next] { return values[std::min((*next)++, values.size() - 1)]; };
  }
  // The result holds the file type as well as the permissions, so callers mask with 0777 to
  // compare the latter.
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }

  std::string dir_;
};

TEST_F(SocketPathTest, ReservesPluginAndNineDigitsOwnerOnly) {
  struct Case {
    uint32_t random;
    const char* name;
  };
  const Case cases[] = {
      {42, "plugin000000042"},  // zero-padded to nine digits
      {999999999, "plugin999999999"},
      {1234567891, "plugin234567891"},  // only nine digits are taken
  };
  for (const Case& c : cases) {
    Result<std::string> path = ReserveSocketPath(dir_, Sequence({c.random}));
    ASSERT_OK(path);
    EXPECT_EQ(*path, dir_ + "/" + c.name);
    EXPECT_TRUE(S_ISREG(ModeOf(*path)));
    EXPECT_EQ(ModeOf(*path) & 0777, 0600u);
  }
}

TEST_F(SocketPathTest, AnExistingNameIsSkippedAndTheAttemptsAreBounded) {
  ASSERT_OK(ReserveSocketPath(dir_, Sequence({7})));
  // 7 is taken by the file reserved above, so two tries collide and the third, 8, succeeds.
  Result<std::string> next = ReserveSocketPath(dir_, Sequence({7, 7, 8}));
  ASSERT_OK(next);
  EXPECT_EQ(*next, dir_ + "/plugin000000008");

  // This source never leaves 7, so the call can return only by giving up.
  Result<std::string> stuck = ReserveSocketPath(dir_, Sequence({7}));
  EXPECT_FALSE(stuck.ok());
  EXPECT_NE(stuck.status().message().find("plugin000000007"), std::string::npos)
      << stuck.status().message();
  EXPECT_FALSE(ReserveSocketPath(dir_ + "/missing", Sequence({1})).ok());
}

TEST_F(SocketPathTest, ListensOnAnOwnerOnlySocketAtTheReservedPath) {
  ::umask(0);  // the socket must be owner-only whatever the mask says
  Result<std::string> path = ReserveSocketPath(dir_, Sequence({5}));
  ASSERT_OK(path);
  // The path holds the reservation, a regular file, before this call and a socket after it.
  Result<int> listener = ListenUnix(*path);
  ::umask(022);
  ASSERT_OK(listener);
  EXPECT_TRUE(S_ISSOCK(ModeOf(*path)));
  EXPECT_EQ(ModeOf(*path) & 0777, 0600u);

  int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path has 38 characters (22 for the directory, 16 for the slash and name), well within
  // sun_path.
  std::strcpy(address.sun_path, path->c_str());
  // The connection is queued by the listening socket, so connect returns before accept and one
  // thread can do both.
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = ::accept(*listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  ::close(accepted);
  ::close(client);
  ::close(*listener);
}

TEST_F(SocketPathTest, APathTooLongForASocketFails) {
  std::string path = dir_ + "/" + std::string(200, 'p');
  Result<int> listener = ListenUnix(path);
  ASSERT_FALSE(listener.ok());
  EXPECT_NE(listener.status().message().find(path), std::string::npos);
}

TEST_F(SocketPathTest, AFailedListenLeavesNoReservationBehind) {
  // The caller removes nothing after a failure, so ListenUnix must: here the
  // reservation can be made but the name is too long to bind.
  std::string long_dir = dir_ + "/" + std::string(100, 'd');
  // The full path comes to 22 + 1 + 100 + 16 = 139 characters: fine for a file, but beyond the 108
  // bytes of Linux's sun_path.
  ASSERT_EQ(::mkdir(long_dir.c_str(), 0700), 0);
  Result<std::string> path = ReserveSocketPath(long_dir, Sequence({3}));
  ASSERT_OK(path);
  EXPECT_FALSE(ListenUnix(*path).ok());
  EXPECT_NE(::access(path->c_str(), F_OK), 0);
}

}  // namespace
}  // namespace mireval::plugin
