#include "ConnectivityTestSupport.hpp"

#include <array>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn {
void PrintTo(const QuarnSTUNProbeResult& result, std::ostream* out) {
  if (result.reachable) {
    *out << "reachable " << result.mappedAddress.value_or("?") << ":" << result.mappedPort.value_or(0);
  } else {
    *out << "failed " << result.failureReason.value_or("?");
  }
}
}  // namespace quarn

namespace quarn::testing {

namespace {

/// One raw binding exchange with `address`:`port`, to see that a server answers.
bool answersBindingRequest(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::random_device random;
  for (std::size_t i = 8; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(random());
  bool answered = false;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
      static_cast<ssize_t>(request.size())) {
    pollfd descriptor{fd, POLLIN, 0};
    if (::poll(&descriptor, 1, 200) == 1) {
      std::array<std::uint8_t, 1500> reply{};
      answered = ::recv(fd, reply.data(), reply.size(), 0) >= 20;
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace

std::string stunTestAddress(int n) {
  return "127.77." + std::to_string(static_cast<int>(::getpid() % 250) + 1) + "." + std::to_string(n);
}

std::uint16_t freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) == 0) {
    port = ntohs(any.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

StunResponder::StunResponder(const std::string& bindAddress, std::uint16_t bindPort, const std::string& modes)
    : address(bindAddress),
      process_({"/usr/bin/python3", QUARN_CONNECTIVITY_TEST_DIR "/python/stun_responder.py", bindAddress,
                std::to_string(bindPort), modes}) {
  auto line = process_.readLine();
  if (!line) throw std::runtime_error("the STUN responder printed no port");
  port = static_cast<std::uint16_t>(std::stoi(*line));
}

StunResponder::~StunResponder() { process_.closeInput(); }

std::uint16_t StunResponder::nextRequestPort(std::chrono::milliseconds limit) {
  auto line = process_.readLine(limit);
  if (!line) return 0;
  ++seen_;
  if (line->rfind("request ", 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoi(line->substr(8)));
}

int StunResponder::requestCount(std::chrono::milliseconds settle) {
  const auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = process_.readLine(std::max(left, std::chrono::milliseconds(1)));
    if (!line) return seen_;
    ++seen_;
  }
}

CoturnServer::CoturnServer(const std::string& bindAddress, std::uint16_t bindPort)
    : address(bindAddress), port(bindPort) {
  std::filesystem::permissions(directory_.path(), std::filesystem::perms::all);
  std::vector<std::string> arguments;
  // Unprivileged: as root, drop to nobody first (setpriv executes the server itself, so its pid is the server's).
  if (::geteuid() == 0) arguments = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  for (const char* argument :
       {"/usr/bin/turnserver", "--stun-only", "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780", "--simple-log"}) {
    arguments.emplace_back(argument);
  }
  arguments.push_back("--listening-ip=" + address);
  arguments.push_back("--listening-port=" + std::to_string(port));
  arguments.push_back("--log-file=" + (directory_.path() / "turn.log").string());
  arguments.push_back("--pidfile=" + (directory_.path() / "turn.pid").string());
  process_ = std::make_unique<testsupport::ChildProcess>(arguments, false);
  ready_ =
      testsupport::eventually([&] { return answersBindingRequest(address, port); }, std::chrono::milliseconds(10000));
}

CoturnServer::~CoturnServer() { stop(); }

void CoturnServer::stop() {
  if (process_) process_->terminate();
  process_.reset();
}

}  // namespace quarn::testing
