// A TCP connection with the StreamConnection contract: made to a host and
// port (or from a listener), started, then receiving and sending with
// awaited operations on the connection's own strand.
//
//   auto c = TcpConnection::create("127.0.0.1", 38551, {.keepAliveInterval = std::chrono::seconds(5)});
//   co_await c->start();
//   co_await c->send(line);
//   auto reply = co_await c->receive(1, 4096);   // reply.data views c's own buffer
//   c->cancel();
//
// A refused or unreachable connect does not fail at once: as the system's
// framework does, the connection reports waiting (with the error) and tries
// again after a pause, up to a bound, unless told to fail at once. A host
// name is looked up on the blocking-work pool; an address literal is used
// as it stands. Sends go out whole, in order, through one write queue, so
// frames from several senders never interleave. Every receive reads into
// the connection's own buffer, which grows to the largest receive asked for
// and is then reused.
//
// An accepted connection applies its options when it starts, on its own
// strand; cancelled before it starts, it closes its socket at once, on the
// calling thread, so the peer reads the end of the stream without waiting
// for the connection's loop.
//
// A call made from the connection's own strand that can complete at once
// (an accepted connection's start, bytes already received, a send the
// socket takes whole) completes in place, with no operation queued and no
// thread woken; every other call, and one in sixteen of these, goes through
// the strand's operation. sendNow() does the same for a send made anywhere
// on the connection's own loop thread. A send that the socket takes only in
// part keeps its buffers and goes on from where the socket stopped. Bytes
// there at once for a receive of up to 16 KiB into a buffer too small for it
// are read on the loop's scratch, and the buffer takes only what came: a
// connection served with one small request allocates no buffer at the
// largest size it asks for.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/network/ServiceClass.hpp"
#include "platform/network/StreamConnection.hpp"
#include "platform/network/detail/StrandOperation.hpp"

namespace platform::network {

struct TcpParameters {
  /// TCP_NODELAY: a send leaves at once, never held back for the next. (Sends
  /// made back to back on the connection's loop still leave together, at the
  /// latest once the loop moves on.)
  bool noDelay = true;
  /// Keep-alive probes after this much idle time and then at this interval; none leaves keep-alive off.
  std::optional<std::chrono::seconds> keepAliveInterval{};
  /// The traffic class of the packets; none leaves the system's default.
  std::optional<ServiceClass> serviceClass{};
  /// Connect from this local port (on any address), with address reuse.
  std::optional<std::uint16_t> requiredLocalPort{};
  /// Send and receive only through this interface (SO_BINDTODEVICE); an
  /// unknown interface fails the connection with ENODEV.
  std::optional<std::string> requiredInterface{};
  /// Make the socket in this network namespace (such as /run/netns/NAME).
  std::optional<std::filesystem::path> networkNamespace{};
  /// Whether a failed connect waits and retries instead of failing at once.
  bool waitOnConnectFailure = true;
  /// The pause before each retry while waiting.
  std::chrono::milliseconds waitingRetryInterval{1000};
  /// Retries before the connection gives up and fails.
  int maximumWaitingRetries = 30;
};

class TcpConnection final : public StreamConnection, public std::enable_shared_from_this<TcpConnection> {
 public:
  /// An outgoing connection on a new strand; nothing happens until start().
  [[nodiscard]] static std::shared_ptr<TcpConnection> create(std::string host, std::uint16_t port,
                                                             TcpParameters parameters = {});
  /// A connected socket (an accepted one); start() applies the options and makes it ready. The
  /// socket's executor becomes the connection's strand when it is one. The
  /// peer's address, when the caller has it from the accept, is taken as
  /// given; otherwise it is asked of the socket.
  [[nodiscard]] static std::shared_ptr<TcpConnection> adopt(
      boost::asio::ip::tcp::socket socket, TcpParameters parameters = {},
      std::optional<boost::asio::ip::tcp::endpoint> remote = std::nullopt);

  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  [[nodiscard]] const platform::concurrency::Strand& strand() const override { return strand_; }
  void setStateUpdateHandler(StateHandler handler) override;
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<ReceivedBytes> receive(std::size_t minimum, std::size_t maximum) override;
  /// Reads straight into `destination` (no copy): at least `minimum` bytes,
  /// at most its size; fewer when the peer finished (0: nothing more comes).
  boost::asio::awaitable<std::size_t> receiveInto(std::span<std::uint8_t> destination,
                                                  std::size_t minimum = 1);
  boost::asio::awaitable<void> send(platform::foundation::Bytes content, bool isComplete = false) override;
  void sendQueued(platform::foundation::Bytes content, SendCompletion completion, bool isComplete = false) override;
  /// sendQueued() of `header` followed by `content`, each written from its
  /// own buffer (no joined copy) and never apart.
  void sendQueuedWithHeader(platform::foundation::Bytes header, platform::foundation::Bytes content,
                            SendCompletion completion);

  /// What sendNow() did: every byte left at once (complete), or the socket
  /// took part of them or none and the rest waits in the write queue, `rest`
  /// resuming (or throwing the NetworkError) once it is written.
  struct DirectSend {
    bool complete = false;
    std::optional<platform::concurrency::OneShot<void>> rest;
  };
  /// On the connection's own loop thread, while no other send is queued or
  /// on its way to the strand: writes `header` and then `content` straight to
  /// the socket, with no operation queued and no thread woken, and queues
  /// what the socket does not take behind them. Neither complete nor a rest:
  /// nothing was written and both are as they were (another thread, a send
  /// ahead, not ready or ended, or one call in sixteen, which gives the
  /// loop's other work its turn); the caller sends as usual.
  [[nodiscard]] DirectSend sendNow(platform::foundation::Bytes& header, platform::foundation::Bytes& content);
  void cancel() override;
  /// From any thread: an accepted connection that no start has taken closes
  /// its socket now, so the peer reads the end of the stream at once; any
  /// other connection is left as it is. The first step of cancel().
  void closeIfNotStarted();

  [[nodiscard]] const TcpParameters& parameters() const noexcept { return parameters_; }
  [[nodiscard]] ConnectionState::Kind state() const override;
  /// The failure, once failed.
  [[nodiscard]] std::optional<NetworkError> failure() const;
  [[nodiscard]] std::string remoteEndpointDescription() const override;
  /// The socket's descriptor once connected (-1 otherwise), for inspecting its options.
  [[nodiscard]] int nativeHandle() const;
  /// The two ends once connected. An accepted connection reads its local
  /// end from the socket when first asked, while the socket is open.
  [[nodiscard]] std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const;
  [[nodiscard]] std::optional<boost::asio::ip::tcp::endpoint> remoteEndpoint() const;
  /// The local port once connected (read as the local end is).
  [[nodiscard]] std::optional<std::uint16_t> localPort() const;

  /// Hands the connected socket over on `executor` and leaves the
  /// connection cancelled (for callers that drive the socket themselves).
  /// Throws NetworkError unless the connection is ready and idle.
  boost::asio::awaitable<boost::asio::ip::tcp::socket> releaseSocket(platform::concurrency::Executor executor);

 private:
  struct PendingSend {
    platform::foundation::Bytes header;  // written before content
    platform::foundation::Bytes content;
    std::size_t written = 0;  // bytes of header and content that left
    bool isComplete = false;
    std::optional<detail::Done<std::monostate>> waiter;  // an awaited send
    SendCompletion completion;                           // a queued send
    [[nodiscard]] std::size_t size() const noexcept { return header.size() + content.size(); }
    /// What is still to write, as up to two buffers.
    [[nodiscard]] std::array<boost::asio::const_buffer, 2> rest() const;
  };
  struct ReceiveOutcome {
    std::size_t count = 0;
    bool isComplete = false;
  };
  struct PendingReceive {
    std::size_t minimum = 1;
    std::size_t maximum = 1;
    bool intoOwnBuffer = true;
    std::span<std::uint8_t> into;  // the caller's region unless intoOwnBuffer
    std::size_t filled = 0;
    std::optional<detail::Done<ReceiveOutcome>> done;
  };

  TcpConnection(boost::asio::ip::tcp::socket socket, platform::concurrency::Strand strand, std::string host,
                std::uint16_t port, TcpParameters parameters, bool accepted,
                std::optional<boost::asio::ip::tcp::endpoint> remote = std::nullopt);
  /// An accepted connection's local end, read from the socket once; under lock_.
  void readLocalEndLocked() const;

  // All on the strand (queueSend() from any thread).
  void setState(ConnectionState state);
  void beginConnect();
  void connectTo(std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::size_t index);
  void connectFailed(const NetworkError& failure);
  void becomeReady();
  /// Takes an accepted socket for the start; false when a cancel() closed it first.
  [[nodiscard]] bool claimAcceptedSocket();
  void beginReceive(PendingReceive receive);
  void readMore();
  /// From any thread: `send` goes to the strand, which writes it or queues it behind the sends before it.
  void queueSend(PendingSend send);
  void pumpSends();
  void finishSend(PendingSend& send, std::optional<NetworkError> error);
  void finish(ConnectionState state, const NetworkError& error);
  [[nodiscard]] bool isFinal() const;
  /// isFinal(), after taking in a cancel() that has not reached the strand yet.
  [[nodiscard]] bool hasEnded();
  boost::asio::awaitable<ReceiveOutcome> receiveOnStrand(PendingReceive receive);
  /// Whether a call made on the strand may complete at once, without an
  /// operation: all but one call in kImmediateRun, so that a caller whose
  /// bytes keep coming still lets the strand's other work in now and then.
  [[nodiscard]] bool mayCompleteAtOnce();
  /// The same count, for a call that is entitled to complete at once.
  [[nodiscard]] bool takeTurnAtOnce();
  /// Whether the calling thread is the one that runs the strand's work: in
  /// the strand, or on its loop (where nothing of the strand runs meanwhile).
  [[nodiscard]] bool onHomeLoop() const;
  /// start() of an accepted connection, done in place; false when the operation must decide.
  [[nodiscard]] bool tryStartAtOnce();
  /// The bytes already there, read in place; none when the operation must wait or decide.
  [[nodiscard]] std::optional<ReceiveOutcome> tryReceiveAtOnce(PendingReceive& request);
  /// Corks the socket, so that the last bytes leave with the end of the stream.
  void holdLastBytesForTheEnd();
  /// Sends the end of the stream (and with it any bytes held by the cork).
  void endSending();
  /// On the strand (or its loop): the flags of a send made straight to the
  /// socket. The first send of a burst (the sends the loop makes before it
  /// moves on) leaves at once; the others go with MSG_MORE, so the kernel
  /// sends them in full segments rather than in one segment each, and
  /// endBurst(), posted by the first, pushes what it holds back.
  [[nodiscard]] int burstFlag();
  void endBurst();
  /// On the strand (or its loop), with no write under way or queued: writes
  /// what the socket takes of `send` at once and counts it as written; true
  /// when all went. For the strand's own handlers, which give the strand's
  /// other work its turn anyway; callers elsewhere ask mayCompleteAtOnce() first.
  [[nodiscard]] bool sendWhatTheSocketTakes(PendingSend& send);

  platform::concurrency::Strand strand_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer retryTimer_;
  const std::string host_;
  const std::uint16_t port_;
  const TcpParameters parameters_;
  const bool accepted_;

  // On the strand only.
  StateHandler stateHandler_;
  bool started_ = false;
  int retries_ = 0;
  std::vector<detail::Done<std::monostate>> startWaiters_;
  std::optional<PendingReceive> receive_;
  std::optional<PendingReceive> parkedReceive_;  // asked for before ready
  boost::asio::cancellation_signal receiveCancel_;
  bool receiveCancelled_ = false;
  bool peerFinished_ = false;
  platform::foundation::Bytes receiveBuffer_;
  std::deque<PendingSend> sends_;
  bool writing_ = false;
  // Sends handed to the strand from elsewhere that have not reached it yet:
  // sendNow() leaves the socket to them, so bytes leave in the order sent.
  std::atomic<int> sendsOnTheWay_{0};
  int burstSends_ = 0;      // sends straight to the socket since the burst began
  bool burstHeld_ = false;  // one of them went with MSG_MORE
  std::optional<NetworkError> finalError_;
  static constexpr int kImmediateRun = 16;
  /// The largest receive read on the loop's scratch when the buffer would have to grow.
  static constexpr std::size_t kScratchBytes = 16'384;
  int immediateRun_ = 0;  // calls completed at once since the last one that went through an operation

  std::atomic<bool> cancelRequested_{false};
  mutable std::mutex lock_;  // guards the fields below
  ConnectionState::Kind kind_ = ConnectionState::Kind::setup;
  std::optional<NetworkError> failure_;
  std::string remoteDescription_;
  mutable std::optional<std::uint16_t> localPort_;
  mutable std::optional<boost::asio::ip::tcp::endpoint> local_;
  mutable bool localEndRead_ = false;  // an accepted connection's local end was read (or can no longer be)
  std::optional<boost::asio::ip::tcp::endpoint> remote_;
  int nativeHandle_ = -1;
  bool acceptedSocketStarted_ = false;  // an accepted socket was taken by the start
};

}  // namespace platform::network
