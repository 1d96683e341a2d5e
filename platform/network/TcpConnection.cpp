#include "platform/network/TcpConnection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/network/SendBufferPool.hpp"
#include "platform/network/detail/AsioSupport.hpp"
#include "platform/network/detail/ContinuingHandler.hpp"
#include "platform/network/detail/SocketSetup.hpp"

namespace platform::network {

namespace asio = boost::asio;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using tcp = asio::ip::tcp;
using Kind = ConnectionState::Kind;

std::string_view stateName(ConnectionState::Kind kind) {
  switch (kind) {
    case Kind::setup: return "setup";
    case Kind::preparing: return "preparing";
    case Kind::waiting: return "waiting";
    case Kind::ready: return "ready";
    case Kind::failed: return "failed";
    case Kind::cancelled: return "cancelled";
  }
  return "setup";
}

namespace {

pc::Strand strandOf(tcp::socket& socket) {
  if (const auto* strand = socket.get_executor().target<pc::Strand>()) return *strand;
  return pc::makeStrand(socket.get_executor());
}

std::string targetDescription(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

/// The options every connection applies to its socket; failures leave the
/// system's defaults, except a required interface, whose refusal is returned.
int applyOptions(tcp::socket& socket, const TcpParameters& parameters) {
  boost::system::error_code ignored;
  const int fd = socket.native_handle();
  if (parameters.noDelay) socket.set_option(tcp::no_delay(true), ignored);
  if (parameters.keepAliveInterval) detail::enableKeepAlive(fd, parameters.keepAliveInterval->count());
  if (parameters.serviceClass) detail::applyServiceClass(fd, *parameters.serviceClass);
  if (parameters.requiredInterface) return detail::bindToInterface(fd, *parameters.requiredInterface);
  return 0;
}

/// A blocking name look-up: every address of `host` for TCP, in the resolver's order.
std::vector<tcp::endpoint> lookUp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  PLATFORM_ASSERT_MAY_BLOCK("getaddrinfo");
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results);
  if (status != 0) throw NetworkError::dns(status, ::gai_strerror(status));
  std::vector<tcp::endpoint> endpoints;
  for (auto* r = results; r; r = r->ai_next) {
    tcp::endpoint endpoint;
    if (r->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), r->ai_addr, r->ai_addrlen);
    endpoint.resize(r->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(results);
  if (endpoints.empty()) throw NetworkError::dns(EAI_NONAME, ::gai_strerror(EAI_NONAME));
  return endpoints;
}

NetworkError cancelledError() { return NetworkError::fromErrno(ECANCELED); }

}  // namespace

std::shared_ptr<TcpConnection> TcpConnection::create(std::string host, std::uint16_t port, TcpParameters parameters) {
  auto strand = pc::makeStrand();
  return std::shared_ptr<TcpConnection>(
      new TcpConnection(tcp::socket(strand), strand, std::move(host), port, parameters, false));
}

std::shared_ptr<TcpConnection> TcpConnection::adopt(tcp::socket socket, TcpParameters parameters,
                                                    std::optional<tcp::endpoint> remote) {
  auto strand = strandOf(socket);
  if (!socket.get_executor().target<pc::Strand>()) {
    // Move the descriptor onto the connection's own strand.
    boost::system::error_code error;
    auto protocol = socket.local_endpoint(error).protocol();
    auto native = socket.release(error);
    socket = tcp::socket(strand, protocol, native);
  }
  // The options wait for start(): a connection refused as it arrives costs no option calls.
  return std::shared_ptr<TcpConnection>(
      new TcpConnection(std::move(socket), strand, "", 0, parameters, true, std::move(remote)));
}

TcpConnection::TcpConnection(tcp::socket socket, pc::Strand strand, std::string host, std::uint16_t port,
                             TcpParameters parameters, bool accepted, std::optional<tcp::endpoint> remote)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      retryTimer_(strand_),
      host_(std::move(host)),
      port_(port),
      parameters_(parameters),
      accepted_(accepted) {
  if (accepted_) {
    if (!remote) {
      boost::system::error_code error;
      auto asked = socket_.remote_endpoint(error);
      if (!error) remote = asked;
    }
    remoteDescription_ = remote ? detail::describeEndpoint(remote->address(), remote->port()) : "unknown";
    remote_ = remote;
    nativeHandle_ = socket_.native_handle();
  } else {
    remoteDescription_ = targetDescription(host_, port_);
  }
}

TcpConnection::~TcpConnection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpConnection::setStateUpdateHandler(StateHandler handler) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, handler = std::move(handler)]() mutable { self->stateHandler_ = std::move(handler); });
}

ConnectionState::Kind TcpConnection::state() const {
  std::lock_guard guard(lock_);
  return kind_;
}

std::optional<NetworkError> TcpConnection::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

std::string TcpConnection::remoteEndpointDescription() const {
  std::lock_guard guard(lock_);
  return remoteDescription_;
}

int TcpConnection::nativeHandle() const {
  std::lock_guard guard(lock_);
  return nativeHandle_;
}

void TcpConnection::readLocalEndLocked() const {
  // Closing sets nativeHandle_ to -1 under the lock before it closes the
  // socket, so the descriptor read here is still this connection's.
  if (localEndRead_ || !accepted_ || nativeHandle_ < 0) return;
  localEndRead_ = true;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(nativeHandle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  tcp::endpoint local;
  if (length > local.capacity()) return;
  std::memcpy(local.data(), &address, length);
  local.resize(length);
  local_ = local;
  localPort_ = local.port();
}

std::optional<tcp::endpoint> TcpConnection::localEndpoint() const {
  std::lock_guard guard(lock_);
  readLocalEndLocked();
  return local_;
}

std::optional<tcp::endpoint> TcpConnection::remoteEndpoint() const {
  std::lock_guard guard(lock_);
  return remote_;
}

std::optional<std::uint16_t> TcpConnection::localPort() const {
  std::lock_guard guard(lock_);
  readLocalEndLocked();
  return localPort_;
}

bool TcpConnection::isFinal() const { return finalError_.has_value(); }

bool TcpConnection::hasEnded() {
  // A cancel() from another thread counts at once, before its own hop arrives.
  if (!finalError_ && cancelRequested_.load()) finish({Kind::cancelled, std::nullopt}, cancelledError());
  return isFinal();
}

void TcpConnection::setState(ConnectionState state) {
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::failed || kind_ == Kind::cancelled) return;
    kind_ = state.kind;
    if (state.kind == Kind::failed) failure_ = state.error;
  }
  if (stateHandler_) stateHandler_(state);
}

// ---------------------------------------------------------------------------
// Start.

bool TcpConnection::mayCompleteAtOnce() { return strand_.running_in_this_thread() && takeTurnAtOnce(); }

bool TcpConnection::takeTurnAtOnce() {
  if (++immediateRun_ < kImmediateRun) return true;
  immediateRun_ = 0;
  return false;
}

bool TcpConnection::onHomeLoop() const {
  // The strand's work runs only on its loop's one thread: there, outside the
  // strand, none of it runs until the caller returns.
  return strand_.running_in_this_thread() || pc::isRunningIn(strand_.get_inner_executor());
}

bool TcpConnection::tryStartAtOnce() {
  if (!accepted_ || !mayCompleteAtOnce()) return false;
  if (hasEnded() || started_) return state() == Kind::ready && !isFinal();
  started_ = true;
  becomeReady();
  return state() == Kind::ready && !isFinal();
}

asio::awaitable<void> TcpConnection::start() {
  // Ready at once; any other outcome (an ended connection included) is the operation's to report.
  if (tryStartAtOnce()) co_return;
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::monostate> done) {
    (void)self->hasEnded();
    switch (self->state()) {
      case Kind::ready: return done.succeed({});
      case Kind::failed:
      case Kind::cancelled: return done.fail(*self->finalError_);
      default: break;
    }
    self->startWaiters_.push_back(done);
    done.setCanceller([self, done] {
      std::erase(self->startWaiters_, done);
      done.fail(pf::CancellationError());
    });
    if (self->started_) return;
    self->started_ = true;
    if (self->accepted_) {
      self->becomeReady();
    } else {
      self->setState({Kind::preparing, std::nullopt});
      self->beginConnect();
    }
  };
  co_await detail::onStrand<std::monostate>(strand_, std::move(operation));
}

void TcpConnection::beginConnect() {
  if (isFinal()) return;
  boost::system::error_code error;
  auto address = asio::ip::make_address(host_, error);
  if (!error) return connectTo({tcp::endpoint(address, port_)}, 0);
  // A name: look it up off the Asio pool, then come back to the strand.
  auto self = shared_from_this();
  auto lookUpWork = [self] {
    std::vector<tcp::endpoint> endpoints;
    std::exception_ptr failure;
    try {
      endpoints = lookUp(self->host_, self->port_);
    } catch (...) {
      failure = std::current_exception();
    }
    asio::post(self->strand_, [self, endpoints = std::move(endpoints), failure]() mutable {
      if (self->isFinal()) return;
      if (!failure) return self->connectTo(std::move(endpoints), 0);
      try {
        std::rethrow_exception(failure);
      } catch (const NetworkError& e) {
        self->connectFailed(e);
      } catch (...) {
        self->connectFailed(NetworkError::fromErrno(EIO));
      }
    });
  };
  asio::post(pc::blockingWorkPool(), std::move(lookUpWork));
}

void TcpConnection::connectTo(std::vector<tcp::endpoint> endpoints, std::size_t index) {
  if (isFinal()) return;
  boost::system::error_code error;
  socket_.close(error);
  const auto& endpoint = endpoints[index];
  const int fd = detail::tryOpenSocket(endpoint.protocol().family(), SOCK_STREAM, parameters_.networkNamespace);
  if (fd < 0) {
    error = boost::system::error_code(-fd, boost::system::system_category());
  } else {
    socket_.assign(endpoint.protocol(), fd, error);
    if (error) ::close(fd);
  }
  if (!error) {
    if (int refused = applyOptions(socket_, parameters_)) {
      error = boost::system::error_code(refused, boost::system::system_category());
    }
  }
  if (!error && parameters_.requiredLocalPort) {
    socket_.set_option(tcp::socket::reuse_address(true), error);
    if (!error) {
      auto any = endpoint.protocol() == tcp::v6() ? tcp::endpoint(tcp::v6(), *parameters_.requiredLocalPort)
                                                  : tcp::endpoint(tcp::v4(), *parameters_.requiredLocalPort);
      socket_.bind(any, error);
    }
  }
  if (error) {
    if (index + 1 < endpoints.size()) return connectTo(std::move(endpoints), index + 1);
    return connectFailed(detail::networkError(error));
  }
  auto self = shared_from_this();
  socket_.async_connect(endpoint, asio::bind_executor(strand_, [self, endpoints = std::move(endpoints), index](
                                                                   const boost::system::error_code& error) mutable {
    if (self->isFinal()) return;
    if (error) {
      if (index + 1 < endpoints.size()) return self->connectTo(std::move(endpoints), index + 1);
      return self->connectFailed(detail::networkError(error));
    }
    self->becomeReady();
  }));
}

void TcpConnection::connectFailed(const NetworkError& failure) {
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (!parameters_.waitOnConnectFailure || retries_ >= parameters_.maximumWaitingRetries) {
    finish({Kind::failed, failure}, failure);
    return;
  }
  ++retries_;
  setState({Kind::waiting, failure});
  retryTimer_.expires_after(parameters_.waitingRetryInterval);
  auto self = shared_from_this();
  retryTimer_.async_wait(asio::bind_executor(strand_, [self](const boost::system::error_code& e) {
    if (e || self->isFinal()) return;
    self->setState({Kind::preparing, std::nullopt});
    self->beginConnect();
  }));
}

bool TcpConnection::claimAcceptedSocket() {
  std::lock_guard guard(lock_);
  if (nativeHandle_ < 0) return false;  // closed by a cancel() before the start
  acceptedSocketStarted_ = true;
  return true;
}

void TcpConnection::becomeReady() {
  if (isFinal()) return;
  if (accepted_) {
    if (!claimAcceptedSocket()) return finish({Kind::cancelled, std::nullopt}, cancelledError());
    // On the connection's own loop, once it is wanted.
    (void)applyOptions(socket_, parameters_);
  } else {
    boost::system::error_code error;
    auto remote = socket_.remote_endpoint(error);
    auto local = socket_.local_endpoint(error);
    std::lock_guard guard(lock_);
    if (!error) {
      localPort_ = local.port();
      local_ = local;
    }
    remote_ = remote;
    nativeHandle_ = socket_.native_handle();
    remoteDescription_ = detail::describeEndpoint(remote.address(), remote.port());
  }
  setState({Kind::ready, std::nullopt});
  if (isFinal()) return;  // the state handler cancelled it
  pumpSends();
  if (parkedReceive_) {
    auto parked = std::move(*parkedReceive_);
    parkedReceive_.reset();
    beginReceive(std::move(parked));
  }
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  for (auto& waiter : waiters) waiter.succeed({});
}

// ---------------------------------------------------------------------------
// Receive.

asio::awaitable<ReceivedBytes> TcpConnection::receive(std::size_t minimum, std::size_t maximum) {
  PendingReceive request;
  request.minimum = std::max<std::size_t>(1, minimum);
  request.maximum = std::max(request.minimum, maximum);
  request.intoOwnBuffer = true;
  if (auto now = tryReceiveAtOnce(request)) {
    co_return ReceivedBytes{pf::ByteView(receiveBuffer_.data(), now->count), now->isComplete};
  }
  auto outcome = co_await receiveOnStrand(std::move(request));
  co_return ReceivedBytes{pf::ByteView(receiveBuffer_.data(), outcome.count), outcome.isComplete};
}

asio::awaitable<std::size_t> TcpConnection::receiveInto(std::span<std::uint8_t> destination, std::size_t minimum) {
  PendingReceive request;
  request.minimum = std::clamp<std::size_t>(minimum, 1, std::max<std::size_t>(1, destination.size()));
  request.maximum = destination.size();
  request.intoOwnBuffer = false;
  request.into = destination;
  if (destination.empty()) co_return 0;
  if (auto now = tryReceiveAtOnce(request)) co_return now->count;
  auto outcome = co_await receiveOnStrand(std::move(request));
  co_return outcome.count;
}

asio::awaitable<TcpConnection::ReceiveOutcome> TcpConnection::receiveOnStrand(PendingReceive request) {
  auto self = shared_from_this();
  auto operation = [self, request = std::move(request)](detail::Done<ReceiveOutcome> done) mutable {
        if (self->receive_ || self->parkedReceive_) {
          return done.fail(std::logic_error("TcpConnection: one receive at a time"));
        }
        if (self->hasEnded()) return done.fail(*self->finalError_);
        request.done = done;
        if (self->state() != Kind::ready) {
          self->parkedReceive_ = std::move(request);
          done.setCanceller([self] {
            if (!self->parkedReceive_) return;
            auto parked = std::move(*self->parkedReceive_);
            self->parkedReceive_.reset();
            parked.done->fail(pf::CancellationError());
          });
          return;
        }
        self->beginReceive(std::move(request));
      };
  co_return co_await detail::onStrand<ReceiveOutcome>(strand_, std::move(operation));
}

std::optional<TcpConnection::ReceiveOutcome> TcpConnection::tryReceiveAtOnce(PendingReceive& request) {
  if (!mayCompleteAtOnce() || receive_ || parkedReceive_ || hasEnded() || state() != Kind::ready) return std::nullopt;
  if (peerFinished_) return ReceiveOutcome{0, true};
  // A buffer that would have to grow for a small receive (a connection's
  // first, mostly) is not made at the size asked for: the bytes are read on
  // the loop's own scratch and the buffer takes only what came.
  thread_local std::array<std::uint8_t, kScratchBytes> scratch;
  const bool onScratch =
      request.intoOwnBuffer && receiveBuffer_.size() < request.maximum && request.maximum <= scratch.size();
  if (onScratch) {
    request.into = std::span<std::uint8_t>(scratch.data(), request.maximum);
  } else if (request.intoOwnBuffer) {
    if (receiveBuffer_.size() < request.maximum) receiveBuffer_.resize(request.maximum);
    request.into = std::span<std::uint8_t>(receiveBuffer_.data(), request.maximum);
  }
  const ssize_t n = ::recv(socket_.native_handle(), request.into.data(), request.into.size(), MSG_DONTWAIT);
  if (onScratch && n > 0) {
    receiveBuffer_.assign(scratch.data(), scratch.data() + n);
    request.into = std::span<std::uint8_t>(receiveBuffer_.data(), receiveBuffer_.size());  // beginReceive widens it
  }
  if (n == 0) {
    peerFinished_ = true;
    return ReceiveOutcome{0, true};
  }
  if (n < 0) return std::nullopt;  // nothing there yet, or a failure the operation reports
  request.filled = static_cast<std::size_t>(n);
  if (request.filled >= request.minimum) return ReceiveOutcome{request.filled, false};
  return std::nullopt;  // the operation reads on behind the bytes taken here
}

void TcpConnection::beginReceive(PendingReceive request) {
  if (request.intoOwnBuffer) {
    if (receiveBuffer_.size() < request.maximum) receiveBuffer_.resize(request.maximum);
    request.into = std::span<std::uint8_t>(receiveBuffer_.data(), request.maximum);
  }
  auto done = *request.done;
  if (peerFinished_) return done.succeed({0, true});
  receive_ = std::move(request);
  receiveCancelled_ = false;
  auto self = shared_from_this();
  done.setCanceller([self] {
    if (!self->receive_) return;
    self->receiveCancelled_ = true;
    self->receiveCancel_.emit(asio::cancellation_type::terminal);
  });
  readMore();
}

void TcpConnection::readMore() {
  auto& request = *receive_;
  auto room = request.into.subspan(request.filled);
  auto self = shared_from_this();
  socket_.async_read_some(
      asio::buffer(room.data(), room.size()),
      detail::continuing(asio::bind_cancellation_slot(
          receiveCancel_.slot(),
          asio::bind_executor(strand_, [self](const boost::system::error_code& error, std::size_t n) {
            auto& request = *self->receive_;
            request.filled += n;
            auto complete = [&](bool isComplete) {
              auto done = *request.done;
              ReceiveOutcome outcome{request.filled, isComplete};
              self->receive_.reset();
              done.succeed(outcome);  // last: the receiver may resume right here
            };
            if (self->hasEnded()) {  // cancelled or failed meanwhile: the read's own outcome no longer counts
              auto done = *request.done;
              self->receive_.reset();
              return done.fail(*self->finalError_);
            }
            if (error == asio::error::eof) {
              self->peerFinished_ = true;
              return complete(true);
            }
            if (error) {
              auto done = *request.done;
              if (error == asio::error::operation_aborted && self->receiveCancelled_) {
                // The receiver's task was cancelled: bytes already read are still handed over.
                if (request.filled > 0) return complete(false);
                self->receive_.reset();
                return done.fail(pf::CancellationError());
              }
              auto failure = detail::networkError(error);
              self->receive_.reset();
              self->finish({Kind::failed, failure}, failure);
              return done.fail(failure);
            }
            if (request.filled >= request.minimum || request.filled == request.into.size()) return complete(false);
            self->readMore();
          }))));
}

// ---------------------------------------------------------------------------
// Send.

void TcpConnection::holdLastBytesForTheEnd() {
  // The last bytes wait for the end of the stream, which endSending() sends
  // with them: the peer reads both from one segment and is woken once, not
  // once for the bytes and again for the end.
  const int on = 1;
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void TcpConnection::endSending() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

std::array<asio::const_buffer, 2> TcpConnection::PendingSend::rest() const {
  if (written < header.size())
    return {asio::buffer(header.data() + written, header.size() - written), asio::buffer(content)};
  const std::size_t offset = written - header.size();
  return {asio::buffer(content.data() + offset, content.size() - offset), asio::const_buffer()};
}

bool TcpConnection::sendWhatTheSocketTakes(PendingSend& send) {
  if (writing_ || !sends_.empty() || hasEnded() || state() != Kind::ready) return false;
  if (send.isComplete) holdLastBytesForTheEnd();
  if (send.written < send.size()) {
    const auto rest = send.rest();
    std::array<iovec, 2> parts{};
    std::size_t count = 0;
    for (const auto& part : rest) {
      if (part.size() == 0) continue;
      parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const int more = send.isComplete ? 0 : burstFlag();
    const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL | more);
    if (n < 0) return false;  // no room, or a failure the operation reports
    // What left stays counted: the write queue goes on from there, without moving the rest.
    send.written += static_cast<std::size_t>(n);
    if (send.written < send.size()) return false;
  }
  if (send.isComplete) endSending();
  return true;
}

int TcpConnection::burstFlag() {
  if (!parameters_.noDelay) return 0;  // the kernel coalesces small sends itself
  if (burstSends_++ > 0) {
    burstHeld_ = true;
    return MSG_MORE;
  }
  // The burst's first send leaves at once; the handler behind it, which runs
  // once the loop moves on, ends the burst.
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->endBurst(); });
  return 0;
}

void TcpConnection::endBurst() {
  burstSends_ = 0;
  if (!burstHeld_) return;
  burstHeld_ = false;
  // Setting TCP_NODELAY again pushes what the kernel holds back for MSG_MORE.
  if (!socket_.is_open()) return;
  const int on = 1;
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpConnection::DirectSend TcpConnection::sendNow(pf::Bytes& header, pf::Bytes& content) {
  if (!onHomeLoop() || sendsOnTheWay_.load() != 0 || writing_ || !sends_.empty() || hasEnded() ||
      state() != Kind::ready || !takeTurnAtOnce())
    return {};
  PendingSend send{std::move(header), std::move(content), 0, false, std::nullopt, {}};
  if (sendWhatTheSocketTakes(send)) {
    SendBufferPool::recycle(std::move(send.content));
    return {true, std::nullopt};
  }
  // The socket took part of the bytes or none: the rest waits at the head of
  // the write queue, before any later send.
  pc::OneShot<void> rest;
  send.completion = [rest](std::optional<NetworkError> error) {
    if (error) {
      rest.resumeThrowing(*error);
    } else {
      rest.resume();
    }
  };
  sends_.push_back(std::move(send));
  pumpSends();
  return {false, rest};
}

asio::awaitable<void> TcpConnection::send(pf::Bytes content, bool isComplete) {
  PendingSend pending{{}, std::move(content), 0, isComplete, std::nullopt, {}};
  if (mayCompleteAtOnce() && sendWhatTheSocketTakes(pending)) {
    SendBufferPool::recycle(std::move(pending.content));
    co_return;
  }
  auto self = shared_from_this();
  sendsOnTheWay_.fetch_add(1);
  auto operation = [self, pending = std::move(pending)](detail::Done<std::monostate> done) mutable {
    self->sendsOnTheWay_.fetch_sub(1);
    if (self->hasEnded()) return done.fail(*self->finalError_);
    // What the socket takes now leaves at once, without a write operation.
    if (self->sendWhatTheSocketTakes(pending)) return done.succeed({});
    // A cancelled sender stops waiting; its bytes still go out whole.
    done.setCanceller([done] { done.fail(pf::CancellationError()); });
    pending.waiter = done;
    self->sends_.push_back(std::move(pending));
    self->pumpSends();
  };
  co_await detail::onStrand<std::monostate>(strand_, std::move(operation));
}

void TcpConnection::sendQueued(pf::Bytes content, SendCompletion completion, bool isComplete) {
  queueSend({{}, std::move(content), 0, isComplete, std::nullopt, std::move(completion)});
}

void TcpConnection::sendQueuedWithHeader(pf::Bytes header, pf::Bytes content, SendCompletion completion) {
  queueSend({std::move(header), std::move(content), 0, false, std::nullopt, std::move(completion)});
}

void TcpConnection::queueSend(PendingSend send) {
  auto self = shared_from_this();
  sendsOnTheWay_.fetch_add(1);
  asio::dispatch(strand_, [self, send = std::move(send)]() mutable {
    self->sendsOnTheWay_.fetch_sub(1);
    // What the socket takes now leaves at once, without a write operation.
    if (self->sendWhatTheSocketTakes(send)) return self->finishSend(send, std::nullopt);
    if (self->hasEnded()) return self->finishSend(send, self->finalError_);
    self->sends_.push_back(std::move(send));
    self->pumpSends();
  });
}

void TcpConnection::pumpSends() {
  if (writing_ || sends_.empty() || isFinal() || state() != Kind::ready) return;
  writing_ = true;
  if (sends_.front().isComplete) holdLastBytesForTheEnd();
  auto self = shared_from_this();
  asio::async_write(
      socket_, sends_.front().rest(),
      detail::continuing(asio::bind_executor(strand_, [self](const boost::system::error_code& error, std::size_t) {
        self->writing_ = false;
        auto sent = std::move(self->sends_.front());
        self->sends_.pop_front();
        if (error) {
          auto failure = self->isFinal() ? *self->finalError_ : detail::networkError(error);
          if (!self->isFinal()) self->finish({Kind::failed, failure}, failure);
          return self->finishSend(sent, failure);
        }
        if (sent.isComplete) self->endSending();
        self->pumpSends();
        SendBufferPool::recycle(std::move(sent.content));
        self->finishSend(sent, std::nullopt);  // last: the sender may resume right here
      })));
}

void TcpConnection::finishSend(PendingSend& send, std::optional<NetworkError> error) {
  if (send.waiter) {
    if (error) {
      send.waiter->fail(*error);
    } else {
      send.waiter->succeed({});
    }
  }
  if (send.completion) send.completion(std::move(error));
}

// ---------------------------------------------------------------------------
// The end.

void TcpConnection::cancel() {
  // The flag stops every operation that starts from now on; the close itself
  // is deferred even from the strand, so a caller inside a completion never
  // sees the connection torn down under it. Only an accepted socket that no
  // start has taken closes here: nothing else uses it yet.
  cancelRequested_.store(true);
  closeIfNotStarted();
  auto self = shared_from_this();
  asio::defer(strand_, [self] { self->finish({Kind::cancelled, std::nullopt}, cancelledError()); });
}

void TcpConnection::closeIfNotStarted() {
  if (!accepted_) return;
  // Under the lock, which the start's claim and finish() also take before
  // they touch the socket: whichever comes first owns it.
  std::lock_guard guard(lock_);
  if (acceptedSocketStarted_ || nativeHandle_ < 0) return;
  nativeHandle_ = -1;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpConnection::finish(ConnectionState state, const NetworkError& error) {
  if (isFinal()) return;
  finalError_ = error;
  {
    std::lock_guard guard(lock_);
    nativeHandle_ = -1;
  }
  boost::system::error_code ignored;
  retryTimer_.cancel();
  // The close alone ends the read and write in flight with their errors and
  // sends the end of the stream. A shutdown before it would also wake the
  // thread waiting for socket events, for an event no one waits for.
  socket_.close(ignored);
  setState(state);
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  if (parkedReceive_) {
    auto parked = std::move(*parkedReceive_);
    parkedReceive_.reset();
    parked.done->fail(error);
  }
  // A send whose write is in flight keeps its buffer until the write ends.
  std::deque<PendingSend> unsent;
  while (sends_.size() > (writing_ ? 1u : 0u)) {
    unsent.push_front(std::move(sends_.back()));
    sends_.pop_back();
  }
  for (auto& waiter : waiters) waiter.fail(error);
  for (auto& send : unsent) finishSend(send, error);
}

asio::awaitable<tcp::socket> TcpConnection::releaseSocket(pc::Executor executor) {
  auto self = shared_from_this();
  struct Released {
    tcp::socket::protocol_type protocol = tcp::v4();
    tcp::socket::native_handle_type native = -1;
  };
  auto operation = [self](detail::Done<Released> done) {
    if (self->state() != Kind::ready || self->receive_ || self->writing_ || !self->sends_.empty()) {
      return done.fail(self->finalError_.value_or(NetworkError::fromErrno(EBUSY)));
    }
    {
      // The descriptor changes hands: its local end is read now or never.
      std::lock_guard guard(self->lock_);
      self->readLocalEndLocked();
      self->localEndRead_ = true;
    }
    boost::system::error_code error;
    Released out;
    out.protocol = self->socket_.local_endpoint(error).protocol();
    out.native = self->socket_.release(error);
    if (error) return done.fail(detail::networkError(error));
    self->finalError_ = cancelledError();
    self->setState({Kind::cancelled, std::nullopt});
    done.succeed(out);
  };
  auto released = co_await detail::onStrand<Released>(strand_, std::move(operation));
  co_return tcp::socket(executor, released.protocol, released.native);
}

}  // namespace platform::network
