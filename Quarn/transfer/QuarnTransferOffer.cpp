#include "Quarn/transfer/QuarnTransferOffer.hpp"

#include <utility>

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnTransferOffer QuarnTransferOffer::make(pf::UUID id, std::string logicalName, std::uint64_t byteLength,
                                            std::optional<std::string> contentType,
                                            std::optional<std::string> sha256Hex,
                                            std::map<std::string, std::string> metadata) {
  if (sha256Hex) {
    for (char& c : *sha256Hex)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return QuarnTransferOffer{
      id, std::move(logicalName), byteLength, std::move(contentType), std::move(sha256Hex), std::move(metadata)};
}

pf::Json toJson(const QuarnTransferOffer& offer) {
  pf::Json j = pf::Json::object();
  j["id"] = pf::jsonUUID(offer.id);
  j["logicalName"] = offer.logicalName;
  j["byteLength"] = offer.byteLength;
  pf::putOptional(j, "contentType", offer.contentType);
  pf::putOptional(j, "sha256Hex", offer.sha256Hex);
  pf::Json metadata = pf::Json::object();
  for (const auto& [key, value] : offer.metadata) metadata[key] = value;
  j["metadata"] = std::move(metadata);
  return j;
}

QuarnTransferOffer quarnTransferOfferFromJson(const pf::Json& json) {
  QuarnTransferOffer offer;
  offer.id = pf::requireUUID(json, "id");
  offer.logicalName = pf::requireString(json, "logicalName");
  offer.byteLength = pf::requireInteger<std::uint64_t>(json, "byteLength");
  offer.contentType = pf::optionalString(json, "contentType");
  offer.sha256Hex = pf::optionalString(json, "sha256Hex");
  const pf::Json& metadata = pf::requireMember(json, "metadata");
  if (!metadata.is_object()) throw pf::JsonDecodingError("Expected an object for \"metadata\".");
  for (auto it = metadata.begin(); it != metadata.end(); ++it) {
    offer.metadata.emplace(it.key(), pf::asString(it.value(), "metadata"));
  }
  return offer;
}

}  // namespace quarn
