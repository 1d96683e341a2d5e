#include "tavrin-connectivity/TavrinConnectionErrorClassifier.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/NetworkError.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "tavrin-connectivity/TavrinConnectionErrors.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::connection_error_classifier_tests {

namespace pf = ::platform::foundation;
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

/// Every answer of the classifier for one error, in one row.
struct Row {
  const char* name;
  std::exception_ptr error;
  C classification;
  bool fatal = false;
  bool bootstrapClosure = false;
  bool lifecycleSend = false;
  bool audioPressure = false;
  bool bestEffortInput = false;
  bool realtimeDrop = false;
  bool retryableListener = false;
};

TEST(TavrinConnectionErrorClassifier, AnswersEveryQuestionForEachKindOfError) {
  using P = pf::PosixErrorCode;
  const auto acceptError = ptr(TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpened());
  const std::vector<Row> rows = {
      // name, error, class, fatal, bootstrap closure, lifecycle send, audio, best-effort input, realtime drop, listener
      {"task cancellation", ptr(pf::CancellationError()), C::cancelled, false, true, true, false, true, false, false},
      {"replayed hello", ptr(quarn::QuarnSessionHelloError::replayRejected()), C::clockSkewSuspected},
      {"the control channel's accept error", acceptError, C::transportLoss, true, true, true, false, true},
      {"closed failure", failure(QuarnConnectionFailureReason::closed), C::transportLoss, false, true, true, false,
       true},
      {"refused failure", failure(QuarnConnectionFailureReason::connectionRefused), C::connectionRefused},
      {"quarn connectionFailed wrapping a timed-out failure",
       ptr(QuarnError::connectionFailed(failure(QuarnConnectionFailureReason::timedOut))), C::timeout, true, false,
       true},
      {"quarn connectionFailed wrapping a tavrin timeout",
       ptr(QuarnError::connectionFailed(ptr(TavrinError::timeout()))), C::timeout, true, false, true},
      {"quarn protocolError naming a replay", ptr(QuarnError::protocolError("The hello was REJECTED AS A REPLAY.")),
       C::clockSkewSuspected, true, false, false, false, true},
      {"quarn timeout", ptr(QuarnError::timeout()), C::timeout},
      {"tavrin timeout", ptr(TavrinError::timeout()), C::timeout, true},
      {"tavrin authenticationFailed", ptr(TavrinError::authenticationFailed()), C::other, true},
      {"tavrin streamNotFound", ptr(TavrinError::streamNotFound()), C::other, false, false, true},
      {"host identity mismatch in any case", ptr(TavrinError::protocolError("Bootstrap: HOST Identity Mismatch seen")),
       C::hostIdentityMismatch},
      {"failed to resolve in capitals", ptr(TavrinError::protocolError("FAILED TO RESOLVE host")),
       C::addressUnavailable},
      {"proximity validation", ptr(TavrinError::protocolError("Proximity path validation failed")), C::transportLoss},
      {"bootstrap response timeout", ptr(TavrinError::protocolError("Timed out waiting for host bootstrap response")),
       C::timeout},
      {"a text that matches nothing", ptr(TavrinError::protocolError("unexpected frame")), C::other},
      {"control stream closed before the request, exactly",
       ptr(TavrinError::protocolError("Control stream closed before session bootstrap request")), C::other, false,
       true},
      {"the same text lower-cased",
       ptr(TavrinError::protocolError("control stream closed before session bootstrap request")), C::other},
      {"the same text with more around it",
       ptr(TavrinError::protocolError("Control stream closed before session bootstrap request.")), C::other},
      {"rejected as busy", ptr(TavrinError::connectionRejected(Rejection(Rejection::Reason::hostBusy))), C::other,
       false, true},
      {"rejected for an unknown reason", ptr(TavrinError::connectionRejected(Rejection(Rejection::Reason::unknown))),
       C::other},
      {"posix object 60", posixObject(60), C::timeout},
      {"posix object 61", posixObject(61), C::connectionRefused, true},
      {"posix object 48", posixObject(48), C::other},
      {"posix object 89", posixObject(89), C::cancelled, true, false, false, false, true, true},
      {"posix object 54", posixObject(54), C::transportLoss, true, false, false, false, true},
      {"posix object outside 32 bits", posixObject(0x1'0000'0036), C::other},
      {"network posix 48", networkPosix(P::eaddrinuse), C::other, false, false, false, false, false, false, true},
      {"network posix 49", networkPosix(P::eaddrnotavail), C::addressUnavailable, true, false, false, false, false,
       false, true},
      {"network posix 32", networkPosix(P::epipe), C::transportLoss, true, false, false, false, true},
      {"network posix 89", networkPosix(P::ecanceled), C::cancelled, true, false, false, false, true, true},
      {"network dns error", ptr(pn::NetworkError::dns(-2, "Name or service not known")), C::addressUnavailable},
      {"network connect timeout", ptr(pn::NetworkError::connectTimeout("127.0.0.1", 9)), C::timeout},
      {"backend refused",
       ptr(quarn::networking::QuarnNetworkError(quarn::networking::QuarnNetworkErrorCode::connectionRefused,
                                                "Connection refused")),
       C::connectionRefused, true},
      {"backend closed",
       ptr(quarn::networking::QuarnNetworkError(quarn::networking::QuarnNetworkErrorCode::closed,
                                                "Connection reset by peer")),
       C::transportLoss, true, false, false, false, true},
      {"NWError no such record", ptr(pf::Error("nw", "NWError", -65554, "NWError")), C::other, true},
      {"NWError no auth", ptr(pf::Error("nw", "NWError", -65555, "NWError")), C::other, true},
      {"NWError over a fatal posix error", ptr(TavrinUnderlyingErrorObject("nw", "NWError", 1, posixObject(57))),
       C::other, true},
      {"NWError over another posix error", ptr(TavrinUnderlyingErrorObject("nw", "NWError", 1, posixObject(60))),
       C::other},
      {"audio queue cancelled",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled."), C::other, false,
       false, false, true},
      {"audio queue cancelled with a trailing space, trimmed away",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled. "), C::other, false,
       false, false, true},
      {"audio queue cancelled with a trailing dot",
       failure(QuarnConnectionFailureReason::other, std::nullopt, "Unreliable send queue cancelled.."), C::other},
      {"audio ECANCELED", failure(QuarnConnectionFailureReason::other, P::ecanceled), C::other, false, false, false,
       true},
      {"a foreign exception", ptr(std::runtime_error("POSIXErrorCode(rawValue: 54): Connection reset")), C::other,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rawValue(Classifier::classifyControlSessionFailure(row.error)), rawValue(row.classification));
    EXPECT_EQ(Classifier::isFatalConnectionError(row.error), row.fatal);
    EXPECT_EQ(Classifier::isExpectedBootstrapConnectionClosure(row.error), row.bootstrapClosure);
    EXPECT_EQ(Classifier::isExpectedLifecycleControlSendFailure(row.error), row.lifecycleSend);
    EXPECT_EQ(Classifier::isRecoverableAudioSendPressure(row.error), row.audioPressure);
    EXPECT_EQ(Classifier::isExpectedBestEffortInputSendFailure(row.error), row.bestEffortInput);
    EXPECT_EQ(Classifier::isExpectedRealtimeInputQueueDrop(row.error), row.realtimeDrop);
    EXPECT_EQ(Classifier::isRetryableListenerStartError(row.error), row.retryableListener);
    EXPECT_EQ(Classifier::isLikelyUserDependent(row.error),
              quarn::QuarnDiagnosticsActionability::isLikelyUserDependent(row.error));
  }
  EXPECT_EQ(controlSessionFailureClassificationFromRawValue("hostIdentityMismatch"), C::hostIdentityMismatch);
  EXPECT_EQ(controlSessionFailureClassificationFromRawValue("HostIdentityMismatch"), std::nullopt);
}

/// Real failures of both backends on loopback, each as the user reads it and as the classifier names it.
TEST(TavrinConnectionErrorClassifier, ClassifiesRealFailuresOfBothBackends) {
  using Kind = quarn::networking::QuarnTransportKind;
  const std::vector<std::pair<const char*, std::shared_ptr<quarn::networking::QuarnNetworkBackend>>> backends = {
      {"asio", std::make_shared<quarn::QuarnNetworkFrameworkBackend>()},
      {"event loop", std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>()}};
  const quarn::networking::QuarnNetworkListenerConfiguration listening(
      false, quarn::networking::QuarnNetworkServiceClass::bestEffort);
  for (const auto& [name, backend] : backends) {
    SCOPED_TRACE(name);
    // A second bind of a port that a listener holds.
    auto first = backend->makeListener(Kind::tcp, listening);
    const auto port = testsupport::runAwaitable(first->start(0));
    auto second = backend->makeListener(Kind::tcp, listening);
    std::exception_ptr bindFailure;
    try {
      (void)testsupport::runAwaitable(second->start(port));
    } catch (...) {
      bindFailure = std::current_exception();
    }
    ASSERT_TRUE(bindFailure);
    const auto bound = QuarnConnectionFailure::classify(bindFailure);
    EXPECT_EQ(pf::describe(bindFailure), bound.errorDescription());
    EXPECT_NE(pf::describe(bindFailure).find("in use"), std::string::npos) << pf::describe(bindFailure);
    EXPECT_EQ(rawValue(Classifier::classifyControlSessionFailure(bindFailure)), "other");
    testsupport::runAwaitable(second->cancel());
    testsupport::runAwaitable(first->cancel());

    // The handshake deadline: the peer takes the connection and never answers.
    auto pair = quarn::testing::QuarnLoopbackSessionPair::prepare(backend, {.kind = Kind::tcp});
    auto parameters = pair.defaultParameters("Initiator");
    parameters.handshakeTimeout = std::chrono::milliseconds(300);
    auto start = pair.startInitiator(parameters);
    (void)pair.acceptConnection();
    std::exception_ptr deadline;
    try {
      (void)quarn::testing::QuarnLoopbackSessionPair::contextOf(start);
    } catch (...) {
      deadline = std::current_exception();
    }
    ASSERT_TRUE(deadline);
    EXPECT_EQ(pf::describe(deadline), "Connection failed: Authenticated Quarn session preauthentication timed out.");
    EXPECT_EQ(rawValue(Classifier::classifyControlSessionFailure(deadline)), "timeout");
    EXPECT_TRUE(Classifier::isFatalConnectionError(deadline));
    EXPECT_EQ(QuarnConnectionFailure::classify(deadline).reason(), QuarnConnectionFailureReason::timedOut);
    pair.cancel();
  }
}

}  // namespace tavrin::connectivity::connection_error_classifier_tests
