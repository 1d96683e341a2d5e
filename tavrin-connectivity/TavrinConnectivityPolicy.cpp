#include "tavrin-connectivity/TavrinConnectivityPolicy.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;

namespace {

TavrinPriorityInputDecision unavailable(TavrinPriorityInputFallback fallback, std::string_view reason) {
  return {.isAvailable = false, .fallback = fallback, .reason = std::string(reason)};
}

}  // namespace

pf::Json TavrinPriorityInputDecision::toJson() const {
  pf::Json j = pf::Json::object();
  j["isAvailable"] = isAvailable;
  if (fallback) j["fallback"] = pf::rawValueJson(*fallback);
  pf::putOptional(j, "reason", reason);
  return j;
}

TavrinPriorityInputDecision TavrinPriorityInputDecision::fromJson(const pf::Json& json) {
  return {
      .isAvailable = pf::requireBool(json, "isAvailable"),
      .fallback = pf::optionalEnum<TavrinPriorityInputFallback>(json, "fallback"),
      .reason = pf::optionalString(json, "reason"),
  };
}

TavrinPriorityInputDecision TavrinPriorityInputPolicy::decision(
    std::optional<TavrinTransportKind> selectedTransport, const std::optional<std::string>& receiveSemantics) const {
  if (!prefersPriorityInput)
    return unavailable(TavrinPriorityInputFallback::disabled, TavrinPriorityInputReason::disabledByPolicy);
  if (selectedTransport != TavrinTransportKind::quic && selectedTransport != TavrinTransportKind::udp)
    return unavailable(fallback, TavrinPriorityInputReason::requiresDatagramTransport);
  if (receiveSemantics == "single-lane") return unavailable(fallback, TavrinPriorityInputReason::requiresIndependentLanes);
  return {.isAvailable = true, .fallback = std::nullopt, .reason = std::nullopt};
}

pf::Json TavrinPriorityInputPolicy::toJson() const {
  pf::Json j = pf::Json::object();
  j["prefersPriorityInput"] = prefersPriorityInput;
  j["fallback"] = pf::rawValueJson(fallback);
  return j;
}

TavrinPriorityInputPolicy TavrinPriorityInputPolicy::fromJson(const pf::Json& json) {
  return {
      .prefersPriorityInput = pf::requireBool(json, "prefersPriorityInput"),
      .fallback = pf::requireEnum<TavrinPriorityInputFallback>(json, "fallback"),
  };
}

pf::Json TavrinConnectivityPolicy::toJson() const {
  pf::Json j = pf::Json::object();
  j["networkConfiguration"] = networkConfiguration.toJson();
  j["mediaSendProfile"] = pf::rawValueJson(mediaSendProfile);
  j["audioSendProfile"] = pf::rawValueJson(audioSendProfile);
  j["priorityInputPolicy"] = priorityInputPolicy.toJson();
  j["delegatesConnectionRacingToQuarn"] = delegatesConnectionRacingToQuarn;
  return j;
}

TavrinConnectivityPolicy TavrinConnectivityPolicy::fromJson(const pf::Json& json) {
  using tavrin::media::TavrinMediaSendProfile;
  return {
      .networkConfiguration = pf::requireRecord(json, "networkConfiguration", &TavrinNetworkConfiguration::fromJson),
      .mediaSendProfile = pf::requireEnum<TavrinMediaSendProfile>(json, "mediaSendProfile"),
      .audioSendProfile = pf::requireEnum<TavrinMediaSendProfile>(json, "audioSendProfile"),
      .priorityInputPolicy = pf::requireRecord(json, "priorityInputPolicy", &TavrinPriorityInputPolicy::fromJson),
      .delegatesConnectionRacingToQuarn = pf::requireBool(json, "delegatesConnectionRacingToQuarn"),
  };
}

}  // namespace tavrin::connectivity

namespace pf = platform::foundation;
namespace tc = tavrin::connectivity;

std::size_t std::hash<tc::TavrinPriorityInputDecision>::operator()(const tc::TavrinPriorityInputDecision& d) const noexcept {
  return pf::hashFields(d.isAvailable, d.fallback, d.reason);
}

std::size_t std::hash<tc::TavrinPriorityInputPolicy>::operator()(const tc::TavrinPriorityInputPolicy& p) const noexcept {
  return pf::hashFields(p.prefersPriorityInput, p.fallback);
}

std::size_t std::hash<tc::TavrinConnectivityPolicy>::operator()(const tc::TavrinConnectivityPolicy& p) const noexcept {
  std::size_t seed = std::hash<tc::TavrinNetworkConfiguration>{}(p.networkConfiguration);
  pf::hashCombine(seed, p.mediaSendProfile);
  pf::hashCombine(seed, p.audioSendProfile);
  pf::hashCombineRaw(seed, std::hash<tc::TavrinPriorityInputPolicy>{}(p.priorityInputPolicy));
  pf::hashCombine(seed, p.delegatesConnectionRacingToQuarn);
  return seed;
}
