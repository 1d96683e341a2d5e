// The event-loop backend's datagram hub beside a raw recvmmsg loop in the
// same run: 8 sender threads send 1,200-byte datagrams to one socket;
// delivered datagrams per second of each, their ratio beside its limit (at
// least 0.5), the process's resident memory before and after (it stays
// flat), and the drops split into the kernel's and the hub's own.
// The senders switch between the rows every 100 ms, ten times a row, so the
// rows share the machine's load as it comes and goes rather than each
// taking its own second of it; a row is counted only while the senders
// send to it, after a first unmeasured turn of each (which also lets the
// hub announce its eight peers and start their readers).
// The raw loop does what the hub's read does and no more: 64 datagrams a
// call, each with its sender's address (the hub needs it to route), into
// slots of its own. Its socket asks for the receive queue the hub's socket
// asks for: the senders keep both queues full, and how deep a full queue is
// decides how long ago each datagram was written, so how far out of the
// cache the kernel copies it from. Where net.core.rmem_max grants the 4 MiB,
// a raw loop on the system's default queue (about 90 datagrams) reads every
// datagram while it is still hot, and so measures the kernel's queue depth
// as much as the hub; it is printed beside the ratio, not in it.
// Beside each rate: the receiving side's CPU time and thread wake-ups per
// delivered datagram (a raw row's: its receiving thread's; the hub's: the
// process's less the sender and raw threads'), and the load average. The
// hub's readers run on their connection's home loop, as the library's own
// readers of a connection do.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

namespace {

using namespace quarn::networking;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 8;
constexpr std::size_t kDatagram = 1200;
/// Each row's share of the senders at a time, and how many shares it gets.
constexpr auto kTurn = std::chrono::milliseconds(100);
constexpr int kTurns = 10;
/// What the backend's datagram sockets ask for; the kernel caps it at net.core.rmem_max.
constexpr int kHubReceiveQueue = 4 * 1024 * 1024;

/// The rows, in the order the senders serve them.
enum Row { kRawMatched, kRawDefault, kHub, kRows };

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

/// A thread of the process, whose usage other threads can read.
struct ThreadProbe {
  pthread_t thread{};
  pid_t id = 0;

  static ThreadProbe current() { return {::pthread_self(), static_cast<pid_t>(::syscall(SYS_gettid))}; }
  /// Its CPU seconds and voluntary context switches so far.
  [[nodiscard]] bench::ProcessUsage usage() const {
    bench::ProcessUsage used;
    clockid_t clock{};
    timespec time{};
    if (::pthread_getcpuclockid(thread, &clock) == 0 && ::clock_gettime(clock, &time) == 0)
      used.cpuSeconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) used.wakeUps = std::stod(line.substr(24));
    return used;
  }
};

/// Where the senders send now, and the threads' probes, set before the senders start.
struct Traffic {
  std::array<std::uint16_t, kRows> ports{};
  std::atomic<int> row{kRawMatched};
  std::atomic<bool> stop{false};
  std::vector<ThreadProbe> senders = std::vector<ThreadProbe>(kSenders);
  std::atomic<int> sendersReady{0};
};

/// 8 threads sending to 127.0.0.1 at the port of the row served now, until `stop`, each from its own socket.
std::vector<std::thread> startSenders(Traffic& traffic) {
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([i, &traffic] {
      traffic.senders[static_cast<std::size_t>(i)] = ThreadProbe::current();
      traffic.sendersReady.fetch_add(1);
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char payload[kDatagram] = {};
      while (!traffic.stop.load(std::memory_order_relaxed)) {
        target.sin_port = htons(traffic.ports[static_cast<std::size_t>(traffic.row.load(std::memory_order_relaxed))]);
        (void)::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
      }
      ::close(fd);
    });
  }
  while (traffic.sendersReady.load() < kSenders) std::this_thread::yield();
  return senders;
}

/// A raw recvmmsg loop on its own thread, on a socket that asks for
/// `receiveQueue` bytes of receive queue (0: the system's default); it
/// counts what it reads while its row is served.
class RawReceiver {
 public:
  RawReceiver(Row row, int receiveQueue, Traffic& traffic) : row_(row), traffic_(traffic) {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (receiveQueue > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveQueue, sizeof receiveQueue);
    int zero = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    traffic.ports[row] = ntohs(address.sin6_port);
    timeval timeout{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([this] { run(); });
    while (!ready_.load()) std::this_thread::yield();
  }
  ~RawReceiver() {
    thread_.join();
    ::close(fd_);
  }
  RawReceiver(const RawReceiver&) = delete;
  RawReceiver& operator=(const RawReceiver&) = delete;

  [[nodiscard]] std::uint64_t count() const { return count_.load(); }
  [[nodiscard]] bench::ProcessUsage usage() const { return probe_.usage(); }

 private:
  void run() {
    probe_ = ThreadProbe::current();
    ready_.store(true);
    constexpr int kBatch = 64;
    std::vector<std::vector<char>> buffers(kBatch, std::vector<char>(2048));
    std::vector<sockaddr_storage> senders(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    while (!traffic_.stop.load(std::memory_order_relaxed)) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers[i].data(), buffers[i].size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      int n = ::recvmmsg(fd_, messages.data(), kBatch, 0, nullptr);
      if (n > 0 && traffic_.row.load(std::memory_order_relaxed) == row_)
        count_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
  }

  const Row row_;
  Traffic& traffic_;
  int fd_ = -1;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<bool> ready_{false};
  ThreadProbe probe_;
  std::thread thread_;
};

struct Rate {
  double perSecond = 0;
  /// The receiving side's usage per delivered datagram.
  double cpuMicros = 0;
  double wakeUps = 0;
};

Rate rateOf(double datagrams, double seconds, const bench::ProcessUsage& used) {
  return {seconds > 0 ? datagrams / seconds : 0, used.cpuMicrosPer(datagrams), used.wakeUpsPer(datagrams)};
}

struct Run {
  std::array<Rate, kRows> rates;
  quarn::eventloop::QuarnEventLoopDatagramCounters counters;
};

/// The three rows, their turns interleaved.
Run runRows() {
  return platform::concurrency::runBlocking([]() -> awaitable<Run> {
    Traffic traffic;
    auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
    QuarnNetworkListenerConfiguration configuration(false, QuarnNetworkServiceClass::bestEffort);
    auto listener = backend->makeListener(QuarnTransportKind::udp, configuration);
    traffic.ports[kHub] = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto row = std::shared_ptr<std::atomic<int>>(&traffic.row, [](std::atomic<int>*) {});
    std::vector<platform::concurrency::Task<void>> readers;
    auto accept = platform::concurrency::Task<void>::spawn([incoming, received, row, &readers]() -> awaitable<void> {
      while (auto connection = co_await incoming.next()) {
        auto peer = *connection;
        co_await peer->start();
        readers.push_back(
            platform::concurrency::Task<void>::spawn(peer->homeExecutor(), [peer, received, row]() -> awaitable<void> {
              for (;;) {
                auto datagram = co_await peer->receive(2048);
                if (!datagram) break;
                if (row->load(std::memory_order_relaxed) == kHub) received->fetch_add(1, std::memory_order_relaxed);
              }
            }));
      }
    });
    std::vector<std::thread> senders;
    {
      RawReceiver matched(kRawMatched, kHubReceiveQueue, traffic);
      RawReceiver defaultQueue(kRawDefault, 0, traffic);
      senders = startSenders(traffic);
      // An unmeasured turn of each row first.
      for (int r = 0; r < kRows; ++r) {
        traffic.row.store(r);
        co_await platform::concurrency::sleepFor(kTurn);
      }
      auto others = [&] {
        bench::ProcessUsage used = matched.usage() + defaultQueue.usage();
        for (const auto& sender : traffic.senders) used += sender.usage();
        return used;
      };
      const auto processBefore = bench::ProcessUsage::now();
      const auto othersBefore = others();
      const std::array<bench::ProcessUsage, 2> rawBefore{matched.usage(), defaultQueue.usage()};
      const std::array<std::uint64_t, kRows> countBefore{matched.count(), defaultQueue.count(), received->load()};
      std::array<double, kRows> seconds{};
      for (int turn = 0; turn < kTurns; ++turn) {
        for (int r = 0; r < kRows; ++r) {
          traffic.row.store(r);
          const auto begun = Clock::now();
          co_await platform::concurrency::sleepFor(kTurn);
          seconds[r] += std::chrono::duration<double>(Clock::now() - begun).count();
        }
      }
      const std::array<std::uint64_t, kRows> countAfter{matched.count(), defaultQueue.count(), received->load()};
      const auto hubUsed = (bench::ProcessUsage::now() - processBefore) - (others() - othersBefore);
      Run run;
      run.rates[kRawMatched] = rateOf(static_cast<double>(countAfter[kRawMatched] - countBefore[kRawMatched]),
                                      seconds[kRawMatched], matched.usage() - rawBefore[0]);
      run.rates[kRawDefault] = rateOf(static_cast<double>(countAfter[kRawDefault] - countBefore[kRawDefault]),
                                      seconds[kRawDefault], defaultQueue.usage() - rawBefore[1]);
      run.rates[kHub] = rateOf(static_cast<double>(countAfter[kHub] - countBefore[kHub]), seconds[kHub], hubUsed);
      auto hub = std::dynamic_pointer_cast<quarn::eventloop::QuarnEventLoopDatagramListener>(listener)->hub();
      run.counters = hub->counters();
      traffic.stop.store(true);
      for (auto& sender : senders) sender.join();
      co_await listener->cancel();
      co_await accept.value();
      for (auto& reader : readers) {
        try {
          co_await reader.value();
        } catch (...) {
        }
      }
      co_return run;
    }
  });
}

void BM_DatagramHubAgainstRawRecvmmsg(benchmark::State& state) {
  for (auto _ : state) {
    double before = residentMiB();
    const auto run = runRows();
    double after = residentMiB();
    const auto& raw = run.rates[kRawMatched];
    const auto& rawDefaultQueue = run.rates[kRawDefault];
    const auto& hub = run.rates[kHub];
    const double ratio = raw.perSecond > 0 ? hub.perSecond / raw.perSecond : 0;
    std::printf(
        "datagram hub, 8 x 1,200 B: %.0f against %.0f datagrams/s raw recvmmsg, ratio %.2f (limit 0.5) %s; per "
        "datagram %.2f against %.2f us CPU, %.3f against %.3f wake-ups; raw on the default queue %.0f/s, %.2f us "
        "(ratio %.2f); load %.1f\n",
        hub.perSecond, raw.perSecond, ratio, ratio >= 0.5 ? "ok" : "BELOW", hub.cpuMicros, raw.cpuMicros, hub.wakeUps,
        raw.wakeUps, rawDefaultQueue.perSecond, rawDefaultQueue.cpuMicros,
        rawDefaultQueue.perSecond > 0 ? hub.perSecond / rawDefaultQueue.perSecond : 0, bench::loadAverage());
    state.counters["raw_datagrams_per_s"] = raw.perSecond;
    state.counters["raw_default_queue_datagrams_per_s"] = rawDefaultQueue.perSecond;
    state.counters["hub_datagrams_per_s"] = hub.perSecond;
    state.counters["ratio"] = ratio;
    state.counters["cpu_us_per_datagram"] = hub.cpuMicros;
    state.counters["raw_cpu_us_per_datagram"] = raw.cpuMicros;
    state.counters["wake_ups_per_datagram"] = hub.wakeUps;
    state.counters["raw_wake_ups_per_datagram"] = raw.wakeUps;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = after;
    state.counters["dropped_by_kernel"] = static_cast<double>(run.counters.droppedByKernel);
    state.counters["dropped_by_hub"] = static_cast<double>(run.counters.droppedByHub);
  }
}
BENCHMARK(BM_DatagramHubAgainstRawRecvmmsg)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
