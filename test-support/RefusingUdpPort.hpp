// A UDP port on 127.0.0.1 that refuses datagrams: its socket is connected to
// a second socket of its own, so the kernel answers every datagram that
// anyone else sends there with ICMP port unreachable (a connected sender
// reads it back as ECONNREFUSED). No port is ever freed. listen() connects
// it to one sender, which it then hears; or a socket of the test's own,
// bound to the same port with SO_REUSEADDR and connected to the sender,
// takes that sender's datagrams.
//
// LoopbackUdpSocket: a plain UDP socket on 127.0.0.1 that sends to and hears
// from any port, for a datagram from a stranger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

class RefusingUdpPort {
 public:
  RefusingUdpPort();
  ~RefusingUdpPort();
  RefusingUdpPort(const RefusingUdpPort&) = delete;
  RefusingUdpPort& operator=(const RefusingUdpPort&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  /// Takes the datagrams of 127.0.0.1:`senderPort` from now on.
  void listen(std::uint16_t senderPort);
  /// The next datagram heard after listen(), within five seconds; throws when none came.
  [[nodiscard]] std::string receive();
  /// One datagram to the sender listened to.
  void send(const std::string& text);

 private:
  int socket_;
  int elsewhere_;
};

class LoopbackUdpSocket {
 public:
  LoopbackUdpSocket();
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  void sendTo(std::uint16_t port, const std::string& text);
  /// The next datagram within `milliseconds`, or nothing.
  [[nodiscard]] std::optional<std::string> receive(int milliseconds);

 private:
  int socket_;
};

}  // namespace testsupport
