#include "Quarn/connectivity/QuarnHolePunch.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/DeadlineRace.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/network/UdpConnection.hpp"
#include "platform/network/UdpListener.hpp"

namespace quarn::QuarnHolePunch {

namespace {

/// A sleep that a cancellation only cuts short.
boost::asio::awaitable<void> punchPause(std::chrono::milliseconds duration) {
  try {
    co_await platform::concurrency::sleepFor(duration);
  } catch (const platform::foundation::CancellationError&) {
  }
}

struct PunchReadyTimeout : std::exception {};

}  // namespace

const platform::foundation::Bytes& punchDatagram() {
  static const platform::foundation::Bytes datagram{0x51, 0x52, 0x41, 0x4E};
  return datagram;
}

boost::asio::awaitable<void> punch(std::uint16_t from, std::string to, std::uint16_t port, int count) {
  // Port 0 names no peer: nothing can be sent to it.
  if (port == 0) co_return;
  // While this process listens on the port, the burst goes out through the
  // listener's own socket: a second socket bound with address reuse would
  // take some of the peer's datagrams away from the listener.
  if (auto listener = from != 0 ? platform::network::UdpListener::listening(from) : nullptr) {
    for (int i = 0; i < count; ++i) {
      try {
        co_await listener->sendTo(to, port, punchDatagram());
      } catch (...) {
        // A failed send neither stops the burst nor is reported.
      }
      if (i < count - 1) co_await punchPause(burstSpacing);
    }
    co_await punchPause(burstTail);
    co_return;
  }
  platform::network::UdpParameters parameters;
  if (from != 0) parameters.requiredLocalPort = from;
  auto connection = platform::network::UdpConnection::create(std::move(to), port, std::move(parameters));
  try {
    platform::concurrency::DeadlineRaceOptions options;
    options.timeoutError = [] { return std::make_exception_ptr(PunchReadyTimeout()); };
    options.onTimeout = [connection] { connection->cancel(); };
    auto ready = [connection]() -> boost::asio::awaitable<void> { co_await connection->start(); };
    co_await platform::concurrency::raceDeadline(platform::concurrency::ContinuousClock::now() + readyLimit,
                                                 std::move(ready), std::move(options));
  } catch (...) {
    connection->cancel();
    co_return;
  }
  for (int i = 0; i < count; ++i) {
    try {
      co_await connection->send(punchDatagram());
    } catch (...) {
      // A failed send neither stops the burst nor is reported.
    }
    if (i < count - 1) co_await punchPause(burstSpacing);
  }
  co_await punchPause(burstTail);
  connection->cancel();
}

boost::asio::awaitable<void> punchAll(std::uint16_t from, std::vector<QuarnRemoteCandidate> candidates, int count) {
  platform::concurrency::TaskGroup<void> group;
  for (const auto& candidate : candidates) {
    if (candidate.transport == QuarnTransportKind::tcp) continue;
    auto burst = [from, address = candidate.address, port = candidate.port, count] {
      return punch(from, address, port, count);
    };
    group.spawn(std::move(burst));
  }
  co_await group.waitForAll();
}

platform::concurrency::Task<void> punchContinuously(std::uint16_t from, std::vector<QuarnRemoteCandidate> candidates,
                                                    std::chrono::milliseconds interval, int burstCount) {
  auto body = [from, candidates = std::move(candidates), interval, burstCount]() -> boost::asio::awaitable<void> {
    for (;;) {
      bool cancelled = co_await platform::concurrency::isCancelled();
      if (cancelled) co_return;
      co_await punchAll(from, candidates, burstCount);
      cancelled = co_await platform::concurrency::isCancelled();
      if (cancelled) co_return;
      co_await punchPause(interval);
    }
  };
  return platform::concurrency::Task<void>::spawn(std::move(body));
}

}  // namespace quarn::QuarnHolePunch
