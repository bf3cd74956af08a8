// The whole process as the host meets it: from starting the executable to its
// handshake line (beside /bin/echo started the same way, for the cost of
// starting any process here), the sequential round trips of "Plugin.Resources"
// and "Plugin.Diff" (beside a cross-process echo of the same bytes, with the
// plug-in's context switches and system calls per call), many concurrent
// calls on one provider stream, and the resident memory once the provider is
// dispensed. Each benchmark prints its figures.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "framework/records.h"
#include "host_client/host.h"
#include "host_client/plugin_process.h"
#include "protocol/mux/frame.h"
#include "protocol/provider_calls.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/encoder.h"
#include "support/instance_block.h"

namespace {

using mireval::bench::Median;
using mireval::bench::PluginPath;
using mireval::bench::SocketDir;
using Clock = std::chrono::steady_clock;
using mireval::Value;
using mireval::host::Host;
using mireval::host::LaunchOptions;
using mireval::host::PluginProcess;

constexpr int kStartRuns = 50;
constexpr auto kWait = std::chrono::milliseconds(5000);

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Start to the first line on standard output: the handshake line of the
// plug-in, the empty line of /bin/echo started the same way (the cost of
// starting any small dynamically linked program here). The runs of the two
// alternate so both see the same machine load.
void BM_StartToHandshake(benchmark::State& state) {
  std::vector<double> plugin, baseline;
  for (auto _ : state) {
    for (int i = 0; i < kStartRuns; ++i) {
      LaunchOptions opts;
      opts.executable = PluginPath();
      opts.tmpdir = SocketDir();
      Clock::time_point t0 = Clock::now();
      auto proc = PluginProcess::Start(opts);
      if (!proc.ok()) return state.SkipWithError(proc.status().message().c_str());
      auto handshake = (*proc)->ReadHandshake(kWait);
      Clock::time_point t1 = Clock::now();
      if (!handshake.ok()) return state.SkipWithError(handshake.status().message().c_str());
      plugin.push_back(Micros(t1 - t0));
      (*proc)->Kill();
      unlink(handshake->address.c_str());

      LaunchOptions echo;
      echo.executable = "/bin/echo";
      echo.cookie.reset();
      t0 = Clock::now();
      auto baseline_proc = PluginProcess::Start(echo);
      if (!baseline_proc.ok()) return state.SkipWithError("cannot start /bin/echo");
      (*baseline_proc)->standard_output().WaitForText("\n", kWait);
      t1 = Clock::now();
      baseline.push_back(Micros(t1 - t0));
    }
  }
  double p = Median(plugin), b = Median(baseline);
  state.counters["handshake_median_us"] = p;
  state.counters["bin_echo_median_us"] = b;
  state.counters["ratio_to_echo"] = p / b;
  std::printf("start to handshake line: median %.0f us over %d runs (/bin/echo: %.0f us, %.2fx)\n",
              p, kStartRuns, b, p / b);
}
BENCHMARK(BM_StartToHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

// One plug-in for the call benchmarks, started on first use.
Host* SharedHost() {
  static std::unique_ptr<Host> host = [] {
    LaunchOptions opts;
    opts.executable = PluginPath();
    opts.tmpdir = SocketDir();
    auto launched = Host::Launch(opts);
    return launched.ok() ? std::move(*launched) : nullptr;
  }();
  return host.get();
}

// CPU time (user and system) process `pid` used so far, ended threads
// included, from /proc/<pid>/stat; negative when it cannot be read.
double ProcessCpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  size_t close = line.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  if (utime < 0 || stime < 0) return -1;
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The instance the Diff benchmarks ask about (a creation: no prior state).
mireval::framework::InstanceInfo BenchInstance() {
  mireval::framework::InstanceInfo info;
  info.Id = "mireval_instance.bench";
  info.ModulePath = {"root"};
  info.Type = "mireval_instance";
  return info;
}

// ---- What the kernel counts for the plug-in ------------------------------

// The "name: number" lines of a /proc text file (other lines are skipped);
// empty when the file cannot be read.
std::map<std::string, long> ReadCounters(const std::filesystem::path& path) {
  std::map<std::string, long> counters;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const char* text = line.c_str() + colon + 1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end != text) counters[line.substr(0, colon)] = value;
  }
  return counters;
}

std::filesystem::path ProcDir(pid_t pid) { return "/proc/" + std::to_string(pid); }

struct Switches {
  long voluntary = 0;
  long involuntary = 0;
};

// The context switches of every thread of process `pid`, by thread id, from
// /proc/<pid>/task/*/status. A thread that ends while it is read is left out.
std::map<std::string, Switches> ReadSwitches(pid_t pid) {
  std::map<std::string, Switches> threads;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(ProcDir(pid) / "task", error)) {
    auto counters = ReadCounters(task.path() / "status");
    auto voluntary = counters.find("voluntary_ctxt_switches");
    auto involuntary = counters.find("nonvoluntary_ctxt_switches");
    if (voluntary == counters.end() || involuntary == counters.end()) continue;
    threads[task.path().filename()] = {voluntary->second, involuntary->second};
  }
  return threads;
}

// The switches a process made between two readings. A thread started in
// between counts whole; one that ended in between is missing from the
// second reading, so what it did after the first is lost: a figure with
// threads_ended > 0 is a lower bound.
struct SwitchCount {
  Switches switches;
  int threads_started = 0;
  int threads_ended = 0;

  void Add(const std::map<std::string, Switches>& before,
           const std::map<std::string, Switches>& after) {
    for (const auto& [tid, now] : after) {
      auto then = before.find(tid);
      Switches earlier = then == before.end() ? Switches{} : then->second;
      if (then == before.end()) ++threads_started;
      switches.voluntary += now.voluntary - earlier.voluntary;
      switches.involuntary += now.involuntary - earlier.involuntary;
    }
    for (const auto& entry : before) threads_ended += after.count(entry.first) == 0;
  }
};

// The read(2)-family calls of a process and the bytes they took (syscr and
// rchar of /proc/<pid>/io, every kind of descriptor). The kernel counts
// recvmsg(2) and sendmsg(2) in neither these nor the write counters.
struct IoCount {
  long read_bytes = 0;
  long reads = 0;

  static std::optional<IoCount> Of(pid_t pid) {
    auto counters = ReadCounters(ProcDir(pid) / "io");
    if (counters.count("rchar") == 0 || counters.count("syscr") == 0) return std::nullopt;
    return IoCount{counters["rchar"], counters["syscr"]};
  }
  IoCount operator-(const IoCount& o) const { return {read_bytes - o.read_bytes, reads - o.reads}; }
  IoCount& operator+=(const IoCount& o) {
    read_bytes += o.read_bytes;
    reads += o.reads;
    return *this;
  }
};

// ---- The cross-process echo ----------------------------------------------

// Repeats `transfer` (a read(2) or write(2) of up to `size` bytes at `data`)
// until all `size` bytes went; false on an error or the end of the stream.
// Only read and write, so the forked child may use it.
template <typename Transfer>
bool Exactly(uint8_t* data, size_t size, Transfer transfer) {
  while (size > 0) {
    ssize_t n = transfer(data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool WriteExactly(int fd, uint8_t* data, size_t size) {
  return Exactly(data, size, [fd](uint8_t* at, size_t n) { return ::write(fd, at, n); });
}
bool ReadExactly(int fd, uint8_t* data, size_t size) {
  return Exactly(data, size, [fd](uint8_t* at, size_t n) { return ::read(fd, at, n); });
}

// A child process on the far end of an AF_UNIX stream socketpair that reads
// exactly `request_bytes` and answers exactly `reply_bytes`, until its end
// of the pair reads the end of the stream: the floor of a call between two
// processes that moves those bytes.
class EchoChild {
 public:
  // Null when the pair or the child cannot be made.
  static std::unique_ptr<EchoChild> Start(size_t request_bytes, size_t reply_bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    // Allocated before the fork: the child of a threaded process only reads
    // and writes.
    std::vector<uint8_t> buffer(std::max(request_bytes, reply_bytes), 'x');
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      while (ReadExactly(fds[1], buffer.data(), request_bytes) &&
             WriteExactly(fds[1], buffer.data(), reply_bytes)) {
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return nullptr;
    }
    return std::unique_ptr<EchoChild>(
        new EchoChild(fds[0], pid, request_bytes, reply_bytes, std::move(buffer)));
  }

  // Ends the child by closing the bench's end, and reaps it.
  ~EchoChild() {
    ::close(fd_);
    ::waitpid(pid_, nullptr, 0);
  }

  // One request out, its whole reply back; false when the child is gone.
  bool RoundTrip() {
    return WriteExactly(fd_, buffer_.data(), request_bytes_) &&
           ReadExactly(fd_, buffer_.data(), reply_bytes_);
  }

 private:
  EchoChild(int fd, pid_t pid, size_t request_bytes, size_t reply_bytes,
            std::vector<uint8_t> buffer)
      : fd_(fd),
        pid_(pid),
        request_bytes_(request_bytes),
        reply_bytes_(reply_bytes),
        buffer_(std::move(buffer)) {}

  const int fd_;
  const pid_t pid_;
  const size_t request_bytes_, reply_bytes_;
  std::vector<uint8_t> buffer_;
};

// ---- The bytes of one call on the wire ------------------------------------

// A stream that only counts what is written to it.
class ByteCounter : public mireval::Conn {
 public:
  mireval::Result<size_t> Read(uint8_t*, size_t) override { return mireval::Status::EndOfStream(); }
  mireval::Status Write(const uint8_t*, size_t size) override {
    bytes += size;
    return mireval::Status::Ok();
  }
  mireval::Status Close() override { return mireval::Status::Ok(); }

  size_t bytes = 0;
};

// The bytes a message of the call envelope takes on the provider stream:
// one multiplexer data frame holding the header record and the body (the
// envelope hands both to the stream as one write), encoded by the real
// encoder with the process-wide type numbering the host client uses. The
// type definitions only a stream's first message of a type carries are left
// out, as the warm-up calls sent them long before the timed ones. (The
// plug-in's /proc/<pid>/io cannot give both sizes: it counts the read(2)
// calls the multiplexer reads with but not the sendmsg(2) it writes with.
// What it counts is reported beside, and matches the request size.)
template <typename Header, typename Body>
size_t FrameBytes(const Header& header, const Body& body) {
  ByteCounter counter;
  mireval::rpc::Encoder encoder(&counter);
  (void)encoder.Encode(header);  // with the type definitions
  (void)encoder.Encode(body);
  counter.bytes = 0;
  if (!encoder.Encode(header).ok() || !encoder.Encode(body).ok()) return 0;
  return mireval::mux::kHeaderSize + counter.bytes;
}

struct WireBytes {
  size_t request = 0;
  size_t reply = 0;
};

// A sequence number as the timed calls carry them: they are the 50th to the
// few thousandth call of the stream, and from the 256th on every number up
// to 65535 takes as many bytes as this one.
constexpr uint64_t kRunSeq = 4096;

// The request and reply of the call C with `arg`, answered by `reply`, on
// the wire. Flow-control window updates come on top: 12 bytes per 128 KiB
// received, a fraction of a byte per call.
template <typename C>
WireBytes CallBytes(const typename C::Arg& arg, const typename C::Reply& reply) {
  const std::string method(C::kServiceMethod);
  return {FrameBytes(mireval::rpc::Request{method, kRunSeq}, arg),
          FrameBytes(mireval::rpc::Response{method, kRunSeq, ""}, reply)};
}

// ---- One call against its echo -------------------------------------------

// One kind of call on the shared plug-in's provider stream.
struct CallUnderTest {
  std::string method;  // as the request names it: "Plugin.Diff"
  std::string name;    // in counter names: "diff"
  // One round trip; false when it failed.
  std::function<bool()> round_trip;
  // One round trip and the bytes its request and reply take on the wire;
  // nothing when it failed.
  std::function<std::optional<WireBytes>()> sized_round_trip;
};

constexpr int kWarmUpCalls = 50;
constexpr int kBlocks = 40;
constexpr int kCallsPerBlock = 50;

// Times `calls` round trips, appending each in microseconds to `times`.
bool TimeRoundTrips(const std::function<bool()>& round_trip, int calls,
                    std::vector<double>* times) {
  for (int i = 0; i < calls; ++i) {
    Clock::time_point t0 = Clock::now();
    if (!round_trip()) return false;
    times->push_back(Micros(Clock::now() - t0));
  }
  return true;
}

// What the plug-in did over every timed block of calls.
struct PluginCost {
  SwitchCount switches;
  IoCount io;
  // This process's, for the calling side (the host client and the caller's
  // thread); the echo blocks are not counted.
  SwitchCount host_switches;
};

// Runs kBlocks blocks of kCallsPerBlock sequential calls, each after a block
// of as many echoes, so both see the same machine load; the plug-in's
// counters are read around each block of calls only.
bool RunAlternating(pid_t pid, const CallUnderTest& call, EchoChild* echo,
                    std::vector<double>* call_times, std::vector<double>* echo_times,
                    PluginCost* cost) {
  for (int block = 0; block < kBlocks; ++block) {
    if (!TimeRoundTrips([echo] { return echo->RoundTrip(); }, kCallsPerBlock, echo_times)) {
      return false;
    }
    auto switches_before = ReadSwitches(pid);
    auto host_before = ReadSwitches(::getpid());
    std::optional<IoCount> io_before = IoCount::Of(pid);
    if (!TimeRoundTrips(call.round_trip, kCallsPerBlock, call_times)) return false;
    std::optional<IoCount> io_after = IoCount::Of(pid);
    cost->host_switches.Add(host_before, ReadSwitches(::getpid()));
    cost->switches.Add(switches_before, ReadSwitches(pid));
    if (!io_before || !io_after) return false;
    cost->io += *io_after - *io_before;
  }
  return true;
}

// Prints and records the figures of `call` against its echo of `wire`.
void Report(benchmark::State& state, const CallUnderTest& call, const WireBytes& wire,
            const std::vector<double>& call_times, const std::vector<double>& echo_times,
            const PluginCost& cost) {
  const std::string& name = call.name;
  double calls = static_cast<double>(call_times.size());
  double call_us = Median(call_times), echo_us = Median(echo_times);
  double voluntary = cost.switches.switches.voluntary / calls;
  double involuntary = cost.switches.switches.involuntary / calls;
  state.counters[name + "_median_us"] = call_us;
  state.counters["echo_median_us"] = echo_us;
  state.counters["ratio_to_echo"] = call_us / echo_us;
  state.counters["ctx_switches_per_" + name] = voluntary + involuntary;
  state.counters["voluntary_per_" + name] = voluntary;
  state.counters["nonvoluntary_per_" + name] = involuntary;
  state.counters["reads_per_" + name] = cost.io.reads / calls;
  state.counters["request_bytes"] = static_cast<double>(wire.request);
  state.counters["reply_bytes"] = static_cast<double>(wire.reply);
  state.counters["bytes_read_per_" + name] = cost.io.read_bytes / calls;
  const Switches& host = cost.host_switches.switches;
  const double host_per_call = (host.voluntary + host.involuntary) / calls;
  state.counters["host_ctx_switches_per_" + name] = host_per_call;
  state.counters["threads_started"] = cost.switches.threads_started;
  state.counters["threads_ended"] = cost.switches.threads_ended;
  std::printf(
      "%s round trip: median %.1f us over %.0f sequential calls; cross-process echo of the same "
      "%zu + %zu bytes: %.1f us; %.2fx the echo\n",
      call.method.c_str(), call_us, calls, wire.request, wire.reply, echo_us, call_us / echo_us);
  std::printf(
      "%s in the plug-in: %.2f context switches per call (%.2f voluntary, %.2f non-voluntary); "
      "%.2f read(2) calls taking %.1f bytes per call\n",
      call.method.c_str(), voluntary + involuntary, voluntary, involuntary, cost.io.reads / calls,
      cost.io.read_bytes / calls);
  std::printf("%s in the calling process (host client): %.2f context switches per call\n",
              call.method.c_str(), host_per_call);
  if (cost.switches.threads_started > 0 || cost.switches.threads_ended > 0) {
    std::printf(
        "  %d plug-in threads started and %d ended during the calls; the switches of ended "
        "threads are missing\n",
        cost.switches.threads_started, cost.switches.threads_ended);
  }
}

// The sequential round trip of `call` through the whole process (bench, host
// client, socket, plug-in and back) against a cross-process echo of the
// bytes that call moves, with the plug-in's context switches per call.
void BenchAgainstEcho(benchmark::State& state, const CallUnderTest& call) {
  Host* host = SharedHost();
  if (host == nullptr) return state.SkipWithError("cannot launch the plug-in");
  const pid_t pid = host->process().pid();
  for (int i = 0; i < kWarmUpCalls; ++i) {
    if (!call.round_trip()) return state.SkipWithError((call.method + " failed").c_str());
  }
  std::optional<WireBytes> wire = call.sized_round_trip();
  if (!wire || wire->request == 0 || wire->reply == 0) {
    return state.SkipWithError((call.method + " failed, or its bytes cannot be encoded").c_str());
  }
  auto echo = EchoChild::Start(wire->request, wire->reply);
  if (echo == nullptr) return state.SkipWithError("cannot start the echo child");
  std::vector<double> call_times, echo_times;
  call_times.reserve(kBlocks * kCallsPerBlock);
  echo_times.reserve(kBlocks * kCallsPerBlock);
  PluginCost cost;
  for (auto _ : state) {
    if (!RunAlternating(pid, call, echo.get(), &call_times, &echo_times, &cost)) {
      return state.SkipWithError((call.method + ", its echo or /proc failed").c_str());
    }
  }
  Report(state, call, *wire, call_times, echo_times, cost);
}

void BM_ResourcesRoundTrip(benchmark::State& state) {
  using Resources = mireval::rpc::calls::Resources;
  auto ask = [] { return SharedHost()->provider().Resources(); };
  BenchAgainstEcho(state, {.method = std::string(Resources::kServiceMethod),
                           .name = "resources",
                           .round_trip =
                               [&] {
                                 auto reply = ask();
                                 return reply.ok() && reply->size() == 1;
                               },
                           .sized_round_trip = [&]() -> std::optional<WireBytes> {
                             auto reply = ask();
                             if (!reply.ok()) return std::nullopt;
                             return CallBytes<Resources>(Value(), *reply);
                           }});
}
BENCHMARK(BM_ResourcesRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The creation Diff of the nine-attribute instance block.
void BM_DiffRoundTrip(benchmark::State& state) {
  using Diff = mireval::rpc::calls::Diff;
  const auto config = mireval::support::InstanceBlock().NewConfig();
  const mireval::framework::InstanceInfo info = BenchInstance();
  auto ask = [&] { return SharedHost()->provider().Diff(&info, nullptr, config.get()); };
  BenchAgainstEcho(state, {.method = std::string(Diff::kServiceMethod),
                           .name = "diff",
                           .round_trip =
                               [&] {
                                 auto reply = ask();
                                 return reply.ok() && reply->Diff && !reply->Error;
                               },
                           .sized_round_trip = [&]() -> std::optional<WireBytes> {
                             auto reply = ask();
                             if (!reply.ok()) return std::nullopt;
                             // The argument record as the host client builds it.
                             mireval::rpc::ResourceProviderDiffArgs arg{
                                 .Info = std::make_unique<mireval::framework::InstanceInfo>(info),
                                 .State = nullptr,
                                 .Config = mireval::framework::DeepCopyConfig(config.get())};
                             return CallBytes<Diff>(arg, *reply);
                           }});
}
BENCHMARK(BM_DiffRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000 "Plugin.Diff" calls sent at once on the one provider stream, each
// from its own thread; the time from their release to the last answer.
void BM_ThousandConcurrentDiffs(benchmark::State& state) {
  constexpr int kCalls = 1000;
  Host* host = SharedHost();
  if (host == nullptr) return state.SkipWithError("cannot launch the plug-in");
  const auto config = mireval::support::InstanceBlock().NewConfig();
  const mireval::framework::InstanceInfo info = BenchInstance();
  const pid_t pid = host->process().pid();
  // The sequential figure first: CPU per call of as many Diffs one by one.
  const double sequential_before = ProcessCpuMicros(pid);
  for (int i = 0; i < 5 * kCalls; ++i) {
    auto reply = host->provider().Diff(&info, nullptr, config.get());
    if (!reply.ok()) return state.SkipWithError("a sequential Plugin.Diff failed");
  }
  const double sequential_cpu = (ProcessCpuMicros(pid) - sequential_before) / (5 * kCalls);
  const double concurrent_before = ProcessCpuMicros(pid);
  int bursts = 0;
  std::vector<double> totals;
  for (auto _ : state) {
    ++bursts;
    std::mutex mu;
    std::condition_variable go;
    bool released = false;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    threads.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&] {
        {
          std::unique_lock<std::mutex> lock(mu);
          go.wait(lock, [&] { return released; });
        }
        auto reply = host->provider().Diff(&info, nullptr, config.get());
        if (reply.ok() && reply->Diff && !reply->Error) ++answered;
      });
    }
    Clock::time_point t0 = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    totals.push_back(Micros(Clock::now() - t0) / 1000);
    if (answered != kCalls) return state.SkipWithError("not every Plugin.Diff was answered");
  }
  const double concurrent_cpu = (ProcessCpuMicros(pid) - concurrent_before) / (bursts * kCalls);
  double median = Median(totals);
  state.counters["total_ms"] = median;
  state.counters["cpu_us_per_call"] = concurrent_cpu;
  state.counters["sequential_cpu_us_per_call"] = sequential_cpu;
  state.counters["cpu_ratio_to_sequential"] = concurrent_cpu / sequential_cpu;
  std::printf(
      "1000 concurrent Plugin.Diff calls: all answered, median total %.1f ms over %zu runs; "
      "plug-in CPU %.1f us per call against %.1f us sequential (%.2fx)\n",
      median, totals.size(), concurrent_cpu, sequential_cpu, concurrent_cpu / sequential_cpu);
}
BENCHMARK(BM_ThousandConcurrentDiffs)->Iterations(5)->Unit(benchmark::kMillisecond);

// VmRSS of a freshly started plug-in once the provider is dispensed.
void BM_ResidentMemoryAfterDispense(benchmark::State& state) {
  long kib = -1;
  for (auto _ : state) {
    LaunchOptions opts;
    opts.executable = PluginPath();
    opts.tmpdir = SocketDir();
    auto host = Host::Launch(opts);
    if (!host.ok()) return state.SkipWithError(host.status().message().c_str());
    auto status = ReadCounters(ProcDir((*host)->process().pid()) / "status");
    if (status.count("VmRSS") != 0) kib = status["VmRSS"];
    (void)(*host)->Stop();
  }
  if (kib < 0) return state.SkipWithError("no VmRSS line");
  state.counters["VmRSS_KiB"] = kib;
  std::printf("resident memory after dispense: %ld KiB (%.1f MB)\n", kib, kib / 1024.0);
}
BENCHMARK(BM_ResidentMemoryAfterDispense)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
