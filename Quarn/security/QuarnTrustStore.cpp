#include "Quarn/security/QuarnTrustStore.hpp"

#include <algorithm>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

fd::DefaultsSuite chooseSuite(const std::optional<std::string>& suiteName) {
  if (suiteName) {
    auto trimmed = fd::trimmingWhitespaceAndNewlines(*suiteName);
    if (!trimmed.empty()) {
      if (auto suite = fd::DefaultsSuite::openNamed(trimmed)) return *suite;
    }
  }
  return fd::DefaultsSuite::standard();
}

struct Document {
  std::int64_t version = 0;
  std::vector<QuarnTrustedDevice> devices;
};

Document decodeDocument(const fd::Bytes& bytes) {
  auto json = fd::parseJson(bytes);
  Document doc;
  doc.version = fd::requireInteger<std::int64_t>(json, "version");
  const auto& list = fd::requireMember(json, "trustedDevices");
  if (!list.is_array()) throw fd::JsonDecodingError("Expected an array for \"trustedDevices\".");
  for (const auto& record : list) doc.devices.push_back(QuarnTrustedDevice::fromJson(record));
  return doc;
}

}  // namespace

QuarnTrustStore::QuarnTrustStore(std::string storageKey, const std::optional<std::string>& suiteName)
    : QuarnTrustStore(std::move(storageKey), chooseSuite(suiteName)) {}

QuarnTrustStore::QuarnTrustStore(std::string storageKey, fd::DefaultsSuite suite)
    : trustedDevicesKey_(std::move(storageKey)), userDefaults_(std::move(suite)) {
  loadTrustedDevices();
}

void QuarnTrustStore::loadTrustedDevices() {
  std::optional<fd::Bytes> data;
  try {
    data = userDefaults_.data(trustedDevicesKey_);
  } catch (const std::exception& error) {
    QuarnLogger::error(QuarnLogCategory::trust(), error, std::string("Failed to load trusted devices: "));
    return;
  }
  if (!data) return;
  setLoading(true);
  Document doc;
  try {
    doc = decodeDocument(*data);
  } catch (const std::exception& error) {
    // The document stays in the suite: it may belong to a newer writer.
    bool changed = !trustedDevices_.empty();
    trustedDevices_.clear();
    if (changed) notify(Property::trustedDevices);
    setLoading(false);
    QuarnLogger::error(QuarnLogCategory::trust(), error, std::string("Failed to load trusted devices: "));
    return;
  }
  if (doc.version != documentVersion) {
    bool changed = !trustedDevices_.empty();
    trustedDevices_.clear();
    if (changed) notify(Property::trustedDevices);
    setLoading(false);
    QuarnLogger::trust("Discarded unsupported trust-store version " + std::to_string(doc.version) + ".");
    return;
  }
  auto devices = deduplicatedTrustedDevices(doc.devices);
  bool changed = devices != trustedDevices_;
  trustedDevices_ = std::move(devices);
  if (changed) notify(Property::trustedDevices);
  setLoading(false);
  QuarnLogger::trust("Loaded " + std::to_string(trustedDevices_.size()) + " trusted devices");
}

bool QuarnTrustStore::isTrusted(const fd::UUID& deviceID) const {
  return std::any_of(trustedDevices_.begin(), trustedDevices_.end(),
                     [&](const QuarnTrustedDevice& d) { return d.id == deviceID; });
}

bool QuarnTrustStore::isTrusted(const QuarnPeerIdentity& peerIdentity) const {
  return std::any_of(trustedDevices_.begin(), trustedDevices_.end(),
                     [&](const QuarnTrustedDevice& d) { return d.matches(peerIdentity); });
}

void QuarnTrustStore::addTrustedDevice(QuarnTrustedDevice device) {
  auto it = std::find_if(trustedDevices_.begin(), trustedDevices_.end(),
                         [&](const QuarnTrustedDevice& d) { return d.id == device.id; });
  if (it != trustedDevices_.end())
    *it = std::move(device);
  else
    trustedDevices_.push_back(std::move(device));
  notify(Property::trustedDevices);
  saveTrustedDevices();
}

void QuarnTrustStore::revokeTrust(const QuarnTrustedDevice& device) { revokeTrust(device.id); }

void QuarnTrustStore::revokeTrust(const fd::UUID& deviceID) {
  std::erase_if(trustedDevices_, [&](const QuarnTrustedDevice& d) { return d.id == deviceID; });
  notify(Property::trustedDevices);
  saveTrustedDevices();
}

void QuarnTrustStore::saveTrustedDevices() {
  if (isLoading_) return;
  fd::Bytes bytes;
  try {
    fd::Json doc = fd::Json::object();
    doc["version"] = documentVersion;
    fd::Json list = fd::Json::array();
    for (const auto& device : deduplicatedTrustedDevices(trustedDevices_)) list.push_back(device.toJson());
    doc["trustedDevices"] = std::move(list);
    bytes = fd::encodeJsonBytes(doc);
    userDefaults_.setData(trustedDevicesKey_, std::move(bytes));
  } catch (const std::exception& error) {
    QuarnLogger::error(QuarnLogCategory::trust(), error, std::string("Failed to save trusted devices: "));
    return;
  }
  QuarnLogger::trust("Saved " + std::to_string(trustedDevices_.size()) + " trusted devices");
}

std::vector<QuarnTrustedDevice> QuarnTrustStore::deduplicatedTrustedDevices(
    const std::vector<QuarnTrustedDevice>& devices) {
  std::vector<QuarnTrustedDevice> out;
  std::map<fd::UUID, std::size_t> positions;
  for (const auto& device : devices) {
    auto [it, inserted] = positions.emplace(device.id, out.size());
    if (inserted)
      out.push_back(device);
    else
      out[it->second] = device;
  }
  return out;
}

fd::UUID QuarnTrustStore::addObserver(Observer observer) {
  auto token = fd::UUID::random();
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void QuarnTrustStore::removeObserver(const fd::UUID& token) {
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

void QuarnTrustStore::setLoading(bool value) {
  if (isLoading_ == value) return;
  isLoading_ = value;
  notify(Property::isLoading);
}

void QuarnTrustStore::notify(Property property) {
  // A copy, so that an observer may add or remove observers.
  auto observers = observers_;
  for (const auto& [token, observer] : observers) observer(property);
}

}  // namespace quarn
