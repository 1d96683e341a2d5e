#include "platform/network/TcpConnection.hpp"

#include <algorithm>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/network/detail/AsioSupport.hpp"

namespace platform::network {

namespace asio = boost::asio;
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

std::shared_ptr<TcpConnection> TcpConnection::create(const platform::concurrency::Executor& executor, std::string host,
                                                     std::uint16_t port, TcpConnectionParameters parameters) {
  return std::shared_ptr<TcpConnection>(
      new TcpConnection(tcp::socket(executor), std::move(host), port, parameters, false));
}

std::shared_ptr<TcpConnection> TcpConnection::adopt(tcp::socket socket) {
  return std::shared_ptr<TcpConnection>(new TcpConnection(std::move(socket), "", 0, {}, true));
}

TcpConnection::TcpConnection(tcp::socket socket, std::string host, std::uint16_t port,
                             TcpConnectionParameters parameters, bool accepted)
    : strand_(platform::concurrency::makeStrand(socket.get_executor())),
      socket_(std::move(socket)),
      resolver_(strand_),
      retryTimer_(strand_),
      host_(std::move(host)),
      port_(port),
      parameters_(parameters),
      accepted_(accepted) {
  if (accepted_) {
    boost::system::error_code ignored;
    auto remote = socket_.remote_endpoint(ignored);
    remoteDescription_ = ignored ? "unknown" : detail::describeEndpoint(remote.address(), remote.port());
  } else {
    bool v6 = host_.find(':') != std::string::npos;
    remoteDescription_ = (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  }
}

TcpConnection::~TcpConnection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpConnection::setStateUpdateHandler(StateHandler handler) {
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->stateHandler_ = std::move(handler);
  });
}

ConnectionState::Kind TcpConnection::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::string TcpConnection::remoteEndpointDescription() const {
  std::lock_guard guard(lock_);
  return remoteDescription_;
}

bool TcpConnection::isFinal() const {
  auto s = state();
  return s == Kind::failed || s == Kind::cancelled;
}

void TcpConnection::setState(ConnectionState state) {
  {
    std::lock_guard guard(lock_);
    if (state_ == Kind::failed || state_ == Kind::cancelled) return;
    state_ = state.kind;
  }
  if (stateHandler_) stateHandler_(state);
}

void TcpConnection::start() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->started_ || self->isFinal()) return;
    self->started_ = true;
    if (self->accepted_) {
      self->becomeReady();
    } else {
      self->setState({Kind::preparing, std::nullopt});
      self->connect();
    }
  });
}

void TcpConnection::connect() {
  resolver_.async_resolve(
      host_, std::to_string(port_),
      asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                tcp::resolver::results_type results) {
        if (self->isFinal()) return;
        if (error) return self->connectFailed(error);
        asio::async_connect(
            self->socket_, results,
            asio::bind_executor(self->strand_, [self](const boost::system::error_code& error, const tcp::endpoint& to) {
              if (self->isFinal()) return;
              if (error) return self->connectFailed(error);
              {
                std::lock_guard guard(self->lock_);
                self->remoteDescription_ = detail::describeEndpoint(to.address(), to.port());
              }
              self->becomeReady();
            }));
      }));
}

void TcpConnection::connectFailed(const boost::system::error_code& error) {
  auto failure = detail::networkError(error);
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (!parameters_.waitOnConnectFailure || retries_ >= parameters_.maximumWaitingRetries) {
    finish({Kind::failed, failure}, failure);
    return;
  }
  ++retries_;
  setState({Kind::waiting, failure});
  retryTimer_.expires_after(parameters_.waitingRetryInterval);
  retryTimer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& e) {
    if (e || self->isFinal()) return;
    self->setState({Kind::preparing, std::nullopt});
    self->connect();
  }));
}

void TcpConnection::becomeReady() {
  if (parameters_.noDelay) {
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }
  setState({Kind::ready, std::nullopt});
  pumpReceives();
  pumpSends();
}

void TcpConnection::receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                            ReceiveCompletion completion) {
  asio::post(strand_, [self = shared_from_this(), minimumIncompleteLength, maximumLength,
                       completion = std::move(completion)]() mutable {
    std::size_t minimum = std::max<std::size_t>(1, minimumIncompleteLength);
    std::size_t maximum = std::max(minimum, maximumLength);
    if (self->isFinal()) {
      auto error = NetworkError::fromErrno(ECANCELED);
      asio::post(self->strand_, [completion = std::move(completion), error] { completion({}, false, error); });
      return;
    }
    self->receives_.push_back({minimum, maximum, std::move(completion), {}});
    self->pumpReceives();
  });
}

void TcpConnection::pumpReceives() {
  if (receiving_ || receives_.empty() || state() != Kind::ready) return;
  auto& front = receives_.front();
  if (peerFinished_) {
    auto done = std::move(front);
    receives_.pop_front();
    done.completion(std::move(done.data), true, std::nullopt);
    return pumpReceives();
  }
  std::size_t room = std::min(front.maximum - front.data.size(), maximumReceiveChunk);
  auto buffer = std::make_shared<platform::foundation::Bytes>(room);
  receiving_ = true;
  socket_.async_read_some(
      asio::buffer(*buffer),
      asio::bind_executor(strand_, [self = shared_from_this(), buffer](const boost::system::error_code& error,
                                                                        std::size_t n) {
        self->receiving_ = false;
        if (self->receives_.empty()) return;
        auto& front = self->receives_.front();
        front.data.insert(front.data.end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(n));
        if (error == asio::error::eof) {
          self->peerFinished_ = true;
        } else if (error) {
          if (self->isFinal()) return;  // cancel() already completed every pending receive
          auto failure = detail::networkError(error);
          self->finish({Kind::failed, failure}, failure);
          return;
        }
        if (self->peerFinished_ || front.data.size() >= front.minimum ||
            front.data.size() >= TcpConnection::maximumReceiveChunk) {
          auto done = std::move(front);
          self->receives_.pop_front();
          done.completion(std::move(done.data), self->peerFinished_, std::nullopt);
        }
        self->pumpReceives();
      }));
}

void TcpConnection::send(platform::foundation::Bytes content, SendCompletion completion, bool isComplete) {
  asio::post(strand_, [self = shared_from_this(), content = std::move(content), completion = std::move(completion),
                       isComplete]() mutable {
    if (self->isFinal()) {
      auto error = NetworkError::fromErrno(ECANCELED);
      if (completion) asio::post(self->strand_, [completion = std::move(completion), error] { completion(error); });
      return;
    }
    self->sends_.push_back({std::move(content), std::move(completion), isComplete});
    self->pumpSends();
  });
}

void TcpConnection::pumpSends() {
  if (sending_ || sends_.empty() || state() != Kind::ready) return;
  sending_ = true;
  asio::async_write(socket_, asio::buffer(sends_.front().content),
                    asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                              std::size_t) {
                      self->sending_ = false;
                      if (self->sends_.empty()) return;
                      auto done = std::move(self->sends_.front());
                      self->sends_.pop_front();
                      if (error) {
                        if (self->isFinal()) {
                          // The write was in flight when the connection ended.
                          if (done.completion) done.completion(NetworkError::fromErrno(ECANCELED));
                          return;
                        }
                        auto failure = detail::networkError(error);
                        if (done.completion) done.completion(failure);
                        self->finish({Kind::failed, failure}, failure);
                        return;
                      }
                      if (done.isComplete) {
                        boost::system::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                      }
                      if (done.completion) done.completion(std::nullopt);
                      self->pumpSends();
                    }));
}

void TcpConnection::cancel() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->isFinal()) return;
    self->finish({Kind::cancelled, std::nullopt}, NetworkError::fromErrno(ECANCELED));
  });
}

void TcpConnection::finish(const ConnectionState& state, const NetworkError& error) {
  boost::system::error_code ignored;
  resolver_.cancel();
  retryTimer_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  setState(state);
  auto receives = std::move(receives_);
  receives_.clear();
  // A send whose write is in flight keeps its buffer until the write completes.
  std::deque<PendingSend> sends;
  while (sends_.size() > (sending_ ? 1u : 0u)) {
    sends.push_back(std::move(sends_.back()));
    sends_.pop_back();
  }
  std::reverse(sends.begin(), sends.end());
  for (auto& r : receives) r.completion({}, false, error);
  for (auto& s : sends)
    if (s.completion) s.completion(error);
}

}  // namespace platform::network
