// One STUN binding exchange over UDP, and NAT-type detection from two of
// them. A probe sends exactly one Binding Request and reads exactly one
// datagram; it never throws: every outcome, a timeout or a malformed reply
// included, is a result with a failure reason. Each of its three waits
// (ready, sent, received) is bounded by the timeout on its own, and
// cancelling the caller does not shorten it.
//
// The STUN servers are settings with empty defaults: nothing is sent to a
// public server unless the application names one.
//
//   QuarnSTUNSettings::setCurrent({.primarySTUNHost = "stun.example.net", .secondarySTUNHost = "..."});
//   auto result = co_await QuarnSTUNProbe::run("stun.example.net", 3478, 40000, std::chrono::seconds(2));
//   if (result.reachable) use(*result.mappedAddress, *result.mappedPort);
//   auto nat = co_await QuarnSTUNProbe::detectNATType(40000, std::chrono::seconds(2));
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Error.hpp"

namespace quarn {

struct QuarnSTUNProbeResult {
  /// True only when a Binding Success Response was received and parsed.
  bool reachable = false;
  std::optional<std::string> mappedAddress;
  std::optional<std::uint16_t> mappedPort;
  /// Why the probe failed; none on success.
  std::optional<std::string> failureReason;

  [[nodiscard]] static QuarnSTUNProbeResult success(std::string address, std::uint16_t port);
  [[nodiscard]] static QuarnSTUNProbeResult failure(std::string reason);
  friend bool operator==(const QuarnSTUNProbeResult&, const QuarnSTUNProbeResult&) = default;
};

enum class QuarnNATType { endpointIndependent, symmetric, unknown };

/// "endpoint_independent", "symmetric", "unknown".
[[nodiscard]] std::string rawValue(QuarnNATType type);
/// Exact, case-sensitive match of a raw value; no value otherwise.
[[nodiscard]] std::optional<QuarnNATType> natTypeFromRawValue(std::string_view text);

/// The failure of one of a probe's waits; its description is the result's failure reason.
class QuarnSTUNProbeError : public platform::foundation::Error {
 public:
  enum class Kind { connectionFailed = 0, sendFailed = 1, receiveFailed = 2, timeout = 3 };

  /// "connection_failed:" + text, and so on; "timeout".
  [[nodiscard]] static QuarnSTUNProbeError connectionFailed(const std::string& text);
  [[nodiscard]] static QuarnSTUNProbeError sendFailed(const std::string& text);
  [[nodiscard]] static QuarnSTUNProbeError receiveFailed(const std::string& text);
  [[nodiscard]] static QuarnSTUNProbeError timeout();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }

 private:
  QuarnSTUNProbeError(Kind kind, std::string description);
  Kind kind_;
};

/// The STUN servers of NAT-type detection and of the direct candidates.
/// Both are empty unless the application sets them; an empty one is never probed.
struct QuarnSTUNSettings {
  /// Probed on port 3478.
  std::string primarySTUNHost;
  /// Probed on port 19302.
  std::string secondarySTUNHost;

  static constexpr std::uint16_t primarySTUNPort = 3478;
  static constexpr std::uint16_t secondarySTUNPort = 19302;

  /// The process's settings; any thread.
  [[nodiscard]] static QuarnSTUNSettings current();
  static void setCurrent(QuarnSTUNSettings settings);
};

namespace QuarnSTUNProbe {

/// One request to `host`:`port` from `localPort` (on 0.0.0.0, with address
/// reuse) or from a port the system picks.
[[nodiscard]] boost::asio::awaitable<QuarnSTUNProbeResult> run(std::string host, std::uint16_t port,
                                                               std::optional<std::uint16_t> localPort,
                                                               std::chrono::milliseconds timeout);

/// Probes both configured servers at once from `localPort`: one external
/// port for both is endpointIndependent, two are symmetric, and a failed
/// probe (or a server not configured) is unknown.
[[nodiscard]] boost::asio::awaitable<QuarnNATType> detectNATType(std::uint16_t localPort,
                                                                 std::chrono::milliseconds timeout);
/// The same with the given settings instead of the process's.
[[nodiscard]] boost::asio::awaitable<QuarnNATType> detectNATType(std::uint16_t localPort,
                                                                 std::chrono::milliseconds timeout,
                                                                 QuarnSTUNSettings settings);

}  // namespace QuarnSTUNProbe

}  // namespace quarn
