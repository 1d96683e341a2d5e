#include "Quarn/session/QuarnSessionHelloValidator.hpp"

#include <algorithm>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session/detail/QuarnCanonicalJson.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

std::vector<std::string> sortedFeatures(std::vector<std::string> features) {
  // std::string orders by unsigned bytes: code-point order for UTF-8.
  std::sort(features.begin(), features.end());
  return features;
}

// Whether the key identifier names the presented key. An uncompressed point
// is its own X9.63 form, so its identifier is the digest of the bytes as
// they stand; answering that without parsing the key spares validation a
// second decoding of it (the signature check decodes it anyway). Any other
// form of key takes the full rule.
enum class KeyIDCheck { matches, matchesIfKeyDecodes, differs };

KeyIDCheck checkKeyID(const QuarnSessionHello::Identity& identity) {
  const auto& key = identity.publicKey;
  if (key.size() == platform::crypto::P256PublicKey::x963ByteCount && key[0] == 0x04 &&
      platform::crypto::SHA256::hexDigest(key) == identity.keyID)
    return KeyIDCheck::matchesIfKeyDecodes;
  return QuarnIdentityManager::keyID(key) == identity.keyID ? KeyIDCheck::matches : KeyIDCheck::differs;
}

}  // namespace

QuarnCanonicalHelloPayload QuarnCanonicalHelloPayload::of(const QuarnSessionHello& hello) {
  const auto& identity = hello.identity();
  return {hello.deviceID(),
          hello.deviceName(),
          hello.deviceTypeWireValue().rawValue,
          QuarnSessionHelloValidator::protocolVersion,
          hello.advertisement(),
          sortedFeatures(hello.supportedFeatures()),
          hello.iCloudUserID(),
          identity.keyID,
          identity.publicKey,
          identity.ephemeralPublicKey,
          identity.timestampMs,
          identity.nonce};
}

fd::Json QuarnCanonicalHelloPayload::toJson() const {
  fd::Json json = fd::Json::object();
  json["deviceID"] = fd::jsonUUID(deviceID);
  json["deviceName"] = deviceName;
  json["deviceType"] = deviceType;
  json["protocolVersion"] = protocolVersion;
  json["advertisement"] = advertisement.toJson();
  json["supportedFeatures"] = supportedFeatures;
  fd::putOptional(json, "iCloudUserID", iCloudUserID);
  json["keyID"] = keyID;
  json["publicKey"] = fd::jsonBytes(publicKey);
  json["ephemeralPublicKey"] = fd::jsonBytes(ephemeralPublicKey);
  json["timestampMs"] = timestampMs;
  json["nonce"] = nonce;
  return json;
}

QuarnCanonicalHelloPayload QuarnCanonicalHelloPayload::fromJson(const fd::Json& json) {
  QuarnCanonicalHelloPayload payload;
  payload.deviceID = fd::requireUUID(json, "deviceID");
  payload.deviceName = fd::requireString(json, "deviceName");
  payload.deviceType = fd::requireString(json, "deviceType");
  payload.protocolVersion = fd::requireInteger<std::int64_t>(json, "protocolVersion");
  payload.advertisement = QuarnPeerAdvertisement::fromJson(fd::requireMember(json, "advertisement"));
  const auto& features = fd::requireMember(json, "supportedFeatures");
  if (!features.is_array()) throw fd::JsonDecodingError("Expected an array for \"supportedFeatures\".");
  for (const auto& feature : features) payload.supportedFeatures.push_back(fd::asString(feature, "supportedFeatures"));
  payload.iCloudUserID = fd::optionalString(json, "iCloudUserID");
  payload.keyID = fd::requireString(json, "keyID");
  payload.publicKey = fd::requireBytes(json, "publicKey");
  payload.ephemeralPublicKey = fd::requireBytes(json, "ephemeralPublicKey");
  payload.timestampMs = fd::requireInteger<std::int64_t>(json, "timestampMs");
  payload.nonce = fd::requireString(json, "nonce");
  return payload;
}

QuarnSessionHelloValidator::QuarnSessionHelloValidator() : replayProtector_(makeSharedSessionReplayProtector()) {}

QuarnSessionHelloValidator::QuarnSessionHelloValidator(std::shared_ptr<QuarnReplayProtector> replayProtector)
    : replayProtector_(std::move(replayProtector)) {}

const std::shared_ptr<QuarnReplayProtector>& QuarnSessionHelloValidator::makeSharedSessionReplayProtector() {
  // Created once, thread-safely, and kept until the process ends.
  static const std::shared_ptr<QuarnReplayProtector> shared = std::make_shared<QuarnReplayProtector>(
      sharedReplayAllowedClockSkewMs, sharedReplayMaxEntries, sharedReplayMaxNonceLength,
      QuarnReplayProtector::Clock{}, QuarnReplayProtector::Mode::keepLiveNonces);
  return shared;
}

fd::Bytes QuarnSessionHelloValidator::canonicalPayloadData(const QuarnCanonicalHelloPayload& payload) {
  return fd::utf8Bytes(detail::canonicalJsonText(payload.toJson()));
}

QuarnPreparedSessionHello QuarnSessionHelloValidator::makePreparedSignedHello(const QuarnSessionHelloRequest& request,
                                                                              QuarnIdentityManager& identityManager) {
  const auto account = identityManager.currentIdentity();
  auto ephemeral = platform::crypto::P256PrivateKey::generate();
  const std::int64_t timestampMs = QuarnIdentitySigning::currentTimestampMs();
  const std::string nonce = fd::UUID::random().lowercasedString();
  const QuarnDeviceTypeWireValue wire(request.deviceType);
  auto features = sortedFeatures(request.supportedFeatures);

  QuarnCanonicalHelloPayload payload{request.deviceID,
                                     request.deviceName,
                                     wire.rawValue,
                                     protocolVersion,
                                     request.advertisement,
                                     features,
                                     request.iCloudUserID,
                                     account.keyID,
                                     account.publicKey,
                                     ephemeral.publicKey().x963Representation(),
                                     timestampMs,
                                     nonce};
  auto signature = identityManager.sign(canonicalPayloadData(payload));
  QuarnSessionHello::Identity identity{account.keyID,           account.publicKey,
                                       payload.ephemeralPublicKey, timestampMs,
                                       nonce,                   std::move(signature)};
  QuarnSessionHello hello(request.deviceID, request.deviceName, request.deviceType, protocolVersion,
                          request.advertisement, std::move(features), request.iCloudUserID, std::move(identity));
  return QuarnPreparedSessionHello{std::move(hello), std::move(ephemeral)};
}

QuarnSessionHello QuarnSessionHelloValidator::makeSignedHello(const QuarnSessionHelloRequest& request,
                                                              QuarnIdentityManager& identityManager) {
  return makePreparedSignedHello(request, identityManager).hello;
}

QuarnValidatedSessionHello QuarnSessionHelloValidator::validateDetailedNow(const QuarnSessionHello& hello,
                                                                           const std::string& endpointDescription) const {
  return validateNow(hello, endpointDescription, true);
}

QuarnValidatedSessionHello QuarnSessionHelloValidator::checkDetailedNow(const QuarnSessionHello& hello,
                                                                        const std::string& endpointDescription) const {
  return validateNow(hello, endpointDescription, false);
}

void QuarnSessionHelloValidator::recordNonce(const QuarnSessionHello& hello) const {
  const auto& identity = hello.identity();
  if (!replayProtector_->recordAccepted(identity.timestampMs, identity.nonce))
    throw QuarnSessionHelloError::replayRejected();
}

QuarnValidatedSessionHello QuarnSessionHelloValidator::validateNow(const QuarnSessionHello& hello,
                                                                   const std::string& endpointDescription,
                                                                   bool spendNonce) const {
  if (hello.protocolVersion() != protocolVersion) throw QuarnSessionHelloError::protocolVersionMismatch();
  const auto& identity = hello.identity();
  const KeyIDCheck keyID = checkKeyID(identity);
  if (keyID == KeyIDCheck::differs) throw QuarnSessionHelloError::invalidKeyID();
  const auto payload = canonicalPayloadData(QuarnCanonicalHelloPayload::of(hello));
  if (!QuarnIdentityManager::verify(identity.signature, payload, identity.publicKey)) {
    // A point that does not decode has an identifier of another rule.
    if (keyID == KeyIDCheck::matchesIfKeyDecodes && QuarnIdentityManager::keyID(identity.publicKey) != identity.keyID)
      throw QuarnSessionHelloError::invalidKeyID();
    throw QuarnSessionHelloError::invalidSignature();
  }
  const bool fresh = spendNonce ? replayProtector_->record(identity.timestampMs, identity.nonce)
                                : replayProtector_->canAccept(identity.timestampMs, identity.nonce);
  if (!fresh) throw QuarnSessionHelloError::replayRejected();

  QuarnPeerIdentity peer;
  peer.deviceID = hello.deviceID();
  peer.name = hello.deviceName();
  peer.deviceType = hello.deviceType();
  peer.iCloudUserID = hello.iCloudUserID();
  peer.identityKeyID = identity.keyID;
  peer.identityPublicKey = identity.publicKey;
  peer.isIdentityAuthenticated = true;
  peer.advertisementMetadata = hello.advertisement().metadata();
  peer.endpoint = endpointDescription;
  return QuarnValidatedSessionHello{std::move(peer), hello};
}

boost::asio::awaitable<QuarnValidatedSessionHello> QuarnSessionHelloValidator::validateDetailed(
    QuarnSessionHello hello, std::string endpointDescription) const {
  // Not a coroutine itself: the awaitable keeps its own copy of the validator.
  auto validation = [](QuarnSessionHelloValidator validator, QuarnSessionHello hello,
                       std::string endpoint) -> boost::asio::awaitable<QuarnValidatedSessionHello> {
    co_return validator.validateDetailedNow(hello, endpoint);
  };
  return validation(*this, std::move(hello), std::move(endpointDescription));
}

boost::asio::awaitable<QuarnPeerIdentity> QuarnSessionHelloValidator::validate(QuarnSessionHello hello,
                                                                               std::string endpointDescription) const {
  auto validation = [](QuarnSessionHelloValidator validator, QuarnSessionHello hello,
                       std::string endpoint) -> boost::asio::awaitable<QuarnPeerIdentity> {
    co_return validator.validateDetailedNow(hello, endpoint).peerIdentity;
  };
  return validation(*this, std::move(hello), std::move(endpointDescription));
}

}  // namespace quarn
