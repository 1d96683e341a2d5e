// Why a host falls short of its target frame rate for reasons of its own:
// frames refused at capture admission, too few encode attempts, encoding over
// the frame budget, or a screen capture that delivers too few frames. One
// sampling period's figures go into a sample; the diagnostic names at most one
// pressure, and none while the transport shows pressure of its own.
//
//   TavrinHostCadencePressureDiagnosticSampleFields fields;
//   fields.targetFPS = 60;
//   fields.encodedFPS = 30;
//   fields.rawScreenCallbackFPS = 30;
//   auto diagnostic = tavrinHostCadencePressureDiagnostic(TavrinHostCadencePressureDiagnosticSample(fields));
//   // captureCadenceDeficit, not reportable (no display rate)
//
// Also the host's queued unreliable drop counters and the saturating sum that totals them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::diagnostics {

/// The sum of the values in order; the largest uint64 as soon as an addition would overflow.
[[nodiscard]] std::uint64_t tavrinSaturatingSum(std::span<const std::uint64_t> values);
[[nodiscard]] std::uint64_t tavrinSaturatingSum(std::initializer_list<std::uint64_t> values);

/// Queued unreliable sends that were dropped, by cause.
struct TavrinHostQueuedUnreliableDropCounts {
  std::uint64_t deadlineExpired = 0;
  std::uint64_t queueLimit = 0;
  std::uint64_t superseded = 0;
  std::uint64_t unsupportedTransport = 0;
  std::uint64_t closed = 0;

  /// The saturating sum of the five counters.
  [[nodiscard]] std::uint64_t total() const;
  [[nodiscard]] bool isEmpty() const { return total() == 0; }
  friend bool operator==(const TavrinHostQueuedUnreliableDropCounts&,
                         const TavrinHostQueuedUnreliableDropCounts&) = default;
};

/// The figures of one sampling period, as handed to the sample's constructor.
/// Rates are frames per second, durations milliseconds unless named seconds.
struct TavrinHostCadencePressureDiagnosticSampleFields {
  std::int64_t targetFPS = 0;
  std::optional<double> frameBudgetMs;
  double encodedFPS = 0;
  std::uint64_t captureAdmissionDrops = 0;
  std::optional<double> averageEncodeMs;
  std::optional<double> captureIngressFPS;
  std::optional<double> captureFPS;
  std::optional<double> rawScreenCallbackFPS;
  std::optional<double> completeFrameFPS;
  std::optional<double> observedSCKFPS;
  std::optional<double> sampleDurationSeconds;
  std::optional<std::uint64_t> idleFrameCount;
  std::optional<bool> usesDisplayRefreshCadence;
  std::optional<std::int64_t> minimumFrameIntervalRate;
  std::optional<std::int64_t> displayRefreshRate;
  std::optional<double> virtualDisplayRefreshRate;
  std::optional<double> encodeAttemptFPS;
  std::int64_t queueBytes = 0;
  double sendStartDelayAverageMs = 0;
  double sendCompletionAverageMs = 0;
  double packetPacerAverageSleepMs = 0;
  std::uint64_t transportDropCount = 0;
  std::uint64_t transportAdmissionSkips = 0;
  double transportAdmissionActiveHoldMs = 0;

  friend bool operator==(const TavrinHostCadencePressureDiagnosticSampleFields&,
                         const TavrinHostCadencePressureDiagnosticSampleFields&) = default;
};

/// One sample. The constructor stores a negative queue size as 0, and the
/// send delays, pacer sleep and admission hold as 0 when negative or not a number.
struct TavrinHostCadencePressureDiagnosticSample : TavrinHostCadencePressureDiagnosticSampleFields {
  explicit TavrinHostCadencePressureDiagnosticSample(TavrinHostCadencePressureDiagnosticSampleFields fields);
  friend bool operator==(const TavrinHostCadencePressureDiagnosticSample&,
                         const TavrinHostCadencePressureDiagnosticSample&) = default;
};

enum class TavrinHostCadencePressureDiagnosticKind {
  captureAdmissionPressure,
  encodeAttemptDeficit,
  encodeOverBudget,
  captureCadenceDeficit,
};
PLATFORM_RAW_VALUES(TavrinHostCadencePressureDiagnosticKind,
                  {TavrinHostCadencePressureDiagnosticKind::captureAdmissionPressure, "captureAdmissionPressure"},
                  {TavrinHostCadencePressureDiagnosticKind::encodeAttemptDeficit, "encodeAttemptDeficit"},
                  {TavrinHostCadencePressureDiagnosticKind::encodeOverBudget, "encodeOverBudget"},
                  {TavrinHostCadencePressureDiagnosticKind::captureCadenceDeficit, "captureCadenceDeficit"})

/// "capture-admission pressure", "encode-attempt deficit", "encode over-budget", "capture cadence deficit".
[[nodiscard]] std::string_view logLabel(TavrinHostCadencePressureDiagnosticKind kind);

struct TavrinHostCadencePressureDiagnostic {
  TavrinHostCadencePressureDiagnosticKind kind = TavrinHostCadencePressureDiagnosticKind::captureCadenceDeficit;
  bool isReportableToSentry = false;
  friend bool operator==(const TavrinHostCadencePressureDiagnostic&,
                         const TavrinHostCadencePressureDiagnostic&) = default;
};

/// The host-side pressure that explains the sample's shortfall, if any; an
/// absent sample gives none.
[[nodiscard]] std::optional<TavrinHostCadencePressureDiagnostic> tavrinHostCadencePressureDiagnostic(
    const std::optional<TavrinHostCadencePressureDiagnosticSample>& sample);

}  // namespace tavrin::diagnostics

template <>
struct std::hash<tavrin::diagnostics::TavrinHostCadencePressureDiagnosticKind> {
  std::size_t operator()(tavrin::diagnostics::TavrinHostCadencePressureDiagnosticKind kind) const noexcept {
    return std::hash<std::string_view>{}(tavrin::rawValue(kind));
  }
};
