// The handshake of the authenticated session: its steps under their
// deadlines, trust approval and key confirmation.
#include <algorithm>
#include <mutex>
#include <set>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/QuarnSessionKeyConfirmation.hpp"
#include "Quarn/session/detail/QuarnSessionSendQueue.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using State = QuarnAuthenticatedSessionState;
using Phase = QuarnAuthenticatedSessionBootstrapPhase;

namespace {

constexpr const char* encryptionFeature = "quarn.session-encryption.v1";
constexpr const char* securityV2Feature = "quarn.session-security.v2";

std::exception_ptr timeoutError(const std::string& detail) {
  return std::make_exception_ptr(QuarnError::connectionFailed(std::make_exception_ptr(QuarnConnectionFailure(
      QuarnConnectionFailureReason::timedOut, std::nullopt, fd::trimmingWhitespaceAndNewlines(detail)))));
}

QuarnAuthenticatedSession::Duration handshakeAtLeastOneMillisecond(QuarnAuthenticatedSession::Duration duration) {
  return std::max<QuarnAuthenticatedSession::Duration>(duration, std::chrono::milliseconds(1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Preauthentication operations

template <typename T>
awaitable<T> QuarnAuthenticatedSession::performPreauthenticationOperation(Deadline deadline, std::string timeoutDetail,
                                                                          std::function<awaitable<T>()> operation) {
  QuarnTimeoutOptions options;
  options.clock = clock_;
  options.timeoutError = [timeoutDetail = std::move(timeoutDetail)] { return timeoutError(timeoutDetail); };
  auto limiter = preauthenticationOperationLimiter_;
  auto hold = preauthenticationWorkHold_;
  // With nothing to take or keep, the operation races as it is, without a frame around it.
  std::function<awaitable<T>()> raced = std::move(operation);
  if (limiter || hold) {
    raced = [limiter, hold, operation = std::move(raced)]() -> awaitable<T> {
      // Kept by the frame: an operation the deadline left behind holds it until it ends.
      const auto keptUntilTheEnd = hold;
      if (limiter) {
        auto inner = operation;
        if constexpr (std::is_void_v<T>) {
          co_await limiter->run(std::move(inner));
        } else {
          co_return co_await limiter->run(std::move(inner));
        }
      } else {
        if constexpr (std::is_void_v<T>) {
          co_await operation();
        } else {
          co_return co_await operation();
        }
      }
    };
  }
  if constexpr (std::is_void_v<T>) {
    co_await withQuarnThrowingDeadline(deadline, std::move(raced), std::move(options));
  } else {
    co_return co_await withQuarnThrowingDeadline(deadline, std::move(raced), std::move(options));
  }
}

// ---------------------------------------------------------------------------
// start

awaitable<QuarnAuthenticatedSessionContext> QuarnAuthenticatedSession::start(StartParameters parameters) {
  auto self = shared_from_this();
  auto body = [self, parameters = std::move(parameters)]() mutable -> awaitable<QuarnAuthenticatedSessionContext> {
    if (self->state_.kind() != State::Kind::idle) {
      if (self->context_) co_return *self->context_;
      throw QuarnError::protocolError("Authenticated Quarn session has already started.");
    }
    self->state_ = State::handshaking();
    (void)self->stateObservers_.yield(self->state_);
    // The steps run as a task of their own, so that termination can end
    // whichever step is waiting.
    auto steps = [self, parameters = std::move(parameters)]() mutable {
      return self->runHandshake(std::move(parameters));
    };
    auto task = pc::Task<QuarnAuthenticatedSessionContext>::spawn(self->strand_, std::move(steps));
    self->handshakeCancel_ = [task] { task.cancel(); };
    co_return co_await task.valuePropagatingCancellation();
  };
  return onStrand(std::move(body));
}

awaitable<QuarnAuthenticatedSessionContext> QuarnAuthenticatedSession::runHandshake(StartParameters p) {
  try {
    if (!p.localHello || !p.identityManager)
      throw QuarnError::protocolError("Authenticated Quarn session start needs a local hello and an identity manager.");
    const auto handshakeDeadline = clock_->now() + handshakeAtLeastOneMillisecond(p.handshakeTimeout);
    reportPhase(Phase::transportStarting);

    auto request = *p.localHello;
    auto identityManager = p.identityManager;
    std::function<awaitable<QuarnPreparedSessionHello>()> prepare = [request, identityManager]() {
      auto onMain = [request, identityManager]() -> awaitable<QuarnPreparedSessionHello> {
        co_return QuarnSessionHelloValidator::makePreparedSignedHello(request, *identityManager);
      };
      return pc::runOn(pc::mainExecutor(), std::move(onMain));
    };
    auto prepared = co_await performPreauthenticationOperation<QuarnPreparedSessionHello>(
        handshakeDeadline, preauthenticationTimeoutDetail, std::move(prepare));
    auto helloBytes = fd::encodeJsonBytes(prepared.hello.toJson());

    auto transport = transport_;
    std::function<awaitable<void>()> startTransport = [transport]() { return transport->startAndAwaitReady(); };
    co_await performPreauthenticationOperation<void>(handshakeDeadline, preauthenticationTimeoutDetail,
                                                     std::move(startTransport));
    reportPhase(Phase::transportReady);

    std::function<awaitable<void>()> sendHello = [transport, helloBytes]() {
      return transport->sendHandshakeMessage(helloBytes);
    };
    co_await performPreauthenticationOperation<void>(handshakeDeadline, preauthenticationTimeoutDetail,
                                                     std::move(sendHello));
    reportPhase(Phase::localHelloSent);

    auto remoteHello = co_await receiveRemoteHello(handshakeDeadline);
    auto validator = p.helloValidator;
    auto endpointDescription = transportEndpointDescription_;
    // The nonce is spent only once the key is trusted (below).
    std::function<awaitable<QuarnValidatedSessionHello>()> validate = [validator, remoteHello, endpointDescription]() {
      // Arguments, not captures: the frame keeps its own copies.
      auto check = [](QuarnSessionHelloValidator v, QuarnSessionHello hello,
                      std::string endpoint) -> awaitable<QuarnValidatedSessionHello> {
        co_return v.checkDetailedNow(hello, endpoint);
      };
      return check(validator, remoteHello, endpointDescription);
    };
    auto validated = co_await performPreauthenticationOperation<QuarnValidatedSessionHello>(
        handshakeDeadline, preauthenticationTimeoutDetail, std::move(validate));
    verifyExpectedPeerIdentity(validated.peerIdentity, p.expectedPeerIdentityKeyID, p.expectedPeerIdentityPublicKey);
    reportPhase(Phase::remoteHelloReceived);

    std::set<std::string> local(request.supportedFeatures.begin(), request.supportedFeatures.end());
    std::set<std::string> negotiatedSet;
    for (const auto& feature : validated.hello.supportedFeatures())
      if (local.contains(feature)) negotiatedSet.insert(feature);
    std::vector<std::string> negotiated(negotiatedSet.begin(), negotiatedSet.end());
    const bool encryptionNegotiated = negotiatedSet.contains(encryptionFeature);
    const bool securityV2Negotiated = negotiatedSet.contains(securityV2Feature);

    if (!encryptionNegotiated && p.encryptionPolicy == QuarnSessionEncryptionPolicy::required) {
      terminate(State::failed("missing-session-encryption"), true);
      throw QuarnError::protocolError("Peer does not support Quarn authenticated session encryption.");
    }

    const auto trustDeadline = clock_->now() + handshakeAtLeastOneMillisecond(p.trustTimeout);
    QuarnTrustEvaluation evaluation;
    if (role_ == QuarnSessionRole::receiver) {
      evaluation = co_await approveTrustAsReceiver(validated.peerIdentity, p.trustProvider, trustDeadline);
    } else {
      evaluation = co_await awaitTrustApproval(trustDeadline);
    }
    if (evaluation.decision.kind() != QuarnTrustDecision::Kind::trusted) {
      terminate(State::failed("denied"), true);
      throw QuarnError::authenticationFailed();
    }
    p.helloValidator.recordNonce(validated.hello);

    if (encryptionNegotiated) {
      QuarnSessionSecurityContext security(
          role_, prepared.hello, validated.hello, prepared.ephemeralPrivateKey,
          securityV2Negotiated ? QuarnSessionCipherMode::sequencedV2 : QuarnSessionCipherMode::legacyRandomNonce);
      securityContext_ = security;
      if (securityV2Negotiated) co_await confirmSessionKeys(security, trustDeadline);
    }
    encryptionEnabled_ = encryptionNegotiated;

    QuarnTransportDiagnostics diagnostics;
    diagnostics.selectedTransportKind = transportKind_;
    diagnostics.usableDatagramSize = transportUsableDatagramSize_;
    diagnostics.serviceClass = transportServiceClassDescription_;
    diagnostics.receiveSemantics = hasIndependentLanes() ? "independent-reliable-unreliable" : "single-lane";
    context_.emplace(validated.peerIdentity, validated.hello.advertisement(), evaluation, transportKind_, diagnostics,
                     negotiated, encryptionNegotiated);

    co_await configureTransportObservation();
    if (hasIndependentLanes()) {
      std::function<awaitable<void>()> prepareReceive = [transport]() {
        return transport->prepareUnreliableReceive(maximumFrameBytes);
      };
      co_await performPreauthenticationOperation<void>(trustDeadline, receivePreparationTimeoutDetail,
                                                       std::move(prepareReceive));
    }
    // A cancel() that came while the last step finished has the last word.
    if (isTerminated()) throw fd::CancellationError();
    reportPhase(Phase::ready);
    sendQueue_->open(encryptionEnabled_, securityContext_);
    state_ = State::ready();
    (void)stateObservers_.yield(state_);
    startReceiveLoops();
    preauthenticationWorkHold_.reset();
    co_return *context_;
  } catch (...) {
    preauthenticationWorkHold_.reset();
    auto error = std::current_exception();
    auto description = fd::describe(error);
    reportBootstrapFailure(description);
    terminate(State::failed(description), true);
    std::rethrow_exception(error);
  }
}

awaitable<QuarnSessionHello> QuarnAuthenticatedSession::receiveRemoteHello(Deadline deadline) {
  auto transport = transport_;
  std::function<awaitable<fd::Bytes>()> receive = [transport]() {
    return transport->receiveHandshakeMessage(maximumHelloBytes);
  };
  auto message = co_await performPreauthenticationOperation<fd::Bytes>(deadline, preauthenticationTimeoutDetail,
                                                                       std::move(receive));
  try {
    co_return QuarnSessionHello::fromJson(fd::parseJson(fd::ByteView(message)));
  } catch (...) {
    auto error = std::current_exception();
    if (transportKind_ == QuarnTransportKind::udp) {
      auto detail = fd::trimmingWhitespaceAndNewlines("Received malformed Quarn session hello over UDP: " +
                                                      fd::describe(error));
      throw QuarnError::connectionFailed(std::make_exception_ptr(
          QuarnConnectionFailure(QuarnConnectionFailureReason::transportLoss, std::nullopt, detail)));
    }
    throw QuarnError::decodingError(error);
  }
}

void QuarnAuthenticatedSession::verifyExpectedPeerIdentity(const QuarnPeerIdentity& identity,
                                                           const std::optional<std::string>& keyID,
                                                           const std::optional<fd::Bytes>& publicKey) {
  if (keyID && (!identity.identityKeyID || *identity.identityKeyID != *keyID))
    throw QuarnError::authenticationFailed();
  if (publicKey && (!identity.identityPublicKey || *identity.identityPublicKey != *publicKey))
    throw QuarnError::authenticationFailed();
}

// ---------------------------------------------------------------------------
// Trust approval

awaitable<QuarnTrustEvaluation> QuarnAuthenticatedSession::approveTrustAsReceiver(
    QuarnPeerIdentity peerIdentity, std::shared_ptr<QuarnTrustProvider> trustProvider, Deadline deadline) {
  // The pending status goes out only while no final status has been chosen,
  // and the final one waits until a pending one already handed over has
  // gone: the initiator reads nothing after the final status. The notifier
  // and this step both run on the session's strand, so the check and the
  // hand-over cannot interleave.
  struct StatusOrder {
    bool finalChosen = false;
    std::optional<pc::Task<void>> pendingSend;
  };
  // The notifier: an alarm on the session's clock that, when it fires
  // before the decision, starts the pending notice on the strand. Called
  // off, it only leaves the clock's queue: no sleeping task to wake, and no
  // cancellation thrown through one.
  struct Notifier {
    std::mutex lock;
    bool stopped = false;
    std::shared_ptr<pc::SleepAlarm> alarm;
    std::optional<pc::Task<void>> task;
    void stop() {
      std::shared_ptr<pc::SleepAlarm> pendingAlarm;
      std::optional<pc::Task<void>> started;
      {
        std::lock_guard guard(lock);
        stopped = true;
        pendingAlarm = std::move(alarm);
        started = std::move(task);
      }
      if (pendingAlarm) pendingAlarm->cancel();
      if (started) started->cancel();
    }
  };
  auto order = std::make_shared<StatusOrder>();
  auto notifier = std::make_shared<Notifier>();
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  auto transport = transport_;
  auto notifierBody = [weak, order, transport, deadline]() -> awaitable<void> {
    bool cancelled = co_await pc::isCancelled();
    if (cancelled || order->finalChosen) co_return;
    auto self = weak.lock();
    if (!self || self->isTerminated()) co_return;
    self->reportPhase(Phase::trustPendingApproval);
    if (order->finalChosen) co_return;
    auto bytes = encodeHandshakeTrustStatus(QuarnHandshakeTrustStatus::pendingApproval);
    auto sendBody = [transport, bytes]() -> awaitable<void> { co_await transport->sendMessage(bytes); };
    auto send = pc::Task<void>::spawn(pc::poolExecutor(), std::move(sendBody));
    order->pendingSend = send;
    std::function<awaitable<void>()> wait = [send]() { return send.value(); };
    try {
      co_await self->performPreauthenticationOperation<void>(deadline, trustStatusTimeoutDetail, std::move(wait));
    } catch (...) {
    }
  };
  std::weak_ptr<Notifier> weakNotifier = notifier;
  auto strand = strand_;
  auto fire = [weakNotifier, strand, notifierBody = std::move(notifierBody)] {
    auto state = weakNotifier.lock();
    if (!state) return;
    std::lock_guard guard(state->lock);
    if (state->stopped) return;
    state->task = pc::Task<void>::spawnOnStrand(strand, notifierBody);
  };
  {
    auto alarm = clock_->schedule(clock_->now() + trustPendingNotificationDelay, std::move(fire));
    std::lock_guard guard(notifier->lock);
    notifier->alarm = std::move(alarm);
  }

  QuarnTrustEvaluation evaluation;
  try {
    std::function<awaitable<QuarnTrustEvaluation>()> evaluate = [trustProvider, peerIdentity]() {
      auto onMain = [trustProvider, peerIdentity]() -> awaitable<QuarnTrustEvaluation> {
        if (!trustProvider) co_return QuarnTrustEvaluation{QuarnTrustDecision::requiresApproval(), false};
        co_return co_await trustProvider->evaluateTrustOutcome(peerIdentity);
      };
      return pc::runOn(pc::mainExecutor(), std::move(onMain));
    };
    evaluation = co_await performPreauthenticationOperation<QuarnTrustEvaluation>(deadline, trustApprovalTimeoutDetail,
                                                                                  std::move(evaluate));
  } catch (...) {
    notifier->stop();
    throw;
  }
  order->finalChosen = true;
  notifier->stop();
  if (order->pendingSend) {
    auto send = *order->pendingSend;
    std::function<awaitable<void>()> wait = [send]() { return send.value(); };
    try {
      co_await performPreauthenticationOperation<void>(deadline, trustStatusTimeoutDetail, std::move(wait));
    } catch (...) {
      // The final send below reports a dead transport or a passed deadline.
    }
  }
  const auto status = evaluation.decision.kind() == QuarnTrustDecision::Kind::trusted
                          ? QuarnHandshakeTrustStatus::trusted
                          : QuarnHandshakeTrustStatus::denied;
  co_await sendTrustStatus(status, deadline);
  co_return evaluation;
}

awaitable<QuarnTrustEvaluation> QuarnAuthenticatedSession::awaitTrustApproval(Deadline deadline) {
  auto transport = transport_;
  for (;;) {
    std::function<awaitable<fd::Bytes>()> receive = [transport]() {
      return transport->receiveMessage(maximumTrustStatusBytes);
    };
    auto message = co_await performPreauthenticationOperation<fd::Bytes>(deadline, trustApprovalTimeoutDetail,
                                                                         std::move(receive));
    switch (decodeHandshakeTrustStatus(fd::ByteView(message))) {
      case QuarnHandshakeTrustStatus::pendingApproval: {
        reportPhase(Phase::trustPendingApproval);
        if (auto callback = onTrustPending_) {
          auto onMain = [callback]() -> awaitable<void> {
            callback();
            co_return;
          };
          co_await pc::runOn(pc::mainExecutor(), std::move(onMain));
        }
        break;
      }
      case QuarnHandshakeTrustStatus::trusted:
        co_return QuarnTrustEvaluation{QuarnTrustDecision::trusted(), false};
      case QuarnHandshakeTrustStatus::denied:
        co_return QuarnTrustEvaluation{QuarnTrustDecision::denied(), false};
    }
  }
}

awaitable<void> QuarnAuthenticatedSession::sendTrustStatus(QuarnHandshakeTrustStatus status, Deadline deadline) {
  auto transport = transport_;
  auto bytes = encodeHandshakeTrustStatus(status);
  std::function<awaitable<void>()> send = [transport, bytes]() { return transport->sendMessage(bytes); };
  co_await performPreauthenticationOperation<void>(deadline, trustStatusTimeoutDetail, std::move(send));
}

// ---------------------------------------------------------------------------
// Key confirmation

awaitable<void> QuarnAuthenticatedSession::confirmSessionKeys(QuarnSessionSecurityContext securityContext,
                                                              Deadline deadline) {
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  auto transport = transport_;
  QuarnSessionKeyConfirmation::Channel channel;
  channel.send = [weak, transport](fd::Bytes message, Deadline stepDeadline,
                                   std::string_view detail) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError("Authenticated Quarn session no longer exists.");
    std::function<awaitable<void>()> send = [transport, message]() { return transport->sendMessage(message); };
    co_await self->performPreauthenticationOperation<void>(stepDeadline, std::string(detail), std::move(send));
  };
  channel.receive = [weak, transport](std::size_t maxBytes, Deadline stepDeadline,
                                      std::string_view detail) -> awaitable<fd::Bytes> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError("Authenticated Quarn session no longer exists.");
    std::function<awaitable<fd::Bytes>()> receive = [transport, maxBytes]() {
      return transport->receiveMessage(static_cast<std::int64_t>(maxBytes));
    };
    co_return co_await self->performPreauthenticationOperation<fd::Bytes>(stepDeadline, std::string(detail),
                                                                          std::move(receive));
  };
  co_await QuarnSessionKeyConfirmation::confirmSessionKeys(role_, std::move(securityContext), deadline,
                                                           std::move(channel));
}

}  // namespace quarn
