#include "tavrin-diagnostics/TavrinDiagnosticsSubmissionPolicy.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "tavrin-core/TavrinConnectionFailureDetails.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-diagnostics/detail/UnicodeText.hpp"

namespace tavrin::diagnostics {

std::string_view rawValue(TavrinDiagnosticsSentryDisposition disposition) {
  return disposition == TavrinDiagnosticsSentryDisposition::capture ? "capture" : "breadcrumbOnly";
}

std::map<std::string, std::string> TavrinDiagnosticsEventClassification::sentryTags() const {
  return {{"tavrin_issue_kind", issueKind},
          {"tavrin_failure_stage", failureStage},
          {"tavrin_recovery_outcome", recoveryOutcome},
          {"tavrin_fallback_used", fallbackUsed},
          {"tavrin_transport_health", transportHealth}};
}

namespace {

using Disposition = TavrinDiagnosticsSentryDisposition;
using Needles = std::span<const std::string_view>;

constexpr std::string_view screenCaptureDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
constexpr std::string_view quarnErrorDomain = "Quarn.QuarnError";

// The connectivity layer's sentence, lower-cased as the messages are.
const std::string& closedBeforeControlStreamOpened() {
  static const std::string text =
      detail::unicodeLowercased(TavrinConnectionFailureDetails::authenticatedSessionClosedBeforeControlStreamOpened);
  return text;
}

// Closes while a stream or session is starting.
const std::string_view startupCloses[] = {
    "desktop stream client disconnected during startup",
    "client closed during desktop startup",
    "local stop during startup",
    "desktop stream setup cancelled by client",
    closedBeforeControlStreamOpened(),
    "control stream closed before session bootstrap request",
    "control stream closed before receiving a tavrin control message",
    "quarn session closed",
};
// Operations that fail when the transport is going away.
constexpr std::string_view transportGoingAway[] = {
    "failed to send input",        "failed to send session state",      "failed to send desktopstreamstopped",
    "failed to send appterminated", "failed to close bootstrap control channel", "failed to stop desktop stream",
    "failed to close audio stream", "failed to close video stream",     "audio transport send failed",
    "failed reopening audio transport", "control channel closed",
};
constexpr std::string_view closureWords[] = {"unreliable send queue cancelled", "connectionfailed", "cancelled", "closed"};
constexpr std::string_view wakeNetworkFailures[] = {"permission denied", "sendfailed", "network is unreachable",
                                         "cannot assign requested address"};
constexpr std::string_view protocolIncompatibility[] = {
    "protocolversionmismatch",      "protocol version is incompatible", "versions are incompatible",
    "quarn session protocol version is incompatible", "incompatible tavrin handshake",
    "invalid tavrin bootstrap frame", "malformedbootstrap",
};
constexpr std::string_view starvation[] = {"no screen samples", "no startup packets", "packet-starved"};
constexpr std::string_view disconnection[] = {"disconnected", "connection", "transport"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool containsAny(std::string_view text, Needles needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) { return contains(text, needle); });
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool isQuarnConnectionFailedOrProtocolError(const TavrinDiagnosticsErrorMetadata& metadata) {
  return metadata.domain == quarnErrorDomain && (metadata.code == 0 || metadata.code == 3);
}

/// EPIPE, ECONNRESET, ENOTCONN and ECANCELED in the Darwin numbering.
bool isPosixTransportClose(const TavrinDiagnosticsErrorMetadata& metadata) {
  using platform::foundation::PosixErrorCode;
  if (metadata.domain != platform::foundation::PosixError::kDomain) return false;
  for (auto code : {PosixErrorCode::epipe, PosixErrorCode::econnreset, PosixErrorCode::enotconn,
                    PosixErrorCode::ecanceled}) {
    if (metadata.code == static_cast<std::int64_t>(code)) return true;
  }
  return false;
}

std::string startupHealth(std::string_view text) {
  if (containsAny(text, starvation)) return "packet-starved";
  if (containsAny(text, disconnection)) return "disconnected";
  return "unknown";
}

std::string defaultIssueKind(const TavrinDiagnosticsErrorEventSnapshot& snapshot) {
  if (!snapshot.metadata) return snapshot.category;
  const auto& domain = snapshot.metadata->domain;
  if (domain == screenCaptureDomain) return "screencapturekit";
  if (domain == "NSOSStatusErrorDomain") return "osstatus";
  if (domain == TavrinError::typeNameText) return "tavrin-error";
  if (domain == quarnErrorDomain) return "quarn-error";
  return snapshot.category;
}

TavrinDiagnosticsEventClassification make(Disposition disposition, std::string issueKind, std::string failureStage,
                                          std::string recoveryOutcome, std::string fallbackUsed = "none",
                                          std::string transportHealth = "unknown") {
  return {disposition,           std::move(issueKind),       std::move(failureStage), std::move(recoveryOutcome),
          std::move(fallbackUsed), std::move(transportHealth), std::nullopt};
}

}  // namespace

bool TavrinDiagnosticsSubmissionPolicy::isFirstFramePresentationTerminalFailure(std::string_view message) {
  return contains(message, firstFramePresentationFailureTerminalMessage);
}

TavrinDiagnosticsEventClassification TavrinDiagnosticsSubmissionPolicy::classification(
    const TavrinDiagnosticsErrorEventSnapshot& snapshot) {
  const std::string text = detail::unicodeLowercased(snapshot.message);
  const auto& category = snapshot.category;
  const auto& metadata = snapshot.metadata;
  const auto has = [&](std::string_view needle) { return contains(text, needle); };

  // A fault is captured whatever it says.
  if (snapshot.severity == TavrinDiagnosticsErrorSeverity::fault)
    return make(Disposition::capture, "fault", category, "unrecovered");

  // A cancelled task, by its words or its error value.
  const platform::foundation::CancellationError cancellation;
  if (has("cancellationerror") ||
      (metadata && (metadata->domain == cancellation.typeName() || metadata->typeName == cancellation.typeName())))
    return make(Disposition::breadcrumbOnly, "expected-disconnect", "lifecycle", "expected-lifecycle");

  if (containsAny(text, startupCloses))
    return make(Disposition::breadcrumbOnly, "expected-disconnect", "startup", "expected-lifecycle");

  // A send or close that failed because the transport was closing.
  if (containsAny(text, transportGoingAway)) {
    const bool stoppingStream = has("failed to stop desktop stream");
    const bool closing =
        containsAny(text, closureWords) ||
        (metadata && stoppingStream && isQuarnConnectionFailedOrProtocolError(*metadata)) ||
        (metadata && !stoppingStream &&
         (isQuarnConnectionFailedOrProtocolError(*metadata) || isPosixTransportClose(*metadata)));
    if (closing) return make(Disposition::breadcrumbOnly, "expected-transport-close", category, "expected-lifecycle");
  }

  // The Quarn node refusing a session: a failed connection, a protocol error or a replayed hello.
  if (category == "transport" && snapshot.fileID == quarnNodeFileID && metadata &&
      (isQuarnConnectionFailedOrProtocolError(*metadata) ||
       (metadata->domain == "Quarn.QuarnSessionHelloError" && metadata->code == 3)))
    return make(Disposition::breadcrumbOnly, "expected-session-rejection", "authenticated-session",
                "expected-security-rejection");

  if (isOneOf(category, {"wol", "bootstrapHandoff", "bootstrap_handoff"}) &&
      (has("wake timed out") || (has("wake-on-lan failed") && containsAny(text, wakeNetworkFailures))))
    return make(Disposition::breadcrumbOnly, "wake-unavailable", "wake", "expected-environment");

  if (isOneOf(category, {"bootstrapHandoff", "bootstrap_handoff"}) && has("already connected or connecting"))
    return make(Disposition::breadcrumbOnly, "bootstrap-handoff-already-connected", "bootstrap-handoff",
                "expected-lifecycle");

  if (has("max app windows reached"))
    return make(Disposition::breadcrumbOnly, "app-window-capacity", "app-selection", "expected-limit");

  if (containsAny(text, protocolIncompatibility))
    return make(Disposition::breadcrumbOnly, "protocol-incompatible", "bootstrap", "expected-version-gate");

  if (has("software update check watchdog timed out") && has("clearing stuck checking state"))
    return make(Disposition::breadcrumbOnly, "software-update-watchdog", "software-update-check", "recovered");

  // An app-state client error that repeats a start-up failure logged elsewhere.
  if (isOneOf(category, {"appState", "appstate"}) && has("client error:") &&
      (has("desktop stream failed") || has("desktop stream start timed out") ||
       has(detail::unicodeLowercased(firstFramePresentationFailureTerminalMessage))))
    return make(Disposition::breadcrumbOnly, "duplicate-startup-failure", "startup", "duplicate");

  if (has("desktop stream start timed out"))
    return make(Disposition::capture, "desktop-startup-failure", "startup", "fallback-exhausted", "none",
                startupHealth(text));

  if (has("failed to restart desktop virtual display after display topology change"))
    return make(Disposition::breadcrumbOnly, "desktop-topology-refresh", "display-topology", "expected-lifecycle");

  if (metadata && metadata->domain == screenCaptureDomain && has("event=sck_stream_stop_error"))
    return make(Disposition::breadcrumbOnly, "screencapturekit-stream-stop", "capture-recovery", "restart-pending");

  if (metadata && metadata->domain == screenCaptureDomain &&
      (metadata->code == -3813 || metadata->code == -3814 || metadata->code == -3815))
    return make(Disposition::capture, "screencapturekit-content-list-unavailable", "capture-start",
                "fallback-exhausted");

  if ((metadata && contains(metadata->domain, "SharedVirtualDisplayManager.SharedDisplayError")) ||
      has("virtual display acquisition failed") || has("failed to handle desktop stream request"))
    return make(Disposition::capture, "virtual-display-startup", "startup", "fallback-exhausted");

  if (has("startup recovery exhausted"))
    return make(Disposition::capture, "startup-first-frame-timeout", "first-frame", "fallback-exhausted", "none",
                has("packet") ? "packet-starved" : "unknown");

  if (has("terminal startup failure"))
    return make(Disposition::breadcrumbOnly, "duplicate-startup-failure", "first-frame", "duplicate");

  if (has("retrying without audio"))
    return make(Disposition::breadcrumbOnly, "screencapturekit-audio-start", "capture-start", "fallback-in-progress",
                "audio-disabled-retry");

  if (has("ultra color depth validation failed") && has("downgrading to pro"))
    return make(Disposition::breadcrumbOnly, "ultra-color-depth-validation", "runtime-validation", "recovered",
                "pro-color-depth");

  if (has("display current space restore remained incomplete"))
    return make(Disposition::breadcrumbOnly, "display-space-restore", "display-restore", "verification-incomplete");

  if (has("host-side capture cadence deficit"))
    return make(Disposition::capture, "host-capture-cadence-deficit", "capture-cadence", "degraded-stream-preserved");

  if (has("desktop stream start failed") || has("desktop stream failed"))
    return make(Disposition::capture, "desktop-startup-failure", "startup", "fallback-exhausted", "none",
                startupHealth(text));

  return make(Disposition::capture, defaultIssueKind(snapshot), category, "unrecovered");
}

}  // namespace tavrin::diagnostics
