#include "tavrin-connectivity/TavrinControlChannel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinConnectionErrors.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/ControlMessageReader.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::control_channel_tests {

namespace pc = ::platform::concurrency;
namespace pf = ::platform::foundation;
using boost::asio::awaitable;
using testsupport::eventually;
using testsupport::runAwaitable;
using wire::ControlMessage;
using wire::ControlMessageType;
using Pair = quarn::testing::QuarnLoopbackSessionPair;
using std::string_literals::operator""s;

pf::Bytes bytesOf(const std::string& text) { return pf::Bytes(text.begin(), text.end()); }

/// The description of what `body` throws, or "(none)".
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

/// A stream whose sends the test scripts: each call is recorded, may wait
/// for the test's release and may fail.
struct ScriptedStream {
  struct Shared {
    std::mutex lock;
    std::vector<std::string> events;                 // "send:<payload>", "unreliable:<payload>", "close"
    std::map<std::string, pc::OneShot<void>> gates;  // payload text -> release
    std::vector<std::string> failing;
    void record(std::string event) {
      std::lock_guard guard(lock);
      events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
      std::lock_guard guard(lock);
      return events;
    }
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<quarn::QuarnMultiplexedStream> stream;

  /// `held` payloads wait in the stream's send until released.
  explicit ScriptedStream(std::vector<std::string> held = {}, std::vector<std::string> failing = {}) {
    for (auto& text : held) shared->gates.emplace(text, pc::OneShot<void>());
    shared->failing = std::move(failing);
    quarn::QuarnMultiplexedStream::Handlers handlers;
    handlers.send = [s = shared](pf::Bytes payload) -> awaitable<void> {
      const std::string text(payload.begin(), payload.end());
      std::optional<pc::OneShot<void>> gate;
      bool fails = false;
      {
        std::lock_guard guard(s->lock);
        s->events.push_back("start:" + text);
        if (auto it = s->gates.find(text); it != s->gates.end()) gate = it->second;
        fails = std::find(s->failing.begin(), s->failing.end(), text) != s->failing.end();
      }
      if (gate) co_await gate->wait();
      // A send that the caller's cancellation reached would stop here.
      const bool cancelled = co_await pc::isCancelled();
      if (cancelled) {
        s->record("cancelled:" + text);
        throw pf::CancellationError();
      }
      s->record("send:" + text);
      if (fails) throw quarn::QuarnError::protocolError("scripted failure");
    };
    handlers.sendUnreliable = [s = shared](pf::Bytes payload) -> awaitable<void> {
      s->record("unreliable:" + std::string(payload.begin(), payload.end()));
      co_return;
    };
    handlers.close = [s = shared]() -> awaitable<void> {
      s->record("close");
      co_return;
    };
    stream = quarn::QuarnMultiplexedStream::make(1, std::string(TavrinControlChannel::label), std::move(handlers));
  }
  void release(const std::string& text) {
    std::lock_guard guard(shared->lock);
    shared->gates.at(text).resume();
  }
};

pc::Task<void> spawnSend(const std::shared_ptr<TavrinControlChannel>& channel, std::string text) {
  auto body = [channel, text]() -> awaitable<void> {
    auto payload = bytesOf(text);
    co_await channel->sendSerialized(std::move(payload));
  };
  return pc::Task<void>::spawn(std::move(body));
}

std::string outcomeOf(const pc::Task<void>& task) {
  return errorOf([&] {
    auto wait = [task]() -> awaitable<void> { co_await task.value(); };
    runAwaitable(wait());
  });
}

TEST(TavrinControlChannelSendLane, RunsOneAtATimeInArrivalOrderAndAFailureBlocksNothing) {
  ScriptedStream scripted({"a"}, {"a"});
  auto channel = std::make_shared<TavrinControlChannel>(nullptr, scripted.stream);
  auto& lane = channel->sendLaneForTesting();
  EXPECT_FALSE(lane.hasTail());
  auto a = spawnSend(channel, "a");
  ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, 1));
  auto b = spawnSend(channel, "b");
  ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, 2));
  auto close = pc::Task<void>::spawn([channel]() -> awaitable<void> { co_await channel->closeStream(); });
  ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, 3));
  // An unreliable send bypasses the lane and overtakes the waiting ones.
  runAwaitable(channel->sendSerializedUnreliable(bytesOf("u")));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(scripted.shared->snapshot(), (std::vector<std::string>{"start:a", "unreliable:u"}));
  scripted.release("a");
  EXPECT_EQ(outcomeOf(a), "Protocol error: scripted failure");
  EXPECT_EQ(outcomeOf(b), "(none)");
  EXPECT_EQ(outcomeOf(close), "(none)");
  EXPECT_EQ(scripted.shared->snapshot(),
            (std::vector<std::string>{"start:a", "unreliable:u", "send:a", "start:b", "send:b", "close"}));
  // The last operation's end leaves an idle lane with no tail.
  EXPECT_TRUE(eventually([&] { return !lane.hasTail(); }));
}

TEST(TavrinControlChannelSendLane, KeepsTheCallersOrderWhenTheStreamIsSlowAndWrapsItsCounter) {
  ScriptedStream scripted({"1"});
  auto channel = std::make_shared<TavrinControlChannel>(nullptr, scripted.stream);
  auto& lane = channel->sendLaneForTesting();
  lane.setLatestOperationIDForTesting(std::numeric_limits<std::uint64_t>::max() - 1);
  std::vector<pc::Task<void>> sends;
  // Each send reaches the lane before the next one starts: max-1 -> max -> 0 -> 1.
  const std::uint64_t counters[] = {std::numeric_limits<std::uint64_t>::max(), 0, 1};
  const char* texts[] = {"1", "2", "3"};
  for (int i = 0; i < 3; ++i) {
    sends.push_back(spawnSend(channel, texts[i]));
    ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, counters[i]));
    EXPECT_TRUE(lane.hasTail());
  }
  ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, 1));  // max-1 -> max -> 0 -> 1
  scripted.release("1");
  for (auto& send : sends) EXPECT_EQ(outcomeOf(send), "(none)");
  EXPECT_EQ(scripted.shared->snapshot(),
            (std::vector<std::string>{"start:1", "send:1", "start:2", "send:2", "start:3", "send:3"}));
  EXPECT_TRUE(eventually([&] { return !lane.hasTail(); }));
}

TEST(TavrinControlChannelSendLane, ACancelledCallerStillSeesItsSendThrough) {
  // "1" finds the lane idle and runs on its caller's task; "2" waits in the queue.
  ScriptedStream scripted({"1"});
  auto channel = std::make_shared<TavrinControlChannel>(nullptr, scripted.stream);
  auto& lane = channel->sendLaneForTesting();
  auto first = spawnSend(channel, "1");
  ASSERT_TRUE(eventually([&] { return scripted.shared->snapshot().size(); }, 1));
  auto second = spawnSend(channel, "2");
  ASSERT_TRUE(eventually([&] { return lane.latestOperationID(); }, 2));
  first.cancel();
  second.cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scripted.release("1");
  EXPECT_EQ(outcomeOf(first), "(none)");
  EXPECT_EQ(outcomeOf(second), "(none)");
  EXPECT_EQ(scripted.shared->snapshot(), (std::vector<std::string>{"start:1", "send:1", "start:2", "send:2"}));
  EXPECT_TRUE(eventually([&] { return !lane.hasTail(); }));
}

TEST(TavrinControlChannel, RefusesAMessageOverItsKindsLimitBeforeQueueingIt) {
  ScriptedStream scripted;
  auto channel = std::make_shared<TavrinControlChannel>(nullptr, scripted.stream);
  const ControlMessage oversized(ControlMessageType::ping,
                                 pf::Bytes(wire::TavrinControlMessageLimits::maxPayloadBytes + 1, 0x61));
  const std::string sentence = "Protocol error: Control payload exceeds limit for ping: 8388609 > 8388608";
  EXPECT_EQ(errorOf([&] { runAwaitable(channel->send(oversized)); }), sentence);
  // The same sentence the receiving reader gives for such a header.
  wire::ControlMessageReader reader;
  const auto header = wire::ControlFrameHeader::encode(ControlMessageType::ping, oversized.payload.size());
  reader.append(pf::ByteView(header.data(), header.size()));
  const auto read = reader.next();
  ASSERT_TRUE(read.invalidFrame());
  EXPECT_EQ("Protocol error: " + read.invalidFrame()->reason, sentence);
  // Best effort drops it silently; an exactly full payload still goes out.
  channel->sendBestEffort(oversized);
  channel->sendBestEffortUnreliable(oversized);
  const ControlMessage full(ControlMessageType::ping,
                            pf::Bytes(wire::TavrinControlMessageLimits::maxPayloadBytes, 0x62));
  runAwaitable(channel->send(full));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto events = scripted.shared->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].size(), std::string("send:").size() + full.serialize().size());
  // sendSerialized hands any bytes on unchecked.
  runAwaitable(channel->sendSerialized(oversized.serialize()));
  EXPECT_EQ(scripted.shared->snapshot().size(), 4u);
}

TEST(TavrinControlChannel, BestEffortReturnsAtOnceAndAFailingStreamReportsNothing) {
  ScriptedStream scripted({"\x05\x00\x00\x00\x00"s}, {"\x05\x00\x00\x00\x00"s});
  auto channel = std::make_shared<TavrinControlChannel>(nullptr, scripted.stream);
  channel->sendBestEffort(ControlMessageType::pong);  // 0x05 with a zero length field
  ASSERT_TRUE(eventually([&] { return scripted.shared->snapshot().size(); }, 1));
  EXPECT_EQ(scripted.shared->snapshot().front(), "start:"s + "\x05\x00\x00\x00\x00"s);
  scripted.release("\x05\x00\x00\x00\x00"s);
  EXPECT_TRUE(eventually([&] { return !channel->sendLaneForTesting().hasTail(); }));
  EXPECT_EQ(scripted.shared->snapshot().size(), 2u);
  // Empty serialized data: the stream's own error, unchanged.
  EXPECT_EQ(errorOf([&] { runAwaitable(channel->sendSerialized({})); }),
            "Protocol error: Quarn stream data payloads must not be empty.");
  EXPECT_EQ(errorOf([&] { runAwaitable(channel->sendSerializedUnreliable({})); }),
            "Protocol error: Quarn stream data payloads must not be empty.");
}

// ---------------------------------------------------------------------------
// End to end over real encrypted sessions on 127.0.0.1.

struct Probe {
  std::string text;
  int sequence = 0;
  [[nodiscard]] pf::Json toJson() const { return pf::Json{{"text", text}, {"sequence", sequence}}; }
};

struct BackendCase {
  const char* name;
  std::function<std::shared_ptr<quarn::networking::QuarnNetworkBackend>()> make;
  quarn::networking::QuarnTransportKind kind;
  friend void PrintTo(const BackendCase& c, std::ostream* out) { *out << c.name; }
};

std::string caseName(const ::testing::TestParamInfo<BackendCase>& info) { return info.param.name; }

/// Every whole frame of the channel's incoming payloads until the stream ends,
/// checking that each payload is exactly one frame.
struct ReceivedFrames {
  std::vector<ControlMessage> messages;
  std::size_t payloads = 0;
  std::size_t payloadsNotOneFrame = 0;
  bool ended = false;
};

awaitable<ReceivedFrames> readFrames(quarn::QuarnIncomingByteSequence bytes, std::size_t stopAfter) {
  ReceivedFrames received;
  while (received.messages.size() < stopAfter) {
    auto payload = co_await bytes.next();
    if (!payload) {
      received.ended = true;
      break;
    }
    ++received.payloads;
    auto parsed = ControlMessage::deserialize(pf::ByteView(*payload));
    if (auto* ok = parsed.success(); ok && ok->bytesConsumed == payload->size()) {
      received.messages.push_back(std::move(ok->message));
    } else {
      ++received.payloadsNotOneFrame;
    }
  }
  co_return received;
}

class TavrinControlChannelOverSessions : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    // Room for a whole burst on the peer's stream: a reliable payload past its
    // buffer ends the session, and a test's reader may fall behind the senders.
    Pair::Options options;
    options.kind = GetParam().kind;
    options.configure = [](quarn::QuarnAuthenticatedSession::Configuration& configuration) {
      configuration.maximumBufferedIncomingPayloadsPerStream = 8'192;
      configuration.maximumBufferedIncomingPayloadsPerSession = 16'384;
    };
    pair = Pair::connectReady(backend, std::move(options));
  }
  void TearDown() override { pair.cancel(); }

  /// The client's channel and the host's, accepted on the other side.
  std::pair<std::shared_ptr<TavrinControlChannel>, std::shared_ptr<TavrinControlChannel>> channels() {
    auto host = pc::Task<std::shared_ptr<TavrinControlChannel>>::spawn(TavrinControlChannel::accept(pair.receiver));
    auto client = runAwaitable(TavrinControlChannel::open(pair.initiator));
    auto wait = [host]() -> awaitable<std::shared_ptr<TavrinControlChannel>> { co_return co_await host.value(); };
    return {client, runAwaitable(wait())};
  }

  std::shared_ptr<quarn::networking::QuarnNetworkBackend> backend;
  Pair pair;
};

TEST_P(TavrinControlChannelOverSessions, BootstrapPingAndSerializedPongThenCloseArriveAsThreeFramesAndTheEnd) {
  auto [client, host] = channels();
  EXPECT_EQ(client->stream()->label(), std::optional<std::string>(TavrinControlChannel::label));
  EXPECT_EQ(host->stream()->label(), std::optional<std::string>(TavrinControlChannel::label));
  const ControlMessage pong(ControlMessageType::pong, bytesOf("{\"t\":3}"));
  runAwaitable(client->send(ControlMessageType::sessionBootstrapRequest, Probe{"hello", 1}));
  runAwaitable(client->send(ControlMessage(ControlMessageType::ping, bytesOf("{\"t\":2}"))));
  runAwaitable(client->sendSerialized(pong.serialize()));
  runAwaitable(client->closeStream());
  auto received = runAwaitable(readFrames(host->incomingBytes(), 4));
  EXPECT_TRUE(received.ended);
  EXPECT_EQ(received.payloads, 3u);
  EXPECT_EQ(received.payloadsNotOneFrame, 0u);
  ASSERT_EQ(received.messages.size(), 3u);
  EXPECT_EQ(received.messages[0].type, ControlMessageType::sessionBootstrapRequest);
  EXPECT_EQ(pf::parseJson(pf::ByteView(received.messages[0].payload)), (pf::Json{{"text", "hello"}, {"sequence", 1}}));
  EXPECT_EQ(received.messages[1], ControlMessage(ControlMessageType::ping, bytesOf("{\"t\":2}")));
  EXPECT_EQ(received.messages[2], pong);
}

TEST_P(TavrinControlChannelOverSessions, EightTasksOfTwoHundredAwaitedSendsKeepEachTasksOrder) {
  auto [client, host] = channels();
  constexpr int tasks = 8;
  constexpr int sendsPerTask = 200;
  std::vector<pc::Task<void>> senders;
  for (int t = 0; t < tasks; ++t) {
    auto body = [client = client, t]() -> awaitable<void> {
      for (int i = 0; i < sendsPerTask; ++i) {
        // Named first: g++ 12 mishandles temporaries inside a co_await expression.
        const Probe probe{"task-" + std::to_string(t), i};
        auto send = client->send(ControlMessageType::ping, probe);
        co_await std::move(send);
      }
    };
    senders.push_back(pc::Task<void>::spawn(std::move(body)));
  }
  auto received = runAwaitable(readFrames(host->incomingBytes(), tasks * sendsPerTask));
  for (auto& sender : senders) EXPECT_EQ(outcomeOf(sender), "(none)");
  EXPECT_EQ(received.payloadsNotOneFrame, 0u);
  ASSERT_EQ(received.messages.size(), std::size_t(tasks * sendsPerTask));
  std::map<std::string, int> next;
  for (const auto& message : received.messages) {
    const auto json = pf::parseJson(pf::ByteView(message.payload));
    const auto text = json.at("text").get<std::string>();
    EXPECT_EQ(json.at("sequence").get<int>(), next[text]) << text;
    next[text] = json.at("sequence").get<int>() + 1;
  }
  EXPECT_EQ(next.size(), std::size_t(tasks));
  EXPECT_TRUE(eventually([&] { return !client->sendLaneForTesting().hasTail(); }));
}

TEST_P(TavrinControlChannelOverSessions, BestEffortAndUnreliableSendsArrive) {
  auto [client, host] = channels();
  client->sendBestEffort(ControlMessageType::pong);
  client->sendBestEffort(ControlMessage(ControlMessageType::ping, bytesOf("best effort")));
  client->sendBestEffortUnreliable(ControlMessage(ControlMessageType::ping, bytesOf("unreliable")));
  runAwaitable(
      client->sendSerializedUnreliable(ControlMessage(ControlMessageType::ping, bytesOf("direct")).serialize()));
  auto received = runAwaitable(readFrames(host->incomingBytes(), 4));
  EXPECT_EQ(received.payloadsNotOneFrame, 0u);
  std::vector<std::string> texts;
  for (const auto& message : received.messages)
    texts.push_back(std::to_string(int(message.type)) + ":" +
                    std::string(message.payload.begin(), message.payload.end()));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"4:best effort", "4:direct", "4:unreliable", "5:"}));
}

TEST_P(TavrinControlChannelOverSessions, AcceptSkipsAFeatureStreamOpenedFirstAndLeavesItOpen) {
  auto feature = runAwaitable(pair.initiator->openStream(std::string("com.tavrin.feature.clipboard")));
  auto unlabelled = runAwaitable(pair.initiator->openStream(std::nullopt));
  auto [client, host] = channels();
  // The skipped streams still carry data: the session delivers to them.
  runAwaitable(feature->send(bytesOf("still open")));
  runAwaitable(client->send(ControlMessage(ControlMessageType::ping)));
  auto received = runAwaitable(readFrames(host->incomingBytes(), 1));
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0].type, ControlMessageType::ping);
  EXPECT_EQ(host->stream()->label(), std::optional<std::string>(TavrinControlChannel::label));
  (void)unlabelled;
}

TEST_P(TavrinControlChannelOverSessions, AnAcceptCancelledOrOutlivedByItsSessionFailsWithTheClosedBeforeOpenError) {
  const std::string expected =
      "Connection failed: Authenticated Quarn session closed before Tavrin control stream opened";
  auto accepting = pc::Task<std::shared_ptr<TavrinControlChannel>>::spawn(TavrinControlChannel::accept(pair.receiver));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  accepting.cancel();
  std::exception_ptr failure;
  try {
    auto wait = [accepting]() -> awaitable<std::shared_ptr<TavrinControlChannel>> {
      co_return co_await accepting.value();
    };
    (void)runAwaitable(wait());
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::connectionFailed);
    EXPECT_EQ(error.errorDescription(), expected);
    try {
      std::rethrow_exception(error.underlyingError());
    } catch (const quarn::QuarnConnectionFailure& inner) {
      EXPECT_EQ(inner.reason(), quarn::QuarnConnectionFailureReason::closed);
      EXPECT_FALSE(inner.posixCode());
      EXPECT_EQ(inner.detail(), std::optional<std::string>(
                                    TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpenedDetail));
    }
  }
  // The cancelled wait ended the one sequence for good: a later accept fails at once.
  EXPECT_EQ(errorOf([&] { (void)runAwaitable(TavrinControlChannel::accept(pair.receiver)); }), expected);
  // On the client, opening after a cancel gives the session's own error.
  runAwaitable(pair.initiator->cancel());
  EXPECT_EQ(errorOf([&] { (void)runAwaitable(TavrinControlChannel::open(pair.initiator)); }),
            "Protocol error: Authenticated Quarn session is not ready.");
}

TEST_P(TavrinControlChannelOverSessions, CancelWithSendsQueuedReleasesEveryCaller) {
  auto [client, host] = channels();
  std::vector<pc::Task<void>> senders;
  // 64 MiB to a host that reads nothing: more than its stream's buffer and
  // the sockets hold, so some are still queued at the cancel however long it
  // takes to come.
  for (int i = 0; i < 64; ++i) {
    auto body = [client = client, i]() -> awaitable<void> {
      const ControlMessage message(ControlMessageType::ping, pf::Bytes(1024 * 1024, std::uint8_t(i)));
      auto send = client->send(message);
      co_await std::move(send);
    };
    senders.push_back(pc::Task<void>::spawn(std::move(body)));
  }
  runAwaitable(client->cancel());
  int failed = 0;
  for (auto& sender : senders) failed += outcomeOf(sender) == "(none)" ? 0 : 1;
  // Whatever left before the cancel went out; what was still queued met the cancelled session.
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(eventually([&] { return !client->sendLaneForTesting().hasTail(); }));
  EXPECT_EQ(errorOf([&] { runAwaitable(client->send(ControlMessage(ControlMessageType::ping))); }).empty(), false);
}

std::shared_ptr<quarn::networking::QuarnNetworkBackend> asioBackend() {
  return std::make_shared<quarn::QuarnNetworkFrameworkBackend>();
}
std::shared_ptr<quarn::networking::QuarnNetworkBackend> eventLoopBackend() {
  return std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
}

INSTANTIATE_TEST_SUITE_P(
    Backends, TavrinControlChannelOverSessions,
    ::testing::Values(BackendCase{"AsioTcp", asioBackend, quarn::networking::QuarnTransportKind::tcp},
                      BackendCase{"EventLoopTcp", eventLoopBackend, quarn::networking::QuarnTransportKind::tcp},
                      BackendCase{"AsioReliableChannel", asioBackend, quarn::networking::QuarnTransportKind::udp},
                      BackendCase{"EventLoopReliableChannel", eventLoopBackend,
                                  quarn::networking::QuarnTransportKind::udp}),
    caseName);

TEST(TavrinControlChannelBeforeStart, OpenOnASessionNotStartedFailsWithTheSessionsOwnError) {
  auto pair = Pair::prepare(eventLoopBackend(), {});
  EXPECT_EQ(errorOf([&] { (void)runAwaitable(TavrinControlChannel::open(pair.initiator)); }),
            "Protocol error: Authenticated Quarn session is not ready.");
  pair.cancel();
}

TEST(TavrinControlChannelOnTheWire, AnIndependentReaderFindsOneControlFramePerPayloadInTheRecordedBytes) {
  testsupport::TemporaryDirectory directory("control-relay");
  const auto targetFile = directory / "target-port";
  const auto recordFile = directory / "initiator-bytes";
  auto backend = eventLoopBackend();
  std::unique_ptr<testsupport::ChildProcess> relay;
  Pair::Options options;
  options.kind = quarn::networking::QuarnTransportKind::tcp;
  // The initiator dials the Python relay, which dials the listener once it knows its port.
  options.wrapInitiatorConnection = [&](Pair::Connection) {
    relay = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(TAVRIN_CONNECTIVITY_TEST_DIR) + "/control_relay.py",
                                 "relay", targetFile.string(), recordFile.string()});
    const auto port = static_cast<std::uint16_t>(std::stoi(relay->readLine().value_or("0")));
    return backend->makeConnection(
        quarn::networking::QuarnNetworkEndpoint::makeHostPort(quarn::networking::QuarnNetworkHost("127.0.0.1"), port),
        quarn::networking::QuarnTransportKind::tcp,
        quarn::networking::QuarnNetworkConnectionConfiguration(
            false, quarn::networking::QuarnNetworkServiceClass::bestEffort));
  };
  auto pair = Pair::prepare(backend, options);
  ASSERT_TRUE(relay);
  std::ofstream(targetFile) << pair.port << "\n";
  auto initiatorStart = pair.startInitiator();
  pair.acceptReceiver();
  auto receiverStart = pair.startReceiver();
  (void)Pair::contextOf(initiatorStart);
  (void)Pair::contextOf(receiverStart);

  auto hostTask = pc::Task<std::shared_ptr<TavrinControlChannel>>::spawn(TavrinControlChannel::accept(pair.receiver));
  auto client = runAwaitable(TavrinControlChannel::open(pair.initiator));
  auto host = runAwaitable(
      [hostTask]() -> awaitable<std::shared_ptr<TavrinControlChannel>> { co_return co_await hostTask.value(); }());
  runAwaitable(client->send(ControlMessageType::sessionBootstrapRequest, Probe{"hello", 1}));
  runAwaitable(client->send(ControlMessage(ControlMessageType::ping, bytesOf("{\"t\":2}"))));
  runAwaitable(client->sendSerialized(ControlMessage(ControlMessageType::pong, bytesOf("{\"t\":3}")).serialize()));
  runAwaitable(client->closeStream());
  // Everything went through the relay once the host has read it all.
  auto received = runAwaitable(readFrames(host->incomingBytes(), 4));
  ASSERT_TRUE(received.ended);
  auto keys = runAwaitable(pair.initiator->exportSecurityContextForTesting());
  ASSERT_TRUE(keys);
  pair.cancel();
  EXPECT_EQ(relay->finish(), 0);

  pf::Json input = pf::Json::object();
  input["record"] = recordFile.string();
  input["label"] = std::string(TavrinControlChannel::label);
  input["keys"] = pf::Json{{"1", pf::base64Encode(keys->controlSendKey.bytes())},
                           {"2", pf::base64Encode(keys->dataSendKey.bytes())},
                           {"4", pf::base64Encode(keys->keyConfirmationSendKey.bytes())}};
  std::ofstream(directory / "in.json") << pf::encodeJson(input);
  const std::string command = "/usr/bin/python3 " + std::string(TAVRIN_CONNECTIVITY_TEST_DIR) +
                              "/control_relay.py decode " + (directory / "in.json").string() + " " +
                              (directory / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto result = pf::parseJson(testsupport::readText(directory / "out.json"));
  EXPECT_GE(result.at("handshakeFrames").get<int>(), 1);
  EXPECT_EQ(result.at("dataPayloads"), 3);
  EXPECT_EQ(result.at("notOneFrame"), 0);
  EXPECT_EQ(result.at("closed"), true);
  EXPECT_EQ(result.at("afterClose"), 0);
  EXPECT_EQ(result.at("sequencesInOrder"), true);
  EXPECT_EQ(result.at("messages"),
            pf::parseJson(R"([{"kind":1,"body":{"text":"hello","sequence":1}},{"kind":4,"body":{"t":2}},)"
                          R"({"kind":5,"body":{"t":3}}])"));
}

}  // namespace tavrin::connectivity::control_channel_tests
