#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Quarn/bootstrap/QuarnWakeOnLANClient.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/network/NetworkError.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
namespace net = platform::network;
using namespace std::chrono_literals;

template <typename T>
T run(boost::asio::awaitable<T> work) {
  auto f = boost::asio::co_spawn(platform::concurrency::poolExecutor(), std::move(work), boost::asio::use_future);
  if (f.wait_for(20s) != std::future_status::ready) throw std::runtime_error("did not finish");
  return f.get();
}

pf::Bytes expectedPacket() {
  pf::Bytes p(6, 0xFF);
  for (int i = 0; i < 16; ++i) p.insert(p.end(), {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  return p;
}

TEST(QuarnWakeOnLANClient, MagicPacketFromEveryAddressForm) {
  for (const char* mac : {"00:11:22:AA:BB:CC", "00-11-22-aa-bb-cc", "0011.22aa.bbcc", "001122AABBCC", "0:0.1122aabb--cc:"}) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(QuarnDefaultWakeOnLANClient::magicPacketData(mac), expectedPacket());
  }
  for (const char* mac : {" 00:11:22:AA:BB:CC", "00:11:22:AA:BB:C", "00:11:22:AA:BB:CCD", "zz:11:22:AA:BB:CC", ""}) {
    SCOPED_TRACE(mac);
    try {
      (void)QuarnDefaultWakeOnLANClient::magicPacketData(mac);
      ADD_FAILURE() << "accepted";
    } catch (const QuarnWakeOnLANError& e) {
      EXPECT_EQ(e, QuarnWakeOnLANError::invalidMACAddress());
      EXPECT_EQ(e.description(), "Wake-on-LAN failed: MAC address is invalid.");
    }
  }
}

// A receiver on 127.0.0.1 (a plain socket with a short receive timeout) and
// a client that sends to its port, counting the sockets it opens (one per attempt).
class WakeOnLANSend : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    timeval tv{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void TearDown() override { ::close(fd); }

  QuarnDefaultWakeOnLANClient client(std::function<void(int)> failAttempt = {}, std::string bind = "0.0.0.0") {
    QuarnDefaultWakeOnLANClient::Options o;
    o.port = port;
    o.bindAddress = bind;
    o.openSocket = [this, failAttempt](net::UdpSocketOptions options)
        -> boost::asio::awaitable<std::unique_ptr<net::UdpSocket>> {
      int attempt = ++attempts;
      if (failAttempt) failAttempt(attempt);
      co_return co_await net::UdpSocket::open(options);
    };
    return QuarnDefaultWakeOnLANClient(o);
  }

  /// Sends and returns the error description, or "" on success.
  std::string send(QuarnDefaultWakeOnLANClient c, QuarnWakeOnLANInfo info, std::int64_t retries,
                   std::chrono::nanoseconds delay = 1ms) {
    return run([](QuarnDefaultWakeOnLANClient c, QuarnWakeOnLANInfo info, std::int64_t retries,
                  std::chrono::nanoseconds delay) -> boost::asio::awaitable<std::string> {
      std::string error;
      try {
        co_await c.sendMagicPacket(info, retries, delay);
      } catch (const QuarnWakeOnLANError& e) {
        error = e.description();
      }
      co_return error;
    }(std::move(c), std::move(info), retries, delay));
  }

  /// The datagrams that arrived, waiting briefly for each.
  std::vector<pf::Bytes> received(std::size_t atMost) {
    std::vector<pf::Bytes> out;
    for (std::size_t i = 0; i < atMost; ++i) {
      pf::Bytes buffer(2048);
      auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      buffer.resize(static_cast<std::size_t>(n));
      out.push_back(buffer);
    }
    return out;
  }

  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<int> attempts{0};
};

TEST_F(WakeOnLANSend, EachTrimmedTargetGetsOneDatagramPerSuccessfulAttempt) {
  EXPECT_EQ(send(client(), {"00:11:22:AA:BB:CC", {" 127.0.0.1\n", "", "127.0.0.1"}}, 3), "");
  EXPECT_EQ(attempts, 1);
  auto got = received(3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], expectedPacket());
  EXPECT_EQ(got[1], expectedPacket());
}

TEST_F(WakeOnLANSend, BadInputFailsBeforeAnyAttempt) {
  struct Row {
    const char* name;
    QuarnWakeOnLANInfo info;
    const char* error;
  };
  const Row rows[] = {
      {"bad MAC before empty list", {"xx", {}}, "Wake-on-LAN failed: MAC address is invalid."},
      {"only blank targets", {"001122AABBCC", {" ", ""}}, "Wake-on-LAN failed: no broadcast targets are available."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(send(client(), row.info, 2), row.error);
  }
  EXPECT_EQ(attempts, 0);
}

TEST_F(WakeOnLANSend, InvalidTargetsFailEveryAttemptAndSendNothing) {
  for (const char* target : {"127.0.0", "127.0.0.256", "127..0.1", "127.0.0.1.", "localhost"}) {
    SCOPED_TRACE(target);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send(client(), {"001122AABBCC", {"127.0.0.1", std::string(" ") + target}}, 2, 20ms),
              std::string("Wake-on-LAN failed: invalid IPv4 broadcast target ") + target);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms) << "two waits between three attempts";
  }
  EXPECT_EQ(attempts, 0) << "no socket is opened for an invalid target";
  EXPECT_TRUE(received(1).empty());
}

TEST_F(WakeOnLANSend, RetriesFailedAttemptsAndReportsTheLastError) {
  auto refuse = [](int) -> void { throw net::NetworkError::posix(pf::PosixErrorCode::eacces); };
  struct Row {
    const char* name;
    std::int64_t retries;
    std::function<void(int)> fail;
    std::string bind;
    int expectedAttempts;
    std::string error;
  };
  const Row rows[] = {
      {"no retries", 0, refuse, "0.0.0.0", 1,
       "Wake-on-LAN failed: permission denied sending UDP broadcast; allow Local Network access and make sure the app "
       "is signed with the multicast networking entitlement on iOS, iPadOS, and visionOS"},
      {"negative retries", -5, refuse, "0.0.0.0", 1, ""},
      {"two retries", 2, refuse, "0.0.0.0", 3, ""},
      {"a bind that fails", 1, {}, "192.0.2.1", 2, "Wake-on-LAN failed: EADDRNOTAVAIL: Can't assign requested address"},
      {"first attempt fails, second succeeds", 3, [](int a) { if (a == 1) throw std::runtime_error("flaky"); },
       "0.0.0.0", 2, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    attempts = 0;
    auto error = send(client(row.fail, row.bind), {"001122AABBCC", {"127.0.0.1"}}, row.retries);
    EXPECT_EQ(attempts, row.expectedAttempts);
    if (!row.error.empty()) {
      EXPECT_EQ(error, row.error);
    }
    if (row.name == std::string("first attempt fails, second succeeds")) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(received(2).size(), 1u);
    }
  }
}

TEST(QuarnWakeOnLANError, TextsOfEveryCase) {
  EXPECT_EQ(QuarnWakeOnLANError::sendFailed("x").description(), "Wake-on-LAN failed: x");
  EXPECT_EQ(QuarnWakeOnLANError::noBroadcastTargets().description(),
            "Wake-on-LAN failed: no broadcast targets are available.");
  EXPECT_EQ(QuarnDefaultWakeOnLANClient::sendFailureText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
  EXPECT_EQ(QuarnDefaultWakeOnLANClient::sendFailureText(
                std::make_exception_ptr(pf::PosixError(pf::PosixErrorCode::enetunreach))),
            "ENETUNREACH: Network is unreachable");
}

}  // namespace
