#include "Quarn/connectivity/QuarnSTUNProbe.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Quarn/connectivity/QuarnSTUNMessage.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/UdpConnection.hpp"

namespace quarn {

namespace {

using platform::concurrency::ContinuousClock;
using platform::foundation::Bytes;
using platform::foundation::PosixErrorCode;
using platform::network::NetworkError;
using platform::network::UdpConnection;

constexpr std::array<const char*, 3> natTypeRawValues{"endpoint_independent", "symmetric", "unknown"};

/// Awaits one of the probe's waits, bounded by `timeout` of its own. The
/// step's flag decides once between the wait and its alarm: an alarm that
/// comes first cancels the connection, which ends the wait at once, and the
/// step fails with `timeout`; a wait that comes first takes the alarm back.
/// The wait runs in the probe's own coroutine: a step costs an alarm on the
/// calling loop, not a task and a hand-off of its own.
template <typename T>
boost::asio::awaitable<T> stunStep(std::shared_ptr<UdpConnection> connection, std::chrono::milliseconds timeout,
                                   boost::asio::awaitable<T> wait) {
  struct Flag {
    std::mutex lock;
    bool completed = false;
    /// True when this call completed the step.
    bool complete() {
      std::lock_guard guard(lock);
      return !std::exchange(completed, true);
    }
  };
  auto flag = std::make_shared<Flag>();
  auto alarm =
      platform::concurrency::continuousSleepClock()->schedule(ContinuousClock::now() + timeout, [flag, connection] {
        if (flag->complete()) connection->cancel();
      });
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(wait);
      if (flag->complete()) {
        alarm->cancel();
        co_return;
      }
    } else {
      T value = co_await std::move(wait);
      if (flag->complete()) {
        alarm->cancel();
        co_return value;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The alarm came first (the wait then ended with the cancellation), or the wait failed on its own.
  if (!flag->complete()) throw QuarnSTUNProbeError::timeout();
  alarm->cancel();
  std::rethrow_exception(failure);
}

std::string stunConnectionFailureText(const NetworkError& error) {
  if (error.posixCode() == PosixErrorCode::ecanceled) return "cancelled";
  return error.description();
}

boost::asio::awaitable<QuarnSTUNProbeResult> probeOnce(std::string host, std::uint16_t port,
                                                       std::optional<std::uint16_t> localPort,
                                                       std::chrono::milliseconds timeout) {
  platform::network::UdpParameters parameters;
  parameters.serviceClass = platform::network::ServiceClass::interactiveVideo;
  parameters.requiredLocalPort = localPort;
  auto connection = UdpConnection::create(std::move(host), port, std::move(parameters));
  try {
    auto ready = [](std::shared_ptr<UdpConnection> connection) -> boost::asio::awaitable<void> {
      try {
        co_await connection->start();
      } catch (const NetworkError& error) {
        throw QuarnSTUNProbeError::connectionFailed(stunConnectionFailureText(error));
      }
    };
    co_await stunStep(connection, timeout, ready(connection));

    auto transactionID = quarnSTUNRandomTransactionID();
    auto sending = [](std::shared_ptr<UdpConnection> connection, Bytes request) -> boost::asio::awaitable<void> {
      try {
        co_await connection->send(std::move(request));
      } catch (const NetworkError& error) {
        throw QuarnSTUNProbeError::sendFailed(error.description());
      }
    };
    co_await stunStep(connection, timeout, sending(connection, quarnSTUNBuildBindingRequest(transactionID)));

    auto receiving = [](std::shared_ptr<UdpConnection> connection) -> boost::asio::awaitable<Bytes> {
      platform::concurrency::OneShot<UdpConnection::Message> arrived;
      connection->receiveMessage([arrived](UdpConnection::Message message) { arrived.resume(std::move(message)); });
      auto message = co_await arrived.wait();
      if (message.error) throw QuarnSTUNProbeError::receiveFailed(message.error->description());
      if (!message.content || message.content->empty()) throw QuarnSTUNProbeError::receiveFailed("empty");
      co_return std::move(*message.content);
    };
    auto reply = co_await stunStep(connection, timeout, receiving(connection));
    connection->cancel();
    auto mapped = quarnSTUNParseBindingResponse(reply, transactionID);
    if (!mapped) co_return QuarnSTUNProbeResult::failure("invalid_stun_response");
    co_return QuarnSTUNProbeResult::success(std::move(mapped->address), mapped->port);
  } catch (const QuarnSTUNProbeError& error) {
    connection->cancel();
    co_return QuarnSTUNProbeResult::failure(error.errorDescription());
  }
}

std::mutex& stunSettingsLock() {
  static std::mutex lock;
  return lock;
}

QuarnSTUNSettings& stunSettingsStorage() {
  static QuarnSTUNSettings settings;
  return settings;
}

}  // namespace

QuarnSTUNProbeResult QuarnSTUNProbeResult::success(std::string address, std::uint16_t port) {
  return QuarnSTUNProbeResult{true, std::move(address), port, std::nullopt};
}

QuarnSTUNProbeResult QuarnSTUNProbeResult::failure(std::string reason) {
  return QuarnSTUNProbeResult{false, std::nullopt, std::nullopt, std::move(reason)};
}

std::string rawValue(QuarnNATType type) { return natTypeRawValues[static_cast<std::size_t>(type)]; }

std::optional<QuarnNATType> natTypeFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < natTypeRawValues.size(); ++i) {
    if (text == natTypeRawValues[i]) return static_cast<QuarnNATType>(i);
  }
  return std::nullopt;
}

QuarnSTUNProbeError::QuarnSTUNProbeError(Kind kind, std::string description)
    : Error(std::move(description), "Quarn.QuarnSTUNProbeError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnSTUNProbeError"),
      kind_(kind) {}

QuarnSTUNProbeError QuarnSTUNProbeError::connectionFailed(const std::string& text) {
  return {Kind::connectionFailed, "connection_failed:" + text};
}
QuarnSTUNProbeError QuarnSTUNProbeError::sendFailed(const std::string& text) {
  return {Kind::sendFailed, "send_failed:" + text};
}
QuarnSTUNProbeError QuarnSTUNProbeError::receiveFailed(const std::string& text) {
  return {Kind::receiveFailed, "receive_failed:" + text};
}
QuarnSTUNProbeError QuarnSTUNProbeError::timeout() { return {Kind::timeout, "timeout"}; }

QuarnSTUNSettings QuarnSTUNSettings::current() {
  std::lock_guard guard(stunSettingsLock());
  return stunSettingsStorage();
}

void QuarnSTUNSettings::setCurrent(QuarnSTUNSettings settings) {
  std::lock_guard guard(stunSettingsLock());
  stunSettingsStorage() = std::move(settings);
}

namespace QuarnSTUNProbe {

boost::asio::awaitable<QuarnSTUNProbeResult> run(std::string host, std::uint16_t port,
                                                 std::optional<std::uint16_t> localPort,
                                                 std::chrono::milliseconds timeout) {
  // Port 0 names no server: the socket layer cannot send to it.
  if (port == 0) co_return QuarnSTUNProbeResult::failure("invalid_port");
  if (host.empty()) co_return QuarnSTUNProbeResult::failure("connection_failed:no STUN host");
  // An independent task, awaited without passing cancellation on: the
  // caller's cancellation does not cut a probe short.
  auto probe = [host = std::move(host), port, localPort, timeout] { return probeOnce(host, port, localPort, timeout); };
  auto task = platform::concurrency::Task<QuarnSTUNProbeResult>::spawn(std::move(probe));
  co_return co_await task.value();
}

boost::asio::awaitable<QuarnNATType> detectNATType(std::uint16_t localPort, std::chrono::milliseconds timeout) {
  co_return co_await detectNATType(localPort, timeout, QuarnSTUNSettings::current());
}

boost::asio::awaitable<QuarnNATType> detectNATType(std::uint16_t localPort, std::chrono::milliseconds timeout,
                                                   QuarnSTUNSettings settings) {
  if (settings.primarySTUNHost.empty() || settings.secondarySTUNHost.empty()) co_return QuarnNATType::unknown;
  platform::concurrency::TaskGroup<QuarnSTUNProbeResult> group;
  auto primary = [host = settings.primarySTUNHost, localPort, timeout] {
    return run(host, QuarnSTUNSettings::primarySTUNPort, localPort, timeout);
  };
  auto secondary = [host = settings.secondarySTUNHost, localPort, timeout] {
    return run(host, QuarnSTUNSettings::secondarySTUNPort, localPort, timeout);
  };
  group.spawn(std::move(primary));
  group.spawn(std::move(secondary));
  std::array<QuarnSTUNProbeResult, 2> results;
  while (auto child = co_await group.next()) {
    // A probe never throws; an error here would be a fault of the group.
    results[child->index] = child->error ? QuarnSTUNProbeResult::failure("timeout") : std::move(*child->value);
  }
  for (const auto& result : results) {
    if (!result.reachable || !result.mappedPort) co_return QuarnNATType::unknown;
  }
  co_return results[0].mappedPort == results[1].mappedPort ? QuarnNATType::endpointIndependent
                                                           : QuarnNATType::symmetric;
}

}  // namespace QuarnSTUNProbe

}  // namespace quarn
