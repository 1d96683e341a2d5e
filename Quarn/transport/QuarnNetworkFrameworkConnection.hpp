// The library's connection over one platform connection (a TcpConnection or
// a UdpConnection of platform/network), behind the QuarnNetworkConnection
// contract and with queued sends that need no hop. An actor on the platform
// connection's own strand: platform state reports arrive there directly.
//
//   auto connection = QuarnNetworkFrameworkConnection::make(
//       platform::network::UdpConnection::create("127.0.0.1", port), QuarnTransportKind::udp, endpoint);
//   co_await connection->start();     // any number of callers; resolved once
//   connection->sendQueued(datagram, [](std::optional<QuarnNetworkError> error) { ... });
//   auto datagram = co_await connection->receive(65536);
//   co_await connection->cancel();
//
// Receives go through a pump that keeps one platform read armed: a stream
// pump for TCP (256 KiB per read, at most 8 MiB and 256 chunks queued), a
// datagram pump for UDP with the direct strategy (at most 32 MiB and 8192
// datagrams); with the actor-isolated strategy each receive reads one
// datagram itself. A start left waiting with a dead network (ENETDOWN,
// EHOSTUNREACH, ENETUNREACH, ENOTCONN) fails 2 seconds later unless it
// became ready. An accepted TCP connection takes its socket options when it
// starts, on its own loop, and a cancel() before that closes its socket at
// once, on the calling thread. Releasing the last reference does not cancel:
// owners call cancel().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceiveDiagnostics.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceivePump.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkStreamReceivePump.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/network/ConnectionState.hpp"
#include "platform/network/NetworkPath.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/UdpConnection.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkConnectionEventHub.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnReceivedBytesRecycling.hpp"

namespace quarn {

/// The platform connection under a QuarnNetworkFrameworkConnection.
using QuarnNativeConnection = std::variant<std::shared_ptr<platform::network::TcpConnection>,
                                           std::shared_ptr<platform::network::UdpConnection>>;

/// The peer of a platform connection: its address once connected, else the
/// target it was made for as an opaque endpoint ("host:port").
[[nodiscard]] networking::QuarnNetworkEndpoint remoteEndpointOf(const QuarnNativeConnection& connection);

/// The one mapping from platform network errors to the library's.
[[nodiscard]] networking::QuarnNetworkError makeNetworkError(const platform::network::NetworkError& error);
/// The same for any error: a NetworkError is mapped, a QuarnNetworkError kept, anything else is "other".
[[nodiscard]] networking::QuarnNetworkError makeNetworkError(const std::exception_ptr& error);

/// unsupported, "QUIC transport has been removed.": neither the connection nor the backend serves QUIC.
[[nodiscard]] networking::QuarnNetworkError quicTransportRemovedError();

/// What one actor-isolated datagram read returned.
struct QuarnNetworkFrameworkDatagramReceiveResult {
  std::optional<platform::foundation::Bytes> data;
  double callbackAt = 0;
};

/// Reads the platform TCP connection for the stream pump. A few chunks that
/// the reader recycled are kept and read into straight from the socket (no
/// allocation, no copy); a read that fills less than half of one is copied out
/// and the chunk kept. Without a spare the bytes are copied out of the
/// connection's own buffer into a chunk of their size.
class QuarnNativeStreamReceiveDriver final : public QuarnNetworkFrameworkStreamReceiveDriver {
 public:
  /// Recycled chunks kept at most.
  static constexpr std::size_t maximumSpareChunks = 4;

  explicit QuarnNativeStreamReceiveDriver(std::shared_ptr<platform::network::TcpConnection> connection)
      : connection_(std::move(connection)), spares_(std::make_shared<Spares>()) {}
  void armReceive(std::int64_t maximumLength, Completion completion) override;
  void recycle(platform::foundation::Bytes bytes) override;

 private:
  struct Spares {
    std::mutex lock;
    std::vector<platform::foundation::Bytes> chunks;
    std::size_t chunkBytes = 0;
    /// A recycled chunk resized to `size` bytes, when one is kept.
    std::optional<platform::foundation::Bytes> take(std::size_t size);
    void give(platform::foundation::Bytes bytes);
  };
  std::shared_ptr<platform::network::TcpConnection> connection_;
  std::shared_ptr<Spares> spares_;
};

/// Reads the platform UDP connection for the datagram pump.
class QuarnNativeDatagramReceiveDriver final : public QuarnNetworkFrameworkDatagramReceiveDriver {
 public:
  explicit QuarnNativeDatagramReceiveDriver(std::shared_ptr<platform::network::UdpConnection> connection)
      : connection_(std::move(connection)) {}
  void armReceive(Completion completion) override;

 private:
  std::shared_ptr<platform::network::UdpConnection> connection_;
};

class QuarnNetworkFrameworkConnection final : public networking::QuarnNetworkConnection,
                                              public networking::QuarnReceivedBytesRecycling,
                                              public std::enable_shared_from_this<QuarnNetworkFrameworkConnection> {
 public:
  using SendCompletion = std::function<void(std::optional<networking::QuarnNetworkError>)>;

  static constexpr std::int64_t streamReadBytes = 262'144;
  // Read ahead of the reader at most 1 MiB: the kernel's socket buffer holds
  // what the peer sends beyond it, and a deeper queue only moves those bytes
  // into memory that is cold (or freshly mapped) when the reader gets to it.
  static constexpr std::int64_t streamQueuedBytes = 1'048'576;
  static constexpr std::int64_t streamQueuedChunks = 256;
  static constexpr std::int64_t datagramQueuedBytes = 33'554'432;
  static constexpr std::int64_t datagramQueuedCount = 8'192;

  /// Not started. Without a remote endpoint the platform connection's is used.
  [[nodiscard]] static std::shared_ptr<QuarnNetworkFrameworkConnection> make(
      QuarnNativeConnection connection, networking::QuarnTransportKind transportKind,
      std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint = std::nullopt,
      QuarnNetworkFrameworkDatagramReceiveStrategy datagramReceiveStrategy =
          QuarnNetworkFrameworkDatagramReceiveStrategy::direct);

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override { return transportKind_; }
  [[nodiscard]] networking::QuarnNetworkEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
  [[nodiscard]] const QuarnNativeConnection& nativeConnection() const noexcept { return nativeConnection_; }
  [[nodiscard]] QuarnNetworkFrameworkDatagramReceiveStrategy datagramReceiveStrategy() const noexcept {
    return datagramReceiveStrategy_;
  }
  [[nodiscard]] const std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics>& datagramReceiveDiagnostics()
      const noexcept {
    return datagramReceiveDiagnostics_;
  }

  boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override;
  boost::asio::awaitable<std::optional<networking::QuarnNetworkPath>> currentPath() override;
  boost::asio::awaitable<void> start() override;
  /// On the connection's own loop, a TCP send that the socket takes at once
  /// completes in place, with no hop (see TcpConnection::sendNow()).
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override;
  /// TCP: the header and the data are written from their own buffers.
  boost::asio::awaitable<void> sendWithHeader(platform::foundation::Bytes header,
                                              platform::foundation::Bytes data) override;
  /// Without waiting, from any thread; `completion` runs exactly once.
  void sendQueued(platform::foundation::Bytes data, SendCompletion completion);
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receive(std::int64_t maximumBytes) override;
  /// TCP: the storage goes back to the stream pump's driver; otherwise dropped.
  void recycleReceivedBytes(platform::foundation::Bytes bytes) override;
  boost::asio::awaitable<platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>> makeEventStream()
      override;
  boost::asio::awaitable<void> cancel() override;
  /// The loop of the native connection's strand.
  [[nodiscard]] platform::concurrency::Executor homeExecutor() const override { return strand_.get_inner_executor(); }

  /// One platform message read of a UDP connection, timed into `diagnostics`.
  static boost::asio::awaitable<QuarnNetworkFrameworkDatagramReceiveResult> receiveDatagram(
      std::shared_ptr<platform::network::UdpConnection> connection, std::int64_t maximumBytes,
      std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics);

  /// Whether a start left waiting with this error fails after 2 seconds.
  [[nodiscard]] static bool shouldFailAfterWaiting(const platform::network::NetworkError& error);

 private:
  QuarnNetworkFrameworkConnection(QuarnNativeConnection connection, networking::QuarnTransportKind transportKind,
                                  std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint,
                                  QuarnNetworkFrameworkDatagramReceiveStrategy strategy);

  // On the strand.
  void handleStateUpdate(const platform::network::ConnectionState& state);
  void fail(const networking::QuarnNetworkError& error);
  void cancelOnStrand();
  void failIfStillWaiting(const platform::network::NetworkError& error);
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receiveOnActor(std::int64_t maximumBytes);
  /// A TCP send of `header` (may be empty) and `data`.
  boost::asio::awaitable<void> sendOverTcp(const std::shared_ptr<platform::network::TcpConnection>& tcp,
                                           platform::foundation::Bytes header, platform::foundation::Bytes data);
  void startNative();
  void cancelNative();
  void watchPath();
  void refreshPath(const platform::network::NetworkState& state);
  void stopWatchingPath();

  const networking::QuarnTransportKind transportKind_;
  const QuarnNativeConnection nativeConnection_;
  const networking::QuarnNetworkEndpoint remoteEndpoint_;
  const QuarnNetworkFrameworkDatagramReceiveStrategy datagramReceiveStrategy_;
  const std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> datagramReceiveDiagnostics_;
  const std::shared_ptr<QuarnNetworkFrameworkDatagramReceivePump> datagramReceivePump_;
  const std::shared_ptr<QuarnNetworkFrameworkStreamReceivePump> streamReceivePump_;
  const platform::concurrency::Strand strand_;

  // On the strand only.
  bool isStarting_ = false;
  bool isReady_ = false;
  std::optional<networking::QuarnNetworkError> terminalError_;
  bool isCancelled_ = false;
  std::vector<platform::concurrency::OneShot<void>> startWaiters_;
  networking::QuarnNetworkConnectionEventHub events_;
  std::shared_ptr<platform::network::PathMonitor> pathMonitor_;
  std::optional<platform::network::PathMonitor::Token> pathToken_;
  std::optional<platform::network::NetworkPath> nativePath_;
};

/// The portable form of a platform path.
[[nodiscard]] networking::QuarnNetworkPath quarnPath(const platform::network::NetworkPath& path);

}  // namespace quarn
