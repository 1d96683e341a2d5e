#include "platform/network/UdpListener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/concurrency/BlockingWork.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/network/detail/AsioSupport.hpp"
#include "platform/network/detail/SocketSetup.hpp"

namespace platform::network {

namespace asio = boost::asio;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using udp = asio::ip::udp;

std::shared_ptr<UdpListener> UdpListener::create(UdpListenerParameters parameters) {
  return std::shared_ptr<UdpListener>(new UdpListener(std::move(parameters)));
}

// Every connection the listener hands out lives on the listener's loop, so
// that its datagrams reach it without a thread hand-off. That loop is the
// next in turn other than the main executor's, not the caller's: a listener
// started by an actor on the main executor would otherwise put all of its
// peers' sessions on the main loop, beside everything that runs there.
UdpListener::UdpListener(UdpListenerParameters parameters)
    : strand_(pc::makeStrand(pc::nextEventLoopExecutorOffMain())),
      socket_(strand_),
      parameters_(std::move(parameters)) {}

namespace {

/// The started listeners by local port.
struct ListeningRegistry {
  std::mutex lock;
  std::map<std::uint16_t, std::weak_ptr<UdpListener>> byPort;
};

// Never destroyed: a listener can end on a loop thread while the process
// exits, after static objects are gone.
ListeningRegistry& listeningRegistry() {
  static auto* registry = new ListeningRegistry;
  return *registry;
}

}  // namespace

std::shared_ptr<UdpListener> UdpListener::listening(std::uint16_t port) {
  auto& registry = listeningRegistry();
  std::lock_guard guard(registry.lock);
  auto found = registry.byPort.find(port);
  if (found == registry.byPort.end()) return nullptr;
  return found->second.lock();
}

void UdpListener::registerListening(std::uint16_t port) {
  auto& registry = listeningRegistry();
  std::lock_guard guard(registry.lock);
  registry.byPort[port] = weak_from_this();
}

void UdpListener::unregisterListening() {
  std::optional<std::uint16_t> port;
  {
    std::lock_guard guard(lock_);
    if (local_) port = local_->port();
  }
  if (!port) return;
  auto& registry = listeningRegistry();
  std::lock_guard guard(registry.lock);
  auto found = registry.byPort.find(*port);
  if (found == registry.byPort.end()) return;
  auto current = found->second.lock();
  // Another listener may hold the port by now (address reuse).
  if (!current || current.get() == this) registry.byPort.erase(found);
}

UdpListener::~UdpListener() {
  unregisterListening();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::optional<std::uint16_t> UdpListener::port() const {
  std::lock_guard guard(lock_);
  if (!local_) return std::nullopt;
  return local_->port();
}

std::optional<udp::endpoint> UdpListener::localEndpoint() const {
  std::lock_guard guard(lock_);
  return local_;
}

ListenerState::Kind UdpListener::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool UdpListener::hasEnded() {
  if (!finalError_ && cancelRequested_.load()) finish(NetworkError::fromErrno(ECANCELED), ListenerState::Kind::cancelled);
  return finalError_.has_value();
}

asio::awaitable<std::uint16_t> UdpListener::start() {
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::uint16_t> done) {
    if (self->hasEnded()) return done.fail(*self->finalError_);
    if (self->started_) return done.fail(NetworkError::fromErrno(EALREADY));
    self->started_ = true;
    boost::system::error_code error;
    udp::endpoint endpoint(udp::v6(), self->parameters_.port);
    bool dualStack = !self->parameters_.bindAddress;
    if (self->parameters_.bindAddress) {
      auto address = asio::ip::make_address(*self->parameters_.bindAddress, error);
      if (error) {
        auto failure = NetworkError::fromErrno(EINVAL);
        self->finish(failure, ListenerState::Kind::failed);
        return done.fail(failure);
      }
      endpoint = udp::endpoint(address, self->parameters_.port);
    }
    int fd = detail::tryOpenSocket(endpoint.protocol().family(), SOCK_DGRAM, self->parameters_.networkNamespace);
    if (fd < 0 && dualStack) {  // no IPv6 here: every IPv4 address instead
      endpoint = udp::endpoint(udp::v4(), self->parameters_.port);
      dualStack = false;
      fd = detail::tryOpenSocket(AF_INET, SOCK_DGRAM, self->parameters_.networkNamespace);
    }
    auto failWith = [&](const NetworkError& failure) {
      self->finish(failure, ListenerState::Kind::failed);
      done.fail(failure);
    };
    if (fd < 0) return failWith(NetworkError::fromErrno(-fd));
    self->socket_.assign(endpoint.protocol(), fd, error);
    if (error) {
      ::close(fd);
      return failWith(detail::networkError(error));
    }
    // Address reuse, so that a socket of ours may bind this port too (a hole
    // punch from the listener's port). For a port the system chooses it is
    // set only once bound: set before, Linux may choose a port that another
    // socket with the flag holds, and the two then split its datagrams.
    const bool systemChosenPort = self->parameters_.port == 0;
    if (!systemChosenPort) self->socket_.set_option(udp::socket::reuse_address(true), error);
    if (dualStack) self->socket_.set_option(asio::ip::v6_only(false), error);
    if (self->parameters_.serviceClass) detail::applyServiceClass(fd, *self->parameters_.serviceClass);
    self->socket_.bind(endpoint, error);
    if (error) return failWith(detail::networkError(error));
    if (systemChosenPort) self->socket_.set_option(udp::socket::reuse_address(true), error);
    auto local = self->socket_.local_endpoint(error);
    if (error) return failWith(detail::networkError(error));
    {
      std::lock_guard guard(self->lock_);
      self->local_ = local;
      self->state_ = ListenerState::Kind::ready;
    }
    self->registerListening(local.port());
    self->readNext();
    done.succeed(local.port());
  };
  co_return co_await detail::onStrand<std::uint16_t>(strand_, std::move(operation));
}

void UdpListener::readNext() {
  buffer_.resize(UdpConnection::maximumDatagramSize);
  auto self = shared_from_this();
  socket_.async_receive_from(
      asio::buffer(buffer_), sender_,
      asio::bind_executor(strand_, [self](const boost::system::error_code& error, std::size_t n) {
        if (!self->socket_.is_open()) return;
        if (error == asio::error::operation_aborted) return;
        if (error) {
          // An unconnected socket hears of ICMP errors only on request; any
          // report that comes anyway concerns one datagram.
          if (error.value() == ECONNREFUSED || error.value() == EHOSTUNREACH || error.value() == ENETUNREACH ||
              error.value() == EMSGSIZE || error.value() == ENOMEM || error.value() == ENOBUFS)
            return self->readNext();
          return self->finish(detail::networkError(error), ListenerState::Kind::failed);
        }
        pf::Bytes datagram(self->buffer_.begin(), self->buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        self->dispatchDatagram(self->sender_, std::move(datagram));
        self->readNext();
      }));
}

void UdpListener::dispatchDatagram(const udp::endpoint& from, pf::Bytes datagram) {
  if (auto found = connections_.find(from); found != connections_.end()) {
    if (auto connection = found->second.lock()) {
      asio::post(connection->strand_, [connection, datagram = std::move(datagram)]() mutable {
        connection->deliver(std::move(datagram));
      });
      return;
    }
    connections_.erase(found);
  }
  if (hasEnded()) return;  // cancelled: no new peers
  auto connection = std::shared_ptr<UdpConnection>(new UdpConnection(
      pc::makeStrand(), from.address().to_string(), from.port(),
      UdpParameters{parameters_.serviceClass, std::nullopt, std::nullopt, parameters_.networkNamespace},
      shared_from_this(), from));
  connections_[from] = connection;
  // The first datagram is the first the connection reads.
  asio::post(connection->strand_, [connection, datagram = std::move(datagram)]() mutable {
    connection->deliver(std::move(datagram));
  });
  if (acceptWaiter_) {
    auto waiter = std::move(*acceptWaiter_);
    acceptWaiter_.reset();
    return waiter.succeed(connection);
  }
  pending_.push_back(std::move(connection));
  if (pending_.size() > maximumPendingConnections) {
    auto oldest = std::move(pending_.front());
    pending_.pop_front();
    oldest->cancel();
  }
  pendingCount_.store(pending_.size());
}

asio::awaitable<std::shared_ptr<UdpConnection>> UdpListener::accept() {
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::shared_ptr<UdpConnection>> done) {
    if (self->hasEnded()) return done.fail(*self->finalError_);
    if (!self->pending_.empty()) {
      auto next = std::move(self->pending_.front());
      self->pending_.pop_front();
      self->pendingCount_.store(self->pending_.size());
      return done.succeed(std::move(next));
    }
    if (self->acceptWaiter_) return done.fail(NetworkError::fromErrno(EALREADY));
    self->acceptWaiter_ = done;
    done.setCanceller([self, done] {
      if (self->acceptWaiter_ && *self->acceptWaiter_ == done) self->acceptWaiter_.reset();
      done.fail(pf::CancellationError());
    });
  };
  co_return co_await detail::onStrand<std::shared_ptr<UdpConnection>>(strand_, std::move(operation));
}

void UdpListener::cancel() {
  cancelRequested_.store(true);
  auto self = shared_from_this();
  asio::defer(strand_, [self] { (void)self->hasEnded(); });
}

void UdpListener::finish(const NetworkError& error, ListenerState::Kind kind) {
  if (finalError_) return;
  finalError_ = error;
  unregisterListening();
  {
    std::lock_guard guard(lock_);
    state_ = kind;
  }
  if (acceptWaiter_) {
    auto waiter = std::move(*acceptWaiter_);
    acceptWaiter_.reset();
    waiter.fail(error);
  }
  auto pending = std::move(pending_);
  pending_.clear();
  pendingCount_.store(0);
  for (auto& connection : pending) connection->cancel();
  // Connections handed out keep the socket until the last of them ends.
  std::erase_if(connections_, [](const auto& entry) { return entry.second.expired(); });
  if (kind == ListenerState::Kind::failed || connections_.empty()) {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
}

void UdpListener::sendFor(std::shared_ptr<UdpConnection> connection, udp::endpoint peer, pf::Bytes datagram,
                          UdpConnection::SendCompletion completion) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, connection = std::move(connection), peer, datagram = std::move(datagram),
                           completion = std::move(completion)]() mutable {
    auto reply = [connection, completion = std::move(completion)](std::optional<NetworkError> outcome) mutable {
      if (!completion) return;
      asio::post(connection->strand_, [completion = std::move(completion), outcome = std::move(outcome)]() mutable {
        completion(std::move(outcome));
      });
    };
    if (!self->socket_.is_open()) return reply(NetworkError::fromErrno(ECANCELED));
    auto buffer = std::make_shared<pf::Bytes>(std::move(datagram));
    self->socket_.async_send_to(
        asio::buffer(*buffer), peer,
        asio::bind_executor(self->strand_, [buffer, reply = std::move(reply)](const boost::system::error_code& error,
                                                                              std::size_t) mutable {
          if (!error) return reply(std::nullopt);
          reply(detail::networkError(error));
        }));
  });
}

asio::awaitable<void> UdpListener::sendTo(std::string host, std::uint16_t port, pf::Bytes datagram) {
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  udp::endpoint target;
  if (!error) {
    target = udp::endpoint(address, port);
  } else {
    auto lookUp = [host, port] { return detail::lookUpUdp(host, port); };
    target = co_await pc::runBlockingWork(std::move(lookUp));
  }
  auto self = shared_from_this();
  auto operation = [self, target, datagram = std::move(datagram)](detail::Done<std::monostate> done) mutable {
    if (self->hasEnded() || !self->socket_.is_open()) return done.fail(NetworkError::fromErrno(ECANCELED));
    boost::system::error_code ignored;
    auto peer = target;
    // A dual-stack socket reaches an IPv4 peer at its mapped address.
    const auto local = self->socket_.local_endpoint(ignored);
    if (local.address().is_v6() && peer.address().is_v4()) {
      peer = udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, peer.address().to_v4()), peer.port());
    } else if (local.address().is_v4() && peer.address().is_v6()) {
      return done.fail(NetworkError::fromErrno(EAFNOSUPPORT));
    }
    auto buffer = std::make_shared<pf::Bytes>(std::move(datagram));
    self->socket_.async_send_to(
        asio::buffer(*buffer), peer,
        asio::bind_executor(self->strand_, [buffer, done](const boost::system::error_code& e, std::size_t) {
          if (e) return done.fail(detail::networkError(e));
          done.succeed(std::monostate{});
        }));
  };
  (void)co_await detail::onStrand<std::monostate>(strand_, std::move(operation));
}

void UdpListener::forget(const udp::endpoint& peer, const UdpConnection* connection) {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self, peer, connection] {
    auto found = self->connections_.find(peer);
    if (found != self->connections_.end()) {
      auto current = found->second.lock();
      if (!current || current.get() == connection) self->connections_.erase(found);
    }
    if (self->finalError_ && self->connections_.empty()) {
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    }
  });
}

}  // namespace platform::network
