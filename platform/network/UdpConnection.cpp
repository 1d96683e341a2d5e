#include "platform/network/UdpConnection.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/log/SystemLogger.hpp"
#include "platform/network/UdpListener.hpp"
#include "platform/network/detail/AsioSupport.hpp"
#include "platform/network/detail/SocketSetup.hpp"

namespace platform::network {

namespace asio = boost::asio;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using udp = asio::ip::udp;
using Kind = ConnectionState::Kind;

namespace {

NetworkError udpCancelledError() { return NetworkError::fromErrno(ECANCELED); }

std::string udpTargetDescription(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

/// Errors the kernel hands a connected UDP socket for an earlier datagram,
/// from an ICMP message about it. They concern one datagram, not the socket.
bool isReportedDatagramError(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category() && error.category() != boost::system::generic_category())
    return false;
  switch (error.value()) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ENOPROTOOPT:
    case EPROTO:
    case EMSGSIZE:
      return true;
    default:
      return false;
  }
}

const platform::log::SystemLogger& datagramLog() {
  static const platform::log::SystemLogger logger("com.quarn", "transport");
  return logger;
}

}  // namespace

std::shared_ptr<UdpConnection> UdpConnection::create(std::string host, std::uint16_t port, UdpParameters parameters) {
  return std::shared_ptr<UdpConnection>(
      new UdpConnection(pc::makeStrand(), std::move(host), port, std::move(parameters), nullptr, std::nullopt));
}

UdpConnection::UdpConnection(pc::Strand strand, std::string host, std::uint16_t port, UdpParameters parameters,
                             std::shared_ptr<UdpListener> listener, std::optional<udp::endpoint> peer)
    : strand_(std::move(strand)),
      socket_(strand_),
      host_(std::move(host)),
      port_(port),
      parameters_(std::move(parameters)),
      listener_(std::move(listener)),
      viaListener_(listener_ != nullptr),
      remote_(peer) {}

UdpConnection::~UdpConnection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (listener_ && remote_) listener_->forget(*remote_, this);
}

void UdpConnection::setStateUpdateHandler(StateHandler handler) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, handler = std::move(handler)]() mutable { self->stateHandler_ = std::move(handler); });
}

ConnectionState::Kind UdpConnection::state() const {
  std::lock_guard guard(lock_);
  return kind_;
}

std::optional<NetworkError> UdpConnection::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

std::string UdpConnection::remoteEndpointDescription() const {
  std::lock_guard guard(lock_);
  if (remote_) return detail::describeEndpoint(remote_->address(), remote_->port());
  return udpTargetDescription(host_, port_);
}

std::optional<udp::endpoint> UdpConnection::remoteEndpoint() const {
  std::lock_guard guard(lock_);
  return remote_;
}

std::optional<udp::endpoint> UdpConnection::localEndpoint() const {
  std::lock_guard guard(lock_);
  return local_;
}

void UdpConnection::setState(ConnectionState state) {
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::failed || kind_ == Kind::cancelled) return;
    kind_ = state.kind;
    if (state.kind == Kind::failed) failure_ = state.error;
  }
  if (stateHandler_) stateHandler_(state);
}

bool UdpConnection::hasEnded() {
  if (!finalError_ && cancelRequested_.load()) finish({Kind::cancelled, std::nullopt}, udpCancelledError());
  return finalError_.has_value();
}

// ---------------------------------------------------------------------------
// Start.

asio::awaitable<void> UdpConnection::start() {
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::monostate> done) {
    if (self->hasEnded()) return done.fail(*self->finalError_);
    if (self->state() == Kind::ready) return done.succeed({});
    self->startWaiters_.push_back(done);
    done.setCanceller([self, done] {
      std::erase(self->startWaiters_, done);
      done.fail(pf::CancellationError());
    });
    if (self->started_) return;
    self->started_ = true;
    self->setState({Kind::preparing, std::nullopt});
    if (self->viaListener_) return self->becomeReady();
    self->beginOpen();
  };
  co_await detail::onStrand<std::monostate>(strand_, std::move(operation));
}

void UdpConnection::beginOpen() {
  boost::system::error_code error;
  auto address = asio::ip::make_address(host_, error);
  if (!error) return openAndConnect(udp::endpoint(address, port_));
  auto self = shared_from_this();
  auto lookUpWork = [self] {
    std::optional<udp::endpoint> target;
    std::optional<NetworkError> failure;
    try {
      target = detail::lookUpUdp(self->host_, self->port_);
    } catch (const NetworkError& e) {
      failure = e;
    } catch (...) {
      failure = NetworkError::fromErrno(EIO);
    }
    asio::post(self->strand_, [self, target, failure] {
      if (self->hasEnded()) return;
      if (failure) return self->fail(*failure);
      self->openAndConnect(*target);
    });
  };
  asio::post(pc::blockingWorkPool(), std::move(lookUpWork));
}

void UdpConnection::openAndConnect(const udp::endpoint& target) {
  if (hasEnded()) return;
  boost::system::error_code error;
  const int fd = detail::tryOpenSocket(target.protocol().family(), SOCK_DGRAM, parameters_.networkNamespace);
  if (fd < 0) return fail(NetworkError::fromErrno(-fd));
  socket_.assign(target.protocol(), fd, error);
  if (error) {
    ::close(fd);
    return fail(detail::networkError(error));
  }
  nativeHandle_.store(fd);
  if (parameters_.serviceClass) detail::applyServiceClass(fd, *parameters_.serviceClass);
  if (parameters_.requiredInterface) {
    if (int refused = detail::bindToInterface(fd, *parameters_.requiredInterface)) {
      return fail(NetworkError::fromErrno(refused));
    }
  }
  if (parameters_.requiredLocalPort) {
    socket_.set_option(udp::socket::reuse_address(true), error);
    if (!error) {
      auto any = target.protocol() == udp::v6() ? udp::endpoint(udp::v6(), *parameters_.requiredLocalPort)
                                                : udp::endpoint(udp::v4(), *parameters_.requiredLocalPort);
      socket_.bind(any, error);
    }
    if (error) return fail(detail::networkError(error));
  }
  socket_.connect(target, error);
  if (error) return fail(detail::networkError(error));
  {
    std::lock_guard guard(lock_);
    remote_ = target;
    boost::system::error_code ignored;
    auto local = socket_.local_endpoint(ignored);
    if (!ignored) local_ = local;
  }
  becomeReady();
}

void UdpConnection::becomeReady() {
  if (hasEnded()) return;
  if (viaListener_) {
    auto local = listener_->localEndpoint();
    std::lock_guard guard(lock_);
    local_ = local;
  }
  setState({Kind::ready, std::nullopt});
  if (hasEnded()) return;  // the state handler cancelled it
  auto parked = std::move(parkedSends_);
  parkedSends_.clear();
  for (auto& send : parked) transmit(std::move(send), false);
  if (receiver_ && !viaListener_) readSocket();
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  for (auto& waiter : waiters) waiter.succeed({});
}

// ---------------------------------------------------------------------------
// Send.

void UdpConnection::sendQueued(pf::Bytes datagram, SendCompletion completion) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, datagram = std::move(datagram), completion = std::move(completion)]() mutable {
    if (self->hasEnded()) {
      if (completion) completion(self->finalError_);
      return;
    }
    PendingSend send{std::move(datagram), std::move(completion)};
    if (self->state() != Kind::ready) {
      self->parkedSends_.push_back(std::move(send));
      return;
    }
    self->transmit(std::move(send), false);
  });
}

asio::awaitable<void> UdpConnection::send(pf::Bytes datagram) {
  auto self = shared_from_this();
  auto operation = [self, datagram = std::move(datagram)](detail::Done<std::monostate> done) mutable {
    self->sendQueued(std::move(datagram), [done](std::optional<NetworkError> error) {
      if (error) return done.fail(*error);
      done.succeed({});
    });
  };
  co_await detail::onStrand<std::monostate>(strand_, std::move(operation));
}

void UdpConnection::transmit(PendingSend send, bool isRetry) {
  auto self = shared_from_this();
  if (viaListener_) {
    listener_->sendFor(self, *remote_, std::move(send.datagram), std::move(send.completion));
    return;
  }
  auto pending = std::make_shared<PendingSend>(std::move(send));
  socket_.async_send(
      asio::buffer(pending->datagram),
      asio::bind_executor(strand_, [self, pending, isRetry](const boost::system::error_code& error, std::size_t) {
        auto finishWith = [&](std::optional<NetworkError> outcome) {
          if (pending->completion) pending->completion(std::move(outcome));
        };
        if (!error) return finishWith(std::nullopt);
        if (self->finalError_) return finishWith(self->finalError_);
        if (isReportedDatagramError(error)) {
          // An earlier datagram's report, handed to this send, which the
          // kernel then did not send: send it again, once. One refused twice
          // is lost as UDP loses datagrams, unless it is too big itself.
          self->noteReportedError("sendmsg", error.value());
          if (!isRetry) return self->transmit(std::move(*pending), true);
          if (error.value() != EMSGSIZE) return finishWith(std::nullopt);
        }
        finishWith(detail::networkError(error));
      }));
}

// ---------------------------------------------------------------------------
// Receive.

void UdpConnection::complete(ReceiveCompletion completion, Message message) {
  // Never inside receiveMessage(): the caller may hold a lock around it.
  asio::post(strand_, [completion = std::move(completion), message = std::move(message)]() mutable {
    completion(std::move(message));
  });
}

void UdpConnection::receiveMessage(ReceiveCompletion completion) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, completion = std::move(completion)]() mutable {
    if (self->receiver_) {
      return self->complete(std::move(completion), {std::nullopt, NetworkError::fromErrno(EALREADY), false});
    }
    if (self->hasEnded()) return self->complete(std::move(completion), {std::nullopt, self->finalError_, true});
    if (!self->inbound_.empty()) {
      auto datagram = std::move(self->inbound_.front());
      self->inbound_.pop_front();
      return self->complete(std::move(completion), {std::move(datagram), std::nullopt, true});
    }
    self->receiver_ = std::move(completion);
    if (!self->viaListener_ && self->state() == Kind::ready && !self->reading_) self->readSocket();
  });
}

void UdpConnection::readSocket() {
  // One read at a time: a second one would receive into the same buffer
  // before the first is copied out, and find no reader waiting for it.
  if (reading_) return;
  reading_ = true;
  if (!buffer_) buffer_.reset(new std::uint8_t[maximumDatagramSize]);
  auto self = shared_from_this();
  socket_.async_receive(asio::buffer(buffer_.get(), maximumDatagramSize),
                        asio::bind_executor(strand_, [self](const boost::system::error_code& error, std::size_t n) {
                          self->reading_ = false;
                          if (self->hasEnded() || !self->receiver_) return;
                          if (error) {
                            if (isReportedDatagramError(error)) {
                              self->noteReportedError("recvmsg", error.value());
                              return self->readSocket();
                            }
                            if (error == asio::error::operation_aborted) return;
                            return self->fail(detail::networkError(error));
                          }
                          auto receiver = std::move(*self->receiver_);
                          self->receiver_.reset();
                          pf::Bytes datagram(self->buffer_.get(), self->buffer_.get() + n);
                          self->complete(std::move(receiver), {std::move(datagram), std::nullopt, true});
                        }));
}

void UdpConnection::deliver(pf::Bytes datagram) {
  if (hasEnded()) return;
  if (receiver_) {
    auto receiver = std::move(*receiver_);
    receiver_.reset();
    return complete(std::move(receiver), {std::move(datagram), std::nullopt, true});
  }
  // A reader that falls this far behind loses datagrams, as a full socket buffer would.
  if (inbound_.size() < maximumQueuedDatagrams) inbound_.push_back(std::move(datagram));
}

void UdpConnection::noteReportedError(const char* call, int linuxErrno) {
  auto count = reportedErrors_.fetch_add(1) + 1;
  // The first report, then one at each power of two: a peer that keeps
  // refusing does not flood the log.
  if ((count & (count - 1)) != 0) return;
  const auto& log = datagramLog();
  if (!log.isEnabled(platform::log::Level::info)) return;
  log.write(platform::log::Level::info, std::string("UDP ") + call + " reported " + std::strerror(linuxErrno) +
                                            " for " + remoteEndpointDescription() + "; the socket stays open (" +
                                            std::to_string(count) + " so far)");
}

// ---------------------------------------------------------------------------
// The end.

void UdpConnection::cancel() {
  cancelRequested_.store(true);
  auto self = shared_from_this();
  asio::defer(strand_, [self] { self->finish({Kind::cancelled, std::nullopt}, udpCancelledError()); });
}

void UdpConnection::fail(const NetworkError& error) { finish({Kind::failed, error}, error); }

void UdpConnection::finish(ConnectionState state, const NetworkError& error) {
  if (finalError_) return;
  finalError_ = error;
  boost::system::error_code ignored;
  nativeHandle_.store(-1);
  socket_.close(ignored);
  setState(state);
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  auto parked = std::move(parkedSends_);
  parkedSends_.clear();
  inbound_.clear();
  if (receiver_) {
    auto receiver = std::move(*receiver_);
    receiver_.reset();
    complete(std::move(receiver), {std::nullopt, error, true});
  }
  for (auto& waiter : waiters) waiter.fail(error);
  for (auto& send : parked) {
    if (send.completion) send.completion(error);
  }
  if (listener_ && remote_) listener_->forget(*remote_, this);
}

}  // namespace platform::network
