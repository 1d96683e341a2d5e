// The channels of the event-loop framework: a TCP stream, a UDP socket and a
// TCP listening socket, each pinned to one event loop. libuv handles are
// touched only on the loop thread; the public members may be called from any
// thread. Inbound events reach a handler on the loop thread, in the order the
// socket produced them. Writes and closes complete through a one-shot
// continuation that resumes the waiting coroutine on its own executor.
//
// A channel holds itself while its handles are open, and drops its handler
// once it has closed; so a handler that holds its owner makes a cycle that
// ends with the close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <uv.h>

#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/detail/ReceivedDatagram.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"

namespace quarn::eventloop::detail {

/// Socket options as read back from a channel's socket.
struct SocketOptionValues {
  bool noDelay = false;
  bool keepAlive = false;
  bool reuseAddress = false;
  bool debug = false;
  std::optional<bool> ipv6Only;
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(EventLoop& loop) : loop_(loop) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  [[nodiscard]] EventLoop& eventLoop() const noexcept { return loop_; }
  [[nodiscard]] std::optional<SocketAddress> localAddress() const;
  [[nodiscard]] std::optional<SocketAddress> remoteAddress() const;
  /// True while the socket is open and no close has begun.
  [[nodiscard]] bool isOpen() const noexcept { return open_.load(); }

  /// Closes the channel in all directions and waits until it has closed. Never throws.
  boost::asio::awaitable<void> close();
  /// Starts closing without waiting. Any thread.
  void closeSoon();
  /// `action` runs once on the loop thread when the channel has closed;
  /// at once (on the loop) when it already has.
  void onClosed(std::function<void()> action);
  /// Writes the bytes (a stream's next bytes, or one datagram to a connected
  /// peer) and waits until the system took them. Throws the framework's errors.
  virtual boost::asio::awaitable<void> writeAndFlush(platform::foundation::Bytes data) = 0;
  /// Reads the socket's options on the loop thread.
  boost::asio::awaitable<SocketOptionValues> socketOptions();

 protected:
  // Loop thread only.
  enum class State { fresh, open, closing, closed };
  /// The channel now has `count` more open handles; it holds itself until they have closed.
  void adoptHandles(int count);
  void beginClose();
  static void onHandleClosed(uv_handle_t* handle);
  /// Closes every open handle with onHandleClosed.
  virtual void closeHandles() = 0;
  /// Runs once all handles have closed, before the close actions.
  virtual void channelClosed() {}
  void setAddresses(std::optional<SocketAddress> local, std::optional<SocketAddress> remote);
  void setFileDescriptor(int fd) noexcept { fd_.store(fd); }
  [[nodiscard]] State state() const noexcept { return state_; }
  void markOpen() noexcept {
    state_ = State::open;
    open_.store(true);
  }

 private:
  EventLoop& loop_;
  mutable std::mutex addressLock_;
  std::optional<SocketAddress> local_;
  std::optional<SocketAddress> remote_;
  std::atomic<bool> open_{false};
  std::atomic<int> fd_{-1};

  // Loop thread only.
  State state_ = State::fresh;
  int openHandles_ = 0;
  std::shared_ptr<Channel> self_;
  std::vector<std::function<void()>> closeActions_;
  std::vector<platform::concurrency::OneShot<void>> closeWaiters_;
};

/// Reads the local and peer addresses of a socket.
std::optional<SocketAddress> localAddressOf(int fd);
std::optional<SocketAddress> peerAddressOf(int fd);

/// How many bytes a stream's next read takes: 64 KiB at first; a read that
/// fills its buffer doubles the next one, up to 256 KiB, and two reads in a
/// row that fill less than a quarter of theirs halve it again. A stream that
/// keeps its socket full is read in few large reads (each read costs a
/// system call and a hand-off to the reader), while a quiet one holds only a
/// small buffer.
class ReadSizing {
 public:
  static constexpr std::size_t minimum = 64 * 1024;
  static constexpr std::size_t maximum = 256 * 1024;

  [[nodiscard]] std::size_t next() const noexcept { return size_; }
  /// A read of the last next() bytes took `bytes`.
  void took(std::size_t bytes) noexcept;

 private:
  std::size_t size_ = minimum;
  int shortReads_ = 0;
};

class StreamChannel final : public Channel {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void channelRead(StreamChannel& channel, platform::foundation::Bytes data) = 0;
    virtual void channelInactive(StreamChannel& channel) = 0;
    virtual void errorCaught(StreamChannel& channel, std::exception_ptr error) = 0;
  };

  explicit StreamChannel(EventLoop& loop) : Channel(loop) {}
  ~StreamChannel() override;

  /// Opens a TCP socket on `loop` with TCP_NODELAY and SO_KEEPALIVE (and
  /// IPV6_V6ONLY 0 for IPv6), binds `local` when given, connects within
  /// `timeout`, then installs `handler` and starts reading. Throws the
  /// framework's errors; a connect in progress runs to its end even when the
  /// awaiting task is cancelled.
  static boost::asio::awaitable<std::shared_ptr<StreamChannel>> connect(EventLoop& loop, SocketAddress remote,
                                                                        std::optional<SocketAddress> local,
                                                                        std::chrono::milliseconds timeout,
                                                                        std::shared_ptr<Handler> handler);
  /// Loop thread: wraps an accepted socket from `peer` (TCP_NODELAY and
  /// SO_KEEPALIVE set); no value (the socket closed) when libuv refuses it.
  /// The channel takes over `count` (the loop's count of it, when the loop
  /// was chosen by it), else counts itself on `loop`.
  static std::shared_ptr<StreamChannel> adoptAccepted(EventLoop& loop, int fd, std::optional<SocketAddress> peer,
                                                      EventLoop::StreamCount count = {});
  /// Loop thread: installs the handler and starts reading.
  void startReading(std::shared_ptr<Handler> handler);
  /// Loop thread: reads no more (the socket stays open).
  void stopReading();
  /// Any thread: reads again, on the loop, after stopReading; nothing once
  /// the channel is closing or had never started reading.
  void resumeReading();

  boost::asio::awaitable<void> writeAndFlush(platform::foundation::Bytes data) override;
  /// writeAndFlush() of `header` followed by `data`, each written from its own buffer, never apart.
  boost::asio::awaitable<void> writeAndFlush(platform::foundation::Bytes header, platform::foundation::Bytes data);

  /// Any thread: the storage of a read the reader no longer needs; a later
  /// read goes into it rather than into freshly allocated memory. A few are
  /// kept, and only those of a size a read can use.
  void recycleReadBuffer(platform::foundation::Bytes bytes);
  /// The bytes one read takes from the socket at first, and the most (see ReadSizing).
  static constexpr std::size_t streamReadBytes = ReadSizing::minimum;
  static constexpr std::size_t maximumStreamReadBytes = ReadSizing::maximum;
  /// The most recycled buffers a channel keeps, and the most bytes they may
  /// hold together: as many as four of the largest a read keeps, or more of
  /// the size a busy stream reads (its reader hands back the reads of a
  /// whole read-ahead at once).
  static constexpr std::size_t maximumSpareReadBuffers = 8;
  static constexpr std::size_t maximumSpareReadBytes = 4 * 2 * maximumStreamReadBytes;

  /// What writeNow did: the socket took every byte, or the rest went to the
  /// loop and `rest` resumes (or throws the write's error) once it is written.
  struct DirectWrite {
    bool complete = false;
    std::optional<platform::concurrency::OneShot<void>> rest;
  };
  /// Any thread: writes `data` straight to the socket while no write waits at
  /// the loop, as writeAndFlush does. Neither complete nor a rest: nothing
  /// was written and `data` is untouched, for the caller's usual path.
  DirectWrite writeNow(platform::foundation::Bytes& data);
  /// writeNow() of `header` followed by `data`, as writeAndFlush(header, data) writes them.
  DirectWrite writeNow(platform::foundation::Bytes& header, platform::foundation::Bytes& data);
  /// Any thread: the socket's descriptor while it is open (-1 otherwise), for inspecting it.
  [[nodiscard]] int descriptor() const noexcept { return socket_.load(); }

 private:
  struct WriteRequest;
  DirectWrite write(platform::foundation::Bytes& header, platform::foundation::Bytes& data, bool queueWhenUnwritten);
  /// Under directWriteLock_: the flags of a direct write. The first write of
  /// a burst leaves at once; the others go with MSG_MORE, so the kernel sends
  /// them in full segments rather than in one segment each, and a handler on
  /// the loop, posted by the first, pushes what it holds back.
  [[nodiscard]] int burstFlagLocked();
  /// Hands the bytes of `header` and `data` from `offset` on to the loop; loopWrites_ already counts them.
  platform::concurrency::OneShot<void> queueAtLoop(platform::foundation::Bytes header, platform::foundation::Bytes data,
                                                   std::size_t offset);
  void beginConnect(SocketAddress remote, std::optional<SocketAddress> local, std::chrono::milliseconds timeout,
                    std::shared_ptr<Handler> handler, platform::concurrency::OneShot<void> done);
  void startWrite(WriteRequest* request);
  void closeHandles() override;
  void channelClosed() override;
  bool setStreamOptions();
  static void onConnect(uv_connect_t* request, int status);
  static void onConnectTimeout(uv_timer_t* timer);
  static void onAllocate(uv_handle_t* handle, std::size_t suggested, uv_buf_t* buffer);
  static void onRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buffer);
  /// The first `size` bytes of the read target as a chunk of their own.
  platform::foundation::Bytes takeRead(std::size_t size);
  static void onWrite(uv_write_t* request, int status);

  /// The request's bytes are done (sent or failed): the socket is free for
  /// direct writes again, and the request waits for the channel's next one.
  static void finishWrite(WriteRequest* request);
  /// A request for a write handed to the loop: the one kept from the last, else a new one.
  WriteRequest* takeWriteRequest();

  uv_tcp_t tcp_{};
  // The channel counted on its loop from its socket's opening to its close.
  EventLoop::StreamCount streamCount_;
  // Writes handed to the loop and not yet complete. While there are none, a
  // write goes straight to the socket from the writing thread (under
  // directWriteLock_), and only what the socket does not take at once goes
  // to the loop; bytes therefore leave in the order they were written.
  std::atomic<int> loopWrites_{0};
  // Held by a direct write while it uses the socket and by closeHandles while
  // it retires it, so a direct write never reaches a closed (or reused) descriptor.
  std::mutex directWriteLock_;
  std::atomic<int> socket_{-1};
  // Direct writes since the burst began (the writes made before the loop
  // moves on), and whether one of them went with MSG_MORE; under directWriteLock_.
  int burstWrites_ = 0;
  bool burstHeld_ = false;
  // The memory of the handler that ends a burst (one is queued at a time:
  // the next burst begins only once it has run).
  HandlerSlot burstSlot_;
  // A resume of reading queued at the loop and not yet begun; later resumes
  // need none of their own, as that one reads the channel's state when it runs.
  std::atomic<bool> resumeQueued_{false};
  HandlerSlot resumeSlot_;
  // The request of the last write handed to the loop, kept for the next.
  std::atomic<WriteRequest*> spareWriteRequest_{nullptr};
  std::mutex spareLock_;
  std::vector<platform::foundation::Bytes> spareReadBuffers_;
  std::size_t spareReadBytes_ = 0;  // their capacity together
  // Where libuv reads; it leaves as the chunk of a read that fills it well. Loop thread only.
  platform::foundation::Bytes readTarget_;
  // The size of the next read. Loop thread only.
  ReadSizing readSizing_;
  uv_timer_t timer_{};
  bool timerOpen_ = false;
  bool connectTimedOut_ = false;
  uv_connect_t connectRequest_{};
  std::optional<platform::concurrency::OneShot<void>> connectDone_;
  std::shared_ptr<Handler> pendingHandler_;
  std::shared_ptr<Handler> handler_;
  bool active_ = false;
  bool reading_ = false;
};

class DatagramChannel final : public Channel {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void channelRead(DatagramChannel& channel, const SocketAddress& sender,
                             platform::foundation::Bytes datagram) = 0;
    /// The datagrams of one many-datagram read, in the socket's order; the
    /// handler may move them out. By default each goes to channelRead in
    /// turn, and those after a close are dropped.
    virtual void channelReadBatch(DatagramChannel& channel, std::span<ReceivedDatagram> datagrams);
    virtual void channelInactive(DatagramChannel& channel) = 0;
    virtual void errorCaught(DatagramChannel& channel, std::exception_ptr error) = 0;
  };

  struct Options {
    /// SO_REUSEADDR 1.
    bool reuseAddress = true;
    /// Read with recvmmsg, many datagrams per system call, into slots of the channel's own.
    bool receiveMany = false;
  };

  explicit DatagramChannel(EventLoop& loop);
  ~DatagramChannel() override;

  /// Opens a UDP socket of the local address's family (IPV6_V6ONLY 0 for
  /// IPv6) and binds it. Reads start with startReading().
  static boost::asio::awaitable<std::shared_ptr<DatagramChannel>> bind(EventLoop& loop, SocketAddress local,
                                                                       Options options,
                                                                       std::shared_ptr<Handler> handler);
  /// Connects the socket to one peer; only its datagrams arrive afterwards.
  boost::asio::awaitable<void> connect(SocketAddress remote);
  /// Starts delivering datagrams to the handler. Any thread.
  void startReading();

  /// One datagram to the connected peer.
  boost::asio::awaitable<void> writeAndFlush(platform::foundation::Bytes data) override;
  /// One datagram to `recipient` (an unconnected socket).
  boost::asio::awaitable<void> writeEnvelope(const SocketAddress& recipient, platform::foundation::Bytes data);
  /// Sends one datagram at once from the calling thread (to `recipient`, or
  /// to the connected peer when none), without the hop to the loop thread:
  /// true when it left (or was lost to a reported error, as in
  /// writeAndFlush). False, having sent nothing, when a send through the
  /// loop is still in progress (so order is kept), the channel is closed or
  /// not connected, the socket's buffer is full, or the send failed: the
  /// caller then uses writeAndFlush / writeEnvelope, which wait or report
  /// the error. Any thread.
  bool trySendNow(platform::foundation::ByteView data, const SocketAddress* recipient = nullptr);
  /// Datagrams the kernel dropped on this socket (its receive queue was full).
  [[nodiscard]] std::uint64_t kernelDrops() const;
  /// Errors the network reported for earlier datagrams (ICMP: port or host
  /// unreachable, ...), counted and passed over: one stray report must not
  /// end a connected socket.
  [[nodiscard]] std::uint64_t reportedErrors() const noexcept { return reportedErrors_.load(); }

 private:
  struct SendRequest;
  void beginBind(SocketAddress local, Options options, std::shared_ptr<Handler> handler,
                 platform::concurrency::OneShot<void> done);
  void startSend(SendRequest* request);
  void closeHandles() override;
  void channelClosed() override;
  static void onAllocate(uv_handle_t* handle, std::size_t suggested, uv_buf_t* buffer);
  static void onReceive(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buffer, const sockaddr* sender,
                        unsigned flags);
  static void onSend(uv_udp_send_t* request, int status);
  /// The many-datagram reader's socket is readable: takes its datagrams, a bounded number per call.
  static void onManyReadable(uv_poll_t* poll, int status, int events);
  void readMany();
  /// A read failed for good: the handler hears of it, or without one the channel closes.
  void failReading(const char* call, int status);
  /// Counts and logs an error that a datagram's path reported.
  void noteReportedError(const char* call, int status);

  /// Starts a send through the loop thread.
  boost::asio::awaitable<void> sendThroughLoop(platform::foundation::Bytes data,
                                               std::optional<SocketAddress> recipient);
  /// Completes a request sent through the loop (null error: sent) and frees it.
  static void completeSend(SendRequest* request, std::exception_ptr error);

  uv_udp_t udp_{};
  std::atomic<bool> connected_{false};
  // Sends handed to the loop and not yet complete; trySendNow leaves them the
  // socket so datagrams leave in the order they were sent.
  std::atomic<int> loopSends_{0};
  // Held by trySendNow while it uses the socket and by closeHandles while it
  // retires it, so a direct send never reaches a closed (or reused) descriptor.
  std::mutex directSendLock_;
  bool receiveMany_ = false;
  std::shared_ptr<Handler> handler_;
  bool active_ = false;
  bool reading_ = false;
  // The many-datagram reader: a poll on a duplicate of the socket's
  // descriptor (libuv's handle keeps the socket for sends) and the slots its
  // recvmmsg fills. Loop thread only.
  struct ManyReads;
  uv_poll_t manyPoll_{};
  bool manyPollOpen_ = false;
  int manyDescriptor_ = -1;
  std::unique_ptr<ManyReads> manyReads_;
  std::atomic<int> socket_{-1};
  std::atomic<std::uint64_t> reportedErrors_{0};
};

class ListeningChannel final : public Channel {
 public:
  /// Runs on the accepted channel's loop thread before it reads; false closes the socket.
  using ChildInitializer = std::function<bool(const std::shared_ptr<StreamChannel>&)>;

  explicit ListeningChannel(EventLoop& loop) : Channel(loop) {}

  /// Binds "::" (IPV6_V6ONLY 0, SO_REUSEADDR 1) at `port` and listens with
  /// `backlog`; accepted sockets are spread over `childGroup` and handed to
  /// `initializer` there. Each goes to the loop of the group that carries
  /// the fewest stream channels.
  static boost::asio::awaitable<std::shared_ptr<ListeningChannel>> bind(EventLoop& loop, EventLoopGroup& childGroup,
                                                                        std::uint16_t port, int backlog,
                                                                        ChildInitializer initializer);

  boost::asio::awaitable<void> writeAndFlush(platform::foundation::Bytes data) override;

 private:
  void beginBind(std::uint16_t port, int backlog, platform::concurrency::OneShot<void> done);
  void closeHandles() override;
  void channelClosed() override;
  static void onReadable(uv_poll_t* poll, int status, int events);

  uv_poll_t poll_{};
  int listenSocket_ = -1;
  EventLoopGroup* childGroup_ = nullptr;
  ChildInitializer initializer_;
};

}  // namespace quarn::eventloop::detail
