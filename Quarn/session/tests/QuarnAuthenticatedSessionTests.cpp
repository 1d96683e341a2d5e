#include "Quarn/session/QuarnAuthenticatedSession.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/session/testing/QuarnRewritingConnection.hpp"
#include "Quarn/session/tests/InMemorySessionTransport.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/RefusingUdpPort.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using sessiontesting::InMemorySessionTransport;
using State = QuarnAuthenticatedSessionState;
using Phase = QuarnAuthenticatedSessionBootstrapPhase;
using Lane = InMemorySessionTransport::LaneKind;
using testsupport::eventually;
using testsupport::runAwaitable;

/// A trust provider answering with a fixed decision, optionally only once released.
class ScriptedTrustProvider final : public QuarnTrustProvider {
 public:
  explicit ScriptedTrustProvider(QuarnTrustDecision decision, bool held = false) : decision_(decision), held_(held) {}
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override {
    calls.fetch_add(1);
    if (held_) {
      // A held decision ends with the session's cancellation, as a user
      // prompt that is dismissed: a wait that outlives the session would
      // keep its coroutine frames for good.
      std::function<void()> onCancel = [gate = gate_] { gate.resumeThrowing(fd::CancellationError()); };
      co_await gate_.wait(std::move(onCancel));
    }
    co_return decision_;
  }
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }
  void release() { gate_.resume(); }
  std::atomic<int> calls{0};

 private:
  QuarnTrustDecision decision_;
  bool held_;
  pc::OneShot<void> gate_;
};

QuarnSessionHelloRequest request(const std::string& name, std::vector<std::string> features) {
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("key"), DeviceType::mac);
  return QuarnSessionHelloRequest(fd::UUID::random(), name, DeviceType::mac, advertisement, std::move(features),
                                  std::nullopt);
}

struct Side {
  std::shared_ptr<InMemorySessionTransport> transport;
  std::shared_ptr<QuarnAuthenticatedSession> session;
  std::shared_ptr<QuarnIdentityManager> identity = QuarnIdentityManager::inMemory();
  std::vector<std::string> features = QuarnSessionHelloRequest::defaultFeatures();
  QuarnSessionEncryptionPolicy policy = QuarnSessionEncryptionPolicy::required;
  std::shared_ptr<QuarnTrustProvider> trust;
  std::optional<std::string> expectedKeyID;
  std::optional<QuarnAuthenticatedSession::Duration> trustTimeout;

  QuarnAuthenticatedSession::StartParameters parameters(const std::shared_ptr<QuarnReplayProtector>& replay) const {
    QuarnAuthenticatedSession::StartParameters p{.localHello = request("Side", features),
                                                 .identityManager = identity,
                                                 .trustProvider = trust,
                                                 .helloValidator = QuarnSessionHelloValidator(replay),
                                                 .encryptionPolicy = policy};
    p.expectedPeerIdentityKeyID = expectedKeyID;
    if (trustTimeout) p.trustTimeout = *trustTimeout;
    return p;
  }
};

/// Runs a coroutine whose value has no default form.
template <typename T>
T await(awaitable<T> work) {
  auto wrapped = [](awaitable<T> inner) -> awaitable<std::optional<T>> { co_return co_await std::move(inner); };
  return std::move(*runAwaitable(wrapped(std::move(work))));
}

/// Two sessions over an in-memory transport pair, on a manual clock.
class SessionPair : public ::testing::Test {
 public:
  void build(QuarnSessionReceiveSemantics semantics = QuarnSessionReceiveSemantics::singleLane,
             std::int64_t maximumStreams = 8) {
    auto [a, b] = InMemorySessionTransport::makePair(semantics);
    const auto kind = semantics == QuarnSessionReceiveSemantics::singleLane ? QuarnTransportKind::tcp
                                                                            : QuarnTransportKind::udp;
    initiator.transport = a;
    receiver.transport = b;
    QuarnAuthenticatedSession::Configuration configuration{.role = QuarnSessionRole::initiator,
                                                           .remoteEndpoint = networking::QuarnNetworkEndpoint::makeHostPort(
                                                               networking::QuarnNetworkHost("127.0.0.1"), 4000),
                                                           .maximumConcurrentStreams = maximumStreams,
                                                           .maximumBufferedIncomingPayloadsPerStream = 8'192,
                                                           .maximumBufferedIncomingPayloadsPerSession = 16'384,
                                                           .clock = clock};
    initiator.session = QuarnAuthenticatedSession::make(kind, a->factory(), nullptr, configuration);
    configuration.role = QuarnSessionRole::receiver;
    receiver.session = QuarnAuthenticatedSession::make(kind, b->factory(), nullptr, configuration);
    if (!receiver.trust) receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted());
  }

  static pc::Task<QuarnAuthenticatedSessionContext> startTask(const Side& side,
                                                               const std::shared_ptr<QuarnReplayProtector>& replay) {
    auto session = side.session;
    auto parameters = side.parameters(replay);
    auto body = [session, parameters]() -> awaitable<QuarnAuthenticatedSessionContext> {
      co_return co_await session->start(parameters);
    };
    return pc::Task<QuarnAuthenticatedSessionContext>::spawn(std::move(body));
  }

  /// The outcome of one side's start: its context or its error's description.
  struct Outcome {
    std::optional<QuarnAuthenticatedSessionContext> context;
    std::string error;
  };
  static Outcome outcome(const pc::Task<QuarnAuthenticatedSessionContext>& task) {
    auto wait = [task]() -> awaitable<QuarnAuthenticatedSessionContext> { co_return co_await task.value(); };
    try {
      return {await(wait()), {}};
    } catch (...) {
      return {std::nullopt, fd::describe(std::current_exception())};
    }
  }

  void handshake() {
    auto a = startTask(initiator, replay);
    auto b = startTask(receiver, replay);
    auto ra = outcome(a);
    auto rb = outcome(b);
    ASSERT_TRUE(ra.context) << ra.error;
    ASSERT_TRUE(rb.context) << rb.error;
  }

  static State stateOf(const Side& side) { return await(side.session->state()); }

  std::shared_ptr<pc::ManualClock> clock = std::make_shared<pc::ManualClock>();
  std::shared_ptr<QuarnReplayProtector> replay = std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128);
  Side initiator;
  Side receiver;
};

awaitable<std::optional<fd::Bytes>> nextPayload(QuarnIncomingByteSequence& sequence) {
  co_return co_await sequence.next();
}

TEST_F(SessionPair, TrustedHandshakeThenStreamsBothWays) {
  build();
  auto progress = runAwaitable(initiator.session->makeBootstrapProgressObserver());
  handshake();
  auto context = runAwaitable(initiator.session->context());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->negotiatedFeatures,
            (std::vector<std::string>{"quarn.handshake.v1", "quarn.priority-input.v1", "quarn.session-encryption.v1",
                                      "quarn.session-security.v2", "quarn.streams.v1"}));
  EXPECT_TRUE(context->sessionEncrypted);
  EXPECT_EQ(context->transportDiagnostics.receiveSemantics, "single-lane");
  EXPECT_EQ(stateOf(initiator), State::ready());
  EXPECT_EQ(stateOf(receiver), State::ready());
  std::vector<Phase> phases;
  for (int i = 0; i < 5; ++i) {
    auto next = [&progress]() -> awaitable<std::optional<QuarnAuthenticatedSessionBootstrapProgress>> {
      co_return co_await progress.next();
    };
    auto value = runAwaitable(next());
    ASSERT_TRUE(value);
    phases.push_back(value->phase);
  }
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::idle, Phase::transportStarting, Phase::transportReady,
                                        Phase::localHelloSent, Phase::remoteHelloReceived}));

  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("control"));
  EXPECT_EQ(stream->id(), 1);
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ((*accepted)->label(), std::optional<std::string>("control"));
  runAwaitable(stream->send(sessiontesting::bytes("hello")));
  auto bytes = (*accepted)->incomingBytes();
  auto got = runAwaitable(nextPayload(bytes));
  ASSERT_TRUE(got);
  EXPECT_EQ(sessiontesting::text(*got), "hello");
  auto reply = runAwaitable(receiver.session->openStream(std::nullopt));
  EXPECT_EQ(reply->id(), 2);

  // A second start returns the first context.
  auto again = await(initiator.session->start(initiator.parameters(replay)));
  EXPECT_EQ(again, *context);
  runAwaitable(initiator.session->cancel());
  EXPECT_EQ(stateOf(initiator), State::cancelled());
  EXPECT_TRUE(eventually([&] { return stateOf(receiver).isTerminal(); }));
}

TEST_F(SessionPair, HandshakeOutcomes) {
  struct Row {
    const char* name;
    std::function<void(SessionPair&)> setUp;
    State initiatorState;
    std::string initiatorError;
  };
  const std::vector<Row> rows = {
      {"denied",
       [](SessionPair& t) { t.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::denied()); },
       State::failed("denied"), "Authentication failed"},
      {"no trust provider", [](SessionPair& t) { t.receiver.trust = nullptr; }, State::failed("denied"),
       "Authentication failed"},
      {"requires approval",
       [](SessionPair& t) {
         t.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::requiresApproval());
       },
       State::failed("denied"), "Authentication failed"},
      {"policy mismatch",
       [](SessionPair& t) { t.initiator.features = {"quarn.handshake.v1", "quarn.streams.v1"}; },
       State::failed("missing-session-encryption"),
       "Protocol error: Peer does not support Quarn authenticated session encryption."},
      {"expected key differs", [](SessionPair& t) { t.initiator.expectedKeyID = "ABC"; },
       State::failed("Authentication failed"), "Authentication failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    initiator = Side{};
    receiver = Side{};
    row.setUp(*this);
    const bool noProvider = !receiver.trust && std::string(row.name) == "no trust provider";
    build();
    if (noProvider) receiver.trust = nullptr;
    auto a = startTask(initiator, replay);
    auto b = startTask(receiver, replay);
    auto ra = outcome(a);
    EXPECT_FALSE(ra.context);
    EXPECT_EQ(ra.error, row.initiatorError);
    EXPECT_EQ(stateOf(initiator), row.initiatorState);
    // The receiver ends too: refused by itself or by a closed transport.
    auto rb = outcome(b);
    EXPECT_FALSE(rb.context);
    EXPECT_TRUE(stateOf(receiver).isTerminal());
    auto progress = runAwaitable(initiator.session->bootstrapProgress());
    EXPECT_EQ(progress.failureReason, std::optional<std::string>(row.initiatorError));
  }
}

TEST_F(SessionPair, OptionalEncryptionRunsInPlaintextAndLegacyModeSkipsConfirmation) {
  initiator.features = {"quarn.handshake.v1", "quarn.streams.v1"};
  initiator.policy = receiver.policy = QuarnSessionEncryptionPolicy::optional;
  build();
  handshake();
  auto context = runAwaitable(receiver.session->context());
  EXPECT_FALSE(context->sessionEncrypted);
  EXPECT_EQ(context->negotiatedFeatures, (std::vector<std::string>{"quarn.handshake.v1", "quarn.streams.v1"}));

  initiator = Side{};
  receiver = Side{};
  initiator.features = receiver.features = {"quarn.session-encryption.v1"};
  build();
  handshake();
  EXPECT_TRUE(runAwaitable(receiver.session->context())->sessionEncrypted);
  // Trust status "1" is the only reliable message the receiver sent: no key confirmation.
  EXPECT_EQ(receiver.transport->sentReliable().size(), 1u);
}

TEST_F(SessionPair, HandshakeDeadlineOnTheManualClock) {
  build();
  auto parameters = initiator.parameters(replay);
  parameters.handshakeTimeout = std::chrono::seconds(0);
  auto session = initiator.session;
  auto body = [session, parameters]() -> awaitable<QuarnAuthenticatedSessionContext> {
    co_return co_await session->start(parameters);
  };
  auto task = pc::Task<QuarnAuthenticatedSessionContext>::spawn(std::move(body));
  // The receiver never starts: the hello never comes.
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount() > 0; }));
  clock->advance(std::chrono::milliseconds(2));
  auto result = outcome(task);
  EXPECT_EQ(result.error, "Connection failed: Authenticated Quarn session preauthentication timed out.");
  EXPECT_EQ(stateOf(initiator), State::failed(result.error));
}

TEST_F(SessionPair, TrustStepTimeoutsAndABadTrustStatus) {
  using Semantics = QuarnSessionReceiveSemantics;
  struct Row {
    const char* name;
    Semantics semantics;
    /// Before the build: providers and timeouts. After it: transport controls.
    std::function<void(SessionPair&)> setUp;
    std::function<void(SessionPair&)> afterBuild;
    /// The side whose start fails with `error`; the other one ends too.
    bool receiverFails;
    std::string error;
    /// The handshake waits at the step under test (none: it needs no clock).
    std::function<bool(SessionPair&)> reached{};
  };
  const std::vector<Row> rows = {
      {"the provider outlasts the trust timeout",
       Semantics::singleLane,
       [](SessionPair& t) {
         t.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted(), true);
         t.receiver.trustTimeout = std::chrono::seconds(1);
       },
       {},
       true,
       "Connection failed: Authenticated Quarn session trust approval timed out.",
       [](SessionPair& t) { return std::static_pointer_cast<ScriptedTrustProvider>(t.receiver.trust)->calls > 0; }},
      {"the final status is not delivered in time", Semantics::singleLane,
       [](SessionPair& t) { t.receiver.trustTimeout = std::chrono::seconds(1); },
       [](SessionPair& t) { t.receiver.transport->holdReliableSends(); }, true,
       "Connection failed: Authenticated Quarn session trust status delivery timed out.",
       [](SessionPair& t) { return t.receiver.transport->heldSendCount() > 0; }},
      {"a trust status of 3",
       Semantics::independentReliableAndUnreliable,
       {},
       [](SessionPair& t) { t.initiator.transport->inject(Lane::reliable, sessiontesting::bytes("3")); },
       false,
       "Cannot initialize QuarnHandshakeTrustStatus from invalid raw value."},
      {"the data phase is not ready in time", Semantics::independentReliableAndUnreliable,
       [](SessionPair& t) { t.initiator.trustTimeout = std::chrono::seconds(1); },
       [](SessionPair& t) { t.initiator.transport->holdUnreliablePreparation(); }, false,
       "Connection failed: Authenticated Quarn session receive preparation timed out.",
       [](SessionPair& t) { return t.initiator.transport->isHoldingAPreparation(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    initiator = Side{};
    receiver = Side{};
    clock = std::make_shared<pc::ManualClock>();
    if (row.setUp) row.setUp(*this);
    build(row.semantics);
    if (row.afterBuild) row.afterBuild(*this);
    auto a = startTask(initiator, replay);
    auto b = startTask(receiver, replay);
    auto& failing = row.receiverFails ? b : a;
    // The clock moves only once the handshake waits at the step under test,
    // so that no earlier step's deadline runs out on a slow machine.
    if (row.reached) {
      ASSERT_TRUE(eventually([&] { return row.reached(*this); }));
    }
    ASSERT_TRUE(eventually([&] {
      clock->advance(std::chrono::milliseconds(100));
      return failing.isFinished();
    }));
    auto result = outcome(failing);
    EXPECT_FALSE(result.context);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(stateOf(row.receiverFails ? receiver : initiator), State::failed(row.error));
    receiver.transport->releaseReliableSends();
    if (auto held = std::dynamic_pointer_cast<ScriptedTrustProvider>(receiver.trust)) held->release();
    auto& other = row.receiverFails ? a : b;
    EXPECT_TRUE(eventually([&] {
      clock->advance(std::chrono::milliseconds(100));
      return other.isFinished();
    }));
    runAwaitable(initiator.session->cancel());
    runAwaitable(receiver.session->cancel());
  }
}

TEST_F(SessionPair, CancellingEndsAHandshakeWaitingOnTrustAndPendingStatusPrecedesTheFinal) {
  auto held = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted(), true);
  receiver.trust = held;
  build();
  testsupport::Collector<Phase> initiatorPhases;
  runAwaitable(initiator.session->setOnBootstrapProgress(
      [&initiatorPhases](const QuarnAuthenticatedSessionBootstrapProgress& p) { initiatorPhases.add(p.phase); }));
  std::atomic<int> pendingCalls{0};
  runAwaitable(initiator.session->setOnTrustPending([&pendingCalls] { pendingCalls.fetch_add(1); }));
  auto a = startTask(initiator, replay);
  auto b = startTask(receiver, replay);
  ASSERT_TRUE(eventually([&] { return held->calls.load() == 1; }));
  // Hold the receiver's sends, let the notifier fire, then decide.
  receiver.transport->holdReliableSends();
  // The notifier may start sleeping after the provider was asked: move time on until it fires.
  ASSERT_TRUE(eventually([&] {
    clock->advance(std::chrono::milliseconds(100));
    return receiver.transport->heldSendCount() == 1;
  }));
  held->release();
  // The final status waits for the pending one already handed over.
  EXPECT_FALSE(eventually([&] { return receiver.transport->heldSendCount() == 2; }, std::chrono::milliseconds(200)));
  receiver.transport->releaseReliableSends();
  ASSERT_TRUE(outcome(a).context);
  ASSERT_TRUE(outcome(b).context);
  auto sent = receiver.transport->sentReliable();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sessiontesting::text(sent[0]), "0");
  EXPECT_EQ(sessiontesting::text(sent[1]), "1");
  EXPECT_EQ(pendingCalls.load(), 1);
  EXPECT_TRUE(initiatorPhases.waitUntil([](Phase p) { return p == Phase::trustPendingApproval; }));

  // Cancellation while the provider decides ends the step at once.
  initiator = Side{};
  receiver = Side{};
  auto never = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted(), true);
  receiver.trust = never;
  build();
  auto a2 = startTask(initiator, replay);
  auto b2 = startTask(receiver, replay);
  ASSERT_TRUE(eventually([&] { return never->calls.load() == 1; }));
  runAwaitable(receiver.session->cancel());
  auto rb = outcome(b2);
  EXPECT_FALSE(rb.context);
  EXPECT_EQ(stateOf(receiver), State::cancelled());
  EXPECT_FALSE(outcome(a2).context);
  never->release();
}

TEST_F(SessionPair, AnIndependentReaderOpensTheWireBytes) {
  build();
  handshake();
  auto stream = runAwaitable(initiator.session->openStream("control"));
  runAwaitable(stream->send(sessiontesting::bytes("hello")));
  auto context = await(initiator.session->exportSecurityContextForTesting());
  ASSERT_TRUE(context);
  auto b64 = [](const fd::Bytes& b) { return fd::Json(fd::base64Encode(b)); };
  fd::Json input = fd::Json::object();
  const auto hello = initiator.transport->sentHandshake().at(0);
  input["hello"] = std::string(hello.begin(), hello.end());
  fd::Json keys = fd::Json::object();
  keys["1"] = b64(context->controlSendKey.bytes());
  keys["2"] = b64(context->dataSendKey.bytes());
  keys["4"] = b64(context->keyConfirmationSendKey.bytes());
  input["keys"] = keys;
  auto sent = initiator.transport->sentReliable();
  ASSERT_EQ(sent.size(), 3u);  // the key-confirmation response, the open, the data
  fd::Json confirmations = fd::Json::array();
  confirmations.push_back(b64(sent[0]));
  fd::Json frames = fd::Json::array();
  frames.push_back(b64(sent[1]));
  frames.push_back(b64(sent[2]));
  input["confirmations"] = confirmations;
  input["frames"] = frames;

  testsupport::TemporaryDirectory directory("session-frames");
  std::ofstream(directory / "in.json") << fd::encodeJson(input);
  const std::string command = "/usr/bin/python3 " + std::string(QUARN_SESSION_TEST_DIR) +
                              "/python/session_frames.py " + (directory / "in.json").string() + " " +
                              (directory / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream resultFile(directory / "out.json");
  std::stringstream text;
  text << resultFile.rdbuf();
  auto result = fd::parseJson(text.str());
  EXPECT_TRUE(fd::asBool(result["helloVerified"], "value"));
  EXPECT_EQ(fd::asString(result["confirmations"][0], "value"), "initiatorResponse");
  const auto& open = result["frames"][0];
  EXPECT_EQ(fd::asInteger<int>(open["class"], "value"), 1);
  EXPECT_EQ(fd::asInteger<int>(open["kind"], "value"), 0);
  EXPECT_EQ(fd::asInteger<int>(open["streamID"], "value"), 1);
  EXPECT_EQ(fd::asString(open["label"], "value"), "control");
  const auto& data = result["frames"][1];
  EXPECT_EQ(fd::asInteger<int>(data["class"], "value"), 2);
  EXPECT_EQ(fd::asInteger<int>(data["kind"], "value"), 1);
  EXPECT_EQ(fd::asInteger<int>(data["sequence"], "value"), 0);
  EXPECT_EQ(fd::asString(data["payload"], "value"), fd::base64Encode(sessiontesting::bytes("hello")));
}

// Senders on every loop at once, while the transport holds the first write
// back so that the others queue behind it: every frame reaches the wire
// whole, in the order of its sequence number, and each sender's payloads
// arrive in the order it sent them.
TEST_F(SessionPair, SendersOnEveryLoopWriteTheirFramesInSealOrder) {
  build();
  handshake();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("bulk"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted && *accepted);
  const auto sentBefore = initiator.transport->sentReliable().size();

  constexpr int kSenders = 8;
  constexpr int kPayloads = 40;
  initiator.transport->holdReliableSends();
  std::vector<pc::Task<void>> senders;
  for (int s = 0; s < kSenders; ++s) {
    auto send = [stream, s]() -> awaitable<void> {
      for (int i = 0; i < kPayloads; ++i) {
        fd::Bytes payload(2, static_cast<std::uint8_t>(s));
        payload[1] = static_cast<std::uint8_t>(i);
        co_await stream->send(std::move(payload));
      }
    };
    senders.push_back(pc::Task<void>::spawn(pc::eventLoopExecutor(s % pc::eventLoopCount()), std::move(send)));
  }
  // Let the held first write gather the others behind it, then let all go.
  ASSERT_TRUE(eventually([&] { return initiator.transport->sentReliable().size() > sentBefore; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  initiator.transport->releaseReliableSends();
  for (auto& sender : senders) {
    auto wait = [sender]() -> awaitable<void> { co_await sender.value(); };
    runAwaitable(wait());
  }

  const auto sent = initiator.transport->sentReliable();
  ASSERT_EQ(sent.size(), sentBefore + kSenders * kPayloads);
  std::uint64_t expected = 0;
  for (std::size_t f = sentBefore; f < sent.size(); ++f) {
    ASSERT_GE(sent[f].size(), 9u);
    EXPECT_EQ(sent[f][0], rawValue(QuarnSessionTrafficClass::data));
    std::uint64_t sequence = 0;
    for (int b = 1; b <= 8; ++b) sequence = (sequence << 8) | sent[f][b];
    if (f == sentBefore) expected = sequence;
    EXPECT_EQ(sequence, expected++) << "frame " << f;
  }
  auto bytes = (*accepted)->incomingBytes();
  std::vector<int> nextIndex(kSenders, 0);
  for (int n = 0; n < kSenders * kPayloads; ++n) {
    auto got = runAwaitable(nextPayload(bytes));
    ASSERT_TRUE(got && got->size() == 2);
    EXPECT_EQ((*got)[1], nextIndex.at((*got)[0])++);
  }
  EXPECT_EQ(stateOf(receiver), State::ready());
}

// A sender that reuses one buffer for every send, as the transfer engine does
// with its chunks: each payload arrives as the buffer held it during its send.
TEST_F(SessionPair, AReusedBufferSentAsViewsArrivesAsEachSendLeftIt) {
  build();
  handshake();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("chunks"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted && *accepted);
  constexpr int kSends = 5;
  auto send = [stream]() -> awaitable<void> {
    fd::Bytes chunk(64 * 1024);
    for (int i = 0; i < kSends; ++i) {
      std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>(i + 1));
      co_await stream->send(QuarnMultiplexedStream::PayloadView(chunk).first(chunk.size() - i));
    }
  };
  runAwaitable(send());
  auto bytes = (*accepted)->incomingBytes();
  for (int i = 0; i < kSends; ++i)
    EXPECT_EQ(runAwaitable(nextPayload(bytes)), fd::Bytes(64 * 1024 - i, static_cast<std::uint8_t>(i + 1))) << i;
}

// Queued batches are sealed on their senders' own loops: each stream's
// items reach the peer in order, every item completes, and the batch timing
// counts every batch.
TEST_F(SessionPair, QueuedBatchesFromEveryLoopReachThePeerInOrder) {
  build();
  handshake();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  constexpr int kSenders = 4;
  constexpr int kBatches = 25;
  constexpr int kItems = 8;
  constexpr auto profile = QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplaySingleLane;
  std::vector<std::shared_ptr<QuarnMultiplexedStream>> streams;
  std::vector<std::shared_ptr<QuarnMultiplexedStream>> accepted;
  for (int s = 0; s < kSenders; ++s) {
    streams.push_back(runAwaitable(initiator.session->openStream("media" + std::to_string(s))));
    auto peer = runAwaitable(next());
    ASSERT_TRUE(peer && *peer);
    accepted.push_back(*peer);
  }
  auto completed = std::make_shared<std::atomic<int>>(0);
  auto failed = std::make_shared<std::atomic<int>>(0);
  std::vector<pc::Task<void>> senders;
  for (int s = 0; s < kSenders; ++s) {
    auto send = [stream = streams[s], s, completed, failed]() -> awaitable<void> {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<QuarnQueuedUnreliableBatchItem> items;
        for (int i = 0; i < kItems; ++i)
          items.push_back({fd::Bytes{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(b * kItems + i)},
                           QuarnQueuedUnreliableSendOptions::none(), [completed, failed](std::exception_ptr error) {
                             (error ? failed : completed)->fetch_add(1);
                           }});
        co_await stream->sendUnreliableQueuedBatch(std::move(items), profile);
      }
    };
    senders.push_back(pc::Task<void>::spawn(pc::eventLoopExecutor(s % pc::eventLoopCount()), std::move(send)));
  }
  for (auto& sender : senders) {
    auto wait = [sender]() -> awaitable<void> { co_await sender.value(); };
    runAwaitable(wait());
  }
  EXPECT_TRUE(eventually([&] { return completed->load() == kSenders * kBatches * kItems; }));
  EXPECT_EQ(failed->load(), 0);
  for (int s = 0; s < kSenders; ++s) {
    SCOPED_TRACE(s);
    auto bytes = accepted[s]->incomingBytes();
    for (int n = 0; n < kBatches * kItems; ++n) {
      auto got = runAwaitable(nextPayload(bytes));
      ASSERT_TRUE(got && got->size() == 2);
      EXPECT_EQ((*got)[0], s);
      EXPECT_EQ((*got)[1], n);
    }
  }
  auto diagnostics = runAwaitable(streams[0]->consumeQueuedUnreliableSendDiagnostics(profile));
  ASSERT_TRUE(diagnostics && diagnostics->batchPhases);
  EXPECT_EQ(diagnostics->batchPhases->batchCount, std::uint64_t{kSenders * kBatches});
  EXPECT_EQ(diagnostics->batchPhases->itemCount, std::uint64_t{kSenders * kBatches * kItems});
  EXPECT_EQ(stateOf(receiver), State::ready());
}

/// Plaintext sessions, so that a test can write frames of its own.
class PlaintextSessionPair : public SessionPair {
 public:
  void buildReady(QuarnSessionReceiveSemantics semantics = QuarnSessionReceiveSemantics::singleLane,
                  std::int64_t maximumStreams = 8) {
    initiator.features = receiver.features = {"quarn.handshake.v1", "quarn.streams.v1"};
    initiator.policy = receiver.policy = QuarnSessionEncryptionPolicy::optional;
    build(semantics, maximumStreams);
    handshake();
  }
  static fd::Bytes frame(QuarnSessionStreamEnvelopeKind kind, std::uint16_t id, std::optional<std::string> label = {},
                         std::optional<fd::Bytes> payload = {}) {
    return encodeSessionFrame(QuarnSessionStreamEnvelope{kind, id, std::move(label), std::move(payload)}, false,
                              std::nullopt);
  }
};

TEST_F(PlaintextSessionPair, EvictingAnUnreadIncomingStreamIsNoFailure) {
  buildReady(QuarnSessionReceiveSemantics::singleLane, 2);
  // Nobody reads the receiver's incoming streams; ten peer opens, each closed again.
  for (std::uint16_t i = 0; i < 10; ++i) {
    const std::uint16_t id = static_cast<std::uint16_t>(1 + 2 * i);
    receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::open, id, "s"));
    receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::close, id));
  }
  auto probe = runAwaitable(receiver.session->openStream("probe"));
  EXPECT_EQ(stateOf(receiver), State::ready());
  EXPECT_EQ(probe->id(), 2);
}

TEST_F(PlaintextSessionPair, LateDataForClosedStreamsIsDroppedAndUnknownStreamsStillFail) {
  buildReady();
  const auto data = [](std::uint16_t id) {
    return frame(QuarnSessionStreamEnvelopeKind::data, id, std::nullopt, sessiontesting::bytes("late"));
  };
  // 70 streams opened by the initiator and closed by it.
  for (int i = 0; i < 70; ++i) {
    auto stream = runAwaitable(initiator.session->openStream("s"));
    runAwaitable(stream->close());
  }
  auto first = std::uint16_t{1};
  ASSERT_TRUE(eventually([&] { return receiver.transport->sentReliable().size() >= 1; }));
  clock->advance(std::chrono::milliseconds(500));
  initiator.transport->inject(Lane::reliable, data(first));
  clock->advance(std::chrono::seconds(2));
  initiator.transport->inject(Lane::reliable, data(first));
  receiver.transport->inject(Lane::reliable, data(first));  // to the receiver, for a stream the peer closed
  EXPECT_TRUE(eventually([&] { return initiator.transport->queued() == 0 && receiver.transport->queued() == 0; }));
  auto probe = runAwaitable(initiator.session->openStream("probe"));
  EXPECT_EQ(stateOf(initiator), State::ready());
  auto receiverProbe = runAwaitable(receiver.session->openStream("probe"));
  EXPECT_EQ(stateOf(receiver), State::ready());

  // A data envelope for an identifier never used ends the session.
  initiator.transport->inject(Lane::reliable, data(4000));
  EXPECT_TRUE(eventually([&] { return stateOf(initiator).isTerminal(); }));
  EXPECT_EQ(stateOf(initiator), State::failed("Protocol error: Received data for unknown Quarn stream 4000."));
  (void)probe;
}

// A stream whose reader falls behind its buffer's bound holds the reliable
// lane back instead of ending the session; the unreliable lane, which the
// transport keeps apart, goes on meanwhile. A reader that takes nothing
// for the stall limit ends the session with its own text.
TEST_F(PlaintextSessionPair, AFullStreamBufferHoldsTheReliableLaneUntilItsReaderCatchesUp) {
  buildReady(QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
  const auto data = [](std::uint16_t id, std::size_t size, std::uint8_t fill) {
    return frame(QuarnSessionStreamEnvelopeKind::data, id, std::nullopt, fd::Bytes(size, fill));
  };
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::open, 1, "bulk"));
  receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::open, 3, "side"));
  auto bulk = runAwaitable(next());
  auto side = runAwaitable(next());
  ASSERT_TRUE(bulk && *bulk && side && *side);
  // 24 payloads of 1 MiB against the stream's 16 MiB, and nobody reads yet.
  constexpr int count = 24;
  for (int i = 0; i < count; ++i) receiver.transport->inject(Lane::reliable, data(1, 1 << 20, std::uint8_t(i)));
  ASSERT_TRUE(eventually([&] { return (*bulk)->incomingRetainedCapacityBudget()->retainedBytes() == 16 << 20; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stateOf(receiver), State::ready());
  EXPECT_EQ((*bulk)->incomingRetainedCapacityBudget()->retainedBytes(), 16 << 20);
  receiver.transport->inject(Lane::unreliable, data(3, 10, 7));
  auto sideBytes = (*side)->incomingBytes();
  EXPECT_EQ(runAwaitable(nextPayload(sideBytes)), fd::Bytes(10, 7));
  auto bulkBytes = (*bulk)->incomingBytes();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runAwaitable(nextPayload(bulkBytes)), fd::Bytes(1 << 20, std::uint8_t(i)));
  }
  EXPECT_EQ(stateOf(receiver), State::ready());

  // Full again, and the reader takes nothing for the stall limit.
  for (int i = 0; i <= 16; ++i) receiver.transport->inject(Lane::reliable, data(1, 1 << 20, 1));
  ASSERT_TRUE(eventually([&] { return (*bulk)->incomingRetainedCapacityBudget()->retainedBytes() == 16 << 20; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  clock->advance(QuarnAuthenticatedSession::incomingRoomStallLimit - std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stateOf(receiver), State::ready());
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return stateOf(receiver).isTerminal(); }));
  EXPECT_EQ(stateOf(receiver),
            State::failed("Protocol error: Authenticated Quarn stream 1 incoming payload buffer made no room for 60 "
                          "seconds (label=bulk, payloadBytes=1048576)."));
}

TEST_F(PlaintextSessionPair, SendsOnAStreamThePeerClosedAreRefusedAndItsLocalCloseStillGoesOut) {
  buildReady();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("s"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted);
  runAwaitable((*accepted)->close());
  std::string error;
  ASSERT_TRUE(eventually([&] {
    try {
      runAwaitable(stream->send(sessiontesting::bytes("x")));
      return false;
    } catch (const std::exception& e) {
      error = fd::describe(e);
      return true;
    }
  }));
  EXPECT_EQ(error, "Protocol error: Authenticated Quarn stream 1 is not open.");
  EXPECT_EQ(stateOf(initiator), State::ready());

  // The local close after the peer's still goes out on the wire, and the peer takes it quietly.
  const auto sentBefore = initiator.transport->sentReliable().size();
  runAwaitable(stream->close());
  const auto sent = initiator.transport->sentReliable();
  ASSERT_EQ(sent.size(), sentBefore + 1);
  EXPECT_EQ(sent.back(), frame(QuarnSessionStreamEnvelopeKind::close, 1));
  EXPECT_TRUE(eventually([&] { return receiver.transport->queued() == 0; }));
  EXPECT_EQ(stateOf(receiver), State::ready());
  EXPECT_EQ(stateOf(initiator), State::ready());
}

TEST_F(PlaintextSessionPair, APeersOpenIsRefusedForABadIdentifierOrLabel) {
  // A plaintext open envelope written by hand: the encoder refuses an over-long label.
  const auto rawOpen = [](std::uint16_t id, std::size_t labelBytes) {
    // The plaintext marker, then kind, identifier, label length and payload length, little-endian.
    fd::Bytes out(10, 0);
    out[1] = static_cast<std::uint8_t>(QuarnSessionStreamEnvelopeKind::open);
    out[2] = static_cast<std::uint8_t>(id);
    out[3] = static_cast<std::uint8_t>(id >> 8);
    out[4] = static_cast<std::uint8_t>(labelBytes);
    out[5] = static_cast<std::uint8_t>(labelBytes >> 8);
    out.insert(out.end(), labelBytes, 'l');
    return out;
  };
  const auto close = [](std::uint16_t id) { return frame(QuarnSessionStreamEnvelopeKind::close, id); };
  struct Row {
    const char* name;
    std::vector<fd::Bytes> frames;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"zero identifier", {rawOpen(0, 1)}, "Remote Quarn stream identifier must not be zero."},
      {"the receiver's own parity", {rawOpen(2, 1)}, "Remote Quarn stream identifier has invalid role parity."},
      {"identifier of an active stream",
       {rawOpen(1, 1), rawOpen(1, 1)},
       "Remote Quarn stream identifier collides with an active stream."},
      {"identifier already used and closed",
       {rawOpen(3, 1), close(3), rawOpen(3, 1)},
       "Remote Quarn stream identifier was already used in this session."},
      {"label of 4,097 bytes",
       {rawOpen(5, 4'097)},
       "Authenticated Quarn stream labels must not exceed 4096 UTF-8 bytes."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    initiator = Side{};
    receiver = Side{};
    buildReady();
    for (const auto& bytes : row.frames) receiver.transport->inject(Lane::reliable, bytes);
    ASSERT_TRUE(eventually([&] { return stateOf(receiver).isTerminal(); }));
    EXPECT_EQ(stateOf(receiver), State::failed("Protocol error: " + row.error));
    runAwaitable(initiator.session->cancel());
  }
  // A label of exactly 4,096 bytes opens.
  initiator = Side{};
  receiver = Side{};
  buildReady();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  receiver.transport->inject(Lane::reliable, rawOpen(7, 4'096));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ((*accepted)->label(), std::optional<std::string>(std::string(4'096, 'l')));
  EXPECT_EQ(stateOf(receiver), State::ready());
}

TEST_F(SessionPair, EachLaneHasItsReplayWindowAndBadUnreliableFramesAreDropped) {
  build(QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
  handshake();
  EXPECT_EQ(runAwaitable(initiator.session->context())->transportDiagnostics.receiveSemantics,
            "independent-reliable-unreliable");
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("media"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted);
  auto bytes = (*accepted)->incomingBytes();
  // The reliable frame is sealed first and arrives after 5,000 newer unreliable ones.
  initiator.transport->holdReliableSends();
  auto sendReliable = pc::Task<void>::spawn(stream->send(sessiontesting::bytes("reliable")));
  ASSERT_TRUE(eventually([&] { return initiator.transport->heldSendCount() == 1; }));
  for (int i = 0; i < 5'000; ++i) runAwaitable(stream->sendUnreliable(sessiontesting::bytes("u")));
  receiver.transport->inject(Lane::unreliable, fd::Bytes{2, 1, 2, 3});
  initiator.transport->releaseReliableSends();
  int unreliable = 0;
  bool sawReliable = false;
  while (!sawReliable) {
    auto payload = runAwaitable(nextPayload(bytes));
    ASSERT_TRUE(payload);
    if (sessiontesting::text(*payload) == "reliable") sawReliable = true;
    else ++unreliable;
  }
  EXPECT_EQ(stateOf(receiver), State::ready());
  EXPECT_TRUE(eventually([&] { return receiver.session->droppedUnreliableFrameCount() == 1; }));
}

TEST_F(SessionPair, TerminationReturnsBudgetsAndReleasesTheSession) {
  build(QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
  handshake();
  auto stream = runAwaitable(initiator.session->openStream("s"));
  for (int i = 0; i < 20; ++i) runAwaitable(stream->send(sessiontesting::bytes("unread")));
  auto budget = receiver.session->incomingRetainedCapacityBudget();
  ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount() == 20; }));
  auto states = runAwaitable(receiver.session->makeStateObserver());
  runAwaitable(receiver.session->cancel());
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
  EXPECT_TRUE(eventually([&] { return receiver.transport->isClosed(); }));
  std::weak_ptr<QuarnAuthenticatedSession> weak = receiver.session;
  receiver.session.reset();
  stream.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  // The state observer saw ready, then cancelled, then its end.
  std::vector<State> seen;
  for (;;) {
    auto nextState = [&states]() -> awaitable<std::optional<State>> { co_return co_await states.next(); };
    auto s = runAwaitable(nextState());
    if (!s) break;
    seen.push_back(*s);
  }
  EXPECT_EQ(seen.back(), State::cancelled());
  auto after = runAwaitable(initiator.session->makeStateObserver());
  (void)after;
}

TEST_F(SessionPair, TheBudgetCountsTheBytesThatUnreadSmallPayloadsHold) {
  build();
  handshake();
  auto incoming = receiver.session->makeIncomingStreamObserver();
  auto stream = runAwaitable(initiator.session->openStream("flood"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto accepted = runAwaitable(next());
  ASSERT_TRUE(accepted && *accepted);
  // A flood of small sealed frames, none read yet: the frame's header and
  // tag would be as large as many of the payloads themselves.
  constexpr int count = 500;
  std::int64_t sentBytes = 0;
  for (int i = 0; i < count; ++i) {
    const auto size = static_cast<std::size_t>(1 + i % 40);
    sentBytes += static_cast<std::int64_t>(size);
    runAwaitable(stream->send(fd::Bytes(size, static_cast<std::uint8_t>(i))));
  }
  auto budget = receiver.session->incomingRetainedCapacityBudget();
  ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount() == count; }));
  const auto counted = budget->retainedBytes();
  auto bytes = (*accepted)->incomingBytes();
  std::int64_t held = 0;
  for (int i = 0; i < count; ++i) {
    auto payload = runAwaitable(nextPayload(bytes));
    ASSERT_TRUE(payload);
    held += static_cast<std::int64_t>(payload->capacity());
  }
  EXPECT_EQ(counted, held);
  EXPECT_EQ(counted, sentBytes);
  EXPECT_EQ(budget->retainedBytes(), 0);
}

TEST(QuarnAuthenticatedSessionLocalityTests, LocalHostsAndPaths) {
  using networking::QuarnNetworkEndpoint;
  using networking::QuarnNetworkHost;
  const auto host = [](const char* text) {
    return std::optional<QuarnNetworkEndpoint>(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(text), 9));
  };
  for (const char* local : {"192.168.1.20", "172.31.255.1", "169.254.3.4", "studio.local", "fe80::1%en0", "[fd00::1]",
                            "127.0.0.1", "::ffff:10.1.2.3", "localhost"}) {
    SCOPED_TRACE(local);
    EXPECT_TRUE(QuarnAuthenticatedSession::isLocalPriorityInputEndpoint(host(local)));
  }
  for (const char* remote : {"8.8.8.8", "172.32.0.1", "169.253.0.1", "192.169.0.1", "::ffff:8.8.8.8"}) {
    SCOPED_TRACE(remote);
    EXPECT_FALSE(QuarnAuthenticatedSession::isLocalPriorityInputEndpoint(host(remote)));
  }
  EXPECT_FALSE(QuarnAuthenticatedSession::isLocalPriorityInputEndpoint(
      QuarnNetworkEndpoint::makeService("n", "_t._udp", "local.")));
  QuarnSessionNetworkPathSnapshot cellular(QuarnSessionNetworkPathStatus::satisfied, {"pdp_ip0"}, false, false, true,
                                           false, false, false, true, false, false, std::nullopt, std::nullopt);
  EXPECT_FALSE(QuarnAuthenticatedSession::isLocalPriorityInputPath(cellular, host("10.0.0.2")));
  cellular.interfaceNames = {"awdl0"};
  EXPECT_TRUE(QuarnAuthenticatedSession::isLocalPriorityInputPath(cellular, host("10.0.0.2")));
  EXPECT_EQ(QuarnAuthenticatedSession::percentile({1, 2, 3, 4}, 0.5), 3);
}

using RewritingConnection = testing::QuarnRewritingConnection;

/// What a datagram or a frame of the initiator's carries, as far as the
/// rewrites below need to know. A framed tcp connection sends one frame per
/// send (hello first, then the reliable messages); on udp every datagram
/// starts with the 26-byte reliable header, its flags at offset 5.
struct SentUnit {
  static bool isUdpHello(const fd::Bytes& datagram) { return datagram.size() > 26 && (datagram[5] & 0x08) != 0; }
  static bool isUdpReliableMessage(const fd::Bytes& datagram) {
    return datagram.size() > 26 && (datagram[5] & 0x01) != 0 && (datagram[5] & 0x08) == 0;
  }
  static std::uint32_t udpSequence(const fd::Bytes& datagram) {
    return (std::uint32_t(datagram[8]) << 24) | (std::uint32_t(datagram[9]) << 16) | (std::uint32_t(datagram[10]) << 8) |
           datagram[11];
  }
};

/// Both roles over real sockets on 127.0.0.1, on framed tcp and on the
/// reliable channel over udp, of each backend: the library's Asio backend
/// and the event-loop one.
class LoopbackSessions : public ::testing::Test {
 protected:
  using Kind = networking::QuarnTransportKind;

  /// One handshake between a fresh pair of sessions.
  struct Case {
    Kind kind;
    Side initiator{};
    Side receiver{};
    std::shared_ptr<pc::ManualClock> initiatorClock{};
    std::shared_ptr<pc::ManualClock> receiverClock{};
    std::optional<RewritingConnection::Rewrite> rewrite{};
    std::chrono::seconds handshakeTimeout{15};
    bool receiverStarts = true;
    std::atomic<int> trustPendingCalls{0};
    std::shared_ptr<networking::QuarnNetworkListener> listener{};
  };

  struct Row {
    const char* name;
    std::function<void(Case&)> setUp;
    /// Runs while both starts are under way; may cancel, release or move clocks.
    std::function<void(Case&)> drive;
    /// Empty: the side's start succeeds; "*": it fails in any way.
    std::string initiatorError;
    std::string receiverError;
    std::optional<State> initiatorState;
    std::optional<State> receiverState;
  };

  struct NamedBackend {
    const char* name;
    std::shared_ptr<networking::QuarnNetworkBackend> backend;
  };
  static std::vector<NamedBackend> backends() {
    return {{"asio", std::make_shared<QuarnNetworkFrameworkBackend>()},
            {"event loop", std::make_shared<eventloop::QuarnEventLoopNetworkBackend>()}};
  }

  /// The backend the next case runs on.
  std::shared_ptr<networking::QuarnNetworkBackend> backend;
  std::shared_ptr<QuarnReplayProtector> replay = std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128);
  /// What the initiator of the last trusted case sent, per transport kind, on the current backend.
  std::map<Kind, std::vector<fd::Bytes>> trustedInitiatorSends;

  /// Runs one case; returns the ready sessions of a case where both start.
  std::pair<std::shared_ptr<QuarnAuthenticatedSession>, std::shared_ptr<QuarnAuthenticatedSession>> run(
      Case& c, const Row& row) {
    // Written by the connection's sends, which go on after the handshake,
    // and read here: guarded by its own lock.
    struct Recorded {
      std::mutex lock;
      std::vector<fd::Bytes> sends;
    };
    auto recorded = std::make_shared<Recorded>();
    auto rewrite = c.rewrite;
    auto wrap = [recorded, rewrite](testing::QuarnLoopbackSessionPair::Connection client) {
      return std::make_shared<RewritingConnection>(client, [recorded, rewrite](std::size_t index, fd::Bytes& bytes) {
        if (rewrite) (*rewrite)(index, bytes);
        std::lock_guard guard(recorded->lock);
        recorded->sends.push_back(bytes);
      });
    };
    auto pair = testing::QuarnLoopbackSessionPair::prepare(backend, {.kind = c.kind,
                                                                     .wrapInitiatorConnection = wrap,
                                                                     .initiatorClock = c.initiatorClock,
                                                                     .receiverClock = c.receiverClock,
                                                                     .replay = replay});
    c.initiator.session = pair.initiator;
    runAwaitable(c.initiator.session->setOnTrustPending([&c] { c.trustPendingCalls.fetch_add(1); }));
    auto parameters = c.initiator.parameters(replay);
    parameters.handshakeTimeout = c.handshakeTimeout;
    auto a = pair.startInitiator(parameters);
    pc::Task<QuarnAuthenticatedSessionContext> b;
    if (c.receiverStarts) {
      pair.acceptReceiver();
      c.receiver.session = pair.receiver;
      b = SessionPair::startTask(c.receiver, replay);
    } else {
      (void)pair.acceptConnection();
    }
    if (row.drive) row.drive(c);
    const auto check = [](const pc::Task<QuarnAuthenticatedSessionContext>& task, const std::string& expected,
                          const char* side) {
      SCOPED_TRACE(side);
      auto result = SessionPair::outcome(task);
      if (expected.empty()) {
        EXPECT_TRUE(result.context) << result.error;
      } else {
        EXPECT_FALSE(result.context);
        if (expected != "*") {
          EXPECT_EQ(result.error, expected);
        }
      }
      return result.context.has_value();
    };
    const bool initiatorReady = check(a, row.initiatorError, "initiator");
    const bool receiverReady = !c.receiverStarts || check(b, row.receiverError, "receiver");
    // Whichever side failed, the other one learns of the end.
    EXPECT_TRUE(eventually([&] { return initiatorReady || stateOf(c.initiator).isTerminal(); }));
    if (c.receiverStarts) {
      EXPECT_TRUE(eventually([&] { return receiverReady || stateOf(c.receiver).isTerminal(); }));
    }
    if (row.initiatorState) {
      EXPECT_EQ(stateOf(c.initiator), *row.initiatorState);
    }
    if (row.receiverState) {
      EXPECT_EQ(stateOf(c.receiver), *row.receiverState);
    }
    if (std::string(row.name) == "trusted") {
      std::lock_guard guard(recorded->lock);
      trustedInitiatorSends[c.kind] = recorded->sends;
    }
    if (!c.receiverStarts) runAwaitable(pair.acceptedConnection->cancel());
    // A udp listener carries its accepted connections' datagrams: it stays until the case ends.
    c.listener = pair.listener;
    return {c.initiator.session, c.receiver.session};
  }

  static State stateOf(const Side& side) { return await(side.session->state()); }

  /// Moves a manual clock on in small steps, by one second at most, until
  /// `done`. The cap keeps a slow delivery from running the clock on into
  /// the next deadline while the test waits.
  static bool advanceUntil(const std::shared_ptr<pc::ManualClock>& clock, const std::function<bool()>& done) {
    auto advanced = std::chrono::milliseconds(0);
    return eventually([&] {
      if (advanced < std::chrono::seconds(1)) {
        clock->advance(std::chrono::milliseconds(100));
        advanced += std::chrono::milliseconds(100);
      }
      return done();
    });
  }

  std::vector<Row> rows() {
    const std::string authenticationFailed = "Authentication failed";
    return {
        {"trusted", {}, {}, "", "", State::ready(), State::ready()},
        {"denied",
         [](Case& c) { c.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::denied()); },
         {}, authenticationFailed, "*", State::failed("denied"), State::failed("denied")},
        {"pending then trusted",
         [](Case& c) {
           c.receiverClock = std::make_shared<pc::ManualClock>();
           c.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted(), true);
         },
         [](Case& c) {
           auto held = std::static_pointer_cast<ScriptedTrustProvider>(c.receiver.trust);
           ASSERT_TRUE(eventually([&] { return held->calls.load() == 1; }));
           // Half a second on the receiver's clock sends "pending" before the decision.
           ASSERT_TRUE(advanceUntil(c.receiverClock, [&] { return c.trustPendingCalls.load() == 1; }));
           held->release();
         },
         "", "", State::ready(), State::ready()},
        {"policy mismatch", [](Case& c) { c.initiator.features = {"quarn.handshake.v1", "quarn.streams.v1"}; }, {},
         "Protocol error: Peer does not support Quarn authenticated session encryption.", "*",
         State::failed("missing-session-encryption"), std::nullopt},
        {"peer identity differs from the expected one", [](Case& c) { c.initiator.expectedKeyID = "ABC"; }, {},
         authenticationFailed, "*", State::failed(authenticationFailed), std::nullopt},
        {"bad signature",
         [](Case& c) {
           const auto kind = c.kind;
           // The device name is signed: the same length under another name breaks the signature only.
           c.rewrite = [kind](std::size_t index, fd::Bytes& bytes) {
             if (kind == Kind::tcp ? index != 0 : !SentUnit::isUdpHello(bytes)) return;
             const std::string from = "\"Side\"", to = "\"Evil\"";
             auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
             if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
           };
         },
         {}, "*", "The Quarn session signature is invalid.", std::nullopt,
         State::failed("The Quarn session signature is invalid.")},
        {"replayed hello",
         [this](Case& c) {
           // The trusted case's hello, sent again on a new connection.
           const auto captured = trustedInitiatorSends[c.kind];
           ASSERT_FALSE(captured.empty());
           const auto kind = c.kind;
           c.rewrite = [kind, captured](std::size_t index, fd::Bytes& bytes) {
             if (kind == Kind::tcp) {
               if (index == 0) bytes = captured.front();
               return;
             }
             if (!SentUnit::isUdpHello(bytes)) return;
             for (const auto& old : captured) {
               if (SentUnit::isUdpHello(old) && SentUnit::udpSequence(old) == SentUnit::udpSequence(bytes)) bytes = old;
             }
           };
         },
         {}, "*", "The Quarn session hello was rejected as a replay.", std::nullopt,
         State::failed("The Quarn session hello was rejected as a replay.")},
        {"key confirmation does not open",
         [](Case& c) {
           const auto kind = c.kind;
           // The initiator's first reliable message is its key-confirmation response.
           auto done = std::make_shared<bool>(false);
           c.rewrite = [kind, done](std::size_t index, fd::Bytes& bytes) {
             const bool isResponse = kind == Kind::tcp ? index == 1 : SentUnit::isUdpReliableMessage(bytes);
             if (!isResponse || *done) return;
             *done = true;
             bytes.back() ^= 0x01;
           };
         },
         {}, "*", "Failed to decrypt the Quarn session payload.", std::nullopt,
         State::failed("Failed to decrypt the Quarn session payload.")},
        {"deadline",
         [](Case& c) {
           c.initiatorClock = std::make_shared<pc::ManualClock>();
           c.handshakeTimeout = std::chrono::seconds(1);
           c.receiverStarts = false;
         },
         [](Case& c) {
           // The peer accepted the connection but never answers the hello.
           ASSERT_TRUE(eventually([&] {
             return await(c.initiator.session->bootstrapProgress()).phase == Phase::localHelloSent &&
                    c.initiatorClock->sleeperCount() > 0;
           }));
           c.initiatorClock->advance(std::chrono::milliseconds(1'001));
         },
         "Connection failed: Authenticated Quarn session preauthentication timed out.", "",
         State::failed("Connection failed: Authenticated Quarn session preauthentication timed out."), std::nullopt},
        {"peer cancels while deciding trust",
         [](Case& c) {
           // A clock that never moves: only the peer's end can finish the initiator's handshake.
           c.initiatorClock = std::make_shared<pc::ManualClock>();
           c.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted(), true);
         },
         [](Case& c) {
           auto held = std::static_pointer_cast<ScriptedTrustProvider>(c.receiver.trust);
           ASSERT_TRUE(eventually([&] { return held->calls.load() == 1; }));
           runAwaitable(c.receiver.session->cancel());
         },
         "*", "*", std::nullopt, State::cancelled()},
    };
  }
};

/// Entries of /proc/self/fd: the process's open descriptors.
std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(LoopbackSessions, ManySessionsLeaveNoDescriptorOrSessionBehind) {
  const Row trusted = rows().front();
  std::vector<std::weak_ptr<QuarnAuthenticatedSession>> sessions;
  const auto runOne = [&](Kind kind) {
    Case c{.kind = kind};
    c.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted());
    auto [initiatorSession, receiverSession] = run(c, trusted);
    ASSERT_TRUE(initiatorSession && receiverSession);
    auto stream = runAwaitable(initiatorSession->openStream("leak check"));
    runAwaitable(stream->send(sessiontesting::bytes("payload")));
    runAwaitable(initiatorSession->cancel());
    runAwaitable(receiverSession->cancel());
    runAwaitable(c.listener->cancel());
    sessions.push_back(initiatorSession);
    sessions.push_back(receiverSession);
  };
  const auto all = backends();
  // Sessions of each kind on each backend first: what opens on first use
  // stays (pollers, threads, and libuv's one spare descriptor per event loop
  // once it listened). Listeners take the loops in turn, so one round per
  // loop reaches every loop that the rounds below can reach, whatever the
  // number of loops.
  const int warmUpRounds = std::max(4, static_cast<int>(pc::eventLoopCount()));
  for (const auto& named : all) {
    backend = named.backend;
    for (int i = 0; i < warmUpRounds; ++i) {
      runOne(Kind::tcp);
      runOne(Kind::udp);
    }
  }
  std::size_t before = openDescriptorCount();
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = openDescriptorCount();
    const bool settled = now == before;
    before = now;
    return settled;
  }));
  for (const auto& named : all) {
    SCOPED_TRACE(named.name);
    backend = named.backend;
    for (int i = 0; i < 12; ++i) {
      runOne(Kind::tcp);
      runOne(Kind::udp);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_TRUE(eventually([&] { return openDescriptorCount() <= before; })) << openDescriptorCount() << " > " << before;
  EXPECT_TRUE(eventually([&] {
    return std::all_of(sessions.begin(), sessions.end(), [](const auto& weak) { return weak.expired(); });
  }));
}

TEST_F(LoopbackSessions, AStrayDatagramAtAUdpListenersPortLeavesTheInitiatorsConnectionToTheReceiver) {
  // The listener makes a connection of the stranger's datagram, which comes
  // first; the receiver's session is still the initiator's peer.
  for (const auto& [backendName, namedBackend] : backends()) {
    SCOPED_TRACE(backendName);
    auto pair = testing::QuarnLoopbackSessionPair::prepare(namedBackend, {.kind = Kind::udp});
    testsupport::LoopbackUdpSocket stranger;
    stranger.sendTo(pair.port, "not a reliable packet");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto initiatorStart = pair.startInitiator();
    pair.acceptReceiver();
    auto receiverStart = pair.startReceiver();
    EXPECT_NO_THROW((void)testing::QuarnLoopbackSessionPair::contextOf(initiatorStart));
    EXPECT_NO_THROW((void)testing::QuarnLoopbackSessionPair::contextOf(receiverStart));
    pair.cancel();
  }
}

TEST_F(LoopbackSessions, HandshakeOutcomesOverTcpAndUdpOnBothBackends) {
  for (const auto& [backendName, namedBackend] : backends()) {
    for (const auto kind : {Kind::tcp, Kind::udp}) {
      backend = namedBackend;
      trustedInitiatorSends.clear();
      for (const auto& row : rows()) {
        SCOPED_TRACE(std::string(backendName) + (kind == Kind::tcp ? ", tcp: " : ", udp: ") + row.name);
        Case c{.kind = kind};
        c.receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::trusted());
        if (row.setUp) row.setUp(c);
        if (::testing::Test::HasFatalFailure()) return;
        auto [initiatorSession, receiverSession] = run(c, row);
        if (std::string(row.name) == "trusted" && initiatorSession && receiverSession) {
          auto context = runAwaitable(initiatorSession->context());
          ASSERT_TRUE(context);
          EXPECT_TRUE(context->sessionEncrypted);
          auto incoming = receiverSession->makeIncomingStreamObserver();
          auto stream = runAwaitable(initiatorSession->openStream("loopback"));
          auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
            co_return co_await incoming.next();
          };
          auto peerStream = runAwaitable(next());
          ASSERT_TRUE(peerStream && *peerStream);
          auto bytes = (*peerStream)->incomingBytes();
          fd::Bytes big(100'000);
          for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
          runAwaitable(stream->send(big));
          auto got = runAwaitable(nextPayload(bytes));
          ASSERT_TRUE(got);
          EXPECT_EQ(*got, big);
        }
        // A local cancel reaches the peer on either transport.
        if (initiatorSession) runAwaitable(initiatorSession->cancel());
        if (receiverSession) {
          EXPECT_TRUE(eventually([&] { return await(receiverSession->state()).isTerminal(); }));
          runAwaitable(receiverSession->cancel());
        }
        if (c.listener) runAwaitable(c.listener->cancel());
      }
    }
  }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST_F(PlaintextSessionPair, EarlyUnreliableDataWaitsForItsOpenOrExpires) {
  buildReady(QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
  const auto data = [](std::uint16_t id, const char* text) {
    return frame(QuarnSessionStreamEnvelopeKind::data, id, std::nullopt, sessiontesting::bytes(text));
  };
  auto budget = receiver.session->incomingRetainedCapacityBudget();
  // Two payloads for stream 1 before its open: delivered first, in order.
  receiver.transport->inject(Lane::unreliable, data(1, "early-1"));
  receiver.transport->inject(Lane::unreliable, data(1, "early-2"));
  ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount() == 2; }));
  auto incoming = receiver.session->makeIncomingStreamObserver();
  receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::open, 1, "late-open"));
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto stream = runAwaitable(next());
  ASSERT_TRUE(stream && *stream);
  auto bytes = (*stream)->incomingBytes();
  EXPECT_EQ(sessiontesting::text(*runAwaitable(nextPayload(bytes))), "early-1");
  EXPECT_EQ(sessiontesting::text(*runAwaitable(nextPayload(bytes))), "early-2");
  EXPECT_EQ(budget->retainedPayloadCount(), 0);

  // Data for stream 3 whose open never comes is discarded 2 s after its latest payload.
  // The payload is counted before its expiry reads the clock: the clock moves
  // only once that expiry waits (stream 1's, cancelled by its open, gone first).
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 0u));
  receiver.transport->inject(Lane::unreliable, data(3, "orphan"));
  ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount() == 1; }));
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1u));
  clock->advance(std::chrono::milliseconds(1'500));
  EXPECT_EQ(budget->retainedPayloadCount(), 1);
  clock->advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(eventually([&] { return budget->retainedPayloadCount() == 0; }));

  // A ninth identifier evicts the oldest; a close before the open returns its reservation.
  for (std::uint16_t i = 0; i < 9; ++i) {
    receiver.transport->inject(Lane::unreliable, data(static_cast<std::uint16_t>(5 + 2 * i), "x"));
    ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount() == std::min<int>(i + 1, 8); }));
    clock->advance(std::chrono::milliseconds(10));
  }
  receiver.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::close, 21));
  EXPECT_TRUE(eventually([&] { return budget->retainedPayloadCount() == 7; }));
  // Early data with this side's own parity ends the session.
  receiver.transport->inject(Lane::unreliable, data(40, "wrong side"));
  EXPECT_TRUE(eventually([&] { return stateOf(receiver).isTerminal(); }));
  EXPECT_EQ(stateOf(receiver), State::failed("Protocol error: Remote Quarn stream identifier has invalid role parity."));
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

TEST_F(PlaintextSessionPair, QueuedBatchesAndTheDisplayProfileOnOneLane) {
  buildReady();
  auto stream = runAwaitable(initiator.session->openStream("media"));
  testsupport::Collector<std::string> outcomes;
  auto record = [&outcomes](std::exception_ptr error) { outcomes.add(error ? fd::describe(error) : "sent"); };
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  for (int i = 0; i < 3; ++i)
    batch.push_back({sessiontesting::bytes("frame"), QuarnQueuedUnreliableSendOptions::none(), record});
  runAwaitable(stream->sendUnreliableQueuedBatch(batch, QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay));
  ASSERT_TRUE(outcomes.waitFor(3));
  for (const auto& outcome : outcomes.values())
    EXPECT_EQ(outcome, "Queued unreliable send dropped: unsupportedTransport profile=proximityRealtimeDisplay");
  runAwaitable(
      stream->sendUnreliableQueuedBatch(batch, QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplaySingleLane));
  ASSERT_TRUE(outcomes.waitFor(6));
  EXPECT_EQ(outcomes.values()[5], "sent");
  auto diagnostics =
      runAwaitable(stream->consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay));
  ASSERT_TRUE(diagnostics && diagnostics->batchPhases);
  EXPECT_EQ(diagnostics->batchPhases->batchCount, 1u);
  EXPECT_EQ(diagnostics->batchPhases->itemCount, 3u);
  auto again =
      runAwaitable(stream->consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay));
  EXPECT_FALSE(again && again->batchPhases);
}

TEST_F(SessionPair, PriorityInputLaneOnLocalDatagramSessionsOnly) {
  build(QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
  auto early = [&] {
    try {
      (void)await(initiator.session->makePriorityInputEndpoint());
      return std::string();
    } catch (const std::exception& e) {
      return fd::describe(e);
    }
  };
  EXPECT_EQ(early(), "Protocol error: Authenticated Quarn session is not ready.");
  handshake();
  auto sender = await(initiator.session->makePriorityInputEndpoint());
  auto receiving = await(receiver.session->makePriorityInputEndpoint());
  auto payloads = receiving->makeIncomingPayloadStream(4096);
  testsupport::Collector<bool> sent;
  sender->sendRealtime(fd::ByteView(sessiontesting::bytes("key-down")), [&sent](std::exception_ptr e) { sent.add(!e); });
  auto got = runAwaitable(nextPayload(payloads));
  ASSERT_TRUE(got);
  EXPECT_EQ(sessiontesting::text(*got), "key-down");

  initiator = Side{};
  receiver = Side{};
  build();
  handshake();
  try {
    (void)await(initiator.session->makePriorityInputEndpoint());
    ADD_FAILURE() << "a tcp session offered the priority lane";
  } catch (const std::exception& e) {
    EXPECT_EQ(fd::describe(e), "Protocol error: Priority input lane is only available on local datagram transports.");
  }
}

TEST_F(SessionPair, LimiterObserversAfterTheEndAndASecondStart) {
  build();
  auto limiter = std::make_shared<QuarnOutstandingOperationLimiter>(1);
  // A limiter whose only slot is taken refuses the first step at once.
  auto hold = std::make_shared<pc::OneShot<void>>();
  auto occupy = [limiter, hold]() -> awaitable<void> {
    auto wait = [hold]() -> awaitable<void> { co_await hold->wait(); };
    co_await limiter->run(std::move(wait));
  };
  auto occupant = pc::Task<void>::spawn(std::move(occupy));
  ASSERT_TRUE(eventually([&] { return limiter->activeCount() == 1; }));
  runAwaitable(initiator.session->setPreauthenticationOperationLimiter(limiter));
  auto result = outcome(startTask(initiator, replay));
  EXPECT_EQ(result.error, "Protocol error: Quarn asynchronous operation admission limit reached.");
  hold->resume();
  // Once ended, a new observer gets the final state and its end; start is refused.
  auto states = await(initiator.session->makeStateObserver());
  auto nextState = [&states]() -> awaitable<std::optional<State>> { co_return co_await states.next(); };
  EXPECT_EQ(await(nextState()), std::optional<State>(State::failed(result.error)));
  EXPECT_EQ(await(nextState()), std::nullopt);
  EXPECT_EQ(outcome(startTask(initiator, replay)).error,
            "Protocol error: Authenticated Quarn session has already started.");
}

TEST_F(PlaintextSessionPair, AFailedOpenRollsBackAndLimitsHold) {
  buildReady(QuarnSessionReceiveSemantics::singleLane, 1);
  initiator.transport->failReliableSends(std::make_exception_ptr(QuarnError::protocolError("refused")));
  try {
    (void)await(initiator.session->openStream("first"));
    ADD_FAILURE() << "the open went through";
  } catch (const std::exception& e) {
    EXPECT_EQ(fd::describe(e), "Protocol error: refused");
  }
  initiator.transport->failReliableSends(nullptr);
  // The stream is gone (the limit of one is free again) and its identifier is not reused.
  auto second = await(initiator.session->openStream("second"));
  EXPECT_EQ(second->id(), 3);
  try {
    (void)await(initiator.session->openStream("third"));
    ADD_FAILURE() << "a second concurrent stream opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(fd::describe(e), "Protocol error: Authenticated Quarn session reached its concurrent stream limit.");
  }
  // A close for a stream that never existed changes nothing.
  initiator.transport->inject(Lane::reliable, frame(QuarnSessionStreamEnvelopeKind::close, 20));
  EXPECT_TRUE(eventually([&] { return initiator.transport->queued() == 0; }));
  EXPECT_EQ(stateOf(initiator), State::ready());
  // A label of 4,096 bytes is the longest.
  runAwaitable(second->close());
  EXPECT_NO_THROW((void)await(initiator.session->openStream(std::string(4'096, 'l'))));
}

TEST_F(SessionPair, ReplayedForgedAndOversizedHellosAreRefused) {
  build();
  handshake();
  const auto captured = initiator.transport->sentHandshake().at(0);
  auto forged = fd::parseJson(fd::ByteView(captured));
  forged["deviceName"] = "Mallory";
  struct Row {
    const char* name;
    fd::Bytes hello;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"replayed", captured, "The Quarn session hello was rejected as a replay."},
      {"forged", fd::encodeJsonBytes(forged), "The Quarn session signature is invalid."},
      {"not a hello", sessiontesting::bytes("{}"), ""},
      // One byte over the hello bound: the session asks its transport for at most 65,536.
      {"oversized", fd::Bytes(QuarnAuthenticatedSession::maximumHelloBytes + 1, '{'),
       "Protocol error: In-memory message exceeds the receive bound."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    initiator = Side{};
    receiver = Side{};
    build();
    auto b = startTask(receiver, replay);
    receiver.transport->inject(Lane::handshake, row.hello);
    auto result = outcome(b);
    EXPECT_FALSE(result.context);
    if (!row.error.empty()) {
      EXPECT_EQ(result.error, row.error);
    } else {
      EXPECT_TRUE(result.error.starts_with("Decoding error: ")) << result.error;
    }
    EXPECT_EQ(stateOf(receiver), State::failed(result.error));
    auto progress = await(receiver.session->bootstrapProgress());
    EXPECT_EQ(progress.phase, Phase::localHelloSent);
  }
}

TEST_F(SessionPair, HellosOfUntrustedKeysSpendNoNonceSoTheyCannotStarveATrustedPeer) {
  // The settings of the process-wide protector, which refuses every hello
  // while it is full of live nonces.
  replay = std::make_shared<QuarnReplayProtector>(
      QuarnSessionHelloValidator::sharedReplayAllowedClockSkewMs, QuarnSessionHelloValidator::sharedReplayMaxEntries,
      QuarnSessionHelloValidator::sharedReplayMaxNonceLength, QuarnReplayProtector::Clock{},
      QuarnReplayProtector::Mode::keepLiveNonces);
  const std::vector<std::shared_ptr<QuarnIdentityManager>> strangers = {
      QuarnIdentityManager::inMemory(), QuarnIdentityManager::inMemory(), QuarnIdentityManager::inMemory()};
  const auto features = QuarnSessionHelloRequest::defaultFeatures();
  for (int i = 0; i < 4'200; ++i) {
    initiator = Side{};
    receiver = Side{};
    receiver.trust = std::make_shared<ScriptedTrustProvider>(QuarnTrustDecision::denied());
    build();
    auto b = startTask(receiver, replay);
    const auto& stranger = strangers[static_cast<std::size_t>(i) % strangers.size()];
    auto hello = QuarnSessionHelloValidator::makeSignedHello(request("Stranger", features), *stranger);
    receiver.transport->inject(Lane::handshake, fd::encodeJsonBytes(hello.toJson()));
    auto result = outcome(b);
    ASSERT_FALSE(result.context);
    ASSERT_EQ(result.error, "Authentication failed") << "hello " << i;
  }
  EXPECT_EQ(replay->count(), 0u);

  // A trusted peer is accepted at once, and its nonce is spent.
  initiator = Side{};
  receiver = Side{};
  build();
  handshake();
  EXPECT_EQ(replay->count(), 2u);
  // A replay of its hello is still refused.
  const auto captured = initiator.transport->sentHandshake().at(0);
  initiator = Side{};
  receiver = Side{};
  build();
  auto b = startTask(receiver, replay);
  receiver.transport->inject(Lane::handshake, captured);
  EXPECT_EQ(outcome(b).error, "The Quarn session hello was rejected as a replay.");
}

TEST_F(SessionPair, AKeyConfirmationThatDoesNotOpenEndsBothSides) {
  build();
  // The initiator's first reliable message is its key-confirmation response.
  initiator.transport->corruptReliableSend(0);
  auto a = startTask(initiator, replay);
  auto b = startTask(receiver, replay);
  auto rb = outcome(b);
  EXPECT_EQ(rb.error, "Failed to decrypt the Quarn session payload.");
  EXPECT_EQ(stateOf(receiver), State::failed(rb.error));
  EXPECT_FALSE(outcome(a).context);
  EXPECT_TRUE(stateOf(initiator).isTerminal());
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST_F(PlaintextSessionPair, StreamIdentifiersRunOutAfterTheRolesLastOne) {
  buildReady();
  // Opens and closes `count` streams in one task; returns the last identifier.
  const auto openAndClose = [](std::shared_ptr<QuarnAuthenticatedSession> session,
                               int count) -> awaitable<std::uint16_t> {
    std::uint16_t last = 0;
    for (int i = 0; i < count; ++i) {
      auto stream = co_await session->openStream(std::nullopt);
      last = stream->id();
      co_await stream->close();
    }
    co_return last;
  };
  struct Row {
    const char* role;
    std::shared_ptr<QuarnAuthenticatedSession> session;
    int streams;
    std::uint16_t lastID;
  };
  for (const auto& row : {Row{"initiator", initiator.session, 32'768, 65'535},
                          Row{"receiver", receiver.session, 32'767, 65'534}}) {
    SCOPED_TRACE(row.role);
    std::uint16_t last = 0;
    for (int done = 0; done < row.streams; done += 4'096) {  // in pieces, each well inside a wait's limit
      last = await(openAndClose(row.session, std::min(4'096, row.streams - done)));
    }
    EXPECT_EQ(last, row.lastID);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        (void)await(row.session->openStream("one more"));
        ADD_FAILURE() << "an identifier was handed out twice";
      } catch (const std::exception& e) {
        EXPECT_EQ(fd::describe(e), "Protocol error: Authenticated Quarn session exhausted available stream identifiers.");
      }
    }
    // Running out changes nothing else: the session stays ready.
    EXPECT_EQ(await(row.session->state()), State::ready());
  }
  EXPECT_EQ(stateOf(initiator), State::ready());
  EXPECT_EQ(stateOf(receiver), State::ready());
}

}  // namespace
}  // namespace quarn
