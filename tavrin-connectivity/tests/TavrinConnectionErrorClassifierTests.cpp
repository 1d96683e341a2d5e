#include "tavrin-connectivity/TavrinConnectionErrorClassifier.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/session/testing/QuarnRewritingConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/TcpListener.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "tavrin-connectivity/TavrinConnectionErrors.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::connection_error_classifier_tests {

namespace pf = ::platform::foundation;
namespace pc = ::platform::concurrency;
namespace pn = ::platform::network;
using C = TavrinControlSessionFailureClassification;
using Classifier = TavrinConnectionErrorClassifier;
using quarn::QuarnConnectionFailure;
using quarn::QuarnConnectionFailureReason;
using quarn::QuarnError;
using Rejection = TavrinConnectionRejection;

template <typename E>
std::exception_ptr ptr(E error) {
  return std::make_exception_ptr(std::move(error));
}
std::exception_ptr posixObject(std::int64_t code) {
  return ptr(pf::Error("posix", pf::PosixError::kDomain, code, "X"));
}
std::exception_ptr networkPosix(pf::PosixErrorCode code) { return ptr(pn::NetworkError::posix(code)); }
std::exception_ptr failure(QuarnConnectionFailureReason reason, std::optional<pf::PosixErrorCode> code = std::nullopt,
                           std::optional<std::string> detail = std::nullopt) {
  return ptr(QuarnConnectionFailure(reason, code, std::move(detail)));
}

/// The classifier's yes-or-no answers for one error.
struct Answers {
  bool fatal = false;
  bool bootstrapClosure = false;
  bool lifecycleSend = false;
  bool audioPressure = false;
  bool bestEffortInput = false;
  bool realtimeDrop = false;
  bool retryableListener = false;
};

/// Every answer of the classifier for one error, in one row.
struct Row {
  const char* name;
  std::exception_ptr error;
  C classification;
  Answers answers{};
};

TEST(TavrinConnectionErrorClassifier, AnswersEveryQuestionForEachKindOfError) {
  using P = pf::PosixErrorCode;
  const auto acceptError = ptr(TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpened());
  // The answers a row leaves out are false.
  const std::vector<Row> rows = {
      {"task cancellation",
       ptr(pf::CancellationError()),
       C::cancelled,
       {.bootstrapClosure = true, .lifecycleSend = true, .bestEffortInput = true}},
      {"replayed hello", ptr(quarn::QuarnSessionHelloError::replayRejected()), C::clockSkewSuspected},
      {"the control channel's accept error",
       acceptError,
       C::transportLoss,
       {.fatal = true, .bootstrapClosure = true, .lifecycleSend = true, .bestEffortInput = true}},
      {"closed failure",
       failure(QuarnConnectionFailureReason::closed),
       C::transportLoss,
       {.bootstrapClosure = true, .lifecycleSend = true, .bestEffortInput = true}},
      {"refused failure", failure(QuarnConnectionFailureReason::connectionRefused), C::connectionRefused},
      {"quarn connectionFailed wrapping a timed-out failure",
       ptr(QuarnError::connectionFailed(failure(QuarnConnectionFailureReason::timedOut))),
       C::timeout,
       {.fatal = true, .lifecycleSend = true}},
      {"quarn connectionFailed wrapping a tavrin timeout",
       ptr(QuarnError::connectionFailed(ptr(TavrinError::timeout()))),
       C::timeout,
       {.fatal = true, .lifecycleSend = true}},
      {"quarn protocolError naming a replay",
       ptr(QuarnError::protocolError("The hello was REJECTED AS A REPLAY.")),
       C::clockSkewSuspected,
       {.fatal = true, .bestEffortInput = true}},
      {"quarn timeout", ptr(QuarnError::timeout()), C::timeout},
      {"tavrin timeout", ptr(TavrinError::timeout()), C::timeout, {.fatal = true}},
      {"tavrin authenticationFailed", ptr(TavrinError::authenticationFailed()), C::other, {.fatal = true}},
      {"tavrin streamNotFound", ptr(TavrinError::streamNotFound()), C::other, {.lifecycleSend = true}},
      {"host identity mismatch in any case", ptr(TavrinError::protocolError("Bootstrap: HOST Identity Mismatch seen")),
       C::hostIdentityMismatch},
      {"failed to resolve in capitals", ptr(TavrinError::protocolError("FAILED TO RESOLVE host")),
       C::addressUnavailable},
      {"proximity validation", ptr(TavrinError::protocolError("Proximity path validation failed")), C::transportLoss},
      {"bootstrap response timeout", ptr(TavrinError::protocolError("Timed out waiting for host bootstrap response")),
       C::timeout},
      {"a text that matches nothing", ptr(TavrinError::protocolError("unexpected frame")), C::other},
      {"control stream closed before the request, exactly",
       ptr(TavrinError::protocolError("Control stream closed before session bootstrap request")),
       C::other,
       {.bootstrapClosure = true}},
      {"the same text lower-cased",
       ptr(TavrinError::protocolError("control stream closed before session bootstrap request")), C::other},
      {"the same text with more around it",
       ptr(TavrinError::protocolError("Control stream closed before session bootstrap request.")), C::other},
      {"rejected as busy",
       ptr(TavrinError::connectionRejected(Rejection(Rejection::Reason::hostBusy))),
       C::other,
       {.bootstrapClosure = true}},
      {"rejected for an unknown reason", ptr(TavrinError::connectionRejected(Rejection(Rejection::Reason::unknown))),
       C::other},
      {"posix object 60", posixObject(60), C::timeout},
      {"posix object 61", posixObject(61), C::connectionRefused, {.fatal = true}},
      {"posix object 48", posixObject(48), C::other},
      {"posix object 89",
       posixObject(89),
       C::cancelled,
       {.fatal = true, .bestEffortInput = true, .realtimeDrop = true}},
      {"posix object 54", posixObject(54), C::transportLoss, {.fatal = true, .bestEffortInput = true}},
      {"posix object outside 32 bits", posixObject(0x1'0000'0036), C::other},
      {"network posix 48", networkPosix(P::eaddrinuse), C::other, {.retryableListener = true}},
      {"network posix 49",
       networkPosix(P::eaddrnotavail),
       C::addressUnavailable,
       {.fatal = true, .retryableListener = true}},
      {"network posix 32", networkPosix(P::epipe), C::transportLoss, {.fatal = true, .bestEffortInput = true}},
      {"network posix 89",
       networkPosix(P::ecanceled),
       C::cancelled,
       {.fatal = true, .bestEffortInput = true, .realtimeDrop = true}},
      {"network dns error", ptr(pn::NetworkError::dns(-2, "Name or service not known")), C::addressUnavailable},
      {"network connect timeout", ptr(pn::NetworkError::connectTimeout("127.0.0.1", 9)), C::timeout},
      {"backend refused",
       ptr(quarn::networking::QuarnNetworkError(quarn::networking::QuarnNetworkErrorCode::connectionRefused,
                                                "Connection refused")),
       C::connectionRefused,
       {.fatal = true}},
      {"backend closed",
       ptr(quarn::networking::QuarnNetworkError(quarn::networking::QuarnNetworkErrorCode::closed,
                                                "Connection reset by peer")),
       C::transportLoss,
       {.fatal = true, .bestEffortInput = true}},
      {"NWError no such record", ptr(pf::Error("nw", "NWError", -65554, "NWError")), C::other, {.fatal = true}},
      {"NWError no auth", ptr(pf::Error("nw", "NWError", -65555, "NWError")), C::other, {.fatal = true}},
      {"NWError over a fatal posix error",
       ptr(TavrinUnderlyingErrorObject("nw", "NWError", 1, posixObject(57))),
       C::other,
       {.fatal = true}},
      {"NWError over another posix error", ptr(TavrinUnderlyingErrorObject("nw", "NWError", 1, posixObject(60))),
       C::other},
      {"audio queue cancelled",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled."),
       C::other,
       {.audioPressure = true}},
      {"audio queue cancelled with a trailing space, trimmed away",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled. "),
       C::other,
       {.audioPressure = true}},
      {"audio queue cancelled with a trailing dot",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled.."), C::other},
      {"audio ECANCELED",
       failure(QuarnConnectionFailureReason::other, P::ecanceled),
       C::other,
       {.audioPressure = true}},
      {"a foreign exception",
       ptr(std::runtime_error("POSIXErrorCode(rawValue: 54): Connection reset")),
       C::other,
       {.fatal = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rawValue(Classifier::classifyControlSessionFailure(row.error)), rawValue(row.classification));
    EXPECT_EQ(Classifier::isFatalConnectionError(row.error), row.answers.fatal);
    EXPECT_EQ(Classifier::isExpectedBootstrapConnectionClosure(row.error), row.answers.bootstrapClosure);
    EXPECT_EQ(Classifier::isExpectedLifecycleControlSendFailure(row.error), row.answers.lifecycleSend);
    EXPECT_EQ(Classifier::isRecoverableAudioSendPressure(row.error), row.answers.audioPressure);
    EXPECT_EQ(Classifier::isExpectedBestEffortInputSendFailure(row.error), row.answers.bestEffortInput);
    EXPECT_EQ(Classifier::isExpectedRealtimeInputQueueDrop(row.error), row.answers.realtimeDrop);
    EXPECT_EQ(Classifier::isRetryableListenerStartError(row.error), row.answers.retryableListener);
    EXPECT_EQ(Classifier::isLikelyUserDependent(row.error),
              quarn::QuarnDiagnosticsActionability::isLikelyUserDependent(row.error));
  }
  EXPECT_EQ(controlSessionFailureClassificationFromRawValue("hostIdentityMismatch"), C::hostIdentityMismatch);
  EXPECT_EQ(controlSessionFailureClassificationFromRawValue("HostIdentityMismatch"), std::nullopt);
}

// Real failures, each as the user reads it and as the classifier names it,
// from the backends (Asio and the event loop), a platform listener and real
// sessions. The unreachable network and host and the name that does not
// resolve need a network of the test's own: the outer test runs this binary
// again inside user, mount and network namespaces, with only loopback, an
// unreachable route for 10.77.1.0/24, no route elsewhere, and a name
// service that reads the hosts file alone (no look-up leaves the namespace).
constexpr const char* realErrorsMarker = "TAVRIN_REAL_ERRORS_IN_NAMESPACE";

using Backend = std::shared_ptr<quarn::networking::QuarnNetworkBackend>;
using quarn::networking::QuarnTransportKind;

/// What `body` throws; fails the test when it returns.
std::exception_ptr failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "no failure";
  return nullptr;
}

/// The connection's start error; none when the start still waits after 3 s (a
/// backend that, like Network.framework, keeps retrying a refused port or a
/// failed look-up leaves the deadline to its caller).
std::exception_ptr connectFailure(const Backend& backend, const std::string& host, std::uint16_t port) {
  auto connection = backend->makeConnection(
      quarn::networking::QuarnNetworkEndpoint::makeHostPort(quarn::networking::QuarnNetworkHost(host), port),
      QuarnTransportKind::tcp,
      quarn::networking::QuarnNetworkConnectionConfiguration(false,
                                                             quarn::networking::QuarnNetworkServiceClass::bestEffort));
  auto start = pc::Task<void>::spawn([connection]() -> boost::asio::awaitable<void> { co_await connection->start(); });
  const bool ended = testsupport::eventually([&] { return start.isFinished(); }, std::chrono::seconds(3));
  std::exception_ptr failure;
  if (ended) failure = failureOf([&] { start.get(); });
  testsupport::runAwaitable(connection->cancel());
  return failure;
}

const quarn::networking::QuarnNetworkListenerConfiguration listening(
    false, quarn::networking::QuarnNetworkServiceClass::bestEffort);

/// A peer that connects to the backend's listener and goes with a reset (SO_LINGER 0); the accepted end's read fails.
std::exception_ptr resetFailure(const Backend& backend) {
  auto listener = backend->makeListener(QuarnTransportKind::tcp, listening);
  const auto port = testsupport::runAwaitable(listener->start(0));
  auto connections = testsupport::runAwaitable(listener->makeConnectionStream());
  testsupport::RawLoopbackClient peer(port);
  auto next = [&connections]()
      -> boost::asio::awaitable<std::optional<std::shared_ptr<quarn::networking::QuarnNetworkConnection>>> {
    co_return co_await connections.next();
  };
  auto accepted = testsupport::runAwaitable(next());
  EXPECT_TRUE(accepted && *accepted);
  if (!accepted || !*accepted) return nullptr;
  testsupport::runAwaitable((*accepted)->start());
  peer.abort();
  auto failure = failureOf([&] {
    for (int i = 0; i < 10; ++i) {  // a read may still see what came before the reset
      auto bytes = testsupport::runAwaitable((*accepted)->receive(65'536));
      if (!bytes || bytes->empty()) break;
    }
  });
  testsupport::runAwaitable((*accepted)->cancel());
  testsupport::runAwaitable(listener->cancel());
  return failure;
}

/// A second listener on the port a first one holds.
std::exception_ptr secondBindFailure(const Backend& backend) {
  auto first = backend->makeListener(QuarnTransportKind::tcp, listening);
  const auto port = testsupport::runAwaitable(first->start(0));
  auto second = backend->makeListener(QuarnTransportKind::tcp, listening);
  auto failure = failureOf([&] { (void)testsupport::runAwaitable(second->start(port)); });
  testsupport::runAwaitable(second->cancel());
  testsupport::runAwaitable(first->cancel());
  return failure;
}

/// A listener on an address of no interface here (TEST-NET-1): the backends
/// listen on every address, so this is the platform listener beneath them.
std::exception_ptr nonLocalAddressFailure() {
  auto listener = pn::TcpListener::create({.port = 0, .bindAddress = "192.0.2.1"});
  auto failure = failureOf([&] { (void)testsupport::runAwaitable(listener->start()); });
  listener->cancel();
  return failure;
}

/// The receiver's start on a connection whose first frame is the hello of an earlier handshake.
std::exception_ptr replayedHelloFailure(const Backend& backend) {
  using Pair = quarn::testing::QuarnLoopbackSessionPair;
  auto replay = std::make_shared<quarn::QuarnReplayProtector>(60'000, 4'096, 128);
  auto hello = std::make_shared<pf::Bytes>();
  Pair::Options recording{.kind = QuarnTransportKind::tcp, .replay = replay};
  recording.wrapInitiatorConnection = [hello](Pair::Connection inner) -> Pair::Connection {
    return std::make_shared<quarn::testing::QuarnRewritingConnection>(inner,
                                                                      [hello](std::size_t index, pf::Bytes& bytes) {
                                                                        if (index == 0) *hello = bytes;
                                                                      });
  };
  auto first = Pair::connectReady(backend, std::move(recording));
  first.cancel();
  Pair::Options replaying{.kind = QuarnTransportKind::tcp, .replay = replay};
  replaying.wrapInitiatorConnection = [hello](Pair::Connection inner) -> Pair::Connection {
    return std::make_shared<quarn::testing::QuarnRewritingConnection>(inner,
                                                                      [hello](std::size_t index, pf::Bytes& bytes) {
                                                                        if (index == 0) bytes = *hello;
                                                                      });
  };
  auto second = Pair::prepare(backend, std::move(replaying));
  auto initiatorStart = second.startInitiator();
  second.acceptReceiver();
  auto receiverStart = second.startReceiver();
  auto failure = failureOf([&] { (void)Pair::contextOf(receiverStart); });
  (void)failureOf([&] { (void)Pair::contextOf(initiatorStart); });
  second.cancel();
  return failure;
}

/// The initiator's start against a peer that takes the connection and never answers.
std::exception_ptr handshakeDeadlineFailure(const Backend& backend) {
  auto pair = quarn::testing::QuarnLoopbackSessionPair::prepare(backend, {.kind = QuarnTransportKind::tcp});
  auto parameters = pair.defaultParameters("Initiator");
  parameters.handshakeTimeout = std::chrono::milliseconds(300);
  auto start = pair.startInitiator(parameters);
  (void)pair.acceptConnection();
  auto failure = failureOf([&] { (void)quarn::testing::QuarnLoopbackSessionPair::contextOf(start); });
  pair.cancel();
  return failure;
}

/// What one backend's failure looks like; `waits` when its start keeps waiting instead.
struct Expected {
  /// Part of the description a user sees (the connection failure's own).
  std::string description{};
  C classification = C::other;
  bool fatal = false;
  bool retryableListener = false;
  bool waits = false;
};

struct RealErrorRow {
  const char* name;
  std::function<std::exception_ptr(const Backend&)> produce;
  Expected asio;
  /// Empty: as on Asio.
  std::optional<Expected> eventLoop{};
  bool needsNamespace = false;
  /// Produced once, by the platform listener beneath the backends.
  bool platformOnly = false;
};

TEST(TavrinConnectionErrorClassifier, ClassifiesRealFailuresOfBothBackends) {
  const bool inNamespace = std::getenv(realErrorsMarker) != nullptr;
  if (!inNamespace && ::geteuid() == 0 && std::system("unshare -Urnm true >/dev/null 2>&1") == 0) {
    testsupport::TemporaryDirectory directory("tavrin-real-errors");
    testsupport::writeText(directory / "nsswitch.conf", "hosts: files\n");
    testsupport::writeText(directory / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        "unshare -Urnm sh -c 'ip link set lo up && ip route add unreachable 10.77.1.0/24 && mount --bind \"" +
        (directory / "nsswitch.conf").string() + "\" /etc/nsswitch.conf && mount --bind \"" +
        (directory / "resolv.conf").string() + "\" /etc/resolv.conf && " + realErrorsMarker + "=1 exec \"" + self +
        "\" --gtest_filter=TavrinConnectionErrorClassifier.ClassifiesRealFailuresOfBothBackends'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  const std::vector<std::pair<const char*, Backend>> backends = {
      {"asio", std::make_shared<quarn::QuarnNetworkFrameworkBackend>()},
      {"event loop", std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>()}};
  const testsupport::ReservedPort closedPort;
  const Expected waits{.waits = true};
  const std::vector<RealErrorRow> rows = {
      {.name = "a refused port",
       .produce = [&](const Backend& b) { return connectFailure(b, "127.0.0.1", closedPort.port()); },
       .asio = waits,
       .eventLoop =
           Expected{.description = "Connection refused", .classification = C::connectionRefused, .fatal = true}},
      {.name = "a reset from a peer with SO_LINGER 0",
       .produce = resetFailure,
       .asio = {.description = "Connection reset by peer", .classification = C::transportLoss, .fatal = true}},
      {.name = "an unreachable network",
       .produce = [](const Backend& b) { return connectFailure(b, "10.77.2.1", 9); },
       .asio = {.description = "Network is unreachable", .classification = C::transportLoss},
       .needsNamespace = true},
      {.name = "an unreachable host",
       .produce = [](const Backend& b) { return connectFailure(b, "10.77.1.1", 9); },
       .asio = {.description = "No route to host", .classification = C::transportLoss},
       .needsNamespace = true},
      {.name = "a name that does not resolve",
       .produce = [](const Backend& b) { return connectFailure(b, "tavrin-nowhere.invalid", 9); },
       .asio = waits,
       .eventLoop = Expected{.description = "Could not resolve host", .classification = C::addressUnavailable},
       .needsNamespace = true},
      // Retryable: another port, or the same one once its holder has gone.
      {.name = "a second bind",
       .produce = secondBindFailure,
       .asio = {.description = "Address already in use", .classification = C::other, .retryableListener = true}},
      {.name = "a non-local address",
       .produce = [](const Backend&) { return nonLocalAddressFailure(); },
       .asio = {.description = "assign requested address",
                .classification = C::addressUnavailable,
                .fatal = true,
                .retryableListener = true},
       .platformOnly = true},
      {.name = "a replayed hello",
       .produce = replayedHelloFailure,
       .asio = {.description = "The Quarn session hello was rejected as a replay.",
                .classification = C::clockSkewSuspected}},
      {.name = "the handshake deadline",
       .produce = handshakeDeadlineFailure,
       .asio = {.description = "Authenticated Quarn session preauthentication timed out.",
                .classification = C::timeout,
                .fatal = true}},
  };
  for (const auto& row : rows) {
    if (row.needsNamespace && !inNamespace) {
      std::cout << "[ SKIPPED  ] " << row.name << ": needs the test's own network namespace\n";
      continue;
    }
    for (const auto& [name, backend] : backends) {
      const bool asio = std::string(name) == "asio";
      SCOPED_TRACE(std::string(row.name) + " on " + (row.platformOnly ? "the platform listener" : name));
      const auto& expected = asio || !row.eventLoop ? row.asio : *row.eventLoop;
      const auto error = row.produce(backend);
      if (expected.waits) {
        EXPECT_FALSE(error) << pf::describe(error);
        continue;
      }
      ASSERT_TRUE(error);
      const auto seen = QuarnConnectionFailure::classify(error).errorDescription();
      EXPECT_NE(seen.find(expected.description), std::string::npos) << seen;
      EXPECT_EQ(rawValue(Classifier::classifyControlSessionFailure(error)), rawValue(expected.classification)) << seen;
      EXPECT_EQ(Classifier::isFatalConnectionError(error), expected.fatal) << seen;
      EXPECT_EQ(Classifier::isRetryableListenerStartError(error), expected.retryableListener) << seen;
      if (row.platformOnly) break;
    }
  }
}

}  // namespace tavrin::connectivity::connection_error_classifier_tests
