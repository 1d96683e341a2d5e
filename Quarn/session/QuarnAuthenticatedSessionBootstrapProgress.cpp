#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"

#include <array>

#include "Quarn/session-records/detail/QuarnSessionJson.hpp"

namespace quarn {

namespace fd = platform::foundation;
using Phase = QuarnAuthenticatedSessionBootstrapPhase;

namespace {

constexpr std::array<std::string_view, 7> phaseRawValues{"idle",          "transportStarting",   "transportReady",
                                                         "localHelloSent", "remoteHelloReceived", "trustPendingApproval",
                                                         "ready"};

}  // namespace

std::string_view rawValue(Phase phase) { return phaseRawValues[static_cast<std::size_t>(phase)]; }

std::optional<Phase> bootstrapPhaseFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < phaseRawValues.size(); ++i)
    if (phaseRawValues[i] == text) return static_cast<Phase>(i);
  return std::nullopt;
}

fd::Json QuarnAuthenticatedSessionBootstrapProgress::toJson() const {
  fd::Json json = fd::Json::object();
  json["phase"] = std::string(rawValue(phase));
  fd::putOptional(json, "failureReason", failureReason);
  return json;
}

QuarnAuthenticatedSessionBootstrapProgress QuarnAuthenticatedSessionBootstrapProgress::fromJson(const fd::Json& json) {
  QuarnAuthenticatedSessionBootstrapProgress progress;
  progress.phase = detail::requireRawValue<Phase>(json, "phase", "QuarnAuthenticatedSessionBootstrapPhase",
                                                  bootstrapPhaseFromRawValue);
  progress.failureReason = fd::optionalString(json, "failureReason");
  return progress;
}

}  // namespace quarn
