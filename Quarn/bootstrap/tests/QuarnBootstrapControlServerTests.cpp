#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "BootstrapControlTestSupport.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/network/TcpListener.hpp"
#include "test-support/InMemoryConnection.hpp"
#include "test-support/TestSupport.hpp"

using namespace quarn;
using namespace bootstrap_test;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::concurrency::runBlocking;
using Op = QuarnBootstrapControlOperation;

namespace {

constexpr const char* kSecret = "control-secret";

struct Harness {
  Device trusted;
  std::mutex lock;
  std::vector<QuarnBootstrapCredentials> unlocks;
  std::vector<QuarnBootstrapControlCommandPayload> commands;
  std::vector<QuarnBootstrapControlPeer> peers;
  std::function<awaitable<void>()> beforeStatus = []() -> awaitable<void> { co_return; };
  std::function<awaitable<void>()> beforeAuthorize = []() -> awaitable<void> { co_return; };
  bool commandsSupported = true;
  std::chrono::nanoseconds timeout = 10s;
  std::int64_t maxPending = 16;
  QuarnBootstrapControlServer::Options options{.bindAddress = "127.0.0.1"};
  std::shared_ptr<QuarnBootstrapControlServer> server;
  std::uint16_t port = 0;

  void start() {
    std::optional<QuarnBootstrapControlServer::CommandHandler> onCommand;
    if (commandsSupported) {
      onCommand = [this](QuarnBootstrapControlCommandPayload c, QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
        if (c.identifier == "throw") throw std::runtime_error("handler exploded");
        std::lock_guard g(lock);
        commands.push_back(c);
        co_return QuarnBootstrapControlResult::make(QuarnSessionAvailability::ready, "queued", true, false);
      };
    }
    server = QuarnBootstrapControlServer::create(
        kSecret,
        [this](QuarnBootstrapControlPeer peer) -> awaitable<QuarnBootstrapControlResult> {
          co_await beforeStatus();
          {
            std::lock_guard g(lock);
            peers.push_back(peer);
          }
          co_return QuarnBootstrapControlResult::make(QuarnSessionAvailability::credentialsRequired,
                                                      "State probe complete.", true, false);
        },
        [this](QuarnBootstrapCredentials c, QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
          std::lock_guard g(lock);
          unlocks.push_back(c);
          co_return QuarnBootstrapControlResult::make(QuarnSessionAvailability::credentialsRequired, "Wrong password.",
                                                      false, true, 2, 30);
        },
        onCommand, timeout, maxPending,
        [this](QuarnBootstrapControlPeer peer) -> awaitable<bool> {
          co_await beforeAuthorize();
          co_return peer.keyID == trusted.keyID() && peer.publicKey == trusted.publicKey();
        },
        options);
    port = runBlocking([s = server]() { return s->start(0); });
  }
  ~Harness() {
    if (server) runBlocking([s = server]() { return s->stop(); });
  }

  std::string signedLine(Op op) { return RequestBuilder(trusted, kSecret, op).sign().line(); }
};

std::string protocolError(const std::string& text) { return "Bootstrap control protocol error: " + text; }
std::string connectionFailed(const std::string& text) { return "Bootstrap control connection failed: " + text; }


/// The reply line an in-memory client end receives, decoded.
QuarnBootstrapControlResponse readReply(const std::shared_ptr<testsupport::InMemoryConnection>& client) {
  auto line = runBlocking([client]() -> awaitable<std::string> {
    std::string text;
    for (;;) {
      auto chunk = co_await client->receive(1, 65536);
      text.append(chunk.data.begin(), chunk.data.end());
      if (text.find('\n') != std::string::npos || chunk.data.empty()) co_return text;
    }
  });
  auto newline = line.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("no reply line: '" + line + "'");
  return QuarnBootstrapControlResponse::fromJson(pf::parseJson(line.substr(0, newline)));
}

void expectFailure(const QuarnBootstrapControlResponse& r, const std::string& message) {
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.availability, QuarnSessionAvailability::unavailable);
  EXPECT_FALSE(r.canRetry);
  EXPECT_FALSE(r.retriesRemaining);
  EXPECT_FALSE(r.retryAfterSeconds);
  EXPECT_EQ(r.message, message);
}

QuarnDefaultBootstrapControlClient clientFor(const Device& device) {
  return QuarnDefaultBootstrapControlClient(
      [&device]() -> awaitable<QuarnAccountIdentity> {
        co_return QuarnAccountIdentity{device.keyID(), device.publicKey()};
      },
      [&device](pf::Bytes payload) -> awaitable<pf::Bytes> { co_return device.key.signature(payload); });
}

}  // namespace

TEST(QuarnBootstrapControlServerTest, ServesStatusUnlockAndCommandToARealClient) {
  Harness h;
  h.start();
  ASSERT_NE(h.port, 0);
  auto client = clientFor(h.trusted);
  QuarnBootstrapEndpoint endpoint{"127.0.0.1", 22, QuarnBootstrapEndpointSource::user};

  auto status = runBlocking([&]() { return client.requestStatus(endpoint, h.port, kSecret, 5s); });
  EXPECT_EQ(status, QuarnBootstrapControlResult::make(QuarnSessionAvailability::credentialsRequired,
                                                      "State probe complete.", true, false));
  ASSERT_EQ(h.peers.size(), 1u);
  EXPECT_EQ(h.peers[0].keyID, h.trusted.keyID());
  EXPECT_EQ(h.peers[0].endpoint.rfind("127.0.0.1:", 0), 0u) << h.peers[0].endpoint;

  // A rejected unlock reply becomes requestRejected carrying the reply's message.
  try {
    runBlocking([&]() { return client.requestUnlock(endpoint, h.port, kSecret, "alice", "  pw\n", 5s); });
    FAIL() << "expected a rejection";
  } catch (const QuarnBootstrapControlError& e) {
    EXPECT_EQ(e, QuarnBootstrapControlError::requestRejected("Wrong password."));
  }
  ASSERT_EQ(h.unlocks.size(), 1u);
  EXPECT_EQ(h.unlocks[0], (QuarnBootstrapCredentials{"alice", "  pw"}));

  auto queued = runBlocking([&]() {
    return client.requestCommand(endpoint, h.port, kSecret, {"com.example.update", pf::Bytes{9}}, 5s);
  });
  EXPECT_TRUE(queued.success);
  ASSERT_EQ(h.commands.size(), 1u);
  EXPECT_EQ(h.commands[0], (QuarnBootstrapControlCommandPayload{"com.example.update", pf::Bytes{9}}));
}

TEST(QuarnBootstrapControlServerTest, ReplyCarriesRetryFieldsOfTheHandlerResult) {
  Harness h;
  h.start();
  auto r = rawExchange(h.port, RequestBuilder(h.trusted, kSecret, Op::submitCredentials).credentials("pw").sign().line());
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.availability, QuarnSessionAvailability::credentialsRequired);
  EXPECT_TRUE(r.canRetry);
  EXPECT_EQ(r.retriesRemaining, 2);
  EXPECT_EQ(r.retryAfterSeconds, 30);
}

TEST(QuarnBootstrapControlServerTest, EveryFailedCheckIsAnsweredWithItsMessage) {
  Harness h;
  h.start();
  Device stranger;
  auto build = [&](Op op) { return RequestBuilder(h.trusted, kSecret, op); };
  struct Row {
    const char* name;
    std::string line;
    std::string message;
    bool keepsRequestID;
  };
  auto upperKeyID = build(Op::status);
  for (auto& c : upperKeyID.request.auth.keyID) c = static_cast<char>(std::toupper(c));
  upperKeyID.sign();
  auto stale = build(Op::status);
  stale.request.auth.timestampMs -= 61'000;
  stale.sign();
  auto badSignature = build(Op::status).sign();
  badSignature.request.auth.signature.back() ^= 1;
  // Stale and badly signed: the replay pre-check comes before any signature is verified.
  auto staleAndBadlySigned = build(Op::status);
  staleAndBadlySigned.request.auth.timestampMs -= 61'000;
  staleAndBadlySigned.sign();
  staleAndBadlySigned.request.auth.signature.back() ^= 1;
  auto wrongSecret = build(Op::submitCredentials).credentials("pw", std::nullopt, std::string("other-secret")).sign();
  auto strayCredentials = build(Op::performCommand).command("com.x").credentials("pw").sign();

  Row rows[] = {
      {"key identifier in upper case", upperKeyID.line(), protocolError("Bootstrap control key identifier mismatch."), true},
      {"stale timestamp", stale.line(), protocolError("Bootstrap control replay rejected."), true},
      {"changed signature", badSignature.line(), protocolError("Bootstrap control signature verification failed."), true},
      {"stale timestamp and changed signature", staleAndBadlySigned.line(),
       protocolError("Bootstrap control replay rejected."), true},
      {"untrusted device", RequestBuilder(stranger, kSecret, Op::status).sign().line(),
       protocolError("Bootstrap control peer is not authorized."), true},
      {"credentials without payload", build(Op::submitCredentials).sign().line(),
       protocolError("Missing encrypted credentials payload."), true},
      {"command without payload", build(Op::performCommand).sign().line(), protocolError("Missing encrypted command payload."), true},
      {"command carrying credentials", strayCredentials.line(),
       protocolError("Command request carries a credentials payload."), true},
      {"payload sealed with another secret", wrongSecret.line(), "The data could not be authenticated.", true},
      {"handler throws", build(Op::performCommand).command("throw").sign().line(), "handler exploded", true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply = rawExchange(h.port, row.line);
    expectFailure(reply, row.message);
    auto sent = QuarnBootstrapControlRequest::fromJson(pf::parseJson(row.line));
    EXPECT_EQ(reply.requestID == sent.requestID, row.keepsRequestID);
  }
}

TEST(QuarnBootstrapControlServerTest, UnreadableLinesGetAFreshOrTheRawRequestIdentifier) {
  Harness h;
  h.start();
  auto empty = rawExchange(h.port, "\n");
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.availability, QuarnSessionAvailability::unavailable);
  auto notJson = rawExchange(h.port, "hello\n");
  EXPECT_FALSE(notJson.success);
  EXPECT_NE(empty.requestID, notJson.requestID);
  auto id = pf::UUID::random();
  auto badOperation =
      rawExchange(h.port, R"({"requestID":")" + id.lowercasedString() + R"(","operation":"reboot","auth":{}})" "\n");
  EXPECT_EQ(badOperation.requestID, id);
  EXPECT_FALSE(badOperation.success);
}

TEST(QuarnBootstrapControlServerTest, CommandsWithoutAHandlerAreRefusedWithOrWithoutPayload) {
  Harness h;
  h.commandsSupported = false;
  h.start();
  for (bool withPayload : {false, true}) {
    auto b = RequestBuilder(h.trusted, kSecret, Op::performCommand);
    if (withPayload) b.command("com.x");
    expectFailure(rawExchange(h.port, b.sign().line()), protocolError("Bootstrap control commands are not supported."));
  }
}

TEST(QuarnBootstrapControlServerTest, LineFramingRules) {
  Harness h;
  h.start();
  // Split over many small segments, CRLF ending, a second line after the first ignored.
  {
    auto line = h.signedLine(Op::status);
    line.insert(line.size() - 1, "\r");
    line += h.signedLine(Op::status);
    RawClient client(h.port);
    for (std::size_t i = 0; i < line.size(); i += 7) {
      client.send(line.substr(i, 7));
      std::this_thread::sleep_for(1ms);
    }
    auto reply = client.readAll();
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);
    EXPECT_TRUE(QuarnBootstrapControlResponse::fromJson(pf::parseJson(reply.substr(0, reply.find('\n')))).success);
    EXPECT_EQ(h.peers.size(), 1u);
  }
  // A line of exactly 65,536 bytes is read (and fails decoding); one more byte without a line feed overflows.
  {
    auto reply = rawExchange(h.port, std::string(65'536, ' ') + "\n");
    EXPECT_FALSE(reply.success);
    EXPECT_NE(reply.message, protocolError("Bootstrap control request exceeded 65536 bytes."));
  }
  {
    auto reply = rawExchange(h.port, std::string(70'000, ' '));
    expectFailure(reply, protocolError("Bootstrap control request exceeded 65536 bytes."));
  }
  // A client that finishes sending before a line feed is told so on its still open receiving side.
  {
    RawClient client(h.port);
    client.send("{\"requestID\":");
    client.shutdownSending();
    auto reply = client.readAll();
    ASSERT_NE(reply.find('\n'), std::string::npos) << reply;
    expectFailure(QuarnBootstrapControlResponse::fromJson(pf::parseJson(reply.substr(0, reply.find('\n')))),
                  connectionFailed("Connection closed by client."));
  }
}

TEST(QuarnBootstrapControlServerTest, ReplayedRequestsAreRefused) {
  Harness h;
  h.start();
  auto line = h.signedLine(Op::status);
  EXPECT_TRUE(rawExchange(h.port, line).success);
  expectFailure(rawExchange(h.port, line), protocolError("Bootstrap control replay rejected."));
}

TEST(QuarnBootstrapControlServerTest, TwoCopiesOnTwoConnectionsAtOnceOneIsRefusedAtCommit) {
  Harness h;
  // Hold both requests between the pre-check and the commit. The first waits up to 8 s for the second
  // (well inside the 10 s request deadline): a loaded machine or a sanitizer build can take more than a
  // second to bring the second connection that far.
  auto gate = std::make_shared<std::atomic<int>>(0);
  h.beforeAuthorize = [gate]() -> awaitable<void> {
    gate->fetch_add(1);
    for (int i = 0; i < 1'600 && gate->load() < 2; ++i) co_await platform::concurrency::sleepFor(5ms);
  };
  h.start();
  auto line = h.signedLine(Op::status);
  auto a = std::async(std::launch::async, [&] { return rawExchange(h.port, line); });
  auto b = std::async(std::launch::async, [&] { return rawExchange(h.port, line); });
  auto ra = a.get(), rb = b.get();
  EXPECT_EQ(gate->load(), 2);
  EXPECT_NE(ra.success, rb.success);
  auto& refused = ra.success ? rb : ra;
  expectFailure(refused, protocolError("Bootstrap control replay rejected."));
}

TEST(QuarnBootstrapControlServerTest, SilentClientIsClosedWithoutReplyAtTheDeadline) {
  // The request deadline runs on a manual clock, so the test decides when it
  // passes: the connection stays open up to the configured timeout, and is
  // closed the moment the clock reaches it.
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  Harness h;
  h.timeout = 200ms;
  h.options.clock = clock;
  h.start();
  auto accepted = clock->now();
  RawClient client(h.port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(testsupport::eventually([&] { return clock->sleeperCount(); }, 1));
  EXPECT_EQ(clock->nextDeadline(), accepted + 200ms);
  clock->advance(199ms);
  EXPECT_EQ(clock->sleeperCount(), 1u);
  clock->advance(1ms);
  EXPECT_EQ(client.readAll(), "");
  EXPECT_FALSE(client.lastReadTimedOut());
}

TEST(QuarnBootstrapControlServerTest, AdmissionLimitAndLimiterCloseWithoutReply) {
  Harness h;
  h.maxPending = 1;
  h.timeout = 300ms;
  // A status handler that ignores cancellation and keeps its limiter slot until released.
  platform::concurrency::OneShot<bool> release;
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto holding = std::make_shared<std::atomic<bool>>(false);
  h.beforeStatus = [release, first, holding]() -> awaitable<void> {
    if (first->exchange(false)) {
      *holding = true;
      co_await release.wait();
    }
  };
  h.start();

  RawClient holder(h.port);
  holder.send(h.signedLine(Op::status));
  ASSERT_TRUE(testsupport::eventually([&] { return holding->load(); }));
  {
    RawClient second(h.port);  // pending count is full
    second.send(h.signedLine(Op::status));
    EXPECT_EQ(second.readAll(), "");
    EXPECT_FALSE(second.lastReadTimedOut());
  }
  EXPECT_EQ(holder.readAll(), "");  // the deadline closes the first one without a reply
  {
    RawClient third(h.port);  // passes the pending check, but the slow handling still holds the limiter
    third.send(h.signedLine(Op::status));
    EXPECT_EQ(third.readAll(), "");
  }
  release.resume(true);
  // Once the slow handling returns, its limiter slot is free again.
  EXPECT_TRUE(testsupport::eventually([&] {
    try {
      return rawExchange(h.port, h.signedLine(Op::status)).success;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

TEST(QuarnBootstrapControlServerTest, WellBehavedClientsAreNeverClosedByTheAdmissionLimit) {
  // As many clients as the limit, each reconnecting the moment it has read its reply line.
  Harness h;
  h.maxPending = 4;
  h.start();
  std::atomic<int> closed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        RawClient client(h.port);
        client.send(h.signedLine(Op::status));
        auto line = client.readLine();
        if (line.empty() || line.back() != '\n') ++closed;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(closed.load(), 0);
}

TEST(QuarnBootstrapControlServerTest, StartBindsAFreePortAndASecondStartReplacesTheListener) {
  Harness h;
  auto listeners = std::make_shared<std::vector<std::shared_ptr<platform::network::TcpListener>>>();
  h.options.makeListener = [listeners](std::uint16_t port) {
    auto listener = platform::network::TcpListener::create({.port = port, .bindAddress = "127.0.0.1"});
    listeners->push_back(listener);
    return listener;
  };
  h.start();
  EXPECT_NE(h.port, 0);
  auto second = runBlocking([s = h.server]() { return s->start(0); });
  EXPECT_NE(second, 0);
  ASSERT_EQ(listeners->size(), 2u);
  EXPECT_EQ(listeners->front()->state(), platform::network::ListenerState::Kind::cancelled);
  EXPECT_EQ(listeners->back()->state(), platform::network::ListenerState::Kind::ready);
  EXPECT_TRUE(rawExchange(second, h.signedLine(Op::status)).success);
  runBlocking([s = h.server]() { return s->stop(); });
  EXPECT_EQ(listeners->back()->state(), platform::network::ListenerState::Kind::cancelled);
}

TEST(QuarnBootstrapControlServerTest, StopDuringStartMakesTheStartThrowCancelled) {
  Harness h;
  auto listener = testsupport::InMemoryListener::create();
  listener->holdStart();
  h.options.makeListener = [listener](std::uint16_t) { return listener; };
  auto starting = std::async(std::launch::async, [&] { h.start(); });
  ASSERT_TRUE(testsupport::eventually([&] { return listener->isStarting(); }));
  runBlocking([s = h.server]() { return s->stop(); });
  try {
    starting.get();
    FAIL() << "started";
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnError::Kind::protocolError);
    EXPECT_EQ(e.description(), QuarnError::protocolError("Bootstrap control server cancelled.").description());
  }
  EXPECT_TRUE(listener->isCancelled());
}

TEST(QuarnBootstrapControlServerTest, ShortReadsAndAFailedStartAreAnsweredWithTheirTexts) {
  Harness h;
  auto listener = testsupport::InMemoryListener::create();
  h.options.makeListener = [listener](std::uint16_t) { return listener; };
  h.start();
  struct Row {
    const char* name;
    std::function<void(testsupport::InMemoryConnection&)> script;
    std::string message;
  };
  const Row rows[] = {
      {"a receive with no data while the stream goes on",
       [](auto& server) { server.scriptReceive({}); }, connectionFailed("No request data received.")},
      {"a receive error",
       [](auto& server) { server.scriptReceive({{}, false, platform::network::NetworkError::fromErrno(ECONNRESET)}); },
       connectionFailed("POSIXErrorCode(rawValue: 54): Connection reset by peer")},
      {"a start that ends cancelled",
       [](auto& server) { server.failStart(platform::network::NetworkError::fromErrno(ECANCELED)); },
       connectionFailed("Connection cancelled.")},
      {"a start that fails",
       [](auto& server) { server.failStart(platform::network::NetworkError::fromErrno(ENETDOWN)); },
       connectionFailed("POSIXErrorCode(rawValue: 50): Network is down")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [client, server] = testsupport::InMemoryConnection::makePair();
    row.script(*server);
    listener->deliver(server);
    expectFailure(readReply(client), row.message);
    EXPECT_TRUE(testsupport::eventually([&] { return server->isCancelled(); }));
  }
  // The same path serves a whole request over memory.
  auto client = listener->connect();
  runBlocking([client, line = h.signedLine(Op::status)]() { return client->send(pf::utf8Bytes(line)); });
  EXPECT_TRUE(readReply(client).success);
  ASSERT_EQ(h.peers.size(), 1u);
  EXPECT_EQ(h.peers[0].endpoint, "memory-client:1");
}

TEST(QuarnBootstrapControlServerTest, ClampsTimeoutAndPendingLimit) {
  auto server = QuarnBootstrapControlServer::create(
      kSecret, [](QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> { co_return QuarnBootstrapControlResult{}; },
      [](QuarnBootstrapCredentials, QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> { co_return QuarnBootstrapControlResult{}; },
      std::nullopt, 0ns, 0, [](QuarnBootstrapControlPeer) -> awaitable<bool> { co_return false; });
  EXPECT_EQ(server->requestTimeout(), 1ms);
  EXPECT_EQ(server->maxPendingConnections(), 1);
  runBlocking([server]() { return server->stop(); });  // never started: nothing happens
}

TEST(QuarnBootstrapControlServerTest, RequestIDFromRawLine) {
  auto id = pf::UUID::random();
  struct Row { std::string line; std::optional<pf::UUID> expected; } rows[] = {
      {R"({"requestID":")" + id.lowercasedString() + "\"}", id},
      {R"({"requestID":")" + id.uuidString() + "\"}", id},
      {R"({"requestID":42})", std::nullopt},
      {R"(["requestID"])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"requestID":"abc"})", std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(QuarnBootstrapControlServer::requestID(pf::utf8Bytes(row.line)), row.expected);
  }
}
