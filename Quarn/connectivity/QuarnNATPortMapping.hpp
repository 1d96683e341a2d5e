// Asks the NAT gateway to forward one external UDP port, the same number as
// the local one, to a local UDP port. start() waits up to five seconds for
// the first grant; the request then stays active until stop(): it is
// renewed, and each later grant (a new address, a new port) updates
// latestMapping(). Nothing here fails: no mapping is no value.
//
//   auto mapping = std::make_shared<QuarnNATPortMapping>();
//   if (auto granted = co_await mapping->start(40000)) use(granted->externalAddress, granted->externalPort);
//   mapping->stop();
//
// Each start() begins a generation under the lock: a start overtaken by a
// later start() or a stop() ends the request it made instead of keeping it,
// and its caller gets no value at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/dnssd/NATPortMapping.hpp"

namespace quarn {

struct QuarnNATPortMappingResult {
  /// Dotted decimal.
  std::string externalAddress;
  std::uint16_t externalPort = 0;
  std::uint16_t internalPort = 0;
  std::uint32_t ttlSeconds = 0;
  friend bool operator==(const QuarnNATPortMappingResult&, const QuarnNATPortMappingResult&) = default;
};

class QuarnNATPortMapping final : public std::enable_shared_from_this<QuarnNATPortMapping> {
 public:
  /// How long start() waits for the first grant.
  static constexpr std::chrono::seconds grantWait{5};

  /// `options` names the gateway (tests); the default route's by default.
  explicit QuarnNATPortMapping(platform::dnssd::NATPortMappingOptions options = {});
  ~QuarnNATPortMapping();
  QuarnNATPortMapping(const QuarnNATPortMapping&) = delete;
  QuarnNATPortMapping& operator=(const QuarnNATPortMapping&) = delete;

  /// Ends any earlier request and asks for `localPort` outside as inside.
  /// The first grant, or no value after five seconds, on failure, or when a
  /// stop() or a later start() comes first. Never throws.
  boost::asio::awaitable<std::optional<QuarnNATPortMappingResult>> start(std::uint16_t localPort);
  /// Ends the request, forgets the mapping and makes a waiting start() return no value. Any thread.
  void stop();
  [[nodiscard]] std::optional<QuarnNATPortMappingResult> latestMapping() const;

 private:
  using Waiter = platform::concurrency::OneShot<std::optional<QuarnNATPortMappingResult>>;
  void handleReply(std::uint64_t generation, const platform::dnssd::NATPortMappingReply& reply);
  void expireWaiter(std::uint64_t generation);

  const platform::dnssd::NATPortMappingOptions options_;
  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<platform::dnssd::NATPortMappingRequest> request_;
  std::optional<QuarnNATPortMappingResult> latestMapping_;
  std::optional<Waiter> waiter_;
};

}  // namespace quarn
