// Which logged errors deserve a crash report. The policy turns one error
// event into a classification: a captured event or only a breadcrumb, plus
// the five tags that group it on the reporting service (issue kind, failure
// stage, recovery outcome, fallback used, transport health). Expected closes,
// cancellations, version gates and environmental failures become
// breadcrumbs; faults and real start-up failures are captured.
//
//   auto result = TavrinDiagnosticsSubmissionPolicy::classification(snapshot);
//   if (result.disposition == TavrinDiagnosticsSentryDisposition::capture) report(result.sentryTags());
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin-diagnostics/TavrinDiagnosticsErrorEventSnapshot.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::diagnostics {

/// capture: send an event; breadcrumbOnly: record a breadcrumb only.
enum class TavrinDiagnosticsSentryDisposition { capture, breadcrumbOnly };
[[nodiscard]] std::string_view rawValue(TavrinDiagnosticsSentryDisposition disposition);
// The generic form stays visible beside this overload for enumerations with a raw-value table.
using platform::foundation::rawValue;

struct TavrinDiagnosticsEventClassification {
  TavrinDiagnosticsSentryDisposition disposition = TavrinDiagnosticsSentryDisposition::capture;
  std::string issueKind;
  std::string failureStage;
  std::string recoveryOutcome;
  std::string fallbackUsed = "none";
  std::string transportHealth = "unknown";
  /// The key under which repeated breadcrumbs are counted for escalation; absent when none.
  std::optional<std::string> suppressionKey;

  friend bool operator==(const TavrinDiagnosticsEventClassification&,
                         const TavrinDiagnosticsEventClassification&) = default;

  /// Exactly five tags: "tavrin_issue_kind", "tavrin_failure_stage",
  /// "tavrin_recovery_outcome", "tavrin_fallback_used", "tavrin_transport_health".
  [[nodiscard]] std::map<std::string, std::string> sentryTags() const;
};

namespace TavrinDiagnosticsSubmissionPolicy {

inline constexpr std::string_view firstFramePresentationFailureTerminalMessage =
    "Stream failed to present its first frame after bounded recovery.";

/// The file identifier that the Quarn node's log lines carry, as the call-site
/// helper forms it (module directory and file stem).
inline constexpr std::string_view quarnNodeFileID = "Quarn/QuarnNode";

/// Whether the message contains the terminal first-frame text (case-sensitive).
[[nodiscard]] bool isFirstFramePresentationTerminalFailure(std::string_view message);

/// The classification of one event; never fails and never sets a suppression key.
[[nodiscard]] TavrinDiagnosticsEventClassification classification(const TavrinDiagnosticsErrorEventSnapshot& snapshot);

}  // namespace TavrinDiagnosticsSubmissionPolicy

}  // namespace tavrin::diagnostics
