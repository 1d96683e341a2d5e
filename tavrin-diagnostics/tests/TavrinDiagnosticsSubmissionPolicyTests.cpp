#include "tavrin-diagnostics/TavrinDiagnosticsSubmissionPolicy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/log/CallSite.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fd = platform::foundation;
using Disposition = TavrinDiagnosticsSentryDisposition;
using Severity = TavrinDiagnosticsErrorSeverity;
using Metadata = std::optional<TavrinDiagnosticsErrorMetadata>;

Metadata error(const char* domain, std::int64_t code) { return TavrinDiagnosticsErrorMetadata{domain, domain, code}; }
Metadata posix(std::int64_t code) { return TavrinDiagnosticsErrorMetadata{"Foundation.POSIXError", "NSPOSIXErrorDomain", code}; }
const Metadata none;

constexpr auto capture = Disposition::capture;
constexpr auto breadcrumb = Disposition::breadcrumbOnly;
constexpr const char* screenCapture = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";

struct Row {
  const char* name;
  std::string category;
  Severity severity;
  std::string message;
  std::string fileID;
  Metadata metadata;
  Disposition disposition;
  const char* issueKind;
  const char* failureStage;
  const char* recoveryOutcome;
  const char* fallbackUsed = "none";
  const char* transportHealth = "unknown";
};

TEST(TavrinDiagnosticsSubmissionPolicyTests, RuleChain) {
  const std::string node(TavrinDiagnosticsSubmissionPolicy::quarnNodeFileID);
  const Severity e = Severity::error;
  const Row rows[] = {
      {"a fault is captured whatever it says", "stream", Severity::fault, "CancellationError thrown", "", none, capture,
       "fault", "stream", "unrecovered"},
      {"cancellation in any letter case", "client", e, "Task failed: CANCELLATIONERROR()", "", none, breadcrumb,
       "expected-disconnect", "lifecycle", "expected-lifecycle"},
      {"cancellation by the error's domain", "client", e, "stopped", "",
       TavrinDiagnosticsErrorMetadata{"x", "Swift.CancellationError", 1}, breadcrumb, "expected-disconnect",
       "lifecycle", "expected-lifecycle"},
      {"cancellation by the error's type", "client", e, "stopped", "",
       TavrinDiagnosticsErrorMetadata{"Swift.CancellationError", "x", 1}, breadcrumb, "expected-disconnect",
       "lifecycle", "expected-lifecycle"},
      {"a close during start-up", "stream", e, "Quarn session closed by peer", "", none, breadcrumb,
       "expected-disconnect", "startup", "expected-lifecycle"},
      {"stopping the stream on a closed transport", "stream", e, "Failed to stop desktop stream: channel closed", "",
       none, breadcrumb, "expected-transport-close", "stream", "expected-lifecycle"},
      {"stopping the stream, Quarn protocol error", "stream", e, "Failed to stop desktop stream", "",
       error("Quarn.QuarnError", 3), breadcrumb, "expected-transport-close", "stream", "expected-lifecycle"},
      {"stopping the stream, POSIX reset counts not", "stream", e, "Failed to stop desktop stream", "", posix(54),
       capture, "stream", "stream", "unrecovered"},
      {"closing audio, POSIX reset", "host", e, "Failed to close audio stream", "", posix(54), breadcrumb,
       "expected-transport-close", "host", "expected-lifecycle"},
      {"sending input, POSIX broken pipe", "client", e, "failed to send input", "", posix(32), breadcrumb,
       "expected-transport-close", "client", "expected-lifecycle"},
      {"sending input, Quarn connection failed", "client", e, "failed to send input", "", error("Quarn.QuarnError", 0),
       breadcrumb, "expected-transport-close", "client", "expected-lifecycle"},
      {"sending input, POSIX timeout counts not", "client", e, "failed to send input", "", posix(60), capture, "client",
       "client", "unrecovered"},
      {"the Quarn node refusing a session", "transport", e, "Session rejected", node, error("Quarn.QuarnError", 0),
       breadcrumb, "expected-session-rejection", "authenticated-session", "expected-security-rejection"},
      {"the Quarn node seeing a replayed hello", "transport", e, "Session rejected", node,
       error("Quarn.QuarnSessionHelloError", 3), breadcrumb, "expected-session-rejection", "authenticated-session",
       "expected-security-rejection"},
      {"a signature failure is no expected rejection", "transport", e, "Session rejected", node,
       error("Quarn.QuarnSessionHelloError", 1), capture, "transport", "transport", "unrecovered"},
      {"a Quarn error from another file", "transport", e, "Session rejected", "Quarn/QuarnSession",
       error("Quarn.QuarnError", 0), capture, "quarn-error", "transport", "unrecovered"},
      {"wake timed out", "wol", e, "Wake timed out after 30 s", "", none, breadcrumb, "wake-unavailable", "wake",
       "expected-environment"},
      {"wake-on-lan failed, network unreachable", "bootstrap_handoff", e,
       "Wake-on-LAN failed: Network is unreachable", "", none, breadcrumb, "wake-unavailable", "wake",
       "expected-environment"},
      {"wake-on-lan failed for another reason", "wol", e, "Wake-on-LAN failed: no MAC", "", none, capture, "wol", "wol",
       "unrecovered"},
      {"wake timed out under another category", "network", e, "wake timed out", "", none, capture, "network", "network",
       "unrecovered"},
      {"handoff already connected", "bootstrapHandoff", e, "Host already connected or connecting", "", none, breadcrumb,
       "bootstrap-handoff-already-connected", "bootstrap-handoff", "expected-lifecycle"},
      {"app window capacity", "appState", e, "Max app windows reached (8)", "", none, breadcrumb, "app-window-capacity",
       "app-selection", "expected-limit"},
      {"version gate", "bootstrap", e, "Host protocol version is incompatible", "", none, breadcrumb,
       "protocol-incompatible", "bootstrap", "expected-version-gate"},
      {"software update watchdog", "host", e,
       "Software update check watchdog timed out; clearing stuck checking state", "", none, breadcrumb,
       "software-update-watchdog", "software-update-check", "recovered"},
      {"an app-state client error repeating a start-up timeout", "appState", e,
       "Client error: desktop stream start timed out (no startup packets)", "", none, breadcrumb,
       "duplicate-startup-failure", "startup", "duplicate"},
      {"an app-state client error repeating the first-frame failure", "appstate", e,
       "client error: Stream failed to present its first frame after bounded recovery.", "", none, breadcrumb,
       "duplicate-startup-failure", "startup", "duplicate"},
      {"start-up timeout, starved of packets", "stream", e, "Desktop stream start timed out: no startup packets", "",
       none, capture, "desktop-startup-failure", "startup", "fallback-exhausted", "none", "packet-starved"},
      {"start-up timeout, connection lost", "stream", e, "Desktop stream start timed out: connection lost", "", none,
       capture, "desktop-startup-failure", "startup", "fallback-exhausted", "none", "disconnected"},
      {"start-up timeout, no more said", "stream", e, "Desktop stream start timed out", "", none, capture,
       "desktop-startup-failure", "startup", "fallback-exhausted", "none", "unknown"},
      {"topology refresh", "host", e, "Failed to restart desktop virtual display after display topology change", "",
       none, breadcrumb, "desktop-topology-refresh", "display-topology", "expected-lifecycle"},
      {"screen capture stream stop", "capture", e, "event=sck_stream_stop_error code=-3821", "",
       error(screenCapture, -3821), breadcrumb, "screencapturekit-stream-stop", "capture-recovery", "restart-pending"},
      {"screen capture content list -3814", "capture", e, "start failed", "", error(screenCapture, -3814), capture,
       "screencapturekit-content-list-unavailable", "capture-start", "fallback-exhausted"},
      {"screen capture -3801 falls through", "capture", e, "start failed", "", error(screenCapture, -3801), capture,
       "screencapturekit", "capture", "unrecovered"},
      {"virtual display by domain", "host", e, "x", "",
       error("TavrinHost.SharedVirtualDisplayManager.SharedDisplayError", 2), capture, "virtual-display-startup",
       "startup", "fallback-exhausted"},
      {"virtual display by text", "host", e, "Virtual display acquisition failed", "", none, capture,
       "virtual-display-startup", "startup", "fallback-exhausted"},
      {"start-up recovery exhausted with packets mentioned", "client", e, "Startup recovery exhausted: 0 packets", "",
       none, capture, "startup-first-frame-timeout", "first-frame", "fallback-exhausted", "none", "packet-starved"},
      {"start-up recovery exhausted", "client", e, "Startup recovery exhausted", "", none, capture,
       "startup-first-frame-timeout", "first-frame", "fallback-exhausted"},
      {"terminal start-up failure", "client", e, "Terminal startup failure", "", none, breadcrumb,
       "duplicate-startup-failure", "first-frame", "duplicate"},
      {"retrying without audio", "capture", e, "Capture start failed, retrying without audio", "", none, breadcrumb,
       "screencapturekit-audio-start", "capture-start", "fallback-in-progress", "audio-disabled-retry"},
      {"ultra colour depth downgraded", "encoder", e, "Ultra color depth validation failed; downgrading to Pro", "",
       none, breadcrumb, "ultra-color-depth-validation", "runtime-validation", "recovered", "pro-color-depth"},
      {"ultra colour depth alone", "encoder", e, "Ultra color depth validation failed", "", none, capture, "encoder",
       "encoder", "unrecovered"},
      {"display space restore", "host", e, "Display current space restore remained incomplete", "", none, breadcrumb,
       "display-space-restore", "display-restore", "verification-incomplete"},
      {"host capture cadence deficit", "capture", e, "Host-side capture cadence deficit: 41 fps", "", none, capture,
       "host-capture-cadence-deficit", "capture-cadence", "degraded-stream-preserved"},
      {"desktop stream failed, transport", "stream", e, "Desktop stream failed: transport gone", "", none, capture,
       "desktop-startup-failure", "startup", "fallback-exhausted", "none", "disconnected"},
      {"osstatus default", "decoder", e, "decode error", "", error("NSOSStatusErrorDomain", -12909), capture, "osstatus",
       "decoder", "unrecovered"},
      {"product error default", "client", e, "x", "", error("TavrinCore.TavrinError", 12), capture, "tavrin-error",
       "client", "unrecovered"},
      {"another domain gives the category", "client", e, "x", "", error("Other", 1), capture, "client", "client",
       "unrecovered"},
      {"an empty snapshot", "", e, "", "", none, capture, "", "", "unrecovered"},
      {"the Kelvin sign lower-cases to k", "wol", e, "WA\u212AE TIMED OUT", "", none, breadcrumb, "wake-unavailable",
       "wake", "expected-environment"},
      {"full Unicode lower-casing", "stream", e, "DESKTOP STREAM START TIMED OUT — İ", "", none, capture,
       "desktop-startup-failure", "startup", "fallback-exhausted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TavrinDiagnosticsErrorEventSnapshot snapshot{row.category, row.severity, row.message, row.fileID, "f()",
                                                       row.metadata};
    const auto result = TavrinDiagnosticsSubmissionPolicy::classification(snapshot);
    EXPECT_EQ(rawValue(result.disposition), rawValue(row.disposition));
    EXPECT_EQ(result.issueKind, row.issueKind);
    EXPECT_EQ(result.failureStage, row.failureStage);
    EXPECT_EQ(result.recoveryOutcome, row.recoveryOutcome);
    EXPECT_EQ(result.fallbackUsed, row.fallbackUsed);
    EXPECT_EQ(result.transportHealth, row.transportHealth);
    EXPECT_EQ(result.suppressionKey, std::nullopt);
    EXPECT_EQ(result.sentryTags().size(), 5u);
  }
}

TEST(TavrinDiagnosticsSubmissionPolicyTests, RealSocketErrorsReachThePosixRules) {
  // An Asio error and a std::system_error, as they escape a socket operation.
  const auto reset = TavrinDiagnosticsErrorMetadata::fromError(
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_reset)));
  const auto pipe = TavrinDiagnosticsErrorMetadata::fromError(std::system_error(EPIPE, std::system_category()));
  for (const auto& metadata : {reset, pipe}) {
    const TavrinDiagnosticsErrorEventSnapshot snapshot{"stream", Severity::error, "Failed to close video stream", "", "",
                                                       metadata};
    EXPECT_EQ(TavrinDiagnosticsSubmissionPolicy::classification(snapshot).issueKind, "expected-transport-close");
  }
  const auto aborted = TavrinDiagnosticsErrorMetadata::fromError(
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)));
  const TavrinDiagnosticsErrorEventSnapshot cancelled{"stream", Severity::error, "receive failed", "", "", aborted};
  const auto result = TavrinDiagnosticsSubmissionPolicy::classification(cancelled);
  EXPECT_EQ(result.issueKind, "expected-disconnect");
  EXPECT_EQ(result.failureStage, "lifecycle");
}

TEST(TavrinDiagnosticsSubmissionPolicyTests, TheNodeFileIdentifierIsTheOneItsLogCallsRecord) {
  // The node's source as the compiler may be handed it: absolute, or relative to the build directory.
  const std::string root = TAVRIN_DIAGNOSTICS_TEST_DIR "/../../";
  for (const std::string& path : {root + "Quarn/node/QuarnNode.cpp", std::string("../Quarn/node/QuarnNode.cpp")}) {
    SCOPED_TRACE(path);
    const auto canonical = path.front() == '/' ? std::filesystem::weakly_canonical(path).string() : path;
    EXPECT_EQ(platform::log::CallSite::fileIDForPath(canonical.c_str()),
              TavrinDiagnosticsSubmissionPolicy::quarnNodeFileID);
  }
}

TEST(TavrinDiagnosticsSubmissionPolicyTests, TagsAndTerminalText) {
  TavrinDiagnosticsEventClassification c{Disposition::capture, "k", "s", "r", "f", "h", "key"};
  const std::map<std::string, std::string> tags{{"tavrin_issue_kind", "k"},
                                                {"tavrin_failure_stage", "s"},
                                                {"tavrin_recovery_outcome", "r"},
                                                {"tavrin_fallback_used", "f"},
                                                {"tavrin_transport_health", "h"}};
  EXPECT_EQ(c.sentryTags(), tags);
  EXPECT_TRUE(TavrinDiagnosticsSubmissionPolicy::isFirstFramePresentationTerminalFailure(
      "x: Stream failed to present its first frame after bounded recovery. (3)"));
  EXPECT_FALSE(TavrinDiagnosticsSubmissionPolicy::isFirstFramePresentationTerminalFailure(
      "stream failed to present its first frame after bounded recovery."));
}

TEST(TavrinDiagnosticsErrorEventSnapshotTests, JsonForm) {
  const TavrinDiagnosticsErrorEventSnapshot full{"transport", Severity::fault, "m", "Quarn/QuarnNode", "start()",
                                                 error("Quarn.QuarnError", 0)};
  EXPECT_EQ(fd::encodeJson(full.toJson()),
            R"j({"category":"transport","severity":"fault","message":"m","fileID":"Quarn/QuarnNode","function":"start()",)j"
            R"j("metadata":{"typeName":"Quarn.QuarnError","domain":"Quarn.QuarnError","code":0}})j");
  EXPECT_EQ(TavrinDiagnosticsErrorEventSnapshot::fromJson(full.toJson()), full);

  const auto sparse =
      TavrinDiagnosticsErrorEventSnapshot::fromJson(fd::parseJson(std::string_view(
          R"({"category":"c","severity":"error","message":"m","fileID":null,"metadata":null,"extra":1})")));
  EXPECT_EQ(sparse.fileID, "");
  EXPECT_EQ(sparse.function, "");
  EXPECT_EQ(sparse.metadata, std::nullopt);
  EXPECT_EQ(fd::encodeJson(sparse.toJson()), R"({"category":"c","severity":"error","message":"m","fileID":"","function":""})");

  for (const char* text : {R"({"severity":"error","message":"m"})", R"({"category":"c","message":"m"})",
                           R"({"category":"c","severity":"warning","message":"m"})",
                           R"({"category":"c","severity":"error","message":7})",
                           R"({"category":"c","severity":"error","message":"m","metadata":{"domain":"d","code":1}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)TavrinDiagnosticsErrorEventSnapshot::fromJson(fd::parseJson(std::string_view(text))), fd::Error);
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
