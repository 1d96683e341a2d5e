// The keyframe request a video receiver sends (why, and optionally which
// mosaic media unit), the sender's acknowledgement, and the two recovery
// enumerations that the receiver media feedback shares. JSON bodies of the
// control messages keyframeRequest and keyframeRecoveryAck.
//
//   auto request = ControlMessage::withContent(ControlMessageType::keyframeRequest,
//                                              KeyframeRequestMessage{.streamID = 1,
//                                                                     .recoveryCause = TavrinMediaFeedbackRecoveryCause::frameLoss});
//   auto ack = received.decode<KeyframeRecoveryAckMessage>();   // deadline never negative
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::wire {

/// Why a receiver wants recovery.
enum class TavrinMediaFeedbackRecoveryCause { none, decodeError, frameLoss, freezeTimeout, memoryBudget, startupTimeout, manual };
PLATFORM_RAW_VALUES(TavrinMediaFeedbackRecoveryCause, {TavrinMediaFeedbackRecoveryCause::none, "none"},
                  {TavrinMediaFeedbackRecoveryCause::decodeError, "decodeError"},
                  {TavrinMediaFeedbackRecoveryCause::frameLoss, "frameLoss"},
                  {TavrinMediaFeedbackRecoveryCause::freezeTimeout, "freezeTimeout"},
                  {TavrinMediaFeedbackRecoveryCause::memoryBudget, "memoryBudget"},
                  {TavrinMediaFeedbackRecoveryCause::startupTimeout, "startupTimeout"},
                  {TavrinMediaFeedbackRecoveryCause::manual, "manual"})

/// The receiver's recovery phase.
enum class TavrinMediaFeedbackRecoveryState {
  idle,
  startup,
  tierPromotionProbe,
  keyframeRecovery,
  hardRecovery,
  postResizeAwaitingFirstFrame
};
PLATFORM_RAW_VALUES(TavrinMediaFeedbackRecoveryState, {TavrinMediaFeedbackRecoveryState::idle, "idle"},
                  {TavrinMediaFeedbackRecoveryState::startup, "startup"},
                  {TavrinMediaFeedbackRecoveryState::tierPromotionProbe, "tierPromotionProbe"},
                  {TavrinMediaFeedbackRecoveryState::keyframeRecovery, "keyframeRecovery"},
                  {TavrinMediaFeedbackRecoveryState::hardRecovery, "hardRecovery"},
                  {TavrinMediaFeedbackRecoveryState::postResizeAwaitingFirstFrame, "postResizeAwaitingFirstFrame"})

/// The answering side's verdict on a request.
enum class KeyframeRecoveryAckState { accepted, inFlight, cooldown, noStream };
PLATFORM_RAW_VALUES(KeyframeRecoveryAckState, {KeyframeRecoveryAckState::accepted, "accepted"},
                  {KeyframeRecoveryAckState::inFlight, "inFlight"}, {KeyframeRecoveryAckState::cooldown, "cooldown"},
                  {KeyframeRecoveryAckState::noStream, "noStream"})

/// Narrows a keyframe request to one media unit of a mosaic stream.
struct MosaicUnitKeyframeRequest {
  std::uint32_t tilePlanEpoch = 0;
  std::uint16_t mediaUnitIndex = 0;
  std::uint32_t codecUnitFingerprint = 0;
  std::optional<std::uint32_t> tileVersion{};
  std::optional<std::uint32_t> dependencyVersion{};
  /// A free label of what triggered the request.
  std::optional<std::string> trigger{};

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// The first three keys required; the others absent when missing or null.
  [[nodiscard]] static MosaicUnitKeyframeRequest fromJson(const platform::foundation::Json& json);
  friend bool operator==(const MosaicUnitKeyframeRequest&, const MosaicUnitKeyframeRequest&) = default;
};

struct KeyframeRequestMessage {
  std::uint16_t streamID = 0;
  /// Left out of the JSON when none; a missing or null key reads as none.
  TavrinMediaFeedbackRecoveryCause recoveryCause = TavrinMediaFeedbackRecoveryCause::none;
  std::optional<MosaicUnitKeyframeRequest> mosaicUnit{};

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static KeyframeRequestMessage fromJson(const platform::foundation::Json& json);
};

class KeyframeRecoveryAckMessage {
 public:
  /// A negative deadline is stored as 0; state defaults to accepted whatever `accepted` is.
  KeyframeRecoveryAckMessage(std::uint16_t streamID, std::int64_t deadlineMilliseconds, bool accepted = true,
                             KeyframeRecoveryAckState state = KeyframeRecoveryAckState::accepted);

  [[nodiscard]] std::uint16_t streamID() const { return streamID_; }
  /// Never negative.
  [[nodiscard]] std::int64_t deadlineMilliseconds() const { return deadlineMilliseconds_; }
  [[nodiscard]] bool accepted() const { return accepted_; }
  [[nodiscard]] KeyframeRecoveryAckState state() const { return state_; }

  /// Always all four keys.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// streamID and deadlineMilliseconds required; accepted defaults to true, state to
  /// accepted when accepted is true and cooldown when it is false.
  [[nodiscard]] static KeyframeRecoveryAckMessage fromJson(const platform::foundation::Json& json);
  friend bool operator==(const KeyframeRecoveryAckMessage&, const KeyframeRecoveryAckMessage&) = default;

 private:
  std::uint16_t streamID_;
  std::int64_t deadlineMilliseconds_;
  bool accepted_;
  KeyframeRecoveryAckState state_;
};

}  // namespace tavrin::wire
