// A UDP association with one peer, shaped like the system's framework's
// datagram connections: made to a host and port (a connected socket of its
// own) or handed out by a UdpListener (one per peer address, sharing the
// listener's socket). It is ready as soon as it starts; every send is one
// datagram, every receive one whole datagram (an empty one included).
//
//   auto c = UdpConnection::create("127.0.0.1", 5000, {.serviceClass = ServiceClass::interactiveVideo});
//   co_await c->start();
//   c->sendQueued(datagram, [](std::optional<NetworkError> error) { ... });
//   c->receiveMessage([](UdpConnection::Message message) { ... });   // one at a time
//   c->cancel();
//
// The network reports an ICMP error about an earlier datagram (port or host
// unreachable, a refused port) on the next receive or send of a connected
// socket. Such a report concerns one datagram, not the association: the
// connection counts it, logs it (the first, then one at each power of two)
// and goes on; a send that picked one up sends its datagram again once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/network/ConnectionState.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/ServiceClass.hpp"
#include "platform/network/detail/StrandOperation.hpp"

namespace platform::network {

class UdpListener;

struct UdpParameters {
  /// The traffic class of the datagrams; none leaves the system's default.
  std::optional<ServiceClass> serviceClass{};
  /// Send from this local port (on any address), with address reuse.
  std::optional<std::uint16_t> requiredLocalPort{};
  /// Send and receive only through this interface (SO_BINDTODEVICE); an
  /// unknown interface fails the start with ENODEV.
  std::optional<std::string> requiredInterface{};
  /// Make the socket in this network namespace (such as /run/netns/NAME).
  std::optional<std::filesystem::path> networkNamespace{};
};

class UdpConnection final : public std::enable_shared_from_this<UdpConnection> {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  using SendCompletion = std::function<void(std::optional<NetworkError>)>;
  /// What one receive delivered: a datagram (possibly empty), an error, or
  /// neither once the connection has ended without one.
  struct Message {
    std::optional<platform::foundation::Bytes> content;
    std::optional<NetworkError> error;
    /// Every datagram is a complete message; also set at the end.
    bool isComplete = true;
  };
  using ReceiveCompletion = std::function<void(Message)>;

  /// The largest datagram a receive takes whole.
  static constexpr std::size_t maximumDatagramSize = 65536;
  /// Datagrams a listener's connection keeps for its reader; later ones are dropped.
  static constexpr std::size_t maximumQueuedDatagrams = 4096;

  /// An outgoing association on a new strand; nothing happens until start().
  [[nodiscard]] static std::shared_ptr<UdpConnection> create(std::string host, std::uint16_t port,
                                                             UdpParameters parameters = {});
  ~UdpConnection();
  UdpConnection(const UdpConnection&) = delete;
  UdpConnection& operator=(const UdpConnection&) = delete;

  [[nodiscard]] const platform::concurrency::Strand& strand() const { return strand_; }
  /// Called on the strand with every state change; set it before start().
  void setStateUpdateHandler(StateHandler handler);
  /// Opens (and for an outgoing one connects) the socket; ready at once.
  /// Throws the failure's NetworkError, ECANCELED once cancelled.
  boost::asio::awaitable<void> start();
  /// Sends one datagram; `completion` (may be empty) runs once on the strand,
  /// with the error when the datagram could not be handed to the system.
  /// Any thread; before ready the datagram waits for it.
  void sendQueued(platform::foundation::Bytes datagram, SendCompletion completion);
  /// sendQueued, awaited; throws the completion's error.
  boost::asio::awaitable<void> send(platform::foundation::Bytes datagram);
  /// The next datagram; `completion` runs once on the strand, never inside
  /// this call. One receive at a time (a second one gets EALREADY). After
  /// cancel(), ECANCELED; after a failure, that error.
  void receiveMessage(ReceiveCompletion completion);
  /// Ends the association: state cancelled, a waiting receive gets ECANCELED.
  /// Any thread, any number of times.
  void cancel();

  [[nodiscard]] const UdpParameters& parameters() const noexcept { return parameters_; }
  [[nodiscard]] ConnectionState::Kind state() const;
  [[nodiscard]] std::optional<NetworkError> failure() const;
  /// "127.0.0.1:5000", "[::1]:5000"; before the start, the target "host:port".
  [[nodiscard]] std::string remoteEndpointDescription() const;
  /// The peer's address once known (at once for a listener's connection).
  [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> remoteEndpoint() const;
  /// The local address once the socket is open.
  [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> localEndpoint() const;
  /// The socket's descriptor once open (-1 before, and for a listener's
  /// connection), for inspecting its options.
  [[nodiscard]] int nativeHandle() const { return nativeHandle_.load(); }
  /// ICMP error reports passed over so far.
  [[nodiscard]] std::uint64_t reportedErrorCount() const { return reportedErrors_.load(); }

 private:
  friend class UdpListener;
  struct PendingSend {
    platform::foundation::Bytes datagram;
    SendCompletion completion;
  };

  UdpConnection(platform::concurrency::Strand strand, std::string host, std::uint16_t port, UdpParameters parameters,
                std::shared_ptr<UdpListener> listener, std::optional<boost::asio::ip::udp::endpoint> peer);

  // On the strand.
  void setState(ConnectionState state);
  void beginOpen();
  void openAndConnect(const boost::asio::ip::udp::endpoint& target);
  void becomeReady();
  void fail(const NetworkError& error);
  void finish(ConnectionState state, const NetworkError& error);
  [[nodiscard]] bool hasEnded();
  void transmit(PendingSend send, bool isRetry);
  void readSocket();
  void deliver(platform::foundation::Bytes datagram);  // a listener's datagram, on the strand
  void complete(ReceiveCompletion completion, Message message);
  void noteReportedError(const char* call, int linuxErrno);

  platform::concurrency::Strand strand_;
  boost::asio::ip::udp::socket socket_;  // outgoing connections only
  const std::string host_;
  const std::uint16_t port_;
  const UdpParameters parameters_;
  const std::shared_ptr<UdpListener> listener_;  // a listener's connection sends through its socket
  const bool viaListener_;

  // On the strand only.
  StateHandler stateHandler_;
  bool started_ = false;
  std::vector<detail::Done<std::monostate>> startWaiters_;
  std::deque<PendingSend> parkedSends_;  // before ready
  std::optional<ReceiveCompletion> receiver_;
  bool reading_ = false;
  std::deque<platform::foundation::Bytes> inbound_;  // a listener's datagrams not yet read
  // Made on the first read and not zeroed: a connection that reads one
  // datagram (a STUN probe's) would otherwise clear 64 KiB for it.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::optional<NetworkError> finalError_;

  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::uint64_t> reportedErrors_{0};
  std::atomic<int> nativeHandle_{-1};
  mutable std::mutex lock_;  // guards the fields below
  ConnectionState::Kind kind_ = ConnectionState::Kind::setup;
  std::optional<NetworkError> failure_;
  std::optional<boost::asio::ip::udp::endpoint> remote_;
  std::optional<boost::asio::ip::udp::endpoint> local_;
};

}  // namespace platform::network
