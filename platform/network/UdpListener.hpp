// A UDP listener: one bound socket that demultiplexes datagrams by their
// source address into one UdpConnection per peer. The first datagram from a
// new address makes its connection and is the first that connection reads;
// later ones from the same address follow it. Connections wait for accept()
// in arrival order, the newest 64 kept: when a 65th arrives first, the
// oldest waiting one is cancelled. Sends of a listener's connections go out
// from the listener's socket, so the peer sees the port it wrote to. The
// listener and all of its connections live on one event loop, the next in
// turn other than the main executor's (whoever creates the listener).
//
//   auto listener = UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
//   std::uint16_t port = co_await listener->start();
//   auto peer = co_await listener->accept();   // not started: start() makes it ready
//   listener->cancel();                        // connections handed out go on until cancelled
//
// With no bind address it binds dual-stack [::], falling back to 0.0.0.0.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/network/ConnectionState.hpp"
#include "platform/network/UdpConnection.hpp"

namespace platform::network {

struct UdpListenerParameters {
  /// 0 asks the system for a free port.
  std::uint16_t port = 0;
  /// An address literal to bind; none means every address, dual-stack.
  std::optional<std::string> bindAddress{};
  /// The traffic class of every datagram sent; none leaves the system's default.
  std::optional<ServiceClass> serviceClass{};
  /// Make the socket in this network namespace (such as /run/netns/NAME).
  std::optional<std::filesystem::path> networkNamespace{};
};

class UdpListener final : public std::enable_shared_from_this<UdpListener> {
 public:
  /// Connections that wait for accept(); beyond this the oldest is cancelled.
  static constexpr std::size_t maximumPendingConnections = 64;

  [[nodiscard]] static std::shared_ptr<UdpListener> create(UdpListenerParameters parameters);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  /// Binds (with address reuse) and starts receiving; returns the bound port.
  /// Throws NetworkError, ECANCELED when cancel() came first. Once.
  boost::asio::awaitable<std::uint16_t> start();
  /// The next peer's connection, not started. Throws ECANCELED once the
  /// listener is cancelled; a cancelled waiter gets CancellationError.
  boost::asio::awaitable<std::shared_ptr<UdpConnection>> accept();
  /// Stops receiving and closes the socket; waiting connections are
  /// cancelled, connections handed out end too (their socket is gone). Any thread.
  void cancel();

  /// Sends one datagram from the listener's own socket to `host`:`port` (an
  /// address, or a name looked up first), so that the listener goes on
  /// hearing the peer on the port it wrote from. Throws NetworkError (dns,
  /// ECANCELED once the listener has ended).
  boost::asio::awaitable<void> sendTo(std::string host, std::uint16_t port, platform::foundation::Bytes datagram);
  /// The started listener of this process bound to local `port`, if one is.
  [[nodiscard]] static std::shared_ptr<UdpListener> listening(std::uint16_t port);

  [[nodiscard]] std::optional<std::uint16_t> port() const;
  /// The bound address and port once started.
  [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> localEndpoint() const;
  [[nodiscard]] ListenerState::Kind state() const;
  /// Connections waiting for accept().
  [[nodiscard]] std::size_t pendingConnectionCount() const { return pendingCount_.load(); }
  [[nodiscard]] const platform::concurrency::Strand& strand() const { return strand_; }

 private:
  friend class UdpConnection;
  explicit UdpListener(UdpListenerParameters parameters);

  // On the strand.
  void readNext();
  void dispatchDatagram(const boost::asio::ip::udp::endpoint& from, platform::foundation::Bytes datagram);
  void finish(const NetworkError& error, ListenerState::Kind kind);
  [[nodiscard]] bool hasEnded();
  // From the listener's connections (any strand).
  void sendFor(std::shared_ptr<UdpConnection> connection, boost::asio::ip::udp::endpoint peer,
               platform::foundation::Bytes datagram, UdpConnection::SendCompletion completion);
  void forget(const boost::asio::ip::udp::endpoint& peer, const UdpConnection* connection);
  void registerListening(std::uint16_t port);
  void unregisterListening();

  platform::concurrency::Strand strand_;
  boost::asio::ip::udp::socket socket_;
  const UdpListenerParameters parameters_;

  // On the strand only.
  bool started_ = false;
  std::optional<NetworkError> finalError_;
  std::map<boost::asio::ip::udp::endpoint, std::weak_ptr<UdpConnection>> connections_;
  std::deque<std::shared_ptr<UdpConnection>> pending_;
  std::optional<detail::Done<std::shared_ptr<UdpConnection>>> acceptWaiter_;
  platform::foundation::Bytes buffer_;
  boost::asio::ip::udp::endpoint sender_;

  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::size_t> pendingCount_{0};
  mutable std::mutex lock_;
  ListenerState::Kind state_ = ListenerState::Kind::setup;
  std::optional<boost::asio::ip::udp::endpoint> local_;
};

}  // namespace platform::network
