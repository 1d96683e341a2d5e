// The event-loop backend's datagram hub beside a raw recvmmsg loop in the
// same run: 8 sender threads send 1,200-byte datagrams to one socket for a
// second; delivered datagrams per second of each, their ratio beside its
// limit (at least 0.5), the process's resident memory before and after (it
// stays flat), and the drops split into the kernel's and the hub's own.
// The raw loop's socket asks for the receive queue the hub's socket asks
// for: the senders keep both queues full, and how deep a full queue is
// decides how long ago each datagram was written, so how far out of the
// cache the kernel copies it from. Where net.core.rmem_max grants the 4 MiB,
// a raw loop on the system's default queue (about 90 datagrams) reads every
// datagram while it is still hot, and so measures the kernel's queue depth
// as much as the hub; it is printed beside the ratio, not in it.
// Beside each rate: the receiving side's CPU time and thread wake-ups per
// delivered datagram (the process's, less the sender threads' own), and
// the load average. The hub's readers run on their connection's home loop,
// as the library's own readers of a connection do.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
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
constexpr auto kDuration = std::chrono::seconds(1);
/// What the backend's datagram sockets ask for; the kernel caps it at net.core.rmem_max.
constexpr int kHubReceiveQueue = 4 * 1024 * 1024;

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

/// The usage of the calling thread.
bench::ProcessUsage threadUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
}

/// What the sender threads used, added up as each one ends.
struct SenderUsage {
  std::mutex lock;
  bench::ProcessUsage total;
};

/// 8 threads sending to 127.0.0.1:port until `stop`, each from its own socket.
std::vector<std::thread> startSenders(std::uint16_t port, std::atomic<bool>& stop, SenderUsage& used) {
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([port, &stop, &used] {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char payload[kDatagram] = {};
      while (!stop.load(std::memory_order_relaxed))
        (void)::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
      ::close(fd);
      const auto mine = threadUsage();
      std::lock_guard guard(used.lock);
      used.total.cpuSeconds += mine.cpuSeconds;
      used.total.wakeUps += mine.wakeUps;
    });
  }
  return senders;
}

struct Rate {
  double perSecond = 0;
  /// The receiving side's usage per delivered datagram.
  double cpuMicros = 0;
  double wakeUps = 0;
};

/// The receiving side's usage per datagram: the process's since `before`, less the senders'.
void setReceiverUsage(Rate& rate, const bench::ProcessUsage& before, SenderUsage& senders, double datagrams) {
  auto used = bench::ProcessUsage::now() - before;
  used.cpuSeconds -= senders.total.cpuSeconds;
  used.wakeUps -= senders.total.wakeUps;
  rate.cpuMicros = used.cpuMicrosPer(datagrams);
  rate.wakeUps = used.wakeUpsPer(datagrams);
}

/// A raw recvmmsg loop on a socket that asks for `receiveQueue` bytes of receive queue (0: the system's default).
Rate rawRecvmmsgPerSecond(int receiveQueue) {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (receiveQueue > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveQueue, sizeof receiveQueue);
  int zero = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  timeval timeout{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::atomic<bool> stop{false};
  SenderUsage senderUsage;
  const auto before = bench::ProcessUsage::now();
  auto senders = startSenders(ntohs(address.sin6_port), stop, senderUsage);
  constexpr int kBatch = 64;
  std::vector<std::vector<char>> buffers(kBatch, std::vector<char>(2048));
  std::vector<iovec> vectors(kBatch);
  std::vector<mmsghdr> messages(kBatch);
  std::uint64_t count = 0;
  auto start = Clock::now();
  while (Clock::now() - start < kDuration) {
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers[i].data(), buffers[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd, messages.data(), kBatch, 0, nullptr);
    if (n > 0) count += static_cast<std::uint64_t>(n);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop.store(true);
  for (auto& sender : senders) sender.join();
  ::close(fd);
  Rate rate{static_cast<double>(count) / seconds};
  setReceiverUsage(rate, before, senderUsage, static_cast<double>(count));
  return rate;
}

struct HubRun {
  Rate rate;
  quarn::eventloop::QuarnEventLoopDatagramCounters counters;
};

HubRun hubPerSecond() {
  return platform::concurrency::runBlocking([]() -> awaitable<HubRun> {
    auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
    QuarnNetworkListenerConfiguration configuration(false, QuarnNetworkServiceClass::bestEffort);
    auto listener = backend->makeListener(QuarnTransportKind::udp, configuration);
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<bool> stop{false};
    SenderUsage senderUsage;
    const auto before = bench::ProcessUsage::now();
    auto senders = startSenders(port, stop, senderUsage);
    std::vector<platform::concurrency::Task<void>> readers;
    auto start = Clock::now();
    auto accept = platform::concurrency::Task<void>::spawn([incoming, received, &readers]() -> awaitable<void> {
      while (auto connection = co_await incoming.next()) {
        auto peer = *connection;
        co_await peer->start();
        readers.push_back(
            platform::concurrency::Task<void>::spawn(peer->homeExecutor(), [peer, received]() -> awaitable<void> {
              for (;;) {
                auto datagram = co_await peer->receive(2048);
                if (!datagram) break;
                received->fetch_add(1, std::memory_order_relaxed);
              }
            }));
      }
    });
    co_await platform::concurrency::sleepFor(kDuration);
    auto count = received->load();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop.store(true);
    for (auto& sender : senders) sender.join();
    auto hub = std::dynamic_pointer_cast<quarn::eventloop::QuarnEventLoopDatagramListener>(listener)->hub();
    HubRun run{{static_cast<double>(count) / seconds}, hub->counters()};
    setReceiverUsage(run.rate, before, senderUsage, static_cast<double>(count));
    co_await listener->cancel();
    co_await accept.value();
    for (auto& reader : readers) {
      try {
        co_await reader.value();
      } catch (...) {
      }
    }
    co_return run;
  });
}

void BM_DatagramHubAgainstRawRecvmmsg(benchmark::State& state) {
  for (auto _ : state) {
    double before = residentMiB();
    const auto raw = rawRecvmmsgPerSecond(kHubReceiveQueue);
    const auto rawDefaultQueue = rawRecvmmsgPerSecond(0);
    auto hub = hubPerSecond();
    double after = residentMiB();
    const double ratio = hub.rate.perSecond / raw.perSecond;
    std::printf(
        "datagram hub, 8 x 1,200 B: %.0f against %.0f datagrams/s raw recvmmsg, ratio %.2f (limit 0.5) %s; per "
        "datagram %.2f against %.2f us CPU, %.3f against %.3f wake-ups; raw on the default queue %.0f/s, %.2f us "
        "(ratio %.2f); load %.1f\n",
        hub.rate.perSecond, raw.perSecond, ratio, ratio >= 0.5 ? "ok" : "BELOW", hub.rate.cpuMicros, raw.cpuMicros,
        hub.rate.wakeUps, raw.wakeUps, rawDefaultQueue.perSecond, rawDefaultQueue.cpuMicros,
        hub.rate.perSecond / rawDefaultQueue.perSecond, bench::loadAverage());
    state.counters["raw_datagrams_per_s"] = raw.perSecond;
    state.counters["raw_default_queue_datagrams_per_s"] = rawDefaultQueue.perSecond;
    state.counters["hub_datagrams_per_s"] = hub.rate.perSecond;
    state.counters["ratio"] = ratio;
    state.counters["cpu_us_per_datagram"] = hub.rate.cpuMicros;
    state.counters["raw_cpu_us_per_datagram"] = raw.cpuMicros;
    state.counters["wake_ups_per_datagram"] = hub.rate.wakeUps;
    state.counters["raw_wake_ups_per_datagram"] = raw.wakeUps;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = after;
    state.counters["dropped_by_kernel"] = static_cast<double>(hub.counters.droppedByKernel);
    state.counters["dropped_by_hub"] = static_cast<double>(hub.counters.droppedByHub);
  }
}
BENCHMARK(BM_DatagramHubAgainstRawRecvmmsg)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
