// The event-loop backend's datagram hub beside a raw recvmmsg loop in the
// same run: 8 sender threads send 1,200-byte datagrams to one socket for a
// second; delivered datagrams per second of each, their ratio beside its
// limit (at least 0.5), the process's resident memory before and after (it
// stays flat), and the drops split into the kernel's and the hub's own.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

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

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

/// 8 threads sending to 127.0.0.1:port until `stop`, each from its own socket.
std::vector<std::thread> startSenders(std::uint16_t port, std::atomic<bool>& stop) {
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([port, &stop] {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char payload[kDatagram] = {};
      while (!stop.load(std::memory_order_relaxed))
        (void)::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
      ::close(fd);
    });
  }
  return senders;
}

double rawRecvmmsgPerSecond() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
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
  auto senders = startSenders(ntohs(address.sin6_port), stop);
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
  return static_cast<double>(count) / seconds;
}

struct HubRun {
  double perSecond = 0;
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
    auto senders = startSenders(port, stop);
    std::vector<platform::concurrency::Task<void>> readers;
    auto start = Clock::now();
    auto accept = platform::concurrency::Task<void>::spawn([incoming, received, &readers]() -> awaitable<void> {
      while (auto connection = co_await incoming.next()) {
        auto peer = *connection;
        co_await peer->start();
        readers.push_back(platform::concurrency::Task<void>::spawn([peer, received]() -> awaitable<void> {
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
    HubRun run{static_cast<double>(count) / seconds, hub->counters()};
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
    double raw = rawRecvmmsgPerSecond();
    auto hub = hubPerSecond();
    double after = residentMiB();
    state.counters["raw_datagrams_per_s"] = raw;
    state.counters["hub_datagrams_per_s"] = hub.perSecond;
    state.counters["ratio"] = hub.perSecond / raw;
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
