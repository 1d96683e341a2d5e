// The DNS-SD advertiser over the platform shim. start() registers one
// instance and returns once the shim has confirmed it; update(txtRecord:)
// replaces the TXT record in place; cancel() withdraws for good. A confirmed
// registration that the shim reports gone (failed, or its daemon lost) is
// released and handed once to the failure handler; updates then fail with
// that error.
//
// start, update and cancel run one at a time, each to its end: a later one
// waits for the earlier. cancel() first wakes a start that waits for its
// confirmation (which then fails with "DNS-SD advertiser cancelled."), so it
// never waits behind a report that may not come. Every wait is followed by a
// check for cancellation, and a waiting continuation is never replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "QuarnPlatformAdapters/QuarnPlatformDNSCallbackEvent.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"

namespace quarn::adapters {

class QuarnPlatformDNSServiceAdvertiser final
    : public networking::QuarnDNSServiceAdvertiser,
      public std::enable_shared_from_this<QuarnPlatformDNSServiceAdvertiser> {
 public:
  QuarnPlatformDNSServiceAdvertiser(networking::QuarnDNSServiceIdentity identity, std::optional<std::string> hostName,
                                    std::uint16_t port, networking::QuarnTXTRecord txtRecord);

  void setFailureHandler(FailureHandler handler) override;
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> update(networking::QuarnTXTRecord txtRecord) override;
  boost::asio::awaitable<void> cancel() override;

  /// One status report of the shim; runs on the advertiser's strand.
  boost::asio::awaitable<void> handleStatus(std::uint32_t status);
  [[nodiscard]] const platform::concurrency::Strand& executor() const noexcept { return strand_; }

 private:
  boost::asio::awaitable<void> acquire();
  void release();
  boost::asio::awaitable<void> startNativeAdvertiser();
  boost::asio::awaitable<void> stopNativeAdvertiser();
  void wakeStartForCancel();
  void releaseNativeAdvertiser();

  const networking::QuarnDNSServiceIdentity identity_;
  const std::optional<std::string> hostName_;
  const std::uint16_t port_;
  platform::concurrency::Strand strand_;
  // On the strand only.
  networking::QuarnTXTRecord txtRecord_;
  void* nativeAdvertiser_ = nullptr;
  std::optional<platform::concurrency::OneShot<void>> startContinuation_;
  std::optional<platform::concurrency::OneShot<void>> stopContinuation_;
  bool isStopping_ = false;
  bool isCancelled_ = false;
  bool busy_ = false;
  std::deque<platform::concurrency::OneShot<void>> waiting_;
  bool confirmed_ = false;
  std::optional<networking::QuarnNetworkError> lost_;

  std::mutex handlerLock_;
  FailureHandler failureHandler_;  // handlerLock_
};

}  // namespace quarn::adapters
