// Publishes the device as a DNS-SD service with its peer advertisement in
// the TXT record, and accepts the TCP connections peers open to it: a
// backend TCP listener, and a registration of its port through the DNS-SD
// backend the node was given (avahi on Linux).
//
//   auto advertiser = BonjourAdvertiser::make({.serviceType = "_quarn-default._tcp", .serviceName = "Studio",
//                                             .advertisement = ad, ...});
//   auto port = co_await advertiser->start(0, onConnection);
//   co_await advertiser->updateAdvertisement(newAd);   // the TXT record is replaced in place
//   co_await advertiser->stop();
//
// Accepted connections reach the handler in arrival order, each once the
// handler returned for the one before (the node's handler returns at once
// and authenticates each connection in a task of its own). A TXT
// item that does not fit in 255 bytes is left out with an error line for its
// key; only a reserved key that does not fit fails the publication. The
// node makes one advertiser per start and never starts one twice.
//
// Once started, a registration that the DNS-SD backend reports gone (its
// daemon lost, the registration failed) is handed to `onFailureAfterReady`
// with the error's text, once, from any thread; the listener stays until
// stop(). A name that collides is renamed by the backend.
//
// An advertiser may also register a listener that already serves (the
// node keeps its TCP endpoint through a lost registration and registers it
// again): given as `servingListener`, it is neither bound by start() nor
// stopped by stop(), so its port and its connections outlive the advertiser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/transport/QuarnDirectListener.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

namespace quarn {

class BonjourAdvertiser final : public std::enable_shared_from_this<BonjourAdvertiser> {
 public:
  using ConnectionHandler = QuarnDirectTransportListener::ConnectionHandler;
  using FailureHandler = std::function<void(std::string)>;

  /// A TCP listener that already serves on `port`.
  struct ServingListener {
    std::shared_ptr<QuarnDirectTransportListener> listener;
    std::uint16_t port = 0;
  };

  struct Parameters {
    std::string serviceType{};
    std::string serviceName{};
    QuarnPeerAdvertisement advertisement{};
    bool enablePeerToPeer = false;
    std::shared_ptr<networking::QuarnNetworkBackend> networkBackend{};
    std::shared_ptr<networking::QuarnDNSServiceBackend> dnsServiceBackend{};
    FailureHandler onFailureAfterReady{};
    /// When given, start() registers its port instead of binding a listener, and stop() leaves it serving.
    std::optional<ServingListener> servingListener{};
  };

  [[nodiscard]] static std::shared_ptr<BonjourAdvertiser> make(Parameters parameters);

  /// The TCP listener an advertiser binds: peer-to-peer as given, interactive video.
  [[nodiscard]] static std::shared_ptr<QuarnDirectTransportListener> makeListener(
      const std::shared_ptr<networking::QuarnNetworkBackend>& networkBackend, bool enablePeerToPeer);

  /// Binds the listener (0: a port the system chooses), registers the
  /// service and returns the port; with a serving listener, registers its
  /// port (`port` and `onConnection` are not used). Throws QuarnError::alreadyAdvertising
  /// while a listener is held (a second start before or after ready), the
  /// listener's error, or the registration's error after the listener is
  /// stopped again.
  [[nodiscard]] boost::asio::awaitable<std::uint16_t> start(std::uint16_t port, ConnectionHandler onConnection);
  /// Stores the advertisement and, while registered, replaces the TXT record.
  [[nodiscard]] boost::asio::awaitable<void> updateAdvertisement(QuarnPeerAdvertisement advertisement);
  /// The bound port while the listener is held.
  [[nodiscard]] boost::asio::awaitable<std::optional<std::uint16_t>> port();
  /// True from a successful start until the registration is lost or stopped.
  [[nodiscard]] boost::asio::awaitable<bool> isAdvertising();
  /// Withdraws the registration and stops the listener; never throws.
  [[nodiscard]] boost::asio::awaitable<void> stop();

  /// The TXT record of an advertisement: items over 255 bytes left out, one
  /// error line per key; throws QuarnTXTRecordError when a reserved key is
  /// among them.
  [[nodiscard]] static networking::QuarnTXTRecord txtRecord(const QuarnPeerAdvertisement& advertisement);

 private:
  explicit BonjourAdvertiser(Parameters parameters) : parameters_(std::move(parameters)) {}

  // On the strand.
  boost::asio::awaitable<std::uint16_t> runStart(std::uint16_t port, ConnectionHandler onConnection);
  // From any thread: the loss is handled on the strand.
  void handleRegistrationLost(const std::shared_ptr<networking::QuarnDNSServiceAdvertiser>& registration,
                              const networking::QuarnNetworkError& error);

  Parameters parameters_;  // the advertisement changes on the strand
  const platform::concurrency::Strand strand_ = platform::concurrency::makeStrand();
  // On the strand.
  std::shared_ptr<QuarnDirectTransportListener> listener_;
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> registration_;
  std::optional<std::uint16_t> port_;
  bool isAdvertising_ = false;
  std::optional<std::string> lossBeforeReady_;
};

}  // namespace quarn
