// An opt-in check for P-frames corrupted between the encoder and the
// receiver's reassembly: a bounded sample of frames, each written as one line
// with its source, CRC-32, stream and frame numbers, size and first 16 bytes,
// so that an encoded frame and its reassembled copy can be paired in the logs.
//
//   TavrinFrameIntegrityDiagnostics::shared().recordPFrame(
//       TavrinFrameIntegrityDiagnostics::SampleSource::encodedPFrame, streamID, frameNumber, bytes);
//
// Bounded in every way: only within `timeoutSeconds` after the start, at
// most `sampleLimit` samples over its life, at most `maxPendingSamples`
// copies waiting. A caller pays one comparison when off, else two short
// lock holds and one copy; the CRC and the line are made on a serial
// executor of its own. Off unless TAVRIN_FRAME_INTEGRITY_DIAGNOSTICS is true.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLocked.hpp"

namespace tavrin::kit {

/// Where a sampled P-frame was taken: as encoded, or as reassembled from packets.
enum class TavrinFrameIntegritySampleSource { encodedPFrame, reassembledPFrame };
PLATFORM_RAW_VALUES(TavrinFrameIntegritySampleSource,
                    {TavrinFrameIntegritySampleSource::encodedPFrame, "Encoded P-frame"},
                    {TavrinFrameIntegritySampleSource::reassembledPFrame, "Reassembled P-frame"});

class TavrinFrameIntegrityDiagnostics : public std::enable_shared_from_this<TavrinFrameIntegrityDiagnostics> {
 public:
  using SampleSource = TavrinFrameIntegritySampleSource;

  struct Configuration {
    bool isEnabled = false;
    std::int64_t sampleLimit = 120;
    double timeoutSeconds = 30;
    std::int64_t maxPendingSamples = 16;

    /// Clamps: a negative sample limit becomes 0, a negative or NaN timeout 0, a pending limit below 1 becomes 1.
    Configuration(bool isEnabled, std::int64_t sampleLimit = 120, double timeoutSeconds = 30,
                  std::int64_t maxPendingSamples = 16);
    /// From TAVRIN_FRAME_INTEGRITY_DIAGNOSTICS, _SAMPLE_LIMIT, _TIMEOUT_SECONDS
    /// and _PENDING_LIMIT in `environment`; values that do not read keep the defaults.
    [[nodiscard]] static Configuration from(const std::map<std::string, std::string>& environment);
    /// from() of the process environment, read once.
    [[nodiscard]] static const Configuration& processEnvironment();
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  using Sink = std::function<void(const std::string& line)>;

  /// Counters, for tests and diagnostics.
  struct Counts {
    std::uint64_t accepted = 0;
    std::uint64_t processed = 0;
    std::uint64_t dropped = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  /// Start: seconds since 1 January 2001 (none: now). Sink: none writes
  /// through the kit logger in the category frameAssembly.
  [[nodiscard]] static std::shared_ptr<TavrinFrameIntegrityDiagnostics> create(
      Configuration configuration = Configuration::processEnvironment(), std::optional<double> startTime = std::nullopt,
      Sink sink = nullptr);
  [[nodiscard]] static TavrinFrameIntegrityDiagnostics& shared();

  /// Any thread; never fails. `now`: seconds since 1 January 2001 (none: now).
  void recordPFrame(SampleSource source, std::uint16_t streamID, std::uint32_t frameNumber,
                    platform::foundation::ByteView frameBytes, std::optional<std::int64_t> expectedBytes = std::nullopt,
                    std::optional<double> now = std::nullopt);

  /// "Encoded P-frame CRC=0A1B2C3D, stream=1, frame=2, size=3[, expected=4], header: 00 01 02".
  [[nodiscard]] static std::string diagnosticLine(SampleSource source, std::uint16_t streamID,
                                                  std::uint32_t frameNumber, platform::foundation::ByteView frameBytes,
                                                  std::optional<std::int64_t> expectedBytes);

  [[nodiscard]] Counts counts();
  [[nodiscard]] const Configuration& configuration() const noexcept { return configuration_; }

 private:
  struct Sample {
    SampleSource source;
    std::uint16_t streamID;
    std::uint32_t frameNumber;
    platform::foundation::Bytes frameBytes;
    std::optional<std::int64_t> expectedBytes;
  };
  struct State {
    std::vector<Sample> pendingSamples;
    std::int64_t reservedSamples = 0;
    std::uint64_t acceptedSamples = 0;
    std::uint64_t processedSamples = 0;
    std::uint64_t droppedSamples = 0;
    bool isWorkerScheduled = false;
  };

  TavrinFrameIntegrityDiagnostics(Configuration configuration, double startTime, Sink sink);
  void drain();

  const Configuration configuration_;
  const double startTime_;
  platform::concurrency::Strand queue_;
  diagnostics::TavrinDiagnosticsLocked<State> state_;
  const Sink sink_;
};

}  // namespace tavrin::kit
