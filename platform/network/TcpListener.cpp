#include "platform/network/TcpListener.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/network/detail/AsioSupport.hpp"

namespace platform::network {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Kind = ListenerState::Kind;

std::string_view stateName(ListenerState::Kind kind) {
  switch (kind) {
    case Kind::setup: return "setup";
    case Kind::ready: return "ready";
    case Kind::failed: return "failed";
    case Kind::cancelled: return "cancelled";
  }
  return "setup";
}

std::shared_ptr<TcpListener> TcpListener::create(const platform::concurrency::Executor& executor,
                                                 TcpListenerParameters parameters) {
  return std::shared_ptr<TcpListener>(new TcpListener(executor, std::move(parameters)));
}

TcpListener::TcpListener(const platform::concurrency::Executor& executor, TcpListenerParameters parameters)
    : strand_(platform::concurrency::makeStrand(executor)),
      acceptor_(strand_),
      backoff_(strand_),
      parameters_(std::move(parameters)) {}

TcpListener::~TcpListener() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void TcpListener::setStateUpdateHandler(StateHandler handler) {
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->stateHandler_ = std::move(handler);
  });
}

void TcpListener::setNewConnectionHandler(NewConnectionHandler handler) {
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->connectionHandler_ = std::move(handler);
  });
}

std::optional<std::uint16_t> TcpListener::port() const {
  std::lock_guard guard(lock_);
  return port_;
}

ListenerState::Kind TcpListener::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool TcpListener::isFinal() const {
  auto s = state();
  return s == Kind::failed || s == Kind::cancelled;
}

void TcpListener::setState(ListenerState state) {
  {
    std::lock_guard guard(lock_);
    if (state_ == Kind::failed || state_ == Kind::cancelled) return;
    state_ = state.kind;
  }
  if (stateHandler_) stateHandler_(state);
}

void TcpListener::start() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->started_ || self->isFinal()) return;
    self->started_ = true;
    self->open();
  });
}

void TcpListener::open() {
  boost::system::error_code error;
  auto bindTo = [&](const tcp::endpoint& endpoint, bool dualStack) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    error.clear();
    acceptor_.open(endpoint.protocol(), error);
    if (error) return;
    if (dualStack) acceptor_.set_option(asio::ip::v6_only(false), error);
    if (error) return;
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return;
    acceptor_.bind(endpoint, error);
    if (error) return;
    acceptor_.listen(parameters_.backlog, error);
  };
  if (parameters_.bindAddress) {
    auto address = asio::ip::make_address(*parameters_.bindAddress, error);
    if (error) {
      auto failure = NetworkError::fromErrno(EADDRNOTAVAIL);
      setState({Kind::failed, failure});
      return;
    }
    bindTo(tcp::endpoint(address, parameters_.port), false);
  } else {
    bindTo(tcp::endpoint(tcp::v6(), parameters_.port), true);
    if (error == asio::error::address_family_not_supported || error == boost::system::errc::address_not_available)
      bindTo(tcp::endpoint(tcp::v4(), parameters_.port), false);
  }
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    setState({Kind::failed, detail::networkError(error)});
    return;
  }
  {
    std::lock_guard guard(lock_);
    port_ = acceptor_.local_endpoint().port();
  }
  setState({Kind::ready, std::nullopt});
  accept();
}

void TcpListener::accept() {
  acceptor_.async_accept(strand_.get_inner_executor(), asio::bind_executor(
      strand_, [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
        if (self->isFinal()) return;
        if (error) {
          // Out of descriptors or a connection that died before it was taken:
          // pause briefly instead of spinning, then go on accepting.
          self->backoff_.expires_after(std::chrono::milliseconds(50));
          self->backoff_.async_wait(asio::bind_executor(self->strand_, [self](const boost::system::error_code& e) {
            if (!e && !self->isFinal()) self->accept();
          }));
          return;
        }
        if (self->connectionHandler_) {
          self->connectionHandler_(TcpConnection::adopt(std::move(socket)));
        }
        self->accept();
      }));
}

void TcpListener::cancel() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->isFinal()) return;
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->backoff_.cancel();
    self->setState({Kind::cancelled, std::nullopt});
  });
}

}  // namespace platform::network
