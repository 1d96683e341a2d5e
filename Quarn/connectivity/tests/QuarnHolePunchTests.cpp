#include "Quarn/connectivity/QuarnHolePunch.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ConnectivityTestSupport.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/network/UdpListener.hpp"
#include "test-support/TestSupport.hpp"

using namespace std::chrono_literals;
using quarn::QuarnRemoteCandidate;
using quarn::QuarnTransportKind;
using quarn::testing::freeUdpPort;
using quarn::testing::stunTestAddress;
namespace QuarnHolePunch = quarn::QuarnHolePunch;
using PunchClock = std::chrono::steady_clock;

namespace {

/// A UDP socket on a loopback address that records every datagram it gets,
/// each with the time the kernel received it (not when this reader got to
/// it, which a loaded machine delays).
class DatagramCatcher {
 public:
  struct Arrival {
    std::string data;
    std::uint16_t senderPort;
    std::chrono::nanoseconds at;
  };

  explicit DatagramCatcher(const std::string& address) : address(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      throw std::runtime_error("bind failed");
    }
    port = ntohs(local.sin_port);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    reader_ = std::thread([this] { read(); });
  }
  ~DatagramCatcher() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard guard(lock_);
    return arrivals_;
  }
  std::size_t count() { return arrivals().size(); }
  /// One datagram from this socket to 127.0.0.1:`toPort`.
  void sendToLoopback(std::uint16_t toPort, const std::string& text) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(toPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }

  std::string address;
  std::uint16_t port = 0;

 private:
  void read() {
    while (!stop_) {
      pollfd descriptor{fd_, POLLIN, 0};
      if (::poll(&descriptor, 1, 20) != 1) continue;
      char buffer[2048];
      sockaddr_in sender{};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      iovec part{buffer, sizeof buffer};
      msghdr message{};
      message.msg_name = &sender;
      message.msg_namelen = sizeof sender;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const auto n = ::recvmsg(fd_, &message, 0);
      if (n < 0) continue;
      auto at =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
      for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
          at = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
        }
      }
      std::lock_guard guard(lock_);
      arrivals_.push_back({std::string(buffer, static_cast<std::size_t>(n)), ntohs(sender.sin_port), at});
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Arrival> arrivals_;
};

PunchClock::duration timePunch(std::uint16_t from, const std::string& to, std::uint16_t port, int count) {
  const auto before = PunchClock::now();
  testsupport::runAwaitable(QuarnHolePunch::punch(from, to, port, count));
  return PunchClock::now() - before;
}

}  // namespace

TEST(QuarnHolePunchTests, ABurstSendsItsDatagramsFromTheLocalPortFiftyMillisecondsApart) {
  DatagramCatcher catcher(stunTestAddress(31));
  const auto from = freeUdpPort();
  const auto took = timePunch(from, catcher.address, catcher.port, 5);
  EXPECT_GE(took, 290ms);  // 4 x 50 ms, then 100 ms
  ASSERT_TRUE(testsupport::eventually([&] { return catcher.count(); }, 5));
  auto arrivals = catcher.arrivals();
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].data, "QRAN");
    EXPECT_EQ(arrivals[i].senderPort, from);
    if (i > 0) {
      EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, 40ms);
    }
  }
  struct Case {
    int count;
    std::size_t sent;
  };
  for (const auto& c : {Case{1, 1}, Case{0, 0}, Case{-1, 0}}) {
    DatagramCatcher quiet(stunTestAddress(32));
    EXPECT_GE(timePunch(freeUdpPort(), quiet.address, quiet.port, c.count), 95ms) << c.count;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(quiet.count(), c.sent) << c.count;
  }
  // A port that names no peer: nothing sent, and no burst's closing 100 ms
  // waited (the bound leaves a loaded machine room below that wait).
  EXPECT_LT(timePunch(from, catcher.address, 0, 5), 95ms);
}

TEST(QuarnHolePunchTests, PunchAllBurstsToEveryDatagramCandidateAtOnce) {
  DatagramCatcher tcp(stunTestAddress(33));
  DatagramCatcher udp(stunTestAddress(33));
  DatagramCatcher quic(stunTestAddress(33));
  const std::vector<QuarnRemoteCandidate> candidates{{QuarnTransportKind::tcp, tcp.address, tcp.port},
                                                     {QuarnTransportKind::udp, udp.address, udp.port},
                                                     {QuarnTransportKind::quic, quic.address, quic.port}};
  const auto before = PunchClock::now();
  testsupport::runAwaitable(QuarnHolePunch::punchAll(freeUdpPort(), candidates, 3));
  const auto took = PunchClock::now() - before;
  EXPECT_GE(took, 190ms);
  EXPECT_TRUE(testsupport::eventually([&] { return std::pair(udp.count(), quic.count()); },
                                      std::pair<std::size_t, std::size_t>(3, 3)));
  EXPECT_EQ(tcp.count(), 0u);
  // Concurrent: the second burst starts with the first, not after its 200 ms.
  const auto apart = udp.arrivals()[0].at - quic.arrivals()[0].at;
  EXPECT_LT(apart < std::chrono::nanoseconds::zero() ? -apart : apart, 150ms);

  const auto empty = PunchClock::now();
  testsupport::runAwaitable(QuarnHolePunch::punchAll(freeUdpPort(), {}, 3));
  EXPECT_LT(PunchClock::now() - empty, 95ms);  // no burst, so none of a burst's closing 100 ms
}

// Cancelled after its second datagram, a burst still sends the other three,
// back to back, and closes at once.
TEST(QuarnHolePunchTests, ACancelledBurstSendsItsRestBackToBack) {
  DatagramCatcher catcher(stunTestAddress(34));
  auto burst = platform::concurrency::spawnTask(
      [address = catcher.address, port = catcher.port] { return QuarnHolePunch::punch(0, address, port, 5); });
  ASSERT_TRUE(testsupport::eventually([&] { return catcher.count(); }, ::testing::Ge(2)));
  const auto cancelledAt = PunchClock::now();
  burst.cancel();
  burst.get();
  // Without the cancellation the burst had 250 ms to go: three pauses and its tail.
  EXPECT_LT(PunchClock::now() - cancelledAt, 150ms);
  EXPECT_TRUE(testsupport::eventually([&] { return catcher.count(); }, 5, 1000ms));
}

TEST(QuarnHolePunchTests, TheContinuousTaskRepeatsItsCyclesUntilCancelled) {
  DatagramCatcher catcher(stunTestAddress(35));
  auto task = QuarnHolePunch::punchContinuously(freeUdpPort(),
                                                {{QuarnTransportKind::udp, catcher.address, catcher.port}}, 200ms, 2);
  EXPECT_TRUE(testsupport::eventually([&] { return catcher.count(); }, ::testing::Ge(6), 5000ms));  // three cycles
  auto arrivals = catcher.arrivals();
  // Within a cycle 50 ms apart; between cycles the 100 ms tail and the interval.
  EXPECT_LT(arrivals[1].at - arrivals[0].at, 150ms);
  EXPECT_GE(arrivals[2].at - arrivals[1].at, 280ms);
  task.cancel();
  task.get();
  const auto afterCancel = catcher.count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(catcher.count(), afterCancel);
}

TEST(QuarnRemoteCandidateTests, CandidatesCodeAsJsonAndCompareByEveryField) {
  namespace fd = platform::foundation;
  const QuarnRemoteCandidate candidate{QuarnTransportKind::quic, "Host.Example", 9002};
  const auto json = toJson(candidate);
  EXPECT_EQ(json, fd::Json::parse(R"({"transport":"quic","address":"Host.Example","port":9002})"));
  EXPECT_EQ(QuarnRemoteCandidate::fromJson(json), candidate);
  for (const char* bad :
       {R"({"transport":"sctp","address":"a","port":1})", R"({"transport":"udp","address":"a","port":70000})",
        R"({"transport":"udp","address":"a","port":-1})", R"({"transport":"udp","port":1})",
        R"({"address":"a","port":1})", R"({"transport":"udp","address":"a"})"}) {
    EXPECT_THROW((void)QuarnRemoteCandidate::fromJson(fd::Json::parse(bad)), fd::JsonDecodingError) << bad;
  }
  std::unordered_set<QuarnRemoteCandidate> set{candidate,
                                               candidate,
                                               {QuarnTransportKind::quic, "host.example", 9002},
                                               {QuarnTransportKind::udp, "Host.Example", 9002}};
  EXPECT_EQ(set.size(), 3u);  // addresses compare as exact text
}

TEST(QuarnHolePunchTests, ABurstFromAListeningPortGoesThroughTheListenerWhichKeepsHearingThePeer) {
  auto listener = platform::network::UdpListener::create({});
  const auto from = testsupport::runAwaitable(listener->start());
  ASSERT_EQ(platform::network::UdpListener::listening(from), listener);
  DatagramCatcher peer(stunTestAddress(35));
  auto burst = platform::concurrency::Task<void>::spawn(
      [from, address = peer.address, port = peer.port] { return QuarnHolePunch::punch(from, address, port, 8); });
  // The peer answers while the burst runs: its datagrams reach the listener.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 3; ++i) peer.sendToLoopback(from, "hello");
  auto accepted = testsupport::runAwaitable(listener->accept(), std::chrono::seconds(3));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->remoteEndpoint()->port(), peer.port);
  testsupport::runAwaitable(burst.value());
  ASSERT_TRUE(testsupport::eventually([&] { return peer.count(); }, 8));
  for (const auto& arrival : peer.arrivals()) {
    EXPECT_EQ(arrival.data, "QRAN");
    EXPECT_EQ(arrival.senderPort, from);
  }
  accepted->cancel();
  listener->cancel();
  EXPECT_TRUE(testsupport::eventually([&] { return platform::network::UdpListener::listening(from) == nullptr; }));
}
