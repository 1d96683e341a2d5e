// The host catalog: the applications that one device hosts, each of which
// appears to other devices as a peer of its own under the device's single
// advertisement. The catalog travels in the advertisement's metadata under
// "quarn.host.catalog.v1" as standard Base64 of its JSON form; a receiver
// expands one advertisement into one projection (peer) per catalog entry.
//
//   QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("app.one", "One", {}, {"feature.a"})});
//   auto metadata = QuarnHostCatalogCodec::addingCatalog(catalog, advertisement.metadata());
//   auto peers = QuarnHostCatalogCodec::projections("Studio", advertisement, fallbackID);
//
// Everything here is a pure function of its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/peer-id/QuarnPeerID.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// One hosted application.
struct QuarnHostCatalogEntry {
  std::string appID;
  std::string displayName;
  QuarnMetadata metadata;
  std::vector<std::string> supportedFeatures;

  /// The normalising initialiser: trims the identifier ("unknown.app" when
  /// empty) and the display name (the identifier when empty), keeps metadata
  /// pairs whose trimmed key and value are both non-empty, and trims, drops
  /// empty, de-duplicates and sorts the features.
  [[nodiscard]] static QuarnHostCatalogEntry make(std::string_view appID, std::string_view displayName,
                                                  const QuarnMetadata& metadata,
                                                  const std::vector<std::string>& supportedFeatures);

  /// The entry's identity.
  [[nodiscard]] const std::string& id() const noexcept { return appID; }

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All four keys required; values taken unchanged.
  [[nodiscard]] static QuarnHostCatalogEntry fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnHostCatalogEntry&, const QuarnHostCatalogEntry&) = default;
};

struct QuarnHostCatalog {
  std::vector<QuarnHostCatalogEntry> entries;

  QuarnHostCatalog() = default;
  /// The normalising initialiser: of entries with one identifier the last
  /// survives; the survivors are sorted by display name, then identifier.
  explicit QuarnHostCatalog(std::vector<QuarnHostCatalogEntry> entries);

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "entries" required; kept as decoded (no de-duplication or sorting).
  [[nodiscard]] static QuarnHostCatalog fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnHostCatalog&, const QuarnHostCatalog&) = default;
};

/// One hosted application (or the device itself) seen as a peer.
struct QuarnHostCatalogProjection {
  QuarnPeerID peerID;
  std::string displayName;
  QuarnPeerAdvertisement advertisement;
  std::vector<std::string> supportedFeatures;

  friend bool operator==(const QuarnHostCatalogProjection&, const QuarnHostCatalogProjection&) = default;
};

struct QuarnHostCatalogCodec {
  QuarnHostCatalogCodec() = delete;

  static constexpr const char* metadataKey = "quarn.host.catalog.v1";
  static constexpr const char* targetAppIDKey = "quarn.host.target-app.v1";
  static constexpr const char* sourceAppIDKey = "quarn.host.source-app.v1";

  /// Sets the catalog key to Base64 of the catalog's JSON; an absent or empty
  /// catalog removes the key.
  [[nodiscard]] static QuarnMetadata addingCatalog(const std::optional<QuarnHostCatalog>& catalog,
                                                   QuarnMetadata metadata);
  /// The catalog under the key; none when missing, not strict Base64, or not
  /// the catalog's JSON.
  [[nodiscard]] static std::optional<QuarnHostCatalog> catalog(const QuarnPeerAdvertisement& advertisement);

  /// Sets the key to the trimmed identifier, or removes it when absent or blank.
  [[nodiscard]] static QuarnMetadata addingTargetAppID(const std::optional<std::string>& appID, QuarnMetadata metadata);
  /// The trimmed value under the key; none when missing or blank.
  [[nodiscard]] static std::optional<std::string> targetAppID(const QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static QuarnMetadata addingSourceAppID(const std::optional<std::string>& appID, QuarnMetadata metadata);
  [[nodiscard]] static std::optional<std::string> sourceAppID(const QuarnPeerAdvertisement& advertisement);

  /// The advertisement rebuilt without the catalog key.
  [[nodiscard]] static QuarnPeerAdvertisement strippingCatalog(const QuarnPeerAdvertisement& advertisement);
  /// The advertisement without the catalog key, with the entry's metadata merged over it.
  [[nodiscard]] static QuarnPeerAdvertisement projecting(const QuarnHostCatalogEntry& entry,
                                                         const QuarnPeerAdvertisement& advertisement);
  /// One projection per catalog entry in catalog order, or exactly one for the
  /// device itself when there is no usable catalog; empty when neither the
  /// advertisement nor the fallback names a device.
  [[nodiscard]] static std::vector<QuarnHostCatalogProjection> projections(
      const std::string& peerName, const QuarnPeerAdvertisement& advertisement,
      const std::optional<platform::foundation::UUID>& fallbackDeviceID);
};

}  // namespace quarn
