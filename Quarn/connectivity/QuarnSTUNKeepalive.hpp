// Keeps the NAT mapping of one local UDP port open: probes one STUN server
// from that port, then again `interval` after each probe ends, keeps the
// latest result for readers and logs when the external port drifts between
// two successful probes in a row.
//
//   auto keepalive = QuarnSTUNKeepalive::make(40000, "stun.example.net", 3478, std::chrono::seconds(25));
//   auto first = co_await keepalive->start();   // the first probe's result; the loop runs either way
//   auto latest = keepalive->latestResult();
//   keepalive->stop();
//
// Each start() and stop() begins a new generation: a probe loop, or a
// start() whose first probe is still in flight, that is no longer current
// stores nothing and starts nothing. Dropping the last reference ends the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnSTUNProbe.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

class QuarnSTUNKeepalive final : public std::enable_shared_from_this<QuarnSTUNKeepalive> {
 public:
  /// Each probe's timeout.
  static constexpr std::chrono::milliseconds probeTimeout{2000};

  [[nodiscard]] static std::shared_ptr<QuarnSTUNKeepalive> make(std::uint16_t localPort, std::string stunHost,
                                                                std::uint16_t stunPort,
                                                                std::chrono::milliseconds interval);
  ~QuarnSTUNKeepalive();
  QuarnSTUNKeepalive(const QuarnSTUNKeepalive&) = delete;
  QuarnSTUNKeepalive& operator=(const QuarnSTUNKeepalive&) = delete;

  /// Stops a running loop, probes at once, starts the loop and returns the
  /// first probe's result. Never throws.
  boost::asio::awaitable<QuarnSTUNProbeResult> start();
  /// Ends the loop and forgets the latest result. Any thread.
  void stop();
  [[nodiscard]] std::optional<QuarnSTUNProbeResult> latestResult() const;

  [[nodiscard]] std::uint16_t localPort() const noexcept { return localPort_; }
  [[nodiscard]] const std::string& stunHost() const noexcept { return stunHost_; }
  [[nodiscard]] std::uint16_t stunPort() const noexcept { return stunPort_; }
  [[nodiscard]] std::chrono::milliseconds interval() const noexcept { return interval_; }

 private:
  QuarnSTUNKeepalive(std::uint16_t localPort, std::string stunHost, std::uint16_t stunPort,
                     std::chrono::milliseconds interval);
  boost::asio::awaitable<QuarnSTUNProbeResult> probe() const;
  static boost::asio::awaitable<void> runLoop(std::weak_ptr<QuarnSTUNKeepalive> weak, std::uint64_t generation);

  const std::uint16_t localPort_;
  const std::string stunHost_;
  const std::uint16_t stunPort_;
  const std::chrono::milliseconds interval_;

  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::optional<platform::concurrency::Task<void>> keepaliveTask_;
  std::optional<QuarnSTUNProbeResult> latestResult_;
};

}  // namespace quarn
