// A STUN probe to coturn on loopback beside a raw binding exchange on a
// socket that stays open, in the same run: the median of 500 of each, their
// ratio beside its limit (at most 2). The probe's own cost is a socket made
// and connected per probe, three bounded waits and the parse. The probe is
// timed where its callers run it, in a coroutine on an event loop; the same
// call from this thread outside the loops (two thread hand-offs more, a
// wake-up of the loop and one of this thread) is shown beside it. Each side
// also gives its CPU time and wake-ups per exchange, and the load average.
// links: Quarn
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/connectivity/QuarnSTUNProbe.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kExchanges = 500;
constexpr const char* kServerAddress = "127.78.0.1";
constexpr std::uint16_t kServerPort = 3478;

/// turnserver --stun-only on kServerAddress, as nobody when run as root; ended by its pid.
class Coturn {
 public:
  Coturn() {
    directory_ = std::filesystem::temp_directory_path() / ("stun-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    std::filesystem::permissions(directory_, std::filesystem::perms::all);
    std::vector<std::string> arguments;
    if (::geteuid() == 0) arguments = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const char* a : {"/usr/bin/turnserver", "--stun-only", "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780",
                          "--simple-log", "--no-stdout-log"}) {
      arguments.emplace_back(a);
    }
    arguments.push_back(std::string("--listening-ip=") + kServerAddress);
    arguments.push_back("--listening-port=" + std::to_string(kServerPort));
    arguments.push_back("--log-file=" + (directory_ / "turn.log").string());
    arguments.push_back("--pidfile=" + (directory_ / "turn.pid").string());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Coturn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(directory_);
  }

 private:
  pid_t pid_ = 0;
  std::filesystem::path directory_;
};

/// A socket connected to the server, kept open for every raw exchange.
struct RawExchange {
  RawExchange() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kServerPort);
    ::inet_pton(AF_INET, kServerAddress, &target.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  ~RawExchange() { ::close(fd); }
  /// One binding request and its reply; false when none came within 200 ms.
  bool exchange() {
    std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    for (std::size_t i = 8; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(std::rand());
    if (::send(fd, request.data(), request.size(), 0) != 20) return false;
    pollfd descriptor{fd, POLLIN, 0};
    if (::poll(&descriptor, 1, 200) != 1) return false;
    std::array<std::uint8_t, 1500> reply{};
    return ::recv(fd, reply.data(), reply.size(), 0) >= 20;
  }
  int fd = -1;
};

double medianMicroseconds(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

struct TimedProbe {
  bool reachable = false;
  double microseconds = 0;
};

void BM_STUNProbeAgainstRawBindingExchange(benchmark::State& state) {
  Coturn server;
  RawExchange raw;
  for (int i = 0; i < 100 && !raw.exchange(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto _ : state) {
    std::vector<double> rawTimes;
    std::vector<double> probeTimes;
    std::vector<double> callTimes;
    int failures = 0;
    bench::UsageTally rawUsage;
    bench::UsageTally probeUsage;
    for (int i = 0; i < kExchanges; ++i) {
      auto before = bench::ProcessUsage::now();
      auto start = Clock::now();
      if (!raw.exchange()) ++failures;
      rawTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      rawUsage.add(before);
      start = Clock::now();
      auto timed = platform::concurrency::runBlocking([&probeUsage]() -> boost::asio::awaitable<TimedProbe> {
        const auto before = bench::ProcessUsage::now();
        const auto probeStart = Clock::now();
        auto result = co_await quarn::QuarnSTUNProbe::run(kServerAddress, kServerPort, std::nullopt,
                                                          std::chrono::milliseconds(200));
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - probeStart).count();
        probeUsage.add(before);
        co_return TimedProbe{result.reachable, elapsed};
      });
      callTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      probeTimes.push_back(timed.microseconds);
      if (!timed.reachable) ++failures;
    }
    const double rawMedian = medianMicroseconds(rawTimes);
    const double probeMedian = medianMicroseconds(probeTimes);
    state.counters["raw_median_us"] = rawMedian;
    state.counters["probe_median_us"] = probeMedian;
    state.counters["probe_from_outside_median_us"] = medianMicroseconds(callTimes);
    state.counters["ratio"] = probeMedian / rawMedian;
    state.counters["ratio_limit_max"] = 2.0;
    state.counters["raw_cpu_us"] = rawUsage.cpuMicrosecondsPerOperation();
    state.counters["probe_cpu_us"] = probeUsage.cpuMicrosecondsPerOperation();
    state.counters["raw_wakeups"] = rawUsage.wakeUpsPerOperation();
    state.counters["probe_wakeups"] = probeUsage.wakeUpsPerOperation();
    state.counters["load_average"] = bench::loadAverage();
    state.counters["failures"] = failures;
  }
}
BENCHMARK(BM_STUNProbeAgainstRawBindingExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
