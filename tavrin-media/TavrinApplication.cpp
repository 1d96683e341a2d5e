#include "tavrin-media/TavrinApplication.hpp"

#include <algorithm>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

Json TavrinApplication::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  pf::putOptional(j, "bundleIdentifier", bundleIdentifier);
  j["name"] = name;
  if (iconData) j["iconData"] = pf::jsonBytes(*iconData);
  return j;
}

TavrinApplication TavrinApplication::fromJson(const Json& json) {
  TavrinApplication app;
  app.id = pf::requireInteger<std::int32_t>(json, "id");
  app.bundleIdentifier = pf::optionalString(json, "bundleIdentifier");
  app.name = pf::requireString(json, "name");
  app.iconData = pf::optionalBytes(json, "iconData");
  return app;
}

TavrinCustomStreamDescriptor::TavrinCustomStreamDescriptor(std::string kind, std::string displayName,
                                                           std::map<std::string, std::string> metadata,
                                                           std::int64_t defaultWidth, std::int64_t defaultHeight,
                                                           std::int64_t defaultFrameRate, bool supportsInput)
    : kind(std::move(kind)),
      displayName(std::move(displayName)),
      metadata(std::move(metadata)),
      defaultWidth(std::max<std::int64_t>(defaultWidth, 1)),
      defaultHeight(std::max<std::int64_t>(defaultHeight, 1)),
      defaultFrameRate(std::clamp<std::int64_t>(defaultFrameRate, 1, 120)),
      supportsInput(supportsInput) {}

Json TavrinCustomStreamDescriptor::toJson() const {
  Json j = Json::object();
  j["kind"] = kind;
  j["displayName"] = displayName;
  Json meta = Json::object();
  for (const auto& [key, value] : metadata) meta[key] = value;
  j["metadata"] = std::move(meta);
  j["defaultWidth"] = defaultWidth;
  j["defaultHeight"] = defaultHeight;
  j["defaultFrameRate"] = defaultFrameRate;
  j["supportsInput"] = supportsInput;
  return j;
}

TavrinCustomStreamDescriptor TavrinCustomStreamDescriptor::fromJson(const Json& json) {
  TavrinCustomStreamDescriptor d;
  d.kind = pf::requireString(json, "kind");
  d.displayName = pf::requireString(json, "displayName");
  const Json& meta = pf::requireMember(json, "metadata");
  if (!meta.is_object()) throw pf::JsonDecodingError("Expected an object of strings for \"metadata\".");
  for (auto it = meta.begin(); it != meta.end(); ++it) d.metadata[it.key()] = pf::asString(it.value(), it.key());
  d.defaultWidth = pf::requireInteger<std::int64_t>(json, "defaultWidth");
  d.defaultHeight = pf::requireInteger<std::int64_t>(json, "defaultHeight");
  d.defaultFrameRate = pf::requireInteger<std::int64_t>(json, "defaultFrameRate");
  d.supportsInput = pf::requireBool(json, "supportsInput");
  return d;
}

}  // namespace tavrin::media

std::size_t std::hash<tavrin::media::TavrinApplication>::operator()(const tavrin::media::TavrinApplication& app) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, app.id);
  platform::foundation::hashCombine(seed, app.bundleIdentifier.has_value() ? 1 : 0);
  if (app.bundleIdentifier) platform::foundation::hashCombine(seed, *app.bundleIdentifier);
  return seed;
}

std::size_t std::hash<tavrin::media::TavrinCustomStreamDescriptor>::operator()(
    const tavrin::media::TavrinCustomStreamDescriptor& d) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, d.kind);
  platform::foundation::hashCombine(seed, d.displayName);
  std::size_t metadataHash = 0;
  for (const auto& [key, value] : d.metadata) {
    std::size_t entry = 0;
    platform::foundation::hashCombine(entry, key);
    platform::foundation::hashCombine(entry, value);
    metadataHash ^= entry;  // independent of entry order
  }
  platform::foundation::hashCombine(seed, metadataHash);
  platform::foundation::hashCombine(seed, d.defaultWidth);
  platform::foundation::hashCombine(seed, d.defaultHeight);
  platform::foundation::hashCombine(seed, d.defaultFrameRate);
  platform::foundation::hashCombine(seed, d.supportsInput);
  return seed;
}
