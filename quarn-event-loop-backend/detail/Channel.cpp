#include "quarn-event-loop-backend/detail/Channel.hpp"

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <boost/asio/post.hpp>

#include "platform/log/SystemLogger.hpp"
#include "platform/network/SendBufferPool.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelError.hpp"

namespace quarn::eventloop::detail {

using boost::asio::awaitable;
using platform::concurrency::OneShot;
using platform::foundation::Bytes;

namespace {

std::exception_ptr systemError(const char* call, int uvStatus) {
  return std::make_exception_ptr(QuarnEventLoopSystemCallError(call, uvStatus));
}

std::exception_ptr channelError(QuarnEventLoopChannelError::Kind kind) {
  return std::make_exception_ptr(QuarnEventLoopChannelError(kind));
}

bool setFlag(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

bool readFlag(int fd, int level, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, option, &value, &length) != 0) return false;
  return value != 0;
}

/// Errors the kernel hands to a UDP socket for an earlier datagram, from an
/// ICMP message about it (port, host or network unreachable, a parameter
/// problem, a packet too big). They concern one datagram, never the socket.
bool isReportedDatagramError(int uvStatus) {
  switch (uvStatus) {
    case UV_ECONNREFUSED:
    case UV_EHOSTUNREACH:
    case UV_ENETUNREACH:
    case UV_EHOSTDOWN:
    case UV_ENONET:
    case UV_ENOPROTOOPT:
    case UV_EPROTO:
    case UV_EMSGSIZE:
      return true;
    default:
      return false;
  }
}

const platform::log::SystemLogger& datagramLog() {
  static const platform::log::SystemLogger logger("com.quarn", "transport");
  return logger;
}

constexpr int kDatagramReceiveBuffer = 4 * 1024 * 1024;

// The most a UDP datagram carries, rounded up.
constexpr std::size_t kDatagramSlot = 64 * 1024;

// A many-datagram read takes up to kManyBatch datagrams per recvmmsg. Each
// lands in a small slot of one contiguous block, which stays in the cache
// from the kernel's copy to the handler's, and only what passes its slot
// goes on into a spill region of the datagram's own, whose pages only large
// datagrams touch. A readable socket gets at most kManyRounds reads per
// wake-up: the readers then take the datagrams while they are still in the
// cache, few wait in memory at a time, and a busy socket does not starve
// the loop's others. (More reads per wake-up cost more per datagram, not less.)
constexpr std::size_t kManyBatch = 64;
constexpr std::size_t kManySlot = 2048;
constexpr std::size_t kManySpill = kDatagramSlot - kManySlot;
constexpr int kManyRounds = 2;

}  // namespace

std::optional<SocketAddress> localAddressOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  return SocketAddress(reinterpret_cast<sockaddr*>(&storage), length);
}

std::optional<SocketAddress> peerAddressOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  return SocketAddress(reinterpret_cast<sockaddr*>(&storage), length);
}

// ---- Channel -------------------------------------------------------------------------------

std::optional<SocketAddress> Channel::localAddress() const {
  std::lock_guard guard(addressLock_);
  return local_;
}

std::optional<SocketAddress> Channel::remoteAddress() const {
  std::lock_guard guard(addressLock_);
  return remote_;
}

void Channel::setAddresses(std::optional<SocketAddress> local, std::optional<SocketAddress> remote) {
  std::lock_guard guard(addressLock_);
  local_ = std::move(local);
  remote_ = std::move(remote);
}

awaitable<void> Channel::close() {
  OneShot<void> done;
  auto self = shared_from_this();
  loop_.execute([self, done] {
    if (self->state_ == State::closed || self->state_ == State::fresh) {
      self->state_ = State::closed;
      done.resume();
      return;
    }
    self->closeWaiters_.push_back(done);
    self->beginClose();
  });
  co_await done.wait();
}

void Channel::closeSoon() {
  if (loop_.inLoopThread()) {
    beginClose();
    loop_.handlesTouched();
    return;
  }
  auto self = shared_from_this();
  loop_.execute([self] { self->beginClose(); });
}

void Channel::onClosed(std::function<void()> action) {
  auto self = shared_from_this();
  loop_.execute([self, action = std::move(action)]() mutable {
    if (self->state_ == State::closed || self->state_ == State::fresh) {
      action();
      return;
    }
    self->closeActions_.push_back(std::move(action));
  });
}

void Channel::adoptHandles(int count) {
  if (openHandles_ == 0) self_ = shared_from_this();
  openHandles_ += count;
}

void Channel::beginClose() {
  if (state_ == State::fresh) state_ = State::closed;
  if (state_ != State::open) return;
  state_ = State::closing;
  open_.store(false);
  closeHandles();
}

void Channel::onHandleClosed(uv_handle_t* handle) {
  auto* self = static_cast<Channel*>(handle->data);
  if (--self->openHandles_ > 0) return;
  auto keep = std::move(self->self_);
  self->state_ = State::closed;
  self->channelClosed();
  auto actions = std::move(self->closeActions_);
  auto waiters = std::move(self->closeWaiters_);
  for (auto& action : actions) action();
  for (auto& waiter : waiters) waiter.resume();
}

awaitable<SocketOptionValues> Channel::socketOptions() {
  OneShot<SocketOptionValues> done;
  auto self = shared_from_this();
  loop_.execute([self, done] {
    SocketOptionValues values;
    int fd = self->fd_.load();
    if (fd >= 0) {
      values.noDelay = readFlag(fd, IPPROTO_TCP, TCP_NODELAY);
      values.keepAlive = readFlag(fd, SOL_SOCKET, SO_KEEPALIVE);
      values.reuseAddress = readFlag(fd, SOL_SOCKET, SO_REUSEADDR);
      values.debug = readFlag(fd, SOL_SOCKET, SO_DEBUG);
      auto local = localAddressOf(fd);
      if (local && local->isIPv6()) values.ipv6Only = readFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY);
    }
    done.resume(values);
  });
  co_return co_await done.wait();
}

// ---- StreamChannel -------------------------------------------------------------------------

void ReadSizing::took(std::size_t bytes) noexcept {
  if (bytes >= size_) {
    shortReads_ = 0;
    size_ = std::min(2 * size_, maximum);
  } else if (4 * bytes >= size_) {
    shortReads_ = 0;
  } else if (++shortReads_ == 2) {
    shortReads_ = 0;
    size_ = std::max(size_ / 2, minimum);
  }
}

struct StreamChannel::WriteRequest {
  uv_write_t request{};
  Bytes header;  // written before data
  Bytes data;
  std::size_t offset = 0;  // bytes of header and data written
  OneShot<void> done;
  std::shared_ptr<StreamChannel> channel;
  // The memory of the hand-off that takes the request to the loop.
  HandlerSlot slot;

  [[nodiscard]] std::size_t size() const noexcept { return header.size() + data.size(); }
  /// What is still to write, as one or two buffers (one empty buffer when nothing is).
  unsigned rest(uv_buf_t (&buffers)[2]) {
    unsigned count = 0;
    if (offset < header.size())
      buffers[count++] =
          uv_buf_init(reinterpret_cast<char*>(header.data() + offset), static_cast<unsigned>(header.size() - offset));
    const std::size_t skip = offset > header.size() ? offset - header.size() : 0;
    if (skip < data.size() || count == 0)
      buffers[count++] =
          uv_buf_init(reinterpret_cast<char*>(data.data() + skip), static_cast<unsigned>(data.size() - skip));
    return count;
  }
};

bool StreamChannel::setStreamOptions() {
  uv_os_fd_t fd = -1;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&tcp_), &fd) != 0) return false;
  setFileDescriptor(fd);
  // TCP_NODELAY and SO_KEEPALIVE; never SO_DEBUG, which needs privilege.
  return setFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1) && setFlag(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
}

awaitable<std::shared_ptr<StreamChannel>> StreamChannel::connect(EventLoop& loop, SocketAddress remote,
                                                                 std::optional<SocketAddress> local,
                                                                 std::chrono::milliseconds timeout,
                                                                 std::shared_ptr<Handler> handler) {
  auto channel = std::make_shared<StreamChannel>(loop);
  OneShot<void> done;
  loop.execute([channel, remote, local, timeout, handler = std::move(handler), done]() mutable {
    channel->beginConnect(remote, local, timeout, std::move(handler), done);
  });
  co_await done.wait();
  co_return channel;
}

void StreamChannel::beginConnect(SocketAddress remote, std::optional<SocketAddress> local,
                                 std::chrono::milliseconds timeout, std::shared_ptr<Handler> handler,
                                 OneShot<void> done) {
  int status = uv_tcp_init_ex(eventLoop().uvLoop(), &tcp_, static_cast<unsigned>(remote.family()));
  if (status != 0) {
    done.resumeThrowing(systemError("socket", status));
    return;
  }
  tcp_.data = static_cast<Channel*>(this);
  adoptHandles(1);
  streamCount_ = EventLoop::StreamCount(eventLoop());
  markOpen();
  auto fail = [&](const char* call, int code) {
    beginClose();
    done.resumeThrowing(systemError(call, code));
  };
  if (!setStreamOptions()) return fail("setsockopt", -errno);
  uv_os_fd_t fd = -1;
  uv_fileno(reinterpret_cast<uv_handle_t*>(&tcp_), &fd);
  if (remote.isIPv6() && !setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0)) return fail("setsockopt", -errno);
  if (local) {
    if (!setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1)) return fail("setsockopt", -errno);
    status = uv_tcp_bind(&tcp_, local->raw(), 0);
    if (status != 0) return fail("bind", status);
  }
  pendingHandler_ = std::move(handler);
  connectDone_ = done;
  connectRequest_.data = this;
  status = uv_tcp_connect(&connectRequest_, &tcp_, remote.raw(), &StreamChannel::onConnect);
  if (status != 0) {
    connectDone_.reset();
    pendingHandler_.reset();
    return fail("connect", status);
  }
  if (uv_timer_init(eventLoop().uvLoop(), &timer_) == 0) {
    timer_.data = static_cast<Channel*>(this);
    timerOpen_ = true;
    adoptHandles(1);
    uv_timer_start(&timer_, &StreamChannel::onConnectTimeout, static_cast<std::uint64_t>(timeout.count()), 0);
  }
}

void StreamChannel::onConnectTimeout(uv_timer_t* timer) {
  auto* self = static_cast<StreamChannel*>(static_cast<Channel*>(timer->data));
  if (!self->connectDone_) return;
  self->connectTimedOut_ = true;
  self->beginClose();  // the connect completes with UV_ECANCELED
}

void StreamChannel::onConnect(uv_connect_t* request, int status) {
  auto* self = static_cast<StreamChannel*>(request->data);
  if (self->timerOpen_) uv_timer_stop(&self->timer_);
  auto done = std::move(*self->connectDone_);
  self->connectDone_.reset();
  if (status != 0 || self->state() != State::open) {
    self->pendingHandler_.reset();
    std::exception_ptr error = self->connectTimedOut_
                                   ? channelError(QuarnEventLoopChannelError::Kind::connectTimeout)
                                   : systemError("connect", status != 0 ? status : UV_ECANCELED);
    self->beginClose();
    done.resumeThrowing(error);
    return;
  }
  uv_os_fd_t fd = -1;
  uv_fileno(reinterpret_cast<uv_handle_t*>(&self->tcp_), &fd);
  self->setAddresses(localAddressOf(fd), peerAddressOf(fd));
  self->socket_.store(fd);
  self->startReading(std::move(self->pendingHandler_));
  done.resume();
}

std::shared_ptr<StreamChannel> StreamChannel::adoptAccepted(EventLoop& loop, int fd, std::optional<SocketAddress> peer,
                                                            EventLoop::StreamCount count) {
  auto channel = std::make_shared<StreamChannel>(loop);
  if (uv_tcp_init(loop.uvLoop(), &channel->tcp_) != 0) {
    ::close(fd);
    return nullptr;
  }
  channel->tcp_.data = static_cast<Channel*>(channel.get());
  channel->adoptHandles(1);
  channel->streamCount_ = std::move(count);
  if (!channel->streamCount_.counts()) channel->streamCount_ = EventLoop::StreamCount(loop);
  channel->markOpen();
  if (uv_tcp_open(&channel->tcp_, fd) != 0) {
    ::close(fd);  // libuv did not take it
    channel->beginClose();
    return nullptr;
  }
  if (!channel->setStreamOptions()) {
    channel->beginClose();
    return nullptr;
  }
  // The peer's address came with the accept; only the local one (which of
  // the host's addresses the peer reached) needs a call.
  channel->setAddresses(localAddressOf(fd), peer ? std::move(peer) : peerAddressOf(fd));
  channel->socket_.store(fd);
  return channel;
}

void StreamChannel::startReading(std::shared_ptr<Handler> handler) {
  if (state() != State::open) return;
  handler_ = std::move(handler);
  active_ = true;
  reading_ = uv_read_start(reinterpret_cast<uv_stream_t*>(&tcp_), &StreamChannel::onAllocate,
                           &StreamChannel::onRead) == 0;
}

void StreamChannel::stopReading() {
  if (reading_ && state() == State::open) uv_read_stop(reinterpret_cast<uv_stream_t*>(&tcp_));
  reading_ = false;
}

void StreamChannel::resumeReading() {
  if (resumeQueued_.exchange(true, std::memory_order_acq_rel)) return;
  auto self = std::static_pointer_cast<StreamChannel>(shared_from_this());
  eventLoop().execute(resumeSlot_, [self] {
    // Cleared first: a resume asked for from here on may find the channel
    // stopped again, and queues its own.
    self->resumeQueued_.store(false, std::memory_order_release);
    if (self->state() != State::open || self->reading_ || !self->active_ || !self->handler_) return;
    self->reading_ = uv_read_start(reinterpret_cast<uv_stream_t*>(&self->tcp_), &StreamChannel::onAllocate,
                                   &StreamChannel::onRead) == 0;
  });
}

void StreamChannel::onAllocate(uv_handle_t* handle, std::size_t, uv_buf_t* buffer) {
  auto* self = static_cast<StreamChannel*>(static_cast<Channel*>(handle->data));
  // A read goes straight into storage that can leave as the chunk itself,
  // a recycled one when there is one: no copy between the socket and the
  // reader. The runtime's allocator serves buffers of every read size from
  // warm heap memory, never freshly mapped.
  const std::size_t size = self->readSizing_.next();
  auto& target = self->readTarget_;
  // A target kept from larger reads gives way to one of the size now read.
  if (target.capacity() > 2 * size) target = Bytes();
  if (target.size() < size) {
    {
      std::lock_guard guard(self->spareLock_);
      // The spare that needs the fewest bytes cleared: one handed back whole needs none.
      auto best = self->spareReadBuffers_.end();
      for (auto it = self->spareReadBuffers_.begin(); it != self->spareReadBuffers_.end(); ++it) {
        const bool fits = it->capacity() >= size && it->capacity() <= 2 * size;
        if (fits && (best == self->spareReadBuffers_.end() || it->size() > best->size())) best = it;
      }
      if (best != self->spareReadBuffers_.end()) {
        self->spareReadBytes_ -= best->capacity();
        target = std::move(*best);
        self->spareReadBuffers_.erase(best);
      }
    }
    target.resize(size);
  }
  *buffer = uv_buf_init(reinterpret_cast<char*>(target.data()), static_cast<unsigned>(size));
}

void StreamChannel::onRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buffer) {
  auto* self = static_cast<StreamChannel*>(static_cast<Channel*>(stream->data));
  if (nread > 0) {
    const auto size = static_cast<std::size_t>(nread);
    self->readSizing_.took(size);
    if (self->handler_) self->handler_->channelRead(*self, self->takeRead(size));
    return;
  }
  (void)buffer;            // the read target, kept for the next read
  if (nread == 0) return;  // nothing to read now
  self->stopReading();
  if (nread == UV_EOF) {
    self->beginClose();  // the close reports the channel inactive
    return;
  }
  if (self->handler_) {
    self->handler_->errorCaught(*self, systemError("read", static_cast<int>(nread)));
  } else {
    self->beginClose();
  }
}

Bytes StreamChannel::takeRead(std::size_t size) {
  // A read that fills at least half the target leaves in it; a short one is
  // copied out, so that a few bytes do not hold a large buffer in the
  // reader's queue, and the target stays for the next read.
  if (2 * size >= readTarget_.size()) {
    Bytes chunk = std::move(readTarget_);
    readTarget_ = Bytes();
    chunk.resize(size);
    return chunk;
  }
  Bytes chunk;
  {
    std::lock_guard guard(spareLock_);
    // A spare far larger than the read would keep its whole capacity in the
    // receive queue for a few bytes: those wait for a larger read.
    const std::size_t largestUseful = std::max<std::size_t>(4 * size, 16 * 1024);
    for (auto it = spareReadBuffers_.begin(); it != spareReadBuffers_.end(); ++it) {
      if (it->capacity() >= size && it->capacity() <= largestUseful) {
        spareReadBytes_ -= it->capacity();
        chunk = std::move(*it);
        spareReadBuffers_.erase(it);
        break;
      }
    }
  }
  chunk.assign(readTarget_.begin(), readTarget_.begin() + static_cast<std::ptrdiff_t>(size));
  return chunk;
}

void StreamChannel::recycleReadBuffer(Bytes bytes) {
  if (bytes.capacity() < 4 * 1024 || bytes.capacity() > 2 * maximumStreamReadBytes) return;
  std::lock_guard guard(spareLock_);
  if (spareReadBuffers_.size() >= maximumSpareReadBuffers || spareReadBytes_ + bytes.capacity() > maximumSpareReadBytes)
    return;
  spareReadBytes_ += bytes.capacity();
  spareReadBuffers_.push_back(std::move(bytes));
}

StreamChannel::DirectWrite StreamChannel::write(Bytes& header, Bytes& data, bool queueWhenUnwritten) {
  std::lock_guard guard(directWriteLock_);
  const std::size_t total = header.size() + data.size();
  std::size_t written = 0;
  const int fd = socket_.load();
  if (fd >= 0 && total > 0 && loopWrites_.load() == 0) {
    // What the socket takes at once leaves from this thread, without waking
    // the loop; an error or a full socket leaves the bytes to the loop, which
    // waits or reports it.
    iovec parts[2];
    std::size_t count = 0;
    if (!header.empty()) parts[count++] = iovec{header.data(), header.size()};
    if (!data.empty()) parts[count++] = iovec{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const auto n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL | burstFlagLocked());
    if (n > 0) written = static_cast<std::size_t>(n);
  }
  if (total > 0 && written == total) return {true, std::nullopt};
  if (written == 0 && !queueWhenUnwritten) return {};
  loopWrites_.fetch_add(1);
  return {false, queueAtLoop(std::move(header), std::move(data), written)};
}

int StreamChannel::burstFlagLocked() {
  if (burstWrites_++ > 0) {
    burstHeld_ = true;
    return MSG_MORE;
  }
  // The burst's first write leaves at once; the handler behind it, which
  // runs once the loop moves on, ends the burst.
  auto self = std::static_pointer_cast<StreamChannel>(shared_from_this());
  eventLoop().post(burstSlot_, [self] {
    std::lock_guard guard(self->directWriteLock_);
    self->burstWrites_ = 0;
    if (!std::exchange(self->burstHeld_, false)) return;
    // Setting TCP_NODELAY again pushes what the kernel holds back for MSG_MORE.
    if (const int fd = self->socket_.load(); fd >= 0) setFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  });
  return 0;
}

StreamChannel::DirectWrite StreamChannel::writeNow(Bytes& data) {
  Bytes none;
  return write(none, data, false);
}

StreamChannel::DirectWrite StreamChannel::writeNow(Bytes& header, Bytes& data) { return write(header, data, false); }

StreamChannel::WriteRequest* StreamChannel::takeWriteRequest() {
  auto* kept = spareWriteRequest_.exchange(nullptr, std::memory_order_acq_rel);
  if (!kept) return new WriteRequest;
  kept->done = OneShot<void>();  // the last write's has resumed its waiter
  return kept;
}

OneShot<void> StreamChannel::queueAtLoop(Bytes header, Bytes data, std::size_t offset) {
  auto* request = takeWriteRequest();
  request->header = std::move(header);
  request->data = std::move(data);
  request->offset = offset;
  request->channel = std::static_pointer_cast<StreamChannel>(shared_from_this());
  auto done = request->done;
  eventLoop().execute(request->slot, [request] { request->channel->startWrite(request); });
  return done;
}

awaitable<void> StreamChannel::writeAndFlush(Bytes data) { return writeAndFlush(Bytes(), std::move(data)); }

awaitable<void> StreamChannel::writeAndFlush(Bytes header, Bytes data) {
  auto outcome = write(header, data, true);
  if (outcome.complete) co_return;
  co_await outcome.rest->wait();
}

void StreamChannel::finishWrite(WriteRequest* request) {
  auto channel = std::move(request->channel);
  channel->loopWrites_.fetch_sub(1);
  platform::network::SendBufferPool::recycle(std::move(request->data));
  request->header = Bytes();
  request->data = Bytes();
  delete channel->spareWriteRequest_.exchange(request, std::memory_order_acq_rel);
}

StreamChannel::~StreamChannel() { delete spareWriteRequest_.load(); }

void StreamChannel::startWrite(WriteRequest* request) {
  if (state() != State::open) {
    request->done.resumeThrowing(channelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel));
    finishWrite(request);
    return;
  }
  auto* stream = reinterpret_cast<uv_stream_t*>(&tcp_);
  uv_buf_t buffers[2];
  unsigned count = request->rest(buffers);
  if (request->offset < request->size()) {
    int written = uv_try_write(stream, buffers, count);
    if (written == static_cast<int>(request->size() - request->offset)) {
      request->done.resume();
      finishWrite(request);
      return;
    }
    if (written < 0 && written != UV_EAGAIN) {
      request->done.resumeThrowing(systemError("write", written));
      finishWrite(request);
      return;
    }
    if (written > 0) {
      request->offset += static_cast<std::size_t>(written);
      count = request->rest(buffers);
    }
  }
  request->request.data = request;
  int status = uv_write(&request->request, stream, buffers, count, &StreamChannel::onWrite);
  if (status != 0) {
    request->done.resumeThrowing(systemError("write", status));
    finishWrite(request);
  }
}

void StreamChannel::onWrite(uv_write_t* raw, int status) {
  auto* request = static_cast<WriteRequest*>(raw->data);
  if (status == 0) {
    request->done.resume();
  } else if (status == UV_ECANCELED) {
    request->done.resumeThrowing(channelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel));
  } else {
    request->done.resumeThrowing(systemError("write", status));
  }
  finishWrite(request);
}

void StreamChannel::closeHandles() {
  {
    std::lock_guard guard(directWriteLock_);
    socket_.store(-1);
  }
  if (timerOpen_) uv_close(reinterpret_cast<uv_handle_t*>(&timer_), &Channel::onHandleClosed);
  uv_close(reinterpret_cast<uv_handle_t*>(&tcp_), &Channel::onHandleClosed);
}

void StreamChannel::channelClosed() {
  streamCount_.release();
  auto handler = std::move(handler_);
  if (active_ && handler) handler->channelInactive(*this);
}

// ---- DatagramChannel -----------------------------------------------------------------------

struct DatagramChannel::ManyReads {
  ManyReads() {
    void* mapped = ::mmap(nullptr, kManyBatch * kManySpill, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    spill = static_cast<std::uint8_t*>(mapped);
    for (std::size_t k = 0; k < kManyBatch; ++k) {
      vectors[2 * k] = {slots.get() + k * kManySlot, kManySlot};
      vectors[2 * k + 1] = {spill + k * kManySpill, kManySpill};
    }
    batch.reserve(kManyBatch);
  }
  ~ManyReads() { ::munmap(spill, kManyBatch * kManySpill); }
  ManyReads(const ManyReads&) = delete;
  ManyReads& operator=(const ManyReads&) = delete;

  /// Readies every message for the next recvmmsg (it overwrites their lengths and flags).
  void prepare() {
    for (std::size_t k = 0; k < kManyBatch; ++k) {
      auto& header = messages[k].msg_hdr;
      header = {};
      header.msg_name = &senders[k];
      header.msg_namelen = sizeof senders[k];
      header.msg_iov = &vectors[2 * k];
      header.msg_iovlen = 2;
      messages[k].msg_len = 0;
    }
  }
  /// Message `k`'s datagram of `size` bytes, out of its slot and spill.
  [[nodiscard]] Bytes take(std::size_t k, std::size_t size) const {
    const std::uint8_t* slot = slots.get() + k * kManySlot;
    if (size <= kManySlot) return Bytes(slot, slot + size);
    Bytes datagram;
    datagram.reserve(size);
    datagram.insert(datagram.end(), slot, slot + kManySlot);
    const std::uint8_t* rest = spill + k * kManySpill;
    datagram.insert(datagram.end(), rest, rest + (size - kManySlot));
    return datagram;
  }

  std::unique_ptr<std::uint8_t[]> slots = std::make_unique_for_overwrite<std::uint8_t[]>(kManyBatch * kManySlot);
  std::uint8_t* spill = nullptr;
  iovec vectors[2 * kManyBatch]{};
  mmsghdr messages[kManyBatch]{};
  sockaddr_storage senders[kManyBatch]{};
  // The datagrams of the last read, as the handler takes them.
  std::vector<ReceivedDatagram> batch;
};

DatagramChannel::DatagramChannel(EventLoop& loop) : Channel(loop) {}

DatagramChannel::~DatagramChannel() = default;

struct DatagramChannel::SendRequest {
  uv_udp_send_t request{};
  Bytes data;
  std::optional<SocketAddress> recipient;
  OneShot<void> done;
  std::shared_ptr<DatagramChannel> channel;
};

awaitable<std::shared_ptr<DatagramChannel>> DatagramChannel::bind(EventLoop& loop, SocketAddress local,
                                                                  Options options, std::shared_ptr<Handler> handler) {
  auto channel = std::make_shared<DatagramChannel>(loop);
  OneShot<void> done;
  loop.execute([channel, local, options, handler = std::move(handler), done]() mutable {
    channel->beginBind(local, options, std::move(handler), done);
  });
  co_await done.wait();
  co_return channel;
}

void DatagramChannel::beginBind(SocketAddress local, Options options, std::shared_ptr<Handler> handler,
                                OneShot<void> done) {
  int status = uv_udp_init_ex(eventLoop().uvLoop(), &udp_, static_cast<unsigned>(local.family()));
  if (status != 0) {
    done.resumeThrowing(systemError("socket", status));
    return;
  }
  udp_.data = static_cast<Channel*>(this);
  adoptHandles(1);
  markOpen();
  auto fail = [&](const char* call, int code) {
    beginClose();
    done.resumeThrowing(systemError(call, code));
  };
  uv_os_fd_t fd = -1;
  uv_fileno(reinterpret_cast<uv_handle_t*>(&udp_), &fd);
  setFileDescriptor(fd);
  socket_.store(fd);
  // Address reuse, so that a socket of ours may bind this port too (a hole
  // punch from a listener's port). For a port the system chooses it is set
  // only once bound: set before, Linux may choose a port that another socket
  // with the flag holds, and the two then split its datagrams.
  const bool systemChosenPort = local.port().value_or(0) == 0;
  if (options.reuseAddress && !systemChosenPort && !setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
    return fail("setsockopt", -errno);
  if (local.isIPv6() && !setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0)) return fail("setsockopt", -errno);
  status = uv_udp_bind(&udp_, local.raw(), 0);
  if (status != 0) return fail("bind", status);
  if (options.reuseAddress && systemChosenPort && !setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
    return fail("setsockopt", -errno);
  // A larger receive queue than the system's default (about 200 KiB, some
  // ninety full datagrams) rides out a loop thread that is late to read; the
  // kernel caps it at net.core.rmem_max. Best effort.
  (void)setFlag(fd, SOL_SOCKET, SO_RCVBUF, kDatagramReceiveBuffer);
  receiveMany_ = options.receiveMany;
  handler_ = std::move(handler);
  active_ = true;
  setAddresses(localAddressOf(fd), std::nullopt);
  done.resume();
}

awaitable<void> DatagramChannel::connect(SocketAddress remote) {
  OneShot<void> done;
  auto self = std::static_pointer_cast<DatagramChannel>(shared_from_this());
  eventLoop().execute([self, remote, done] {
    if (self->state() != State::open) {
      done.resumeThrowing(channelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel));
      return;
    }
    int status = uv_udp_connect(&self->udp_, remote.raw());
    if (status != 0) {
      done.resumeThrowing(systemError("connect", status));
      return;
    }
    self->connected_.store(true);
    int fd = self->socket_.load();
    self->setAddresses(localAddressOf(fd), peerAddressOf(fd));
    done.resume();
  });
  co_await done.wait();
}

void DatagramChannel::startReading() {
  auto self = std::static_pointer_cast<DatagramChannel>(shared_from_this());
  eventLoop().execute([self] {
    if (self->state() != State::open || self->reading_) return;
    auto readOneAtATime = [&self] {
      self->reading_ = uv_udp_recv_start(&self->udp_, &DatagramChannel::onAllocate, &DatagramChannel::onReceive) == 0;
    };
    if (!self->receiveMany_) return readOneAtATime();
    // The reads bypass libuv's own recvmmsg, whose 64 KiB slots spread even
    // small datagrams over as many pages; they watch a duplicate descriptor,
    // as libuv takes one watcher per descriptor and the handle's serves its sends.
    // Without a descriptor to spare, the socket is read a datagram at a time.
    int duplicate = ::fcntl(self->socket_.load(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
      datagramLog().write(platform::log::Level::error,
                          std::string("UDP socket read one datagram at a time: dup failed: ") + std::strerror(errno));
      return readOneAtATime();
    }
    if (uv_poll_init_socket(self->eventLoop().uvLoop(), &self->manyPoll_, duplicate) != 0) {
      ::close(duplicate);
      datagramLog().write(platform::log::Level::error, "UDP socket read one datagram at a time: its poll failed to start");
      return readOneAtATime();
    }
    self->manyDescriptor_ = duplicate;
    self->manyPoll_.data = static_cast<Channel*>(self.get());
    self->adoptHandles(1);
    self->manyPollOpen_ = true;
    self->manyReads_ = std::make_unique<ManyReads>();
    self->reading_ = uv_poll_start(&self->manyPoll_, UV_READABLE, &DatagramChannel::onManyReadable) == 0;
  });
}

void DatagramChannel::onAllocate(uv_handle_t* handle, std::size_t, uv_buf_t* buffer) {
  auto* self = static_cast<DatagramChannel*>(static_cast<Channel*>(handle->data));
  auto& target = self->eventLoop().readBuffer();
  *buffer = uv_buf_init(reinterpret_cast<char*>(target.data()),
                        static_cast<unsigned>(std::min(target.size(), kDatagramSlot)));
}

void DatagramChannel::onManyReadable(uv_poll_t* poll, int status, int) {
  auto* self = static_cast<DatagramChannel*>(static_cast<Channel*>(poll->data));
  if (self->state() != State::open) return;
  if (status < 0) return self->failReading("recvmmsg", status);
  self->readMany();
}

void DatagramChannel::readMany() {
  auto& reads = *manyReads_;
  for (int round = 0; round < kManyRounds; ++round) {
    reads.prepare();
    int count = ::recvmmsg(manyDescriptor_, reads.messages, kManyBatch, MSG_DONTWAIT, nullptr);
    if (count < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      int status = -errno;
      if (isReportedDatagramError(status)) {
        noteReportedError("recvmmsg", status);
        continue;
      }
      return failReading("recvmmsg", status);
    }
    // The whole read goes to the handler in one call, so that it can route
    // and hand over the datagrams of one peer together.
    reads.batch.clear();
    for (int k = 0; k < count; ++k) {
      const auto& message = reads.messages[k];
      if (message.msg_hdr.msg_flags & MSG_TRUNC) continue;  // never delivered in part
      if (message.msg_hdr.msg_namelen == 0) continue;
      reads.batch.push_back({SocketAddress(reinterpret_cast<const sockaddr*>(&reads.senders[k]),
                                           message.msg_hdr.msg_namelen),
                             reads.take(static_cast<std::size_t>(k), message.msg_len)});
    }
    if (!reads.batch.empty() && handler_) handler_->channelReadBatch(*this, reads.batch);
    reads.batch.clear();
    // A handler may have closed the channel; it then reads no more.
    if (state() != State::open || static_cast<std::size_t>(count) < kManyBatch) return;
  }
}

void DatagramChannel::Handler::channelReadBatch(DatagramChannel& channel, std::span<ReceivedDatagram> datagrams) {
  for (auto& received : datagrams) {
    // A handler may close the channel; what is left of the batch is then dropped.
    if (!channel.isOpen()) return;
    channelRead(channel, received.sender, std::move(received.datagram));
  }
}

void DatagramChannel::onReceive(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buffer, const sockaddr* sender,
                                unsigned flags) {
  auto* self = static_cast<DatagramChannel*>(static_cast<Channel*>(handle->data));
  if (nread < 0) {
    if (isReportedDatagramError(static_cast<int>(nread)))
      return self->noteReportedError("recvmsg", static_cast<int>(nread));
    return self->failReading("recvmsg", static_cast<int>(nread));
  }
  if (sender == nullptr) return;  // nothing to read now
  if (flags & UV_UDP_PARTIAL) return;  // cut by the slot size: never delivered in part
  if (!self->handler_) return;
  auto* start = reinterpret_cast<const std::uint8_t*>(buffer->base);
  SocketAddress from(sender, sender->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  self->handler_->channelRead(*self, from, Bytes(start, start + nread));
}

awaitable<void> DatagramChannel::writeAndFlush(Bytes data) { return sendThroughLoop(std::move(data), std::nullopt); }

awaitable<void> DatagramChannel::writeEnvelope(const SocketAddress& recipient, Bytes data) {
  return sendThroughLoop(std::move(data), recipient);
}

awaitable<void> DatagramChannel::sendThroughLoop(Bytes data, std::optional<SocketAddress> recipient) {
  auto* request = new SendRequest;
  request->data = std::move(data);
  request->recipient = std::move(recipient);
  request->channel = std::static_pointer_cast<DatagramChannel>(shared_from_this());
  auto done = request->done;
  loopSends_.fetch_add(1);
  eventLoop().execute([request] { request->channel->startSend(request); });
  co_await done.wait();
}

void DatagramChannel::completeSend(SendRequest* request, std::exception_ptr error) {
  // Counted down before the waiter resumes, so its next send may go direct.
  request->channel->loopSends_.fetch_sub(1);
  if (error) {
    request->done.resumeThrowing(std::move(error));
  } else {
    request->done.resume();
  }
  delete request;
}

bool DatagramChannel::trySendNow(platform::foundation::ByteView data, const SocketAddress* recipient) {
  if (loopSends_.load() != 0) return false;
  std::lock_guard guard(directSendLock_);
  int fd = socket_.load();
  if (fd < 0 || (!recipient && !connected_.load())) return false;
  const sockaddr* to = recipient ? recipient->raw() : nullptr;
  const socklen_t toLength = recipient ? recipient->length() : 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::sendto(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to, toLength) >= 0) return true;
    const int status = -errno;  // libuv's codes are negated errno values on Linux
    // As in startSend: an error left by an earlier datagram is passed over
    // and the datagram sent again once; one too big is its own fault.
    if (!isReportedDatagramError(status) || (attempt == 1 && status == UV_EMSGSIZE)) return false;
    noteReportedError("sendmsg", status);
  }
  return true;
}

void DatagramChannel::startSend(SendRequest* request) {
  if (state() != State::open) {
    completeSend(request, channelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel));
    return;
  }
  uv_buf_t buffer = uv_buf_init(reinterpret_cast<char*>(request->data.data()),
                                static_cast<unsigned>(request->data.size()));
  const sockaddr* recipient = request->recipient ? request->recipient->raw() : nullptr;
  int sent = uv_udp_try_send(&udp_, &buffer, 1, recipient);
  if (sent < 0 && sent != UV_EAGAIN && isReportedDatagramError(sent)) {
    // The kernel handed this send an error left by an earlier datagram and
    // sent nothing; the error is consumed, so the datagram goes out again.
    // One that fails the same way twice is lost as UDP loses datagrams,
    // unless it is too big (which is its own fault, not the path's).
    noteReportedError("sendmsg", sent);
    sent = uv_udp_try_send(&udp_, &buffer, 1, recipient);
    if (sent < 0 && sent != UV_EMSGSIZE && isReportedDatagramError(sent)) {
      noteReportedError("sendmsg", sent);
      sent = 0;
    }
  }
  if (sent >= 0) {
    completeSend(request, nullptr);
    return;
  }
  if (sent != UV_EAGAIN) {
    completeSend(request, systemError("sendmsg", sent));
    return;
  }
  request->request.data = request;
  int status = uv_udp_send(&request->request, &udp_, &buffer, 1, recipient, &DatagramChannel::onSend);
  if (status != 0) completeSend(request, systemError("sendmsg", status));
}

void DatagramChannel::onSend(uv_udp_send_t* raw, int status) {
  auto* request = static_cast<SendRequest*>(raw->data);
  if (status == 0) {
    completeSend(request, nullptr);
  } else if (status != UV_EMSGSIZE && isReportedDatagramError(status)) {
    // An earlier datagram's error, handed to this one: it is lost, the socket goes on.
    request->channel->noteReportedError("sendmsg", status);
    completeSend(request, nullptr);
  } else if (status == UV_ECANCELED) {
    completeSend(request, channelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel));
  } else {
    completeSend(request, systemError("sendmsg", status));
  }
}

void DatagramChannel::failReading(const char* call, int status) {
  if (handler_) {
    handler_->errorCaught(*this, systemError(call, status));
  } else {
    beginClose();
  }
}

void DatagramChannel::noteReportedError(const char* call, int status) {
  auto count = reportedErrors_.fetch_add(1) + 1;
  // The first report and then one at each power of two: a peer that keeps
  // refusing does not flood the log.
  if ((count & (count - 1)) != 0) return;
  auto& log = datagramLog();
  if (!log.isEnabled(platform::log::Level::info)) return;
  auto peer = remoteAddress();
  log.write(platform::log::Level::info, std::string("UDP ") + call + " reported " + uv_strerror(status) +
                                            (peer ? " for " + peer->description() : std::string()) +
                                            "; the socket stays open (" + std::to_string(count) + " so far)");
}

std::uint64_t DatagramChannel::kernelDrops() const {
  int fd = socket_.load();
  if (fd < 0) return 0;
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0) return 0;
  return info[SK_MEMINFO_DROPS];
}

void DatagramChannel::closeHandles() {
  {
    std::lock_guard guard(directSendLock_);
    socket_.store(-1);
  }
  if (manyPollOpen_) {
    uv_poll_stop(&manyPoll_);
    uv_close(reinterpret_cast<uv_handle_t*>(&manyPoll_), &Channel::onHandleClosed);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&udp_), &Channel::onHandleClosed);
}

void DatagramChannel::channelClosed() {
  if (manyDescriptor_ >= 0) ::close(manyDescriptor_);
  manyDescriptor_ = -1;
  manyPollOpen_ = false;
  manyReads_.reset();
  auto handler = std::move(handler_);
  if (active_ && handler) handler->channelInactive(*this);
}

// ---- ListeningChannel ----------------------------------------------------------------------

awaitable<std::shared_ptr<ListeningChannel>> ListeningChannel::bind(EventLoop& loop, EventLoopGroup& childGroup,
                                                                    std::uint16_t port, int backlog,
                                                                    ChildInitializer initializer) {
  auto channel = std::make_shared<ListeningChannel>(loop);
  channel->childGroup_ = &childGroup;
  channel->initializer_ = std::move(initializer);
  OneShot<void> done;
  loop.execute([channel, port, backlog, done] { channel->beginBind(port, backlog, done); });
  co_await done.wait();
  co_return channel;
}

void ListeningChannel::beginBind(std::uint16_t port, int backlog, OneShot<void> done) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    initializer_ = nullptr;
    done.resumeThrowing(systemError("socket", -errno));
    return;
  }
  auto fail = [&](const char* call) {
    int code = -errno;
    ::close(fd);
    initializer_ = nullptr;
    done.resumeThrowing(systemError(call, code));
  };
  if (!setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1) || !setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0))
    return fail("setsockopt");
  auto local = SocketAddress::wildcard(true, port);
  if (::bind(fd, local.raw(), local.length()) != 0) return fail("bind");
  if (::listen(fd, backlog) != 0) return fail("listen");
  int status = uv_poll_init_socket(eventLoop().uvLoop(), &poll_, fd);
  if (status != 0) {
    ::close(fd);
    initializer_ = nullptr;
    done.resumeThrowing(systemError("listen", status));
    return;
  }
  listenSocket_ = fd;
  setFileDescriptor(fd);
  poll_.data = static_cast<Channel*>(this);
  adoptHandles(1);
  markOpen();
  setAddresses(localAddressOf(fd), std::nullopt);
  uv_poll_start(&poll_, UV_READABLE, &ListeningChannel::onReadable);
  done.resume();
}

void ListeningChannel::onReadable(uv_poll_t* poll, int status, int) {
  auto* self = static_cast<ListeningChannel*>(static_cast<Channel*>(poll->data));
  if (status < 0 || self->state() != State::open) return;
  // Take every waiting connection, at most a bounded number per wake-up.
  for (int taken = 0; taken < 256; ++taken) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    int fd =
        ::accept4(self->listenSocket_, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a transient failure retried on the next wake-up
    std::optional<SocketAddress> peer;
    if (fromLength > 0 && fromLength <= sizeof from)
      peer = SocketAddress(reinterpret_cast<sockaddr*>(&from), fromLength);
    // Counted on its loop from the choice on, so the next accept of this burst sees it.
    auto count = std::make_shared<EventLoop::StreamCount>();
    EventLoop& child = self->childGroup_->leastBusy(*count);
    child.execute([fd, &child, peer, initializer = self->initializer_, count] {
      auto channel = StreamChannel::adoptAccepted(child, fd, peer, std::move(*count));
      if (!channel) return;
      bool accepted = false;
      try {
        accepted = initializer && initializer(channel);
      } catch (...) {
        accepted = false;
      }
      if (!accepted) channel->closeSoon();
    });
  }
}

awaitable<void> ListeningChannel::writeAndFlush(Bytes) {
  throw QuarnEventLoopChannelError(QuarnEventLoopChannelError::Kind::operationUnsupported);
  co_return;
}

void ListeningChannel::closeHandles() {
  uv_poll_stop(&poll_);
  uv_close(reinterpret_cast<uv_handle_t*>(&poll_), &Channel::onHandleClosed);
}

void ListeningChannel::channelClosed() {
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
  setFileDescriptor(-1);
  initializer_ = nullptr;
}

}  // namespace quarn::eventloop::detail
