#include "tavrin-wire/host-services/HostSoftwareUpdateMessages.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

HostSoftwareUpdateChannel hostSoftwareUpdateChannelFromJson(const Json& json, std::string_view what) {
  const auto text = pf::asString(json, what);
  // Folding ASCII letters suffices: no other character lower-cases into these words.
  const auto folded = pf::lowercased(text);
  if (folded == "release") return HostSoftwareUpdateChannel::release;
  if (folded == "beta" || folded == "nightly") return HostSoftwareUpdateChannel::beta;
  throw pf::JsonDecodingError("Unsupported host software update channel: " + text);
}

Json HostSoftwareUpdateStatusRequestMessage::toJson() const {
  Json j = Json::object();
  j["forceRefresh"] = forceRefresh;
  return j;
}

HostSoftwareUpdateStatusRequestMessage HostSoftwareUpdateStatusRequestMessage::fromJson(const Json& json) {
  return {pf::requireBool(json, "forceRefresh")};
}

Json HostSoftwareUpdateStatusMessage::toJson() const {
  Json j = Json::object();
  j["isSparkleAvailable"] = isSparkleAvailable;
  j["isCheckingForUpdates"] = isCheckingForUpdates;
  j["isInstallInProgress"] = isInstallInProgress;
  j["channel"] = pf::rawValueJson(channel);
  j["automationMode"] = pf::rawValueJson(automationMode);
  j["installDisposition"] = pf::rawValueJson(installDisposition);
  detail::putOptionalEnum(j, "lastBlockReason", lastBlockReason);
  detail::putOptionalEnum(j, "lastInstallResultCode", lastInstallResultCode);
  j["canCancelUpdate"] = canCancelUpdate;
  pf::putOptional(j, "downloadExpectedBytes", downloadExpectedBytes);
  j["downloadReceivedBytes"] = downloadReceivedBytes;
  if (extractionProgress) j["extractionProgress"] = pf::finiteNumber(*extractionProgress, "extractionProgress");
  pf::putOptional(j, "lastErrorSummary", lastErrorSummary);
  pf::putOptional(j, "lastErrorDetails", lastErrorDetails);
  j["currentVersion"] = currentVersion;
  pf::putOptional(j, "currentBuild", currentBuild);
  pf::putOptional(j, "availableVersion", availableVersion);
  pf::putOptional(j, "availableVersionTitle", availableVersionTitle);
  pf::putOptional(j, "releaseNotesSummary", releaseNotesSummary);
  pf::putOptional(j, "releaseNotesBody", releaseNotesBody);
  detail::putOptionalEnum(j, "releaseNotesFormat", releaseNotesFormat);
  pf::putOptional(j, "lastCheckedAtMs", lastCheckedAtMs);
  return j;
}

HostSoftwareUpdateStatusMessage HostSoftwareUpdateStatusMessage::fromJson(const Json& json) {
  HostSoftwareUpdateStatusMessage m;
  m.isSparkleAvailable = pf::requireBool(json, "isSparkleAvailable");
  m.isCheckingForUpdates = pf::requireBool(json, "isCheckingForUpdates");
  m.isInstallInProgress = pf::requireBool(json, "isInstallInProgress");
  m.channel = hostSoftwareUpdateChannelFromJson(pf::requireMember(json, "channel"), "channel");
  m.automationMode = pf::requireEnum<HostSoftwareUpdateAutomationMode>(json, "automationMode");
  m.installDisposition = pf::requireEnum<HostSoftwareUpdateInstallDisposition>(json, "installDisposition");
  m.lastBlockReason = pf::optionalEnum<HostSoftwareUpdateBlockReason>(json, "lastBlockReason");
  m.lastInstallResultCode = pf::optionalEnum<HostSoftwareUpdateInstallResultCode>(json, "lastInstallResultCode");
  m.canCancelUpdate = pf::requireBool(json, "canCancelUpdate");
  m.downloadExpectedBytes = pf::optionalInteger<std::uint64_t>(json, "downloadExpectedBytes");
  m.downloadReceivedBytes = pf::requireInteger<std::uint64_t>(json, "downloadReceivedBytes");
  m.extractionProgress = pf::optionalDouble(json, "extractionProgress");
  m.lastErrorSummary = pf::optionalString(json, "lastErrorSummary");
  m.lastErrorDetails = pf::optionalString(json, "lastErrorDetails");
  m.currentVersion = pf::requireString(json, "currentVersion");
  m.currentBuild = pf::optionalString(json, "currentBuild");
  m.availableVersion = pf::optionalString(json, "availableVersion");
  m.availableVersionTitle = pf::optionalString(json, "availableVersionTitle");
  m.releaseNotesSummary = pf::optionalString(json, "releaseNotesSummary");
  m.releaseNotesBody = pf::optionalString(json, "releaseNotesBody");
  m.releaseNotesFormat = pf::optionalEnum<HostSoftwareUpdateReleaseNotesFormat>(json, "releaseNotesFormat");
  m.lastCheckedAtMs = pf::optionalInteger<std::int64_t>(json, "lastCheckedAtMs");
  return m;
}

Json HostSoftwareUpdateInstallResultMessage::toJson() const {
  Json j = Json::object();
  j["message"] = message;
  j["resultCode"] = pf::rawValueJson(resultCode);
  detail::putOptionalEnum(j, "blockReason", blockReason);
  pf::putOptional(j, "remediationHint", remediationHint);
  j["status"] = status.toJson();
  return j;
}

HostSoftwareUpdateInstallResultMessage HostSoftwareUpdateInstallResultMessage::fromJson(const Json& json) {
  HostSoftwareUpdateInstallResultMessage m;
  m.message = pf::requireString(json, "message");
  m.resultCode = pf::requireEnum<HostSoftwareUpdateInstallResultCode>(json, "resultCode");
  m.blockReason = pf::optionalEnum<HostSoftwareUpdateBlockReason>(json, "blockReason");
  m.remediationHint = pf::optionalString(json, "remediationHint");
  m.status = pf::requireRecord(json, "status", HostSoftwareUpdateStatusMessage::fromJson);
  return m;
}

}  // namespace tavrin::wire
