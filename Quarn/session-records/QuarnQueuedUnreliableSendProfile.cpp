#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;
using Profile = QuarnQueuedUnreliableSendProfile;

namespace {

struct ProfileEntry {
  Profile profile;
  std::string_view rawValue;
  QuarnQueuedUnreliableSendLimits limits;
};

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

const std::array<ProfileEntry, queuedUnreliableSendProfileCount>& entries() {
  static const std::array<ProfileEntry, queuedUnreliableSendProfileCount> table{{
      {Profile::interactiveMedia, "interactiveMedia", {1024, 2 * MiB, std::nullopt}},
      {Profile::highThroughputMedia, "highThroughputMedia", {4096, 8 * MiB, 256}},
      {Profile::proximityInteractiveMedia, "proximityInteractiveMedia", {384, 768 * KiB, 128}},
      {Profile::proximityRealtimeDisplay, "proximityRealtimeDisplay", {96, 192 * KiB, 32}},
      {Profile::proximityRealtimeDisplaySingleLane, "proximityRealtimeDisplaySingleLane", {96, 192 * KiB, 32}},
      {Profile::interactiveAudio, "interactiveAudio", {256, 256 * KiB, 96}},
      {Profile::proximityInteractiveAudio, "proximityInteractiveAudio", {128, 128 * KiB, 48}},
      {Profile::priorityInputRealtime, "priorityInputRealtime", {1, 64 * KiB, std::nullopt}},
      {Profile::priorityInputRealtimeSequenced, "priorityInputRealtimeSequenced", {8, 128 * KiB, 8}},
      {Profile::priorityInputContinuous, "priorityInputContinuous", {64, 512 * KiB, std::nullopt}},
      {Profile::priorityInputProtected, "priorityInputProtected", {64, 256 * KiB, std::nullopt}},
      {Profile::throughputProbe, "throughputProbe", {262'144, 512 * MiB, std::nullopt}},
  }};
  return table;
}

}  // namespace

const std::array<Profile, queuedUnreliableSendProfileCount>& allQueuedUnreliableSendProfiles() {
  static const auto all = [] {
    std::array<Profile, queuedUnreliableSendProfileCount> profiles{};
    for (std::size_t i = 0; i < profiles.size(); ++i) profiles[i] = entries()[i].profile;
    return profiles;
  }();
  return all;
}

std::string_view rawValue(Profile profile) { return entries()[index(profile)].rawValue; }

std::optional<Profile> queuedUnreliableSendProfileFromRawValue(std::string_view text) {
  for (const auto& entry : entries())
    if (entry.rawValue == text) return entry.profile;
  return std::nullopt;
}

fd::Json toJson(Profile profile) { return std::string(rawValue(profile)); }

Profile queuedUnreliableSendProfileFromJson(const fd::Json& json) {
  auto text = fd::asString(json, "QuarnQueuedUnreliableSendProfile");
  if (auto profile = queuedUnreliableSendProfileFromRawValue(text)) return *profile;
  throw fd::JsonDecodingError("Cannot initialize QuarnQueuedUnreliableSendProfile from invalid String value " + text);
}

QuarnQueuedUnreliableSendLimits recommendedLimits(Profile profile) { return entries()[index(profile)].limits; }

fd::Json QuarnQueuedUnreliableSendLimits::toJson() const {
  fd::Json json = fd::Json::object();
  json["maxOutstandingPackets"] = maxOutstandingPackets;
  json["maxOutstandingBytes"] = maxOutstandingBytes;
  fd::putOptional(json, "maxQueuedPackets", maxQueuedPackets);
  return json;
}

QuarnQueuedUnreliableSendLimits QuarnQueuedUnreliableSendLimits::fromJson(const fd::Json& json) {
  QuarnQueuedUnreliableSendLimits limits;
  limits.maxOutstandingPackets = fd::requireInteger<std::int64_t>(json, "maxOutstandingPackets");
  limits.maxOutstandingBytes = fd::requireInteger<std::int64_t>(json, "maxOutstandingBytes");
  limits.maxQueuedPackets = fd::optionalInteger<std::int64_t>(json, "maxQueuedPackets");
  return limits;
}

}  // namespace quarn
