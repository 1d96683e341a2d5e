#include "TavrinKit/model/TavrinCustomStreamRequest.hpp"

#include <algorithm>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonStringMap.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;

TavrinCustomStreamRequest::TavrinCustomStreamRequest(pf::UUID requestID, std::string kind,
                                                     std::map<std::string, std::string> metadata,
                                                     std::int64_t displayWidth, std::int64_t displayHeight,
                                                     std::int64_t targetFrameRate, std::uint32_t requiredPixelFormat)
    : requestID_(requestID),
      kind_(std::move(kind)),
      metadata_(std::move(metadata)),
      displayWidth_(std::max<std::int64_t>(displayWidth, 1)),
      displayHeight_(std::max<std::int64_t>(displayHeight, 1)),
      targetFrameRate_(std::clamp<std::int64_t>(targetFrameRate, 1, 120)),
      requiredPixelFormat_(requiredPixelFormat) {}

pf::Json TavrinCustomStreamRequest::toJson() const {
  pf::Json j = pf::Json::object();
  j["requestID"] = pf::jsonUUID(requestID_);
  j["kind"] = kind_;
  j["metadata"] = pf::jsonStringMap(metadata_);
  j["displayWidth"] = displayWidth_;
  j["displayHeight"] = displayHeight_;
  j["targetFrameRate"] = targetFrameRate_;
  j["requiredPixelFormat"] = requiredPixelFormat_;
  return j;
}

TavrinCustomStreamRequest TavrinCustomStreamRequest::fromJson(const pf::Json& json) {
  if (!json.is_object()) throw pf::JsonDecodingError("Expected an object for \"TavrinCustomStreamRequest\".");
  TavrinCustomStreamRequest r;
  r.requestID_ = pf::requireUUID(json, "requestID");
  r.kind_ = pf::requireString(json, "kind");
  r.metadata_ = pf::requireStringMap(json, "metadata");
  r.displayWidth_ = pf::requireInteger<std::int64_t>(json, "displayWidth");
  r.displayHeight_ = pf::requireInteger<std::int64_t>(json, "displayHeight");
  r.targetFrameRate_ = pf::requireInteger<std::int64_t>(json, "targetFrameRate");
  r.requiredPixelFormat_ = pf::requireInteger<std::uint32_t>(json, "requiredPixelFormat");
  return r;
}

std::size_t TavrinCustomStreamRequest::hashValue() const {
  std::size_t seed = 0;
  pf::hashCombine(seed, requestID_);
  pf::hashCombine(seed, kind_);
  for (const auto& [key, value] : metadata_) {
    pf::hashCombine(seed, key);
    pf::hashCombine(seed, value);
  }
  pf::hashCombine(seed, displayWidth_);
  pf::hashCombine(seed, displayHeight_);
  pf::hashCombine(seed, targetFrameRate_);
  pf::hashCombine(seed, requiredPixelFormat_);
  return seed;
}

}  // namespace tavrin::kit
