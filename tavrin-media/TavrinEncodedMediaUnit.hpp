// Encoded media as it moves between pipeline stages: one encoded frame of a
// media unit, the units of one stream and topology, a packetizer's input,
// presentation times and deadlines (never negative, never NaN), and requests
// to recover a stream, a topology or one unit.
//
//   TavrinEncodedMediaBatch batch(7, topologyID, units);   // keeps only stream 7 in that topology
//   auto request = TavrinRecoveryRequest{TavrinRecoveryScope::fullStream(7), TavrinRecoveryCause::keyframeLoss};
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Hashing.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaTopology.hpp"

namespace tavrin::media {

/// Seconds; a negative or NaN value becomes 0. Travels as a bare number.
template <typename Tag>
struct TavrinSeconds {
  TavrinSeconds() = default;
  explicit TavrinSeconds(double seconds) : rawValue(seconds >= 0 ? seconds : 0.0) {}

  double rawValue = 0;

  friend bool operator==(const TavrinSeconds& a, const TavrinSeconds& b) { return a.rawValue == b.rawValue; }

  /// Throws JsonEncodingError for an infinite value.
  [[nodiscard]] Json toJson() const { return finiteNumber(rawValue, "seconds"); }
  [[nodiscard]] static TavrinSeconds fromJson(const Json& json) {
    return TavrinSeconds(platform::foundation::asDouble(json, "seconds"));
  }
};

struct TavrinPresentationTimeTag {};
struct TavrinPresentationDeadlineTag {};
using TavrinPresentationTime = TavrinSeconds<TavrinPresentationTimeTag>;
using TavrinPresentationDeadline = TavrinSeconds<TavrinPresentationDeadlineTag>;

enum class TavrinMediaDependency { keyframe, predicted, unknown };
PLATFORM_RAW_VALUES(TavrinMediaDependency, {TavrinMediaDependency::keyframe, "keyframe"},
                  {TavrinMediaDependency::predicted, "predicted"}, {TavrinMediaDependency::unknown, "unknown"})

struct TavrinEncodedMediaUnit {
  std::uint16_t streamID = 0;
  TavrinMediaTopologyID topologyID;
  TavrinMediaUnitID mediaUnitID;
  std::uint32_t unitFrameNumber = 0;
  TavrinPresentationTime presentationTime;
  TavrinMediaDependency dependency = TavrinMediaDependency::unknown;
  platform::foundation::Bytes payload;

  friend bool operator==(const TavrinEncodedMediaUnit&, const TavrinEncodedMediaUnit&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinEncodedMediaUnit fromJson(const Json& json);
};

struct TavrinEncodedMediaBatch {
  TavrinEncodedMediaBatch() = default;
  /// Keeps, in order, only the units of this stream and topology.
  TavrinEncodedMediaBatch(std::uint16_t streamID, TavrinMediaTopologyID topologyID,
                          std::vector<TavrinEncodedMediaUnit> units);

  std::uint16_t streamID = 0;
  TavrinMediaTopologyID topologyID;
  std::vector<TavrinEncodedMediaUnit> units;

  [[nodiscard]] bool isEmpty() const noexcept { return units.empty(); }
  friend bool operator==(const TavrinEncodedMediaBatch&, const TavrinEncodedMediaBatch&) = default;

  [[nodiscard]] Json toJson() const;
  /// Keeps every unit as read.
  [[nodiscard]] static TavrinEncodedMediaBatch fromJson(const Json& json);
};

struct TavrinPacketizerInput {
  TavrinPacketizerInput() = default;
  /// The maximum payload is raised to at least 1.
  TavrinPacketizerInput(TavrinEncodedMediaUnit unit, std::int64_t maximumPayloadBytes);

  TavrinEncodedMediaUnit unit;
  std::int64_t maximumPayloadBytes = 1;

  [[nodiscard]] std::int64_t payloadByteCount() const noexcept { return static_cast<std::int64_t>(unit.payload.size()); }
  friend bool operator==(const TavrinPacketizerInput&, const TavrinPacketizerInput&) = default;

  [[nodiscard]] Json toJson() const;
  /// Keeps the maximum as read, even 0 or below.
  [[nodiscard]] static TavrinPacketizerInput fromJson(const Json& json);
};

enum class TavrinRecoveryCause { startup, keyframeLoss, presentationStall, resize, manual };
PLATFORM_RAW_VALUES(TavrinRecoveryCause, {TavrinRecoveryCause::startup, "startup"},
                  {TavrinRecoveryCause::keyframeLoss, "keyframeLoss"},
                  {TavrinRecoveryCause::presentationStall, "presentationStall"},
                  {TavrinRecoveryCause::resize, "resize"}, {TavrinRecoveryCause::manual, "manual"})

struct TavrinRecoveryScope {
  std::uint16_t streamID = 0;
  std::optional<TavrinMediaTopologyID> topologyID;
  std::optional<TavrinMediaUnitID> mediaUnitID;

  /// The whole stream: no topology, no unit.
  [[nodiscard]] static TavrinRecoveryScope fullStream(std::uint16_t streamID) { return {streamID, {}, {}}; }
  /// Both a topology and a unit are named.
  [[nodiscard]] bool isUnitScoped() const noexcept { return topologyID.has_value() && mediaUnitID.has_value(); }
  friend bool operator==(const TavrinRecoveryScope&, const TavrinRecoveryScope&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinRecoveryScope fromJson(const Json& json);
};

struct TavrinRecoveryRequest {
  TavrinRecoveryScope scope;
  TavrinRecoveryCause cause = TavrinRecoveryCause::manual;

  friend bool operator==(const TavrinRecoveryRequest&, const TavrinRecoveryRequest&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinRecoveryRequest fromJson(const Json& json);
};

}  // namespace tavrin::media

template <typename Tag>
struct std::hash<tavrin::media::TavrinSeconds<Tag>> {
  std::size_t operator()(const tavrin::media::TavrinSeconds<Tag>& t) const noexcept {
    return std::hash<double>{}(t.rawValue == 0 ? 0.0 : t.rawValue);  // 0 and -0 alike
  }
};

template <>
struct std::hash<tavrin::media::TavrinRecoveryScope> {
  std::size_t operator()(const tavrin::media::TavrinRecoveryScope& s) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, s.streamID);
    platform::foundation::hashCombine(seed, s.topologyID.has_value());
    if (s.topologyID) platform::foundation::hashCombine(seed, *s.topologyID);
    platform::foundation::hashCombine(seed, s.mediaUnitID.has_value());
    if (s.mediaUnitID) platform::foundation::hashCombine(seed, *s.mediaUnitID);
    return seed;
  }
};

template <>
struct std::hash<tavrin::media::TavrinRecoveryRequest> {
  std::size_t operator()(const tavrin::media::TavrinRecoveryRequest& r) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, r.scope);
    platform::foundation::hashCombine(seed, r.cause);
    return seed;
  }
};
