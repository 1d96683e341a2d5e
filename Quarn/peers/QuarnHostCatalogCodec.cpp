#include "Quarn/peers/QuarnHostCatalogCodec.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pf = platform::foundation;
using pf::Json;

namespace {

std::string trimmedText(std::string_view text) { return pf::trimmingWhitespaceAndNewlines(text); }

QuarnMetadata addingAppID(const char* key, const std::optional<std::string>& appID, QuarnMetadata metadata) {
  std::string value = appID ? trimmedText(*appID) : std::string();
  if (value.empty()) {
    metadata.erase(key);
  } else {
    metadata[key] = std::move(value);
  }
  return metadata;
}

std::optional<std::string> appIDFrom(const char* key, const QuarnPeerAdvertisement& advertisement) {
  auto it = advertisement.metadata().find(key);
  if (it == advertisement.metadata().end()) return std::nullopt;
  auto value = trimmedText(it->second);
  if (value.empty()) return std::nullopt;
  return value;
}

std::vector<std::string> stringArray(const Json& json, std::string_view key) {
  const Json& array = pf::requireMember(json, key);
  if (!array.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const auto& item : array) out.push_back(pf::asString(item, key));
  return out;
}

}  // namespace

QuarnHostCatalogEntry QuarnHostCatalogEntry::make(std::string_view appID, std::string_view displayName,
                                                  const QuarnMetadata& metadata,
                                                  const std::vector<std::string>& supportedFeatures) {
  QuarnHostCatalogEntry entry;
  entry.appID = trimmedText(appID);
  if (entry.appID.empty()) entry.appID = "unknown.app";
  entry.displayName = trimmedText(displayName);
  if (entry.displayName.empty()) entry.displayName = entry.appID;
  for (const auto& [key, value] : metadata) {
    auto k = trimmedText(key);
    auto v = trimmedText(value);
    if (!k.empty() && !v.empty()) entry.metadata[std::move(k)] = std::move(v);
  }
  std::set<std::string> features;
  for (const auto& feature : supportedFeatures) {
    auto f = trimmedText(feature);
    if (!f.empty()) features.insert(std::move(f));
  }
  entry.supportedFeatures.assign(features.begin(), features.end());
  return entry;
}

Json QuarnHostCatalogEntry::toJson() const {
  Json json = Json::object();
  json["appID"] = appID;
  json["displayName"] = displayName;
  Json meta = Json::object();
  for (const auto& [key, value] : metadata) meta[key] = value;
  json["metadata"] = std::move(meta);
  json["supportedFeatures"] = supportedFeatures;
  return json;
}

QuarnHostCatalogEntry QuarnHostCatalogEntry::fromJson(const Json& json) {
  QuarnHostCatalogEntry entry;
  entry.appID = pf::requireString(json, "appID");
  entry.displayName = pf::requireString(json, "displayName");
  const Json& meta = pf::requireMember(json, "metadata");
  if (!meta.is_object()) throw pf::JsonDecodingError("Expected an object for \"metadata\".");
  for (const auto& [key, value] : meta.items()) entry.metadata[key] = pf::asString(value, key);
  entry.supportedFeatures = stringArray(json, "supportedFeatures");
  return entry;
}

QuarnHostCatalog::QuarnHostCatalog(std::vector<QuarnHostCatalogEntry> given) {
  std::map<std::string, std::size_t> position;
  for (auto& entry : given) {
    auto [it, inserted] = position.emplace(entry.appID, entries.size());
    if (inserted) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.displayName != b.displayName) return a.displayName < b.displayName;
    return a.appID < b.appID;
  });
}

Json QuarnHostCatalog::toJson() const {
  Json array = Json::array();
  for (const auto& entry : entries) array.push_back(entry.toJson());
  Json json = Json::object();
  json["entries"] = std::move(array);
  return json;
}

QuarnHostCatalog QuarnHostCatalog::fromJson(const Json& json) {
  const Json& array = pf::requireMember(json, "entries");
  if (!array.is_array()) throw pf::JsonDecodingError("Expected an array for \"entries\".");
  QuarnHostCatalog catalog;
  catalog.entries.reserve(array.size());
  for (const auto& item : array) catalog.entries.push_back(QuarnHostCatalogEntry::fromJson(item));
  return catalog;
}

QuarnMetadata QuarnHostCatalogCodec::addingCatalog(const std::optional<QuarnHostCatalog>& catalog,
                                                   QuarnMetadata metadata) {
  if (!catalog || catalog->entries.empty()) {
    metadata.erase(metadataKey);
    return metadata;
  }
  metadata[metadataKey] = pf::base64Encode(pf::encodeJsonBytes(catalog->toJson()));
  return metadata;
}

std::optional<QuarnHostCatalog> QuarnHostCatalogCodec::catalog(const QuarnPeerAdvertisement& advertisement) {
  auto it = advertisement.metadata().find(metadataKey);
  if (it == advertisement.metadata().end()) return std::nullopt;
  auto bytes = pf::base64Decode(it->second);
  if (!bytes) return std::nullopt;
  try {
    return QuarnHostCatalog::fromJson(pf::parseJson(*bytes));
  } catch (const pf::Error&) {
    return std::nullopt;
  }
}

QuarnMetadata QuarnHostCatalogCodec::addingTargetAppID(const std::optional<std::string>& appID, QuarnMetadata metadata) {
  return addingAppID(targetAppIDKey, appID, std::move(metadata));
}

std::optional<std::string> QuarnHostCatalogCodec::targetAppID(const QuarnPeerAdvertisement& advertisement) {
  return appIDFrom(targetAppIDKey, advertisement);
}

QuarnMetadata QuarnHostCatalogCodec::addingSourceAppID(const std::optional<std::string>& appID, QuarnMetadata metadata) {
  return addingAppID(sourceAppIDKey, appID, std::move(metadata));
}

std::optional<std::string> QuarnHostCatalogCodec::sourceAppID(const QuarnPeerAdvertisement& advertisement) {
  return appIDFrom(sourceAppIDKey, advertisement);
}

QuarnPeerAdvertisement QuarnHostCatalogCodec::strippingCatalog(const QuarnPeerAdvertisement& advertisement) {
  auto metadata = advertisement.metadata();
  metadata.erase(metadataKey);
  return advertisement.rebuilding(advertisement.directTransports(), std::move(metadata));
}

QuarnPeerAdvertisement QuarnHostCatalogCodec::projecting(const QuarnHostCatalogEntry& entry,
                                                         const QuarnPeerAdvertisement& advertisement) {
  auto metadata = advertisement.metadata();
  metadata.erase(metadataKey);
  for (const auto& [key, value] : entry.metadata) metadata[key] = value;
  return advertisement.rebuilding(advertisement.directTransports(), std::move(metadata));
}

std::vector<QuarnHostCatalogProjection> QuarnHostCatalogCodec::projections(
    const std::string& peerName, const QuarnPeerAdvertisement& advertisement,
    const std::optional<pf::UUID>& fallbackDeviceID) {
  auto deviceID = advertisement.deviceID() ? advertisement.deviceID() : fallbackDeviceID;
  if (!deviceID) return {};
  std::vector<QuarnHostCatalogProjection> result;
  auto decoded = catalog(advertisement);
  if (!decoded || decoded->entries.empty()) {
    result.push_back({QuarnPeerID(*deviceID), peerName, strippingCatalog(advertisement), {}});
    return result;
  }
  result.reserve(decoded->entries.size());
  for (const auto& entry : decoded->entries) {
    result.push_back({QuarnPeerID(*deviceID, entry.appID), entry.displayName, projecting(entry, advertisement),
                      entry.supportedFeatures});
  }
  return result;
}

}  // namespace quarn
