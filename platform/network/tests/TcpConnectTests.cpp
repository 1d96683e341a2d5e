#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/TcpConnect.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"
#include "test-support/RawLoopbackClient.hpp"

namespace {

using namespace platform::network;
using platform::foundation::PosixErrorCode;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that never accepts; with a backlog of 0
// the queue fills after a connection or two and later connects hang.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  /// Fills the accept queue so the next connect gets no answer.
  void fill() {
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
    ::usleep(100000);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

void connectOnly(std::string host, std::uint16_t port, std::chrono::nanoseconds limit) {
  test_support::runAwaitable([=]() -> boost::asio::awaitable<void> { (void)co_await connectTcp(host, port, limit); }());
}

TEST(ConnectTcp, ConnectsAndFailsWithTheRightError) {
  SilentListener open;
  auto remotePort = test_support::runAwaitable([&]() -> boost::asio::awaitable<std::uint16_t> {
    auto socket = co_await connectTcp(std::string("127.0.0.1"), open.port(), 5s);
    co_return socket.is_open() ? socket.remote_endpoint().port() : 0;
  }());
  EXPECT_EQ(remotePort, open.port());

  testsupport::ReservedPort refusing;  // bound, never listening
  const std::uint16_t closedPort = refusing.port();
  struct Row {
    const char* name;
    std::string host;
    std::uint16_t port;
    NetworkError::Kind kind;
  };
  const Row rows[] = {
      {"refused", "127.0.0.1", closedPort, NetworkError::Kind::posix},
      {"name that does not resolve", "no-such-host.invalid", 22, NetworkError::Kind::dns},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      connectOnly(row.host, row.port, 5s);
      ADD_FAILURE() << "connected";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), row.kind);
      if (row.kind == NetworkError::Kind::posix) {
        EXPECT_EQ(e.posixCode(), PosixErrorCode::econnrefused);
        EXPECT_EQ(e.description(), "POSIXErrorCode(rawValue: 61): Connection refused");
      }
    }
  }
}

TEST(ConnectTcp, GivesUpAtTheTimeLimit) {
  SilentListener silent;
  silent.fill();
  auto started = std::chrono::steady_clock::now();
  try {
    connectOnly("127.0.0.1", silent.port(), 300ms);
    GTEST_SKIP() << "the kernel answered a connect to a full accept queue";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), NetworkError::Kind::connectTimeout);
    EXPECT_EQ(e.posixCode(), PosixErrorCode::etimedout);
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 20s);  // the full queue never answers: only the limit ends the wait
}

}  // namespace
