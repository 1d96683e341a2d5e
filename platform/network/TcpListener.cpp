#include "platform/network/TcpListener.hpp"

#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/network/detail/AsioSupport.hpp"
#include "platform/network/detail/ContinuingHandler.hpp"

namespace platform::network {

namespace asio = boost::asio;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using tcp = asio::ip::tcp;
using ListenerKind = ListenerState::Kind;

std::string_view stateName(ListenerState::Kind kind) {
  switch (kind) {
    case ListenerKind::setup: return "setup";
    case ListenerKind::ready: return "ready";
    case ListenerKind::failed: return "failed";
    case ListenerKind::cancelled: return "cancelled";
  }
  return "setup";
}

namespace {

/// Accept failures after which the listener pauses and goes on.
bool isTransient(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::connection_aborted ||
         error == boost::system::errc::too_many_files_open_in_system || error == boost::system::errc::protocol_error;
}

}  // namespace

std::shared_ptr<TcpListener> TcpListener::create(TcpListenerParameters parameters) {
  return std::shared_ptr<TcpListener>(new TcpListener(std::move(parameters), std::nullopt));
}

std::shared_ptr<TcpListener> TcpListener::adopt(int listeningDescriptor, TcpParameters connectionParameters) {
  TcpListenerParameters parameters;
  parameters.connectionParameters = connectionParameters;
  return std::shared_ptr<TcpListener>(new TcpListener(std::move(parameters), listeningDescriptor));
}

TcpListener::TcpListener(TcpListenerParameters parameters, std::optional<int> adopted)
    : strand_(parameters.loop ? pc::makeStrand(*parameters.loop) : pc::makeStrand()),
      acceptor_(strand_),
      backoff_(strand_),
      parameters_(std::move(parameters)),
      adopted_(adopted) {}

TcpListener::~TcpListener() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // Never started: the adopted descriptor is still ours to close.
  if (adopted_ && !started_) ::close(*adopted_);
}

std::optional<std::uint16_t> TcpListener::port() const {
  std::lock_guard guard(lock_);
  return port_;
}

ListenerState::Kind TcpListener::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool TcpListener::isFinal() const { return finalError_.has_value(); }

void TcpListener::setState(ListenerState::Kind kind) {
  std::lock_guard guard(lock_);
  if (state_ == ListenerKind::failed || state_ == ListenerKind::cancelled) return;
  state_ = kind;
}

asio::awaitable<std::uint16_t> TcpListener::start() {
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::uint16_t> done) {
    if (self->cancelRequested_.load() && !self->isFinal()) {
      self->finalError_ = NetworkError::fromErrno(ECANCELED);
      self->setState(ListenerKind::cancelled);
    }
    if (self->isFinal()) return done.fail(*self->finalError_);
    if (self->started_) return done.fail(NetworkError::fromErrno(EALREADY));
    self->started_ = true;
    self->open();
    if (self->isFinal()) return done.fail(*self->finalError_);
    done.succeed(*self->port());
  };
  co_return co_await detail::onStrand<std::uint16_t>(strand_, std::move(operation));
}

void TcpListener::open() {
  boost::system::error_code error;
  if (adopted_) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(*adopted_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      error = boost::system::error_code(errno, boost::system::system_category());
    } else {
      acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *adopted_, error);
    }
  } else {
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
      if (parameters_.reusePort) {
        int on = 1;
        if (::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
          error = boost::system::error_code(errno, boost::system::system_category());
          return;
        }
      }
      acceptor_.bind(endpoint, error);
      if (error) return;
      acceptor_.listen(parameters_.backlog, error);
      if (error || !parameters_.reusePort || parameters_.steerByCpuAmong == 0) return;
      // The program belongs to the whole group: listeners that join later
      // take it too. A place past the group's end falls back to the hash.
      sock_filter code[] = {
          {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_CPU)},
          {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(parameters_.steerByCpuAmong)},
          {BPF_RET | BPF_A, 0, 0, 0},
      };
      sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
      // A kernel without the option keeps the hash; nothing else changes.
      (void)::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
    };
    if (parameters_.bindAddress) {
      auto address = asio::ip::make_address(*parameters_.bindAddress, error);
      if (error) {
        finalError_ = NetworkError::fromErrno(EADDRNOTAVAIL);
        setState(ListenerKind::failed);
        return;
      }
      bindTo(tcp::endpoint(address, parameters_.port), false);
    } else {
      bindTo(tcp::endpoint(tcp::v6(), parameters_.port), true);
      if (error == asio::error::address_family_not_supported || error == boost::system::errc::address_not_available)
        bindTo(tcp::endpoint(tcp::v4(), parameters_.port), false);
    }
  }
  if (!error) {
    auto local = acceptor_.local_endpoint(error);
    if (!error) {
      std::lock_guard guard(lock_);
      port_ = local.port();
    }
  }
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    finalError_ = detail::networkError(error);
    setState(ListenerKind::failed);
    return;
  }
  setState(ListenerKind::ready);
}

asio::awaitable<std::shared_ptr<StreamConnection>> TcpListener::accept() {
  co_return co_await acceptTcp();
}

asio::awaitable<std::shared_ptr<TcpConnection>> TcpListener::acceptTcp() {
  auto self = shared_from_this();
  auto operation = [self](detail::Done<std::shared_ptr<TcpConnection>> done) {
        if (self->isFinal()) return done.fail(*self->finalError_);
        if (!self->started_) return done.fail(std::logic_error("TcpListener: accept() before start()"));
        if (self->acceptWaiter_) return done.fail(std::logic_error("TcpListener: one accept at a time"));
        self->acceptWaiter_ = done;
        self->acceptCancelled_ = false;
        done.setCanceller([self] {
          self->acceptCancelled_ = true;
          self->backoff_.cancel();
          self->acceptCancel_.emit(asio::cancellation_type::terminal);
        });
        self->acceptNext(done);
      };
  co_return co_await detail::onStrand<std::shared_ptr<TcpConnection>>(strand_, std::move(operation));
}

void TcpListener::acceptNext(detail::Done<std::shared_ptr<TcpConnection>> done) {
  auto self = shared_from_this();
  // Each accepted socket lives on a strand of its own, which its connection
  // takes over, on the next loop in turn or on this one. A connection
  // already waiting is taken at once, and its completion runs on this thread
  // after the current handler: the loop that accepts one connection after
  // another then wakes no other thread per connection, while the backlog is
  // not empty. The peer's address comes with the accept, so the connection
  // need not ask the socket for it.
  acceptor_.async_accept(
      parameters_.spreadConnections ? pc::makeStrand(pc::nextEventLoopExecutor()) : pc::makeStrand(), acceptedPeer_,
      detail::continuing(asio::bind_cancellation_slot(
          acceptCancel_.slot(),
          asio::bind_executor(strand_, [self, done](const boost::system::error_code& error, tcp::socket socket) {
            if (self->isFinal()) {
              self->acceptWaiter_.reset();
              return done.fail(*self->finalError_);
            }
            if (error == asio::error::operation_aborted && self->acceptCancelled_) {
              self->acceptWaiter_.reset();
              return done.fail(pf::CancellationError());
            }
            if (error) {
              if (!isTransient(error)) {
                auto failure = detail::networkError(error);
                self->finalError_ = failure;
                self->setState(ListenerKind::failed);
                self->acceptWaiter_.reset();
                return done.fail(failure);
              }
              // Out of descriptors or a connection that died before it was
              // taken: pause briefly instead of spinning, then go on.
              self->backoff_.expires_after(std::chrono::milliseconds(50));
              self->backoff_.async_wait(asio::bind_executor(self->strand_, [self, done](const boost::system::error_code&) {
                if (self->isFinal()) {
                  self->acceptWaiter_.reset();
                  return done.fail(*self->finalError_);
                }
                if (self->acceptCancelled_) {
                  self->acceptWaiter_.reset();
                  return done.fail(pf::CancellationError());
                }
                self->acceptNext(done);
              }));
              return;
            }
            self->acceptWaiter_.reset();
            done.succeed(
                TcpConnection::adopt(std::move(socket), self->parameters_.connectionParameters, self->acceptedPeer_));
          }))));
}

void TcpListener::cancel() {
  cancelRequested_.store(true);
  auto self = shared_from_this();
  asio::dispatch(strand_, [self] {
    if (self->isFinal()) return;
    self->finalError_ = NetworkError::fromErrno(ECANCELED);
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);  // a waiting accept ends with ECANCELED
    self->backoff_.cancel();
    self->setState(ListenerKind::cancelled);
  });
}

}  // namespace platform::network
