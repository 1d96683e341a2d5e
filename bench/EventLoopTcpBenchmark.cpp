// TCP over the event-loop backend beside plain blocking loopback sockets in
// the same run: 256 MiB in 64 KiB sends each way of measuring. Prints both
// throughputs, their ratio beside its limit (at least 0.5), and the
// nanoseconds per inbound event (one received chunk) of the backend.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

namespace {

using namespace quarn::networking;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTotal = 256u << 20;

double blockingBytesPerSecond() {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(server, 1);
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int accepted = ::accept(server, nullptr, nullptr);
  auto start = Clock::now();
  std::thread writer([client] {
    std::vector<char> chunk(kChunk, 'x');
    for (std::size_t sent = 0; sent < kTotal;) {
      auto n = ::send(client, chunk.data(), chunk.size(), 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::vector<char> buffer(kChunk);
  for (std::size_t got = 0; got < kTotal;) {
    auto n = ::recv(accepted, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(client);
  ::close(accepted);
  ::close(server);
  return kTotal / seconds;
}

struct EventLoopRun {
  double bytesPerSecond = 0;
  double nanosecondsPerInboundEvent = 0;
};

EventLoopRun eventLoopBytesPerSecond() {
  return platform::concurrency::runBlocking([]() -> awaitable<EventLoopRun> {
    auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
    QuarnNetworkListenerConfiguration listenerConfiguration(false, QuarnNetworkServiceClass::bestEffort);
    auto listener = backend->makeListener(QuarnTransportKind::tcp, listenerConfiguration);
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    QuarnNetworkConnectionConfiguration configuration(false, QuarnNetworkServiceClass::bestEffort);
    auto client = backend->makeConnection(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port),
                                          QuarnTransportKind::tcp, configuration);
    co_await client->start();
    auto server = *co_await incoming.next();
    co_await server->start();
    auto start = Clock::now();
    auto writer = platform::concurrency::Task<void>::spawn([client]() -> awaitable<void> {
      platform::foundation::Bytes chunk(kChunk, 'x');
      for (std::size_t sent = 0; sent < kTotal; sent += kChunk) co_await client->send(chunk);
    });
    std::size_t got = 0, events = 0;
    while (got < kTotal) {
      auto chunk = co_await server->receive(static_cast<std::int64_t>(kChunk));
      if (!chunk) break;
      got += chunk->size();
      ++events;
    }
    co_await writer.value();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_await client->cancel();
    co_await server->cancel();
    co_await listener->cancel();
    co_return EventLoopRun{got / seconds, seconds * 1e9 / static_cast<double>(events ? events : 1)};
  });
}

void BM_EventLoopTcpAgainstBlockingSockets(benchmark::State& state) {
  for (auto _ : state) {
    double blocking = blockingBytesPerSecond();
    auto ours = eventLoopBytesPerSecond();
    state.counters["blocking_MiB_per_s"] = blocking / (1 << 20);
    state.counters["event_loop_MiB_per_s"] = ours.bytesPerSecond / (1 << 20);
    state.counters["ratio"] = ours.bytesPerSecond / blocking;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["ns_per_inbound_event"] = ours.nanosecondsPerInboundEvent;
  }
}
BENCHMARK(BM_EventLoopTcpAgainstBlockingSockets)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
