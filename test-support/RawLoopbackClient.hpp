// Plain blocking sockets on 127.0.0.1 for tests that must speak to a server
// with no code of the system on the client side: send raw bytes, read what
// comes back, close or half-close when the test says. Every read is bounded
// by a receive limit, so a server fault fails the test instead of hanging it.
//
//   testsupport::RawLoopbackClient client(port);
//   client.send("{...}\n");
//   auto reply = client.readAll();          // until the server closes
//   client.shutdownSending();               // a client that is done talking
//
// RawLoopbackListener is the server-side counterpart: a plain listening
// socket whose connections the test accepts itself.
//
// ReservedPort holds a loopback port bound but not listening: connects to it
// are refused, and no other socket can take the port while it lives (tests
// never rely on a port that was freed staying free).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

class RawLoopbackClient {
 public:
  /// Connects to 127.0.0.1:port at once; connected() says whether it worked.
  explicit RawLoopbackClient(std::uint16_t port,
                             std::chrono::milliseconds receiveLimit = std::chrono::milliseconds(10000));
  ~RawLoopbackClient();
  RawLoopbackClient(const RawLoopbackClient&) = delete;
  RawLoopbackClient& operator=(const RawLoopbackClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  /// Sends every byte (stops at the first failure); false when not all went.
  bool send(const std::string& bytes);
  /// Everything until the server closes, a failure, or the receive limit.
  [[nodiscard]] std::string readAll();
  /// Up to and including the first line feed (or what came before the end).
  [[nodiscard]] std::string readLine();
  /// Whether the last read ended at the receive limit rather than at the server's close.
  [[nodiscard]] bool lastReadTimedOut() const { return timedOut_; }
  /// Closes the sending side; the server reads the end of the stream.
  void shutdownSending();
  /// Closes the socket with a reset (SO_LINGER 0), as a client that vanishes.
  void abort();
  /// Closes the socket.
  void close();
  [[nodiscard]] std::uint16_t localPort() const;

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timedOut_ = false;
  std::string pending_;  // read past the line readLine() returned
};

/// Sends `bytes` on a new connection and returns everything the server sends back until it closes.
[[nodiscard]] std::string rawExchange(std::uint16_t port, const std::string& bytes);

/// A plain listening socket on 127.0.0.1, at a port the system chose: the
/// kernel completes connects to it from its backlog, and accept() takes them.
class RawLoopbackListener {
 public:
  explicit RawLoopbackListener(int backlog = 4);
  ~RawLoopbackListener();
  RawLoopbackListener(const RawLoopbackListener&) = delete;
  RawLoopbackListener& operator=(const RawLoopbackListener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// The next connection's socket (waiting for one), or -1; the caller closes it.
  [[nodiscard]] int accept();
  /// Hands the listening socket over (to a listener that adopts it); this one no longer closes it.
  [[nodiscard]] int release();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testsupport
