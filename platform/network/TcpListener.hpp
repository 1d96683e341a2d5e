// A TCP listener shaped like the system's network-framework listener: a
// state handler (ready, failed, cancelled), a new-connection handler, start,
// cancel and the bound port. With no bind address it listens dual-stack on
// [::] (IPv4 clients arrive IPv4-mapped), falling back to 0.0.0.0 where IPv6
// is off; a bind address such as "127.0.0.1" limits it to that address.
//
//   auto l = TcpListener::create(executor, {.port = 0, .bindAddress = "127.0.0.1"});
//   l->setNewConnectionHandler([](std::shared_ptr<TcpConnection> c) { c->start(); ... });
//   l->setStateUpdateHandler([l](const ListenerState& s) { if (s.kind == ListenerState::Kind::ready) use(*l->port()); });
//   l->start();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/ConnectionState.hpp"
#include "platform/network/TcpConnection.hpp"

namespace platform::network {

struct TcpListenerParameters {
  /// 0 asks the system for a free port.
  std::uint16_t port = 0;
  /// An address literal to bind; none means every address, dual-stack.
  std::optional<std::string> bindAddress;
  int backlog = 128;
};

class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  using StateHandler = std::function<void(const ListenerState&)>;
  using NewConnectionHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

  [[nodiscard]] static std::shared_ptr<TcpListener> create(const platform::concurrency::Executor& executor,
                                                           TcpListenerParameters parameters);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  /// Set both handlers before start(). Accepted connections arrive not yet
  /// started; without a connection handler they are closed.
  void setStateUpdateHandler(StateHandler handler);
  void setNewConnectionHandler(NewConnectionHandler handler);
  /// Binds and listens; reports ready or failed. Once only.
  void start();
  /// Stops accepting and closes the socket; the state becomes cancelled.
  /// Connections already handed out are not touched. Any thread, any time.
  void cancel();

  /// The bound port once ready (thread-safe).
  [[nodiscard]] std::optional<std::uint16_t> port() const;
  [[nodiscard]] ListenerState::Kind state() const;

 private:
  TcpListener(const platform::concurrency::Executor& executor, TcpListenerParameters parameters);
  void open();
  void accept();
  void setState(ListenerState state);
  [[nodiscard]] bool isFinal() const;

  boost::asio::strand<platform::concurrency::Executor> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_;
  TcpListenerParameters parameters_;

  // On the strand only.
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  bool started_ = false;

  mutable std::mutex lock_;
  ListenerState::Kind state_ = ListenerState::Kind::setup;
  std::optional<std::uint16_t> port_;
};

}  // namespace platform::network
