// The error a queued unreliable packet's completion receives when the packet
// was dropped rather than sent: why, under which profile (when the reporter
// knows it), and the packet's frame fields.
//
//   QuarnQueuedUnreliableSendDrop drop(Reason::queueLimit, Profile::interactiveMedia, 12, 0, 3);
//   drop.description();
//   // "Queued unreliable send dropped: queueLimit profile=interactiveMedia frame=12 fragment=0/3"
//
// Diagnostics identity: domain and type name "Quarn.QuarnQueuedUnreliableSendDrop";
// the code is the reason's position.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnQueuedUnreliableSendDrop : public platform::foundation::Error {
 public:
  enum class Reason { deadlineExpired, queueLimit, superseded, unsupportedTransport, closed };

  QuarnQueuedUnreliableSendDrop(Reason reason, std::optional<QuarnQueuedUnreliableSendProfile> profile = std::nullopt,
                                std::optional<std::uint64_t> frameID = std::nullopt,
                                std::optional<std::int64_t> fragmentIndex = std::nullopt,
                                std::optional<std::int64_t> fragmentCount = std::nullopt);
  /// The drop of a packet with these options: its frame fields, as given.
  [[nodiscard]] static QuarnQueuedUnreliableSendDrop of(Reason reason,
                                                        std::optional<QuarnQueuedUnreliableSendProfile> profile,
                                                        const QuarnQueuedUnreliableSendOptions& options);

  [[nodiscard]] Reason reason() const noexcept { return reason_; }
  [[nodiscard]] const std::optional<QuarnQueuedUnreliableSendProfile>& profile() const noexcept { return profile_; }
  [[nodiscard]] const std::optional<std::uint64_t>& frameID() const noexcept { return frameID_; }
  [[nodiscard]] const std::optional<std::int64_t>& fragmentIndex() const noexcept { return fragmentIndex_; }
  [[nodiscard]] const std::optional<std::int64_t>& fragmentCount() const noexcept { return fragmentCount_; }

  friend bool operator==(const QuarnQueuedUnreliableSendDrop& a, const QuarnQueuedUnreliableSendDrop& b) {
    return a.reason_ == b.reason_ && a.profile_ == b.profile_ && a.frameID_ == b.frameID_ &&
           a.fragmentIndex_ == b.fragmentIndex_ && a.fragmentCount_ == b.fragmentCount_;
  }

 private:
  Reason reason_;
  std::optional<QuarnQueuedUnreliableSendProfile> profile_;
  std::optional<std::uint64_t> frameID_;
  std::optional<std::int64_t> fragmentIndex_;
  std::optional<std::int64_t> fragmentCount_;
};

/// "deadlineExpired", "queueLimit", "superseded", "unsupportedTransport", "closed".
[[nodiscard]] std::string_view rawValue(QuarnQueuedUnreliableSendDrop::Reason reason);
[[nodiscard]] std::optional<QuarnQueuedUnreliableSendDrop::Reason> queuedUnreliableDropReasonFromRawValue(
    std::string_view text);

}  // namespace quarn
