#include "tavrin-media/TavrinMediaSendProfile.hpp"

#include "platform/foundation/Json.hpp"

#include <algorithm>

namespace tavrin::media {

namespace pf = platform::foundation;

TavrinDecodeBudgetPolicy::TavrinDecodeBudgetPolicy(std::int64_t maximumQueuedFrames, std::int64_t maximumInFlightSubmissions)
    : maximumQueuedFrames(std::max<std::int64_t>(maximumQueuedFrames, 1)),
      maximumInFlightSubmissions(std::max<std::int64_t>(maximumInFlightSubmissions, 1)) {}

Json TavrinDecodeBudgetPolicy::toJson() const {
  Json j = Json::object();
  j["maximumQueuedFrames"] = maximumQueuedFrames;
  j["maximumInFlightSubmissions"] = maximumInFlightSubmissions;
  return j;
}

TavrinDecodeBudgetPolicy TavrinDecodeBudgetPolicy::fromJson(const Json& json) {
  TavrinDecodeBudgetPolicy p;
  p.maximumQueuedFrames = pf::requireInteger<std::int64_t>(json, "maximumQueuedFrames");
  p.maximumInFlightSubmissions = pf::requireInteger<std::int64_t>(json, "maximumInFlightSubmissions");
  return p;
}

}  // namespace tavrin::media
