#include "test-support/RawLoopbackClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

RawLoopbackClient::RawLoopbackClient(std::uint16_t port, std::chrono::milliseconds receiveLimit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{static_cast<time_t>(receiveLimit.count() / 1000),
             static_cast<suseconds_t>((receiveLimit.count() % 1000) * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto address = loopback(port);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawLoopbackClient::~RawLoopbackClient() { close(); }

bool RawLoopbackClient::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawLoopbackClient::readAll() {
  std::string out = std::move(pending_);
  pending_.clear();
  timedOut_ = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      timedOut_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string RawLoopbackClient::readLine() {
  timedOut_ = false;
  char buffer[4096];
  for (;;) {
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      auto line = pending_.substr(0, newline + 1);
      pending_.erase(0, newline + 1);
      return line;
    }
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      timedOut_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return std::exchange(pending_, std::string());
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void RawLoopbackClient::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

void RawLoopbackClient::abort() {
  if (fd_ < 0) return;
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close();
}

void RawLoopbackClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint16_t RawLoopbackClient::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
  RawLoopbackClient client(port);
  if (!client.connected()) throw std::runtime_error("could not connect to 127.0.0.1:" + std::to_string(port));
  client.send(bytes);
  return client.readAll();
}

RawLoopbackListener::RawLoopbackListener(int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("could not listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

RawLoopbackListener::~RawLoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int RawLoopbackListener::accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

int RawLoopbackListener::release() { return std::exchange(fd_, -1); }

ReservedPort::ReservedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("could not reserve a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
