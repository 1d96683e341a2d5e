#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"

#include <array>
#include <string>

namespace quarn {

using Reason = QuarnQueuedUnreliableSendDrop::Reason;

namespace {

constexpr const char* kTypeName = "Quarn.QuarnQueuedUnreliableSendDrop";
constexpr std::array<std::string_view, 5> reasonRawValues{"deadlineExpired", "queueLimit", "superseded",
                                                          "unsupportedTransport", "closed"};

std::string describe(Reason reason, const std::optional<QuarnQueuedUnreliableSendProfile>& profile,
                     const std::optional<std::uint64_t>& frameID, const std::optional<std::int64_t>& fragmentIndex,
                     const std::optional<std::int64_t>& fragmentCount) {
  std::string text = "Queued unreliable send dropped: ";
  text += rawValue(reason);
  if (profile) text += " profile=" + std::string(rawValue(*profile));
  if (frameID) text += " frame=" + std::to_string(*frameID);
  if (fragmentIndex && fragmentCount)
    text += " fragment=" + std::to_string(*fragmentIndex) + "/" + std::to_string(*fragmentCount);
  return text;
}

}  // namespace

std::string_view rawValue(Reason reason) { return reasonRawValues[static_cast<std::size_t>(reason)]; }

std::optional<Reason> queuedUnreliableDropReasonFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < reasonRawValues.size(); ++i)
    if (reasonRawValues[i] == text) return static_cast<Reason>(i);
  return std::nullopt;
}

QuarnQueuedUnreliableSendDrop::QuarnQueuedUnreliableSendDrop(Reason reason,
                                                             std::optional<QuarnQueuedUnreliableSendProfile> profile,
                                                             std::optional<std::uint64_t> frameID,
                                                             std::optional<std::int64_t> fragmentIndex,
                                                             std::optional<std::int64_t> fragmentCount)
    : Error(describe(reason, profile, frameID, fragmentIndex, fragmentCount), kTypeName,
            static_cast<std::int64_t>(reason), kTypeName),
      reason_(reason),
      profile_(profile),
      frameID_(frameID),
      fragmentIndex_(fragmentIndex),
      fragmentCount_(fragmentCount) {}

QuarnQueuedUnreliableSendDrop QuarnQueuedUnreliableSendDrop::of(Reason reason,
                                                                std::optional<QuarnQueuedUnreliableSendProfile> profile,
                                                                const QuarnQueuedUnreliableSendOptions& options) {
  return QuarnQueuedUnreliableSendDrop(reason, profile, options.frameID, options.fragmentIndex, options.fragmentCount);
}

}  // namespace quarn
