#include "Quarn/transport/QuarnOverlayProbe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/transport/tests/TransportTestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using quarn::transporttest::PythonPeer;

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class OverlayProbeTest : public ::testing::Test {
 protected:
  std::shared_ptr<eventloop::QuarnEventLoopNetworkBackend> backend_ =
      std::make_shared<eventloop::QuarnEventLoopNetworkBackend>();
};

TEST_F(OverlayProbeTest, ClientAsksAnIndependentPeer) {
  PythonPeer peer({"probe-answer"});
  auto response = testsupport::runAwaitable(
      QuarnOverlayProbeClient::probe(backend_, QuarnOverlaySeed{"127.0.0.1", peer.port}, 1, 5s));
  EXPECT_EQ(response.name, "Seed host");
  EXPECT_EQ(response.deviceType, DeviceType::iPad);
  EXPECT_EQ(response.advertisement.hostName(), "seed.local");
  EXPECT_EQ(peer.finish(), 0);  // the request was exactly {"protocolVersion":3}

  // A peer that never answers: the deadline ends the probe.
  PythonPeer silent({"silent"});
  try {
    (void)testsupport::runAwaitable(
        QuarnOverlayProbeClient::probe(backend_, QuarnOverlaySeed{"127.0.0.1", std::nullopt}, silent.port, 300ms));
    ADD_FAILURE() << "no error";
  } catch (const QuarnError& error) {
    EXPECT_EQ(error.kind(), QuarnError::Kind::timeout);
  }
}

TEST_F(OverlayProbeTest, ServerAnswersValidRequestsOnlyAndBoundsItsConnections) {
  std::atomic<int> provided{0};
  QuarnOverlayProbeServer::PayloadProvider provider = [&]() -> boost::asio::awaitable<QuarnOverlayProbeResponse> {
    ++provided;
    co_return QuarnOverlayProbeResponse{"Studio", DeviceType::mac, QuarnPeerAdvertisement(3)};
  };
  auto server = QuarnOverlayProbeServer::make(backend_, 0, provider, 3s, 0);
  EXPECT_EQ(server->maxPendingConnections(), 1);
  EXPECT_EQ(QuarnOverlayProbeServer::make(backend_, 0, provider, 0ms)->requestTimeout(), 1ms);
  const auto port = testsupport::runAwaitable(server->start());
  EXPECT_NE(port, 0);
  EXPECT_EQ(testsupport::runAwaitable(server->start()), port);

  struct Row {
    const char* name;
    std::string request;
    bool answered;
  };
  const std::vector<Row> rows = {
      {"version 3", R"({"protocolVersion":3})", true},
      {"any version and extra keys", R"({"protocolVersion":99,"x":1})", true},
      {"no version", R"({"x":1})", false},
      {"version as text", R"({"protocolVersion":"3"})", false},
      {"not JSON", "hello", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The server holds one pending connection at a time: the last row's must
    // have gone before this one connects, or this one is refused.
    ASSERT_TRUE(
        testsupport::eventually([&] { return testsupport::runAwaitable(server->pendingConnectionCount()); }, 0));
    PythonPeer asker({"probe-ask", std::to_string(port), hex(row.request)});
    auto answer = asker.readLine();
    if (row.answered) {
      auto json = platform::foundation::parseJson(answer);
      EXPECT_EQ(json["name"], "Studio");
      EXPECT_EQ(json["deviceType"], "mac");
    } else {
      EXPECT_EQ(answer, "closed");
    }
  }
  EXPECT_EQ(provided.load(), 2);

  // A client through the server itself, then a silent connection that holds
  // the one pending slot until the request timeout frees it. The last row's
  // connection is closed before its slot is given back, so the client waits
  // for the slot as every row does.
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::runAwaitable(server->pendingConnectionCount()); }, 0));
  auto response = testsupport::runAwaitable(
      QuarnOverlayProbeClient::probe(backend_, QuarnOverlaySeed{"127.0.0.1", port}, 1, 5s));
  EXPECT_EQ(response.name, "Studio");
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::runAwaitable(server->pendingConnectionCount()); }, 0));
  networking::QuarnNetworkConnectionConfiguration configuration(false, networking::QuarnNetworkServiceClass::bestEffort);
  auto silent = backend_->makeConnection(
      networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), port),
      networking::QuarnTransportKind::tcp, configuration);
  testsupport::runAwaitable(silent->start());
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::runAwaitable(server->pendingConnectionCount()); }, 1));
  PythonPeer refused({"probe-ask", std::to_string(port), hex(R"({"protocolVersion":3})")});
  EXPECT_EQ(refused.readLine(), "closed");
  EXPECT_TRUE(testsupport::eventually([&] { return testsupport::runAwaitable(server->pendingConnectionCount()); }, 0));
  testsupport::runAwaitable(silent->cancel());
  testsupport::runAwaitable(server->stop());
}

// A listener of the real backend whose start holds at one point until the
// test opens the gate, so that a stop can land there.
enum class StartHold { beforeBind, afterBind, inConnectionStream };

class HeldListener final : public networking::QuarnNetworkListener {
 public:
  HeldListener(std::shared_ptr<networking::QuarnNetworkListener> inner, StartHold hold,
               platform::concurrency::OneShot<bool> gate, std::shared_ptr<std::atomic<bool>> held)
      : inner_(std::move(inner)), hold_(hold), gate_(std::move(gate)), held_(std::move(held)) {}
  networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  boost::asio::awaitable<std::uint16_t> start(std::uint16_t port) override {
    if (hold_ == StartHold::beforeBind) co_await holdHere();
    auto bound = co_await inner_->start(port);
    if (hold_ == StartHold::afterBind) co_await holdHere();
    co_return bound;
  }
  boost::asio::awaitable<platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>>
  makeConnectionStream() override {
    if (hold_ == StartHold::inConnectionStream) co_await holdHere();
    co_return co_await inner_->makeConnectionStream();
  }
  boost::asio::awaitable<void> cancel() override { co_await inner_->cancel(); }

 private:
  boost::asio::awaitable<void> holdHere() {
    held_->store(true);
    (void)co_await gate_.wait();
  }
  std::shared_ptr<networking::QuarnNetworkListener> inner_;
  StartHold hold_;
  platform::concurrency::OneShot<bool> gate_;
  std::shared_ptr<std::atomic<bool>> held_;
};

class HeldListenerBackend final : public networking::QuarnNetworkBackend {
 public:
  HeldListenerBackend(std::shared_ptr<networking::QuarnNetworkBackend> inner, StartHold hold)
      : inner_(std::move(inner)), hold_(hold) {}
  std::shared_ptr<networking::QuarnNetworkConnection> makeConnection(
      const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
      const networking::QuarnNetworkConnectionConfiguration& configuration) override {
    return inner_->makeConnection(endpoint, transport, configuration);
  }
  std::shared_ptr<networking::QuarnNetworkListener> makeListener(
      networking::QuarnTransportKind transport,
      const networking::QuarnNetworkListenerConfiguration& configuration) override {
    return std::make_shared<HeldListener>(inner_->makeListener(transport, configuration), hold_, gate, held);
  }
  platform::concurrency::OneShot<bool> gate;
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);

 private:
  std::shared_ptr<networking::QuarnNetworkBackend> inner_;
  StartHold hold_;
};

TEST_F(OverlayProbeTest, AStopWhileStartingEndsTheStartAsCancelled) {
  struct Row {
    const char* name;
    StartHold hold;
  };
  const Row rows[] = {{"before the bind", StartHold::beforeBind},
                      {"after the bind, before the port is read", StartHold::afterBind},
                      {"while the connection stream is made", StartHold::inConnectionStream}};
  QuarnOverlayProbeServer::PayloadProvider provider = []() -> boost::asio::awaitable<QuarnOverlayProbeResponse> {
    co_return QuarnOverlayProbeResponse{"Studio", DeviceType::mac, QuarnPeerAdvertisement(3)};
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto backend = std::make_shared<HeldListenerBackend>(backend_, row.hold);
    auto server = QuarnOverlayProbeServer::make(backend, 0, provider, 3s);
    auto starting = platform::concurrency::spawnTask([server] { return server->start(); });
    ASSERT_TRUE(testsupport::eventually([&] { return backend->held->load(); }));
    testsupport::runAwaitable(server->stop());
    backend->gate.resume(true);
    try {
      (void)starting.get();
      ADD_FAILURE() << "start() returned a port of a stopped server";
    } catch (const std::exception& error) {
      const auto* quarnError = dynamic_cast<const QuarnError*>(&error);
      EXPECT_TRUE(quarnError && quarnError->isProtocolError("Overlay probe listener cancelled.")) << error.what();
    }
  }
}

}  // namespace
}  // namespace quarn
