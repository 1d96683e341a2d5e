// The host application's software updates as a client sees them: the status
// request (kind hostSoftwareUpdateStatusRequest), the status (kind
// hostSoftwareUpdateStatus) and the outcome of an install request with the
// status after it (kind hostSoftwareUpdateInstallResult). The install request
// itself (hostSoftwareUpdateInstallRequest) has no body.
//
// The update channel is the one lenient enumeration: any letter case of
// "release" or "beta", and "nightly" (as beta), decode; it is written back as
// "release" or "beta".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

enum class HostSoftwareUpdateChannel { release, beta };
PLATFORM_RAW_VALUES(HostSoftwareUpdateChannel, {HostSoftwareUpdateChannel::release, "release"},
                    {HostSoftwareUpdateChannel::beta, "beta"})

/// The channel of a JSON text, leniently; throws JsonDecodingError
/// "Unsupported host software update channel: <text as received>".
[[nodiscard]] HostSoftwareUpdateChannel hostSoftwareUpdateChannelFromJson(const Json& json, std::string_view what);

enum class HostSoftwareUpdateAutomationMode { metadataOnly, autoDownload, autoInstall };
PLATFORM_RAW_VALUES(HostSoftwareUpdateAutomationMode, {HostSoftwareUpdateAutomationMode::metadataOnly, "metadataOnly"},
                    {HostSoftwareUpdateAutomationMode::autoDownload, "autoDownload"},
                    {HostSoftwareUpdateAutomationMode::autoInstall, "autoInstall"})

enum class HostSoftwareUpdateInstallDisposition {
  idle,
  checking,
  updateAvailable,
  downloading,
  installing,
  completed,
  blocked,
  failed,
};
PLATFORM_RAW_VALUES(HostSoftwareUpdateInstallDisposition, {HostSoftwareUpdateInstallDisposition::idle, "idle"},
                    {HostSoftwareUpdateInstallDisposition::checking, "checking"},
                    {HostSoftwareUpdateInstallDisposition::updateAvailable, "updateAvailable"},
                    {HostSoftwareUpdateInstallDisposition::downloading, "downloading"},
                    {HostSoftwareUpdateInstallDisposition::installing, "installing"},
                    {HostSoftwareUpdateInstallDisposition::completed, "completed"},
                    {HostSoftwareUpdateInstallDisposition::blocked, "blocked"},
                    {HostSoftwareUpdateInstallDisposition::failed, "failed"})

enum class HostSoftwareUpdateBlockReason {
  clientUpdatesDisabled,
  hostUpdaterBusy,
  unattendedInstallUnsupported,
  insufficientPermissions,
  authorizationRequired,
  serviceUnavailable,
  policyDenied,
  unknown,
};
PLATFORM_RAW_VALUES(HostSoftwareUpdateBlockReason,
                    {HostSoftwareUpdateBlockReason::clientUpdatesDisabled, "clientUpdatesDisabled"},
                    {HostSoftwareUpdateBlockReason::hostUpdaterBusy, "hostUpdaterBusy"},
                    {HostSoftwareUpdateBlockReason::unattendedInstallUnsupported, "unattendedInstallUnsupported"},
                    {HostSoftwareUpdateBlockReason::insufficientPermissions, "insufficientPermissions"},
                    {HostSoftwareUpdateBlockReason::authorizationRequired, "authorizationRequired"},
                    {HostSoftwareUpdateBlockReason::serviceUnavailable, "serviceUnavailable"},
                    {HostSoftwareUpdateBlockReason::policyDenied, "policyDenied"},
                    {HostSoftwareUpdateBlockReason::unknown, "unknown"})

enum class HostSoftwareUpdateInstallResultCode {
  started,
  alreadyInProgress,
  noUpdateAvailable,
  denied,
  blocked,
  failed,
  unavailable,
};
PLATFORM_RAW_VALUES(HostSoftwareUpdateInstallResultCode, {HostSoftwareUpdateInstallResultCode::started, "started"},
                    {HostSoftwareUpdateInstallResultCode::alreadyInProgress, "alreadyInProgress"},
                    {HostSoftwareUpdateInstallResultCode::noUpdateAvailable, "noUpdateAvailable"},
                    {HostSoftwareUpdateInstallResultCode::denied, "denied"},
                    {HostSoftwareUpdateInstallResultCode::blocked, "blocked"},
                    {HostSoftwareUpdateInstallResultCode::failed, "failed"},
                    {HostSoftwareUpdateInstallResultCode::unavailable, "unavailable"})

enum class HostSoftwareUpdateReleaseNotesFormat { plainText, html };
PLATFORM_RAW_VALUES(HostSoftwareUpdateReleaseNotesFormat, {HostSoftwareUpdateReleaseNotesFormat::plainText, "plainText"},
                    {HostSoftwareUpdateReleaseNotesFormat::html, "html"})

struct HostSoftwareUpdateStatusRequestMessage {
  bool forceRefresh = false;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostSoftwareUpdateStatusRequestMessage fromJson(const Json& json);
};

struct HostSoftwareUpdateStatusMessage {
  bool isSparkleAvailable = false;
  bool isCheckingForUpdates = false;
  bool isInstallInProgress = false;
  HostSoftwareUpdateChannel channel = HostSoftwareUpdateChannel::release;
  HostSoftwareUpdateAutomationMode automationMode = HostSoftwareUpdateAutomationMode::metadataOnly;
  HostSoftwareUpdateInstallDisposition installDisposition = HostSoftwareUpdateInstallDisposition::idle;
  std::optional<HostSoftwareUpdateBlockReason> lastBlockReason;
  std::optional<HostSoftwareUpdateInstallResultCode> lastInstallResultCode;
  bool canCancelUpdate = false;
  std::optional<std::uint64_t> downloadExpectedBytes;
  std::uint64_t downloadReceivedBytes = 0;
  std::optional<double> extractionProgress;
  std::optional<std::string> lastErrorSummary;
  std::optional<std::string> lastErrorDetails;
  std::string currentVersion;
  std::optional<std::string> currentBuild;
  std::optional<std::string> availableVersion;
  std::optional<std::string> availableVersionTitle;
  std::optional<std::string> releaseNotesSummary;
  std::optional<std::string> releaseNotesBody;
  std::optional<HostSoftwareUpdateReleaseNotesFormat> releaseNotesFormat;
  std::optional<std::int64_t> lastCheckedAtMs;

  /// The nine required keys always, each optional when present; throws JsonEncodingError
  /// for an extraction progress that is not finite.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostSoftwareUpdateStatusMessage fromJson(const Json& json);
};

struct HostSoftwareUpdateInstallResultMessage {
  std::string message;
  HostSoftwareUpdateInstallResultCode resultCode = HostSoftwareUpdateInstallResultCode::failed;
  std::optional<HostSoftwareUpdateBlockReason> blockReason;
  std::optional<std::string> remediationHint;
  HostSoftwareUpdateStatusMessage status;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostSoftwareUpdateInstallResultMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
