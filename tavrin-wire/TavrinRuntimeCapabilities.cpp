#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

namespace {

const std::set<TavrinVideoCodec>& allCodecs() {
  static const std::set<TavrinVideoCodec> codecs{TavrinVideoCodec::hevc, TavrinVideoCodec::h264,
                                                 TavrinVideoCodec::proRes4444, TavrinVideoCodec::pyrowave};
  return codecs;
}

template <typename T>
std::set<T> intersection(const std::set<T>& a, const std::set<T>& b) {
  std::set<T> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

template <typename T>
bool containsAll(const std::set<T>& set, const std::set<T>& required) {
  return std::includes(set.begin(), set.end(), required.begin(), required.end());
}

template <typename Identifier>
Json identifierArray(const std::set<Identifier>& set) {
  Json array = Json::array();
  for (const auto& id : set) array.push_back(id.rawValue);  // the set is in ascending text order
  return array;
}

template <typename E>
Json rawValueArray(const std::set<E>& set, bool (*include)(E)) {
  std::vector<std::string_view> texts;
  for (E e : set)
    if (include(e)) texts.push_back(pf::rawValue(e));
  std::sort(texts.begin(), texts.end());
  Json array = Json::array();
  for (auto text : texts) array.push_back(std::string(text));
  return array;
}

/// The array under key, or nullptr for a missing key or null; anything else fails the record.
const Json* capabilityArray(const Json& json, std::string_view key) {
  const Json* member = pf::optionalMember(json, key);
  if (member && !member->is_array())
    throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  return member;
}

/// Reads an array of lenient elements: what does not decode is skipped.
/// `decode` gives no value for an element of the wrong kind, without throwing.
template <typename Element, typename Decode>
std::set<Element> lenientSet(const Json& json, std::string_view key, Decode decode) {
  std::set<Element> out;
  if (const Json* array = capabilityArray(json, key)) {
    for (const auto& item : *array) {
      TavrinLenientCapabilityElement<Element> element{decode(item)};
      if (element.value) out.insert(std::move(*element.value));
    }
  }
  return out;
}

template <typename Identifier>
std::set<Identifier> lenientIdentifiers(const Json& json, std::string_view key) {
  return lenientSet<Identifier>(json, key, [](const Json& item) -> std::optional<Identifier> {
    if (!item.is_string()) return std::nullopt;
    return Identifier(item.get<std::string>());
  });
}

template <typename E>
std::set<E> lenientEnums(const Json& json, std::string_view key) {
  return lenientSet<E>(json, key, [](const Json& item) -> std::optional<E> {
    if (!item.is_string()) return std::nullopt;
    return pf::fromRawValue<E>(item.get_ref<const std::string&>());
  });
}

std::set<TavrinProtocolVersion> lenientVersions(const Json& json) {
  return lenientSet<TavrinProtocolVersion>(json, "protocolVersions",
                                           [](const Json& item) -> std::optional<TavrinProtocolVersion> {
                                             if (!item.is_number()) return std::nullopt;
                                             try {
                                               return TavrinProtocolVersion::fromJson(item);
                                             } catch (const pf::JsonDecodingError&) {
                                               return std::nullopt;  // a fraction or out of range
                                             }
                                           });
}

}  // namespace

TavrinRuntimeCapabilities::TavrinRuntimeCapabilities(std::set<TavrinProtocolVersion> protocolVersions,
                                                     std::set<TavrinControlFeature> controlFeatures,
                                                     std::set<TavrinMediaPacketFamily> mediaPacketFamilies,
                                                     std::set<TavrinMediaTopologyKind> mediaTopologies,
                                                     std::set<TavrinVideoCodec> codecs,
                                                     std::set<TavrinInputFeature> inputFeatures,
                                                     std::set<TavrinDiagnosticsFeature> diagnosticsFeatures)
    : protocolVersions_(std::move(protocolVersions)),
      controlFeatures_(std::move(controlFeatures)),
      mediaPacketFamilies_(std::move(mediaPacketFamilies)),
      mediaTopologies_(std::move(mediaTopologies)),
      codecs_(std::move(codecs)),
      inputFeatures_(std::move(inputFeatures)),
      diagnosticsFeatures_(std::move(diagnosticsFeatures)) {}

std::set<TavrinControlFeature> TavrinRuntimeCapabilities::baselineControlFeatures() {
  using F = TavrinControlFeature;
  return {F::sessionBootstrap(),           F::mediaEncryptionPolicy(),      F::streamLifecycle(),
          F::appStreaming(),               F::audioStreaming(),             F::sharedClipboard(),
          F::hostMetadata(),               F::softwareUpdate(),             F::remoteAccessAuthorization(),
          F::streamMediaFamilySelection(), F::wakeProxy(),                  F::hostPowerStatus(),
          F::tokenBoundMediaKeyDerivation(), F::mediaHeaderAuthentication(), F::wiredTCPLargeMediaPackets(),
          F::mosaicUnitKeyframeRecovery(), F::mosaicTileAckFeedback(),      F::pyrowaveVideoCodec(),
          F::captureDeepRecoveryStatus()};
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::fullFrameBaseline(std::set<TavrinVideoCodec> codecs) {
  return TavrinRuntimeCapabilities(
      TavrinProtocolVersion::supportedControlVersions(), baselineControlFeatures(),
      {TavrinMediaPacketFamily::fixedHeaderFullFrame()}, {TavrinMediaTopologyKind::singleUnit}, std::move(codecs),
      {TavrinInputFeature::pointer(), TavrinInputFeature::keyboard(), TavrinInputFeature::stylus(),
       TavrinInputFeature::hostSystemAction(), TavrinInputFeature::priorityInput()},
      {TavrinDiagnosticsFeature::streamMetrics(), TavrinDiagnosticsFeature::mediaFeedback(),
       TavrinDiagnosticsFeature::supportLogs()});
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::mosaicOnly(std::set<TavrinVideoCodec> codecs) {
  auto caps = fullFrameBaseline(std::move(codecs));
  caps.mediaPacketFamilies_ = {TavrinMediaPacketFamily::mosaicMediaUnit()};
  caps.mediaTopologies_ = {TavrinMediaTopologyKind::mosaic};
  return caps;
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::host(std::set<TavrinVideoCodec> codecs) {
  return client(std::move(codecs), true);
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::client(std::set<TavrinVideoCodec> codecs, bool includeMosaic) {
  const bool pyrowave = codecs.contains(TavrinVideoCodec::pyrowave);
  auto caps = fullFrameBaseline(std::move(codecs));
  if (!pyrowave) caps.controlFeatures_.erase(TavrinControlFeature::pyrowaveVideoCodec());
  if (includeMosaic) {
    caps.mediaPacketFamilies_ = {TavrinMediaPacketFamily::fixedHeaderFullFrame(),
                                 TavrinMediaPacketFamily::mosaicMediaUnit()};
  } else {
    caps.controlFeatures_.erase(TavrinControlFeature::mosaicUnitKeyframeRecovery());
    caps.controlFeatures_.erase(TavrinControlFeature::mosaicTileAckFeedback());
  }
  return caps;
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::currentFullFrameBaseline() { return fullFrameBaseline(allCodecs()); }
TavrinRuntimeCapabilities TavrinRuntimeCapabilities::currentMosaicOnly() { return mosaicOnly(allCodecs()); }
TavrinRuntimeCapabilities TavrinRuntimeCapabilities::currentCombined() { return host(allCodecs()); }

bool TavrinRuntimeCapabilities::supportsControlFeature(const TavrinControlFeature& feature) const {
  return controlFeatures_.contains(feature);
}

bool TavrinRuntimeCapabilities::supportsMediaTopology(TavrinMediaTopologyKind kind) const {
  return mediaTopologies_.contains(kind);
}

bool TavrinRuntimeCapabilities::supportsFeatureEnvelope(const TavrinControlFeature& feature) const {
  return supportsControlFeature(TavrinControlFeature::featureEnvelopeChannel()) && supportsControlFeature(feature);
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::withAdditionalControlFeatures(
    const std::set<TavrinControlFeature>& features) const {
  auto copy = *this;
  copy.controlFeatures_.insert(features.begin(), features.end());
  return copy;
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::negotiated(const TavrinRuntimeCapabilities& other) const {
  return TavrinRuntimeCapabilities(
      intersection(protocolVersions_, other.protocolVersions_), intersection(controlFeatures_, other.controlFeatures_),
      intersection(mediaPacketFamilies_, other.mediaPacketFamilies_),
      intersection(mediaTopologies_, other.mediaTopologies_), intersection(codecs_, other.codecs_),
      intersection(inputFeatures_, other.inputFeatures_), intersection(diagnosticsFeatures_, other.diagnosticsFeatures_));
}

std::optional<TavrinMediaPacketFamily> TavrinRuntimeCapabilities::preferredMediaPacketFamily(
    const TavrinRuntimeCapabilities& other, const std::vector<TavrinMediaPacketFamily>& preferredOrder) const {
  for (const auto& family : preferredOrder)
    if (mediaPacketFamilies_.contains(family) && other.mediaPacketFamilies_.contains(family)) return family;
  return std::nullopt;
}

std::optional<TavrinMediaPacketFamily> TavrinRuntimeCapabilities::selectedMediaPacketFamilyForSend(
    const std::optional<TavrinRuntimeCapabilities>& other, TavrinMediaTopologyKind requiredTopology,
    const std::set<TavrinControlFeature>& requiredControlFeatures,
    const std::vector<TavrinMediaPacketFamily>& preferredOrder) const {
  if (protocolVersions_.empty()) return std::nullopt;
  if (!containsAll(controlFeatures_, requiredControlFeatures) || !supportsMediaTopology(requiredTopology))
    return std::nullopt;
  const TavrinRuntimeCapabilities peer = other ? *other : currentFullFrameBaseline();
  if (intersection(peer.protocolVersions_, protocolVersions_).empty()) return std::nullopt;
  if (!containsAll(peer.controlFeatures_, requiredControlFeatures) || !peer.supportsMediaTopology(requiredTopology))
    return std::nullopt;
  return preferredMediaPacketFamily(peer, preferredOrder);
}

Json TavrinRuntimeCapabilities::toJson() const {
  Json j = Json::object();
  Json versions = Json::array();
  for (const auto& v : protocolVersions_) versions.push_back(v.rawValue);
  j["protocolVersions"] = std::move(versions);
  j["controlFeatures"] = identifierArray(controlFeatures_);
  j["mediaPacketFamilies"] = identifierArray(mediaPacketFamilies_);
  j["mediaTopologies"] = rawValueArray<TavrinMediaTopologyKind>(mediaTopologies_, [](TavrinMediaTopologyKind) { return true; });
  j["codecs"] = rawValueArray<TavrinVideoCodec>(codecs_, [](TavrinVideoCodec c) { return isWireBaselineCodec(c); });
  Json gated = rawValueArray<TavrinVideoCodec>(codecs_, [](TavrinVideoCodec c) { return !isWireBaselineCodec(c); });
  if (!gated.empty()) j["featureGatedCodecs"] = std::move(gated);
  j["inputFeatures"] = identifierArray(inputFeatures_);
  j["diagnosticsFeatures"] = identifierArray(diagnosticsFeatures_);
  return j;
}

TavrinRuntimeCapabilities TavrinRuntimeCapabilities::fromJson(const Json& json) {
  if (!json.is_object()) throw pf::JsonDecodingError("Expected an object for \"TavrinRuntimeCapabilities\".");
  TavrinRuntimeCapabilities caps;
  caps.codecs_ = lenientEnums<TavrinVideoCodec>(json, "codecs");
  if (const Json* gated = capabilityArray(json, "featureGatedCodecs")) {
    for (const auto& item : *gated)
      if (auto codec = pf::fromRawValue<TavrinVideoCodec>(pf::asString(item, "featureGatedCodecs")))
        caps.codecs_.insert(*codec);
  }
  caps.protocolVersions_ = lenientVersions(json);
  caps.controlFeatures_ = lenientIdentifiers<TavrinControlFeature>(json, "controlFeatures");
  caps.mediaPacketFamilies_ = lenientIdentifiers<TavrinMediaPacketFamily>(json, "mediaPacketFamilies");
  caps.mediaTopologies_ = lenientEnums<TavrinMediaTopologyKind>(json, "mediaTopologies");
  caps.inputFeatures_ = lenientIdentifiers<TavrinInputFeature>(json, "inputFeatures");
  caps.diagnosticsFeatures_ = lenientIdentifiers<TavrinDiagnosticsFeature>(json, "diagnosticsFeatures");
  return caps;
}

}  // namespace tavrin::wire
