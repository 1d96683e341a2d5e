// Two status reports of the host: the capture recovery of one stream (kind
// hostCaptureRecoveryStatus), with the expected disruption never negative,
// and the host's power state (kind hostPowerStatus).
//
//   HostCaptureRecoveryStatusMessage status(3, HostCaptureRecoveryPhase::began,
//                                           HostCaptureRecoveryKind::restartCapture, -250);  // disruption 0
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::wire {

using platform::foundation::Json;
using platform::foundation::UUID;

enum class HostCaptureRecoveryPhase { began, completed, failed };
PLATFORM_RAW_VALUES(HostCaptureRecoveryPhase, {HostCaptureRecoveryPhase::began, "began"},
                    {HostCaptureRecoveryPhase::completed, "completed"}, {HostCaptureRecoveryPhase::failed, "failed"})

enum class HostCaptureRecoveryKind { restartCapture, recreateDisplay, rebuildPipeline };
PLATFORM_RAW_VALUES(HostCaptureRecoveryKind, {HostCaptureRecoveryKind::restartCapture, "restartCapture"},
                    {HostCaptureRecoveryKind::recreateDisplay, "recreateDisplay"},
                    {HostCaptureRecoveryKind::rebuildPipeline, "rebuildPipeline"})

class HostCaptureRecoveryStatusMessage {
 public:
  /// Stores the larger of 0 and the given disruption.
  HostCaptureRecoveryStatusMessage(std::uint16_t streamID, HostCaptureRecoveryPhase phase, HostCaptureRecoveryKind kind,
                                   std::int64_t expectedDisruptionMs);

  [[nodiscard]] std::uint16_t streamID() const noexcept { return streamID_; }
  [[nodiscard]] HostCaptureRecoveryPhase phase() const noexcept { return phase_; }
  [[nodiscard]] HostCaptureRecoveryKind kind() const noexcept { return kind_; }
  /// Never negative.
  [[nodiscard]] std::int64_t expectedDisruptionMs() const noexcept { return expectedDisruptionMs_; }

  friend bool operator==(const HostCaptureRecoveryStatusMessage&, const HostCaptureRecoveryStatusMessage&) = default;

  [[nodiscard]] Json toJson() const;
  /// A missing or null disruption reads as 0, a negative one as 0.
  [[nodiscard]] static HostCaptureRecoveryStatusMessage fromJson(const Json& json);

 private:
  std::uint16_t streamID_;
  HostCaptureRecoveryPhase phase_;
  HostCaptureRecoveryKind kind_;
  std::int64_t expectedDisruptionMs_;
};

struct HostPowerStatusMessage {
  UUID hostID;
  bool hasBattery = false;
  std::optional<std::int64_t> batteryLevel;
  bool isPluggedIn = false;

  friend bool operator==(const HostPowerStatusMessage&, const HostPowerStatusMessage&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostPowerStatusMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
