// DNS-SD browsing and advertising, as contracts that a DNS-SD backend fulfils
// over the system's service discovery.
//
//   auto browser = backend->makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
//   auto events = co_await browser->makeEventStream();
//   co_await browser->start();            // throws QuarnNetworkError when it cannot start
//   while (auto event = co_await events.next()) ...
//   co_await browser->cancel();
//
//   auto advertiser = backend->makeAdvertiser(identity, std::nullopt, port, txt);
//   advertiser->setFailureHandler([](QuarnNetworkError error) { ... });   // before start()
//   co_await advertiser->start();
//   co_await advertiser->update(newTXT);  // throws after cancel()
//
// The factories are synchronous, callable from any thread, and throw a
// QuarnNetworkError when the system service cannot be used. The browser's
// and advertiser's members may be called from any task; conformers serialise
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "quarn-networking/QuarnDNSServiceIdentity.hpp"
#include "quarn-networking/QuarnDNSServiceInstance.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

namespace quarn::networking {

class QuarnDNSServiceBrowser {
 public:
  virtual ~QuarnDNSServiceBrowser() = default;
  /// Throws a QuarnNetworkError when the browse cannot start.
  virtual boost::asio::awaitable<void> start() = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnDNSServiceBrowserEvent>>
  makeEventStream() = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

class QuarnDNSServiceAdvertiser {
 public:
  /// Called at most once, from any thread, when a registration that start()
  /// confirmed is gone (it failed, or the system service was lost).
  using FailureHandler = std::function<void(QuarnNetworkError)>;

  virtual ~QuarnDNSServiceAdvertiser() = default;
  /// Set before start(); a conformer without failure reports keeps none.
  virtual void setFailureHandler(FailureHandler handler) { (void)handler; }
  /// Throws a QuarnNetworkError when the registration cannot start.
  virtual boost::asio::awaitable<void> start() = 0;
  /// Replaces the published TXT record in place; throws a QuarnNetworkError, for example after cancel().
  virtual boost::asio::awaitable<void> update(QuarnTXTRecord txtRecord) = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

class QuarnDNSServiceBackend {
 public:
  virtual ~QuarnDNSServiceBackend() = default;
  /// A new browser, not yet started.
  [[nodiscard]] virtual std::shared_ptr<QuarnDNSServiceBrowser> makeBrowser(
      const QuarnDNSServiceConfiguration& configuration) = 0;
  /// A new advertiser, not yet started.
  [[nodiscard]] virtual std::shared_ptr<QuarnDNSServiceAdvertiser> makeAdvertiser(
      const QuarnDNSServiceIdentity& identity, const std::optional<std::string>& hostName, std::uint16_t port,
      const QuarnTXTRecord& txtRecord) = 0;
};

}  // namespace quarn::networking
