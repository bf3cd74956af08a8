// The plug-in process as the host sees it: the cookie check, the handshake
// line and socket, interrupts, connections coming and going, and the stop.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <vector>

#include "common/process_counts.h"
#include "e2e/plugin_fixture.h"
#include "support/status_matchers.h"

namespace mireval::e2e {
namespace {

using host::ExitStatus;
using host::HostConnection;
using testing::OpenDescriptors;

// Uses lstat, so a symbolic link counts by itself even if its target is missing. Every lstat
// failure reads as "does not exist", not just a missing path.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A raw connection to the plug-in's socket, for bytes no host would send.
int RawConnect(const std::string& path) {
  // The caller owns the returned descriptor and must close it; -1 means the connection failed and
  // nothing is left open.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the field, into a zeroed address, leaves the path
  // terminated.
  path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Unlike the other fixtures it launches nothing in SetUp, because tests here need their own
// options or expect the process to end at once.
class LaunchTest : public PluginTest {};

TEST_F(LaunchTest, WithoutTheCookieWritesTheMessageAndExitsOne) {
  // Besides unset, empty and unrelated values, the list holds two near misses, the right cookie
  // with one character added and with its first character removed, so a prefix or substring
  // comparison would be caught.
  const std::optional<std::string> cookies[] = {std::nullopt, std::string(), std::string("wrong"),
                                                std::string(host::kMagicCookie) + "0",
                                                std::string(host::kMagicCookie).substr(1)};
  for (const std::optional<std::string>& cookie : cookies) {
    SCOPED_TRACE(cookie.value_or("(unset)"));
    host::LaunchOptions options = Options();
    options.cookie = cookie;
    // Starts the bare process, not a Host, since no handshake is expected from it.
    Result<std::unique_ptr<host::PluginProcess>> process = host::PluginProcess::Start(options);
    ASSERT_OK(process);
    Result<ExitStatus> exit = (*process)->Wait(10s);
    ASSERT_OK(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 1);
    // Text() is compared in full, so both streams must have closed first; reading earlier could
    // miss the end of the output.
    ASSERT_TRUE((*process)->standard_error().WaitForClose(5s));
    ASSERT_TRUE((*process)->standard_output().WaitForClose(5s));
    EXPECT_EQ((*process)->standard_error().Text(),
              "This binary is a plugin. These are not meant to be executed directly.\n"
              "Please execute the program that consumes these plugins, which will\n"
              "load any plugins automatically\n");
    EXPECT_EQ((*process)->standard_output().Text(), "");
  }
}

// An unset and an empty temporary directory must both lead to /tmp; the first case uses the
// fixture's own directory.
TEST_F(LaunchTest, HandshakeNamesAnOwnerOnlySocketInTheTemporaryDirectory) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string directory;
  } cases[] = {{tmpdir_, tmpdir_}, {std::nullopt, "/tmp"}, {std::string(), "/tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    host::LaunchOptions options = Options();
    options.tmpdir = c.tmpdir;
    Result<std::unique_ptr<host::Host>> host = host::Host::Launch(options);
    ASSERT_OK(host);
    std::string path = (*host)->handshake().address;

    // regex_match has to cover the whole text, so anything printed besides the one handshake line
    // fails. A matching line is 1|4|unix|/tmp/plugin followed by nine digits.
    EXPECT_TRUE(std::regex_match((*host)->process().standard_output().Text(),
                                 std::regex("1\\|4\\|unix\\|" + c.directory + "/plugin[0-9]{9}\n")))
        << (*host)->process().standard_output().Text();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so 0600 means read and
    // write for the owner and nothing else at all.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(HasLogLine((*host)->process().standard_error().Text(),
                           "[DEBUG] plugin: plugin address: unix " + path + "\n"));

    Result<ExitStatus> exit = (*host)->Stop();
    ASSERT_OK(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
    // The socket file must be gone once the process has exited, hence the check after Stop().
    EXPECT_FALSE(PathExists(path));
  }
}

TEST_F(LaunchTest, QuitExitsZeroRemovesTheSocketAndLeavesOnlyTheHandshakeOnStandardOutput) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  std::string path = host->handshake().address;
  ASSERT_TRUE(PathExists(path));

  Result<ExitStatus> exit = host->Stop();
  ASSERT_OK(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(PathExists(path));
  // Waiting for the close catches output written during shutdown, which the check in the handshake
  // test would come too early to see.
  ASSERT_TRUE(host->process().standard_output().WaitForClose(5s));
  EXPECT_EQ(host->process().standard_output().Text(), "1|4|unix|" + path + "\n");
}

TEST_F(LaunchTest, EndAsksToQuitThenKillsAfterTheGraceAndReapsEitherWay) {
  {  // asked with "Control.Quit": ends by itself, status 0
    std::unique_ptr<host::Host> host = Launch();
    ASSERT_TRUE(host);
    auto start = std::chrono::steady_clock::now();
    Result<ExitStatus> exit =
        host->process().End([&] { return host->connection().Quit(); }, host::kQuitGrace);
    ASSERT_OK(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, host::kQuitGrace);
    EXPECT_FALSE(host->process().Running());
  }
  {  // asked in a way it ignores: killed once the grace has passed
    std::unique_ptr<host::Host> host = Launch();
    ASSERT_TRUE(host);
    bool asked = false;
    auto start = std::chrono::steady_clock::now();
    Result<ExitStatus> exit = host->process().End(
        [&] {
          asked = true;
          return host->process().Signal(SIGINT);
        },
        300ms);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.status().message(),
              "the plug-in did not end within 300 ms of being asked to quit; killed");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_FALSE(host->process().Running());
    Result<ExitStatus> reaped = host->process().Wait(0ms);
    ASSERT_OK(reaped);
    EXPECT_EQ(reaped->signal, SIGKILL);
    // Once ended, it is not asked again and its end is told as it was.
    asked = false;
    Result<ExitStatus> again = host->process().End(
        [&] {
          asked = true;
          return Status::Ok();
        },
        0ms);
    ASSERT_OK(again);
    EXPECT_EQ(again->signal, SIGKILL);
    EXPECT_FALSE(asked);
  }
}

// Sends SIGINT three times and expects the logged count to go 1, 2, 3, then shows that the process
// still answers calls and ends normally when asked to stop.
TEST_F(LaunchTest, InterruptsAreLoggedWithTheirCountAndIgnored) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  for (int count = 1; count <= 3; ++count) {
    ASSERT_OK(host->process().Signal(SIGINT));
    std::string line =
        "[DEBUG] plugin: received interrupt signal (count: " + std::to_string(count) +
        "). Ignoring.\n";
    // Waiting for each line keeps the signals from merging into one.
    EXPECT_TRUE(host->process().standard_error().WaitFor(
        [&](std::string_view text) { return HasLogLine(text, line); }, 5s))
        << host->process().standard_error().Text();
  }
  EXPECT_TRUE(host->process().Running());
  Result<std::vector<framework::ResourceType>> resources = host->provider().Resources();
  EXPECT_OK(resources);
  Result<ExitStatus> exit = host->Stop();
  ASSERT_OK(exit);
  EXPECT_EQ(exit->code, 0);
}

// Closing the connection must not end the plug-in: a second connection to the same address gets
// its own provider and works. The quit is then sent over that second connection, since the host's
// first one is closed, and the process is awaited directly.
TEST_F(LaunchTest, AClosedConnectionIsFollowedByANewOne) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  ASSERT_OK(host->provider().Resources());
  host->connection().Close();

  Result<std::unique_ptr<HostConnection>> again =
      HostConnection::Connect(host->handshake().address);
  ASSERT_OK(again);
  Result<std::unique_ptr<host::ProviderClient>> provider = (*again)->DispenseProvider();
  ASSERT_OK(provider);
  Result<std::vector<framework::ResourceType>> resources = (*provider)->Resources();
  ASSERT_OK(resources);
  EXPECT_EQ(resources->size(), 1u);
  EXPECT_TRUE(host->process().Running());

  Status quit = (*again)->Quit();
  EXPECT_OK(quit);
  Result<ExitStatus> exit = host->process().Wait(5s);
  ASSERT_OK(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(PathExists(host->handshake().address));
}

TEST_F(LaunchTest, GarbageOnAConnectionLeavesThePluginServingTheNextOne) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  host->connection().Close();

  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(20261220);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Lengths are spelled out because the payloads contain zero bytes, at which a plain C string
  // would end.
  const std::string payloads[] = {
      noise, std::string("\x01\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12),  // bad version
      std::string("\x00\x01\x00\x01", 4),  // truncated header
      std::string(),                       // nothing at all
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.size());
    int fd = RawConnect(host->handshake().address);
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a connection already closed by the plug-in into a failed send instead of
    // a SIGPIPE that would kill the test. The empty payload sends 0 bytes and expects 0 back.
    ASSERT_EQ(send(fd, payload.data(), payload.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(payload.size()));
    close(fd);

    // After each payload a complete session is set up, down to a provider call, so the plug-in is
    // shown to serve on and not merely to be alive.
    Result<std::unique_ptr<HostConnection>> next =
        HostConnection::Connect(host->handshake().address);
    ASSERT_OK(next);
    Result<std::unique_ptr<host::ProviderClient>> provider = (*next)->DispenseProvider();
    ASSERT_OK(provider);
    EXPECT_OK((*provider)->Resources());
  }
  EXPECT_TRUE(host->process().Running());
}

TEST_F(LaunchTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  pid_t pid = host->process().pid();
  // Room for two more descriptors: the third waiting connection finds none.
  rlimit limit{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = OpenDescriptors(pid) + 2;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> idle;  // connections that never speak: each holds its descriptor
  for (int i = 0; i < 6; ++i) {
    idle.push_back(RawConnect(host->handshake().address));
    ASSERT_GE(idle.back(), 0);
  }
  const char* retrying = "[WARN] plugin: plugin server: Too many open files; retrying";
  auto has_retry_line = [&](std::string_view text) { return HasLogLine(text, retrying); };
  EXPECT_TRUE(host->process().standard_error().WaitFor(has_retry_line, 5s))
      << host->process().standard_error().Text();
  for (int fd : idle) close(fd);

  Result<std::unique_ptr<HostConnection>> next = HostConnection::Connect(host->handshake().address);
  ASSERT_OK(next);
  Result<std::unique_ptr<host::ProviderClient>> provider = (*next)->DispenseProvider();
  ASSERT_OK(provider);
  EXPECT_OK((*provider)->Resources());
  std::string log = host->process().standard_error().Text();
  EXPECT_FALSE(HasLogLine(log, "[ERR] plugin: plugin server: ")) << log;
  // A line per run of failures, not per retry: a run ends only with an accepted connection,
  // so there are at most as many lines as connections accepted under the limit (the idle
  // ones and the one above, which may find the descriptors of closed ones not yet freed).
  size_t lines = 0;
  for (size_t at = log.find(retrying); at != std::string::npos; at = log.find(retrying, at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, idle.size() + 1) << log;
}

TEST_F(LaunchTest, MultiplexerLogLinesTravelOnTheThirdStream) {
  std::unique_ptr<host::Host> host = Launch();
  ASSERT_TRUE(host);
  // A second connection whose first frame has a bad version: its session logs
  // the fault and ends before it has streams of its own, so the line reaches
  // the host over the first connection's standard-error stream.
  int fd = RawConnect(host->handshake().address);
  ASSERT_GE(fd, 0);
  // The first byte makes the version wrong; the array is exactly one 12-byte frame header.
  const char bad_version[12] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(send(fd, bad_version, sizeof bad_version, MSG_NOSIGNAL), 12);
  auto has_mux_line = [](std::string_view text) { return HasLogLine(text, "[ERR] mux: "); };
  EXPECT_TRUE(host->connection().plugin_stderr().WaitFor(has_mux_line, 5s))
      << host->connection().plugin_stderr().Text();
  close(fd);
  // Checked after the line has arrived on the stream, so its absence here means it was carried by
  // the connection and not also written to the process's real standard error.
  EXPECT_FALSE(has_mux_line(host->process().standard_error().Text()));
  EXPECT_OK(host->provider().Resources());
}

}  // namespace
}  // namespace mireval::e2e
