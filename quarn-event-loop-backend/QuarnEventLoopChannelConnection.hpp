// A QuarnNetworkConnection over one channel of the event-loop framework: a
// TCP stream or a connected UDP socket. The backend makes outgoing ones; the
// stream listener makes one around each accepted socket. Callers see only
// the contract.
//
// The connection is an actor on its own strand. Its channel's handlers run on
// the event-loop thread and reach it only through their operation queue, in
// the channel's order. Received chunks wait in a queue bounded at 32 MiB and
// 8,192 chunks. A TCP connection holds its sender back and reads only a
// little ahead of its reader: once 1 MiB waits for the reader, the channel
// stops reading from the socket, so that TCP's own window slows the peer,
// and reads again when the reader has taken half of it. The kernel's socket
// buffer already holds what the peer sends ahead; a deeper queue here would
// only move it into memory that is cold by the time the reader comes to it
// (and is mapped afresh as the queue grows). A UDP connection whose reader
// falls further behind ends with "Event-loop receive buffering exceeded its
// bounded capacity.", as a TCP one would if more than the bound ever
// arrived. It ends with
// exactly one terminal state, reported to the waiting receive and, as one last
// event, to every event stream.
//
//   auto connection = backend.makeConnection(endpoint, QuarnTransportKind::tcp, configuration);
//   co_await connection->start();          // connects (10 s time-out), publishes one path event
//   co_await connection->send(bytes);      // one write; a failed write ends the connection
//   auto chunk = co_await connection->receive(4096);   // none: the peer closed
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnReceivedBytesRecycling.hpp"

namespace quarn::eventloop {

namespace detail {
class Channel;
class EventLoop;
class StreamChannel;
class DatagramChannel;
struct SocketOptionValues;
}  // namespace detail

class QuarnEventLoopChannelConnection final : public networking::QuarnNetworkConnection,
                                              public networking::QuarnReceivedBytesRecycling,
                                              public std::enable_shared_from_this<QuarnEventLoopChannelConnection> {
 public:
  static constexpr std::int64_t maximumQueuedReadBytes = 33'554'432;
  static constexpr std::size_t maximumQueuedReads = 8'192;
  /// The most bytes a TCP connection takes from its socket ahead of its reader.
  static constexpr std::int64_t readAheadBytes = 1'048'576;
  /// How long an outgoing TCP connect may take before it fails as timed out.
  static constexpr std::chrono::seconds connectTimeout{10};

  /// An outgoing connection (tcp or udp; quic fails at start), not started.
  [[nodiscard]] static std::shared_ptr<QuarnEventLoopChannelConnection> makeOutgoing(
      networking::QuarnTransportKind transportKind, networking::QuarnNetworkEndpoint remoteEndpoint,
      detail::EventLoop& eventLoop, std::optional<std::uint16_t> requiredLocalPort);
  /// The connection of an accepted TCP channel, open from creation; the
  /// caller adds its stream handler to the channel.
  [[nodiscard]] static std::shared_ptr<QuarnEventLoopChannelConnection> makeAccepted(
      std::shared_ptr<detail::StreamChannel> channel, networking::QuarnNetworkEndpoint remoteEndpoint,
      std::optional<networking::QuarnNetworkEndpoint> localEndpoint);

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override { return transportKind_; }
  /// The endpoint given at creation, never the resolved one.
  [[nodiscard]] networking::QuarnNetworkEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
  [[nodiscard]] boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override;
  /// None until the path event has been published; then the synthetic path.
  [[nodiscard]] boost::asio::awaitable<std::optional<networking::QuarnNetworkPath>> currentPath() override;
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override;
  /// TCP: the header and the data are written from their own buffers.
  boost::asio::awaitable<void> sendWithHeader(platform::foundation::Bytes header,
                                              platform::foundation::Bytes data) override;
  [[nodiscard]] boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receive(
      std::int64_t maximumBytes) override;
  [[nodiscard]] boost::asio::awaitable<platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>>
  makeEventStream() override;
  boost::asio::awaitable<void> cancel() override;
  /// A TCP connection's next reads are copied into these bytes' storage.
  void recycleReceivedBytes(platform::foundation::Bytes bytes) override;
  /// The loop of the connection's channel.
  [[nodiscard]] platform::concurrency::Executor homeExecutor() const override;

  // The channel handlers' entry points. They run on executor(), through the
  // handlers' operation queue, never concurrently with the contract members.
  /// A read taken in place: to the waiting receive, else to the queue of
  /// reads; an operation to await when the read passes the bound.
  [[nodiscard]] std::function<boost::asio::awaitable<void>()> takeInboundData(platform::foundation::Bytes data);
  boost::asio::awaitable<void> handleChannelInactive();
  boost::asio::awaitable<void> handleChannelError(std::exception_ptr error);
  /// The handlers' queue passed its bound: fails the connection with the buffering error.
  boost::asio::awaitable<void> handleInboundBufferingExceeded();
  /// Loop thread: a TCP read of `bytes` has left the socket and waits for the
  /// reader. True when the queue has no room for one more read: the caller
  /// stops reading, then calls readingPaused().
  [[nodiscard]] bool holdRead(std::size_t bytes);
  /// Loop thread: the channel has stopped reading after holdRead said so. It
  /// reads again (resumeReading on the loop) once the reader has taken half
  /// of what is held; at once when it already has.
  void readingPaused(detail::StreamChannel& channel);

  /// The connection's strand.
  [[nodiscard]] const platform::concurrency::Strand& executor() const noexcept { return strand_; }
  /// The socket options of the channel; none before it exists.
  [[nodiscard]] boost::asio::awaitable<std::optional<detail::SocketOptionValues>> socketOptions();
  /// Received chunks and bytes not yet taken.
  [[nodiscard]] boost::asio::awaitable<std::pair<std::size_t, std::int64_t>> queuedReadCounts();
  /// Errors the network reported for this UDP connection's datagrams and that
  /// it passed over (ICMP port unreachable, ...); 0 for TCP.
  [[nodiscard]] boost::asio::awaitable<std::uint64_t> reportedDatagramErrors();

  QuarnEventLoopChannelConnection(networking::QuarnTransportKind transportKind,
                                  networking::QuarnNetworkEndpoint remoteEndpoint, detail::EventLoop& eventLoop,
                                  std::optional<std::uint16_t> requiredLocalPort);

 private:
  enum class Terminal { failed, orderlyClose, cancelled };
  struct TerminalState {
    Terminal kind;
    std::optional<networking::QuarnNetworkError> error;
  };
  struct ReceiveWaiter {
    std::int64_t maximumBytes;
    platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>> continuation;
    std::uint64_t serial;
  };

  boost::asio::awaitable<void> startOnStrand();
  /// send() of `header` (empty for a datagram) followed by `data`.
  boost::asio::awaitable<void> sendParts(platform::foundation::Bytes header, platform::foundation::Bytes data);
  boost::asio::awaitable<void> sendOnStrand(platform::foundation::Bytes header, platform::foundation::Bytes data);
  /// A failed write: the connection fails with the mapped error, which is thrown.
  [[noreturn]] void failWrite(std::exception_ptr failure);
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receiveOnStrand(std::int64_t maximumBytes);
  platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent> makeEventStreamOnStrand();
  boost::asio::awaitable<void> cancelOnStrand();

  boost::asio::awaitable<std::shared_ptr<detail::Channel>> openChannel();
  std::optional<platform::foundation::Bytes> dequeueQueuedRead(std::int64_t maximumBytes);
  std::optional<platform::foundation::Bytes> boundedDelivery(platform::foundation::Bytes data,
                                                             std::int64_t maximumBytes);
  void finish(TerminalState state);
  [[nodiscard]] std::optional<networking::QuarnNetworkError> terminalError() const;
  void publish(const networking::QuarnNetworkConnectionEvent& event);
  void takeEndpointsFromChannel();
  [[nodiscard]] networking::QuarnNetworkPath syntheticPath() const;
  [[nodiscard]] networking::QuarnNetworkConnectionEvent terminalEvent() const;
  boost::asio::awaitable<void> failForBuffering();
  /// On the strand: the reader took `bytes` (and `chunks` whole chunks) of
  /// what holdRead counted; resumes a paused channel once half is free.
  void releaseRead(std::size_t bytes, std::size_t chunks);
  /// boundedDelivery for a chunk that holdRead counted, released as it is handed out.
  std::optional<platform::foundation::Bytes> handOut(platform::foundation::Bytes data, std::int64_t maximumBytes);
  [[nodiscard]] static bool hasRoomToRead(std::int64_t bytes, std::int64_t chunks);
  [[nodiscard]] static bool mayResumeReading(std::int64_t bytes, std::int64_t chunks);

  const networking::QuarnTransportKind transportKind_;
  const networking::QuarnNetworkEndpoint remoteEndpoint_;
  detail::EventLoop& eventLoop_;
  const std::optional<std::uint16_t> requiredLocalPort_;
  platform::concurrency::Strand strand_;

  // On the strand only.
  std::shared_ptr<detail::Channel> channel_;
  // The open UDP channel, for sends that go straight to its socket without
  // the hop to the strand; set once the channel is taken, cleared when the
  // connection ends. Any thread, under directLock_.
  std::mutex directLock_;
  std::shared_ptr<detail::DatagramChannel> directDatagram_;
  // The same for the open TCP channel: a write the socket takes at once
  // needs neither the strand nor the loop thread.
  std::shared_ptr<detail::StreamChannel> directStream_;
  platform::concurrency::Task<std::shared_ptr<detail::Channel>> startTask_;
  std::optional<networking::QuarnNetworkEndpoint> localEndpointValue_;
  networking::QuarnNetworkEndpoint resolvedRemoteEndpoint_;
  std::deque<platform::foundation::Bytes> queuedReads_;
  std::int64_t queuedReadBytes_ = 0;
  std::optional<ReceiveWaiter> receiveWaiter_;
  std::uint64_t nextWaiterSerial_ = 0;
  std::optional<TerminalState> terminalState_;
  std::map<std::uint64_t, platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>::Continuation>
      eventContinuations_;
  bool didPublishInitialPath_ = false;
  std::uint64_t nextStreamKey_ = 0;

  // TCP reads taken from the socket and not yet handed to the reader (in the
  // handlers' queue or in queuedReads_), counted on the loop thread and
  // released on the strand; and whether the channel stopped reading for them.
  std::atomic<std::int64_t> heldReadBytes_{0};
  std::atomic<std::int64_t> heldReadChunks_{0};
  std::atomic<bool> readingPaused_{false};
  std::weak_ptr<detail::StreamChannel> pausedChannel_;  // loop thread, under directLock_
};

}  // namespace quarn::eventloop
