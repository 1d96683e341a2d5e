// A TCP listener with the StreamListener contract. With no bind address it
// listens dual-stack on [::] (IPv4 clients arrive IPv4-mapped), falling back
// to 0.0.0.0 where IPv6 is off; a bind address such as "127.0.0.1" limits it
// to that address. A listening socket handed over by the service manager
// (socket activation) is adopted as it is.
//
//   auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
//   std::uint16_t port = co_await listener->start();
//   for (;;) {
//     auto connection = co_await listener->accept();   // each on its own strand, not started
//     ...
//   }
//
// A failed accept that the system may recover from (out of descriptors, a
// connection that died before it was taken) pauses 50 ms and goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/StreamConnection.hpp"
#include "platform/network/TcpConnection.hpp"

namespace platform::network {

struct TcpListenerParameters {
  /// 0 asks the system for a free port.
  std::uint16_t port = 0;
  /// An address literal to bind; none means every address, dual-stack.
  std::optional<std::string> bindAddress{};
  int backlog = 128;
  /// Options of every accepted connection, applied when it starts.
  TcpParameters connectionParameters{};
  /// Lets several listeners, one per event loop, share the port; the kernel
  /// spreads connections among them.
  bool reusePort = false;
  /// With reusePort: the kernel hands each new connection to the listener
  /// of the group whose place (the order the listeners were opened in)
  /// matches, modulo the group's size, the CPU that took the connection's
  /// first packet, instead of spreading connections by a hash. A client that
  /// stays on one CPU then keeps meeting the same loop, which stays warm. 0
  /// leaves the kernel's hash.
  std::size_t steerByCpuAmong = 0;
  /// The event loop the listener lives on; the calling one's (or the next
  /// in turn) when empty.
  std::optional<platform::concurrency::Executor> loop{};
  /// Where accepted connections live: the next event loop in turn (the
  /// listener's loop accepts and hands each on), or, when false, the
  /// listener's own loop, so that a listener per loop serves what it accepts
  /// without a thread hand-off. A connection stays on its loop for life.
  bool spreadConnections = true;
};

class TcpListener final : public StreamListener, public std::enable_shared_from_this<TcpListener> {
 public:
  [[nodiscard]] static std::shared_ptr<TcpListener> create(TcpListenerParameters parameters);
  /// Takes over a bound, listening TCP socket (closed with the listener).
  [[nodiscard]] static std::shared_ptr<TcpListener> adopt(int listeningDescriptor, TcpParameters connectionParameters = {});

  ~TcpListener() override;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  boost::asio::awaitable<std::uint16_t> start() override;
  boost::asio::awaitable<std::shared_ptr<StreamConnection>> accept() override;
  /// accept() with the connection's own type.
  boost::asio::awaitable<std::shared_ptr<TcpConnection>> acceptTcp();
  void cancel() override;
  [[nodiscard]] std::optional<std::uint16_t> port() const override;
  [[nodiscard]] ListenerState::Kind state() const;

 private:
  TcpListener(TcpListenerParameters parameters, std::optional<int> adopted);
  // On the strand.
  void open();
  void acceptNext(detail::Done<std::shared_ptr<TcpConnection>> done);
  void setState(ListenerState::Kind kind);
  [[nodiscard]] bool isFinal() const;

  platform::concurrency::Strand strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_;
  const TcpListenerParameters parameters_;
  std::optional<int> adopted_;

  // On the strand only.
  bool started_ = false;
  std::optional<NetworkError> finalError_;
  boost::asio::cancellation_signal acceptCancel_;
  bool accepting_ = false;
  bool acceptCancelled_ = false;
  std::optional<detail::Done<std::shared_ptr<TcpConnection>>> acceptWaiter_;
  /// The peer of the accept in flight, as accept(2) reports it.
  boost::asio::ip::tcp::endpoint acceptedPeer_;

  std::atomic<bool> cancelRequested_{false};
  mutable std::mutex lock_;
  ListenerState::Kind state_ = ListenerState::Kind::setup;
  std::optional<std::uint16_t> port_;
};

}  // namespace platform::network
