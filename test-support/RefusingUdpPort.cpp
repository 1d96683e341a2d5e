#include "test-support/RefusingUdpPort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Address reuse is asked for once bound, so that a test's own socket may
// bind the port too; asked for before, Linux may choose a port that another
// socket with the flag holds.
int openBound() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  auto any = loopbackAddress(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("UDP socket on 127.0.0.1: bind failed");
  }
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void connectTo(int fd, std::uint16_t port) {
  auto address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("RefusingUdpPort: connect failed");
}

}  // namespace

RefusingUdpPort::RefusingUdpPort() : socket_(openBound()), elsewhere_(openBound()) {
  connectTo(socket_, portOf(elsewhere_));
}

RefusingUdpPort::~RefusingUdpPort() {
  ::close(socket_);
  ::close(elsewhere_);
}

std::uint16_t RefusingUdpPort::port() const { return portOf(socket_); }

void RefusingUdpPort::listen(std::uint16_t senderPort) { connectTo(socket_, senderPort); }

std::string RefusingUdpPort::receive() {
  pollfd ready{socket_, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) throw std::runtime_error("RefusingUdpPort: no datagram arrived");
  char buffer[2048];
  auto n = ::recv(socket_, buffer, sizeof buffer, 0);
  if (n < 0) throw std::runtime_error("RefusingUdpPort: receive failed");
  return std::string(buffer, static_cast<std::size_t>(n));
}

void RefusingUdpPort::send(const std::string& text) { (void)::send(socket_, text.data(), text.size(), 0); }

LoopbackUdpSocket::LoopbackUdpSocket() : socket_(openBound()) {}

LoopbackUdpSocket::~LoopbackUdpSocket() { ::close(socket_); }

std::uint16_t LoopbackUdpSocket::port() const { return portOf(socket_); }

void LoopbackUdpSocket::sendTo(std::uint16_t port, const std::string& text) {
  auto address = loopbackAddress(port);
  if (::sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
    throw std::runtime_error("LoopbackUdpSocket: send failed");
}

std::optional<std::string> LoopbackUdpSocket::receive(int milliseconds) {
  pollfd ready{socket_, POLLIN, 0};
  if (::poll(&ready, 1, milliseconds) != 1) return std::nullopt;
  char buffer[2048];
  auto n = ::recv(socket_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace testsupport
