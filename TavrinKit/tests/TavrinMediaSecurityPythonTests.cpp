// Media security against an independent implementation: a Python script
// (cryptography package) recomputes the session keys from the host's private
// scalar and the client's public key, opens the payloads sealed here with
// nonces it builds itself, and seals payloads that are opened here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "TavrinKit/security/TavrinMediaSecurity.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using namespace tavrin::kit;
using platform::foundation::Bytes;
using platform::foundation::hexLower;
using platform::foundation::Json;
using platform::foundation::UUID;

Bytes hex(const std::string& text) { return platform::foundation::parseHex(text).value(); }

Json runChecker(const Json& request) {
  testsupport::TemporaryDirectory dir;
  testsupport::writeText(dir / "request.json", request.dump());
  const std::string command = "/usr/bin/python3 " + std::string(TAVRIN_KIT_TEST_DIR) +
                              "/python/media_security_check.py " + (dir / "request.json").string() + " " +
                              (dir / "answer.json").string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the Python checker failed");
  return platform::foundation::parseJson(testsupport::readText(dir / "answer.json"));
}

TEST(TavrinMediaSecurityPythonTest, KeysAndSealedPayloadsAgreeWithAnIndependentImplementation) {
  auto host = quarn::QuarnIdentityManager::inMemory();
  auto client = quarn::QuarnIdentityManager::inMemory();
  const auto hostIdentity = host->currentIdentity();
  const auto clientIdentity = client->currentIdentity();
  const UUID hostID = UUID::random(), clientID = UUID::random();
  const Bytes token = TavrinMediaSecurity::makeRegistrationToken();

  struct Derivation {
    bool authenticatedSession;
    bool bind;
    std::string hostNonce, clientNonce;
  };
  const Derivation derivations[] = {
      {false, true, "Host-Nonce-A", "client-nonce-b"},
      {false, false, "h1", "c1"},
      {true, true, "", ""},
  };
  Json request = Json::object();
  request["derivations"] = Json::array();
  std::vector<Bytes> keys;
  for (const auto& d : derivations) {
    auto derive = [&](quarn::QuarnIdentityManager& manager, const Bytes& peer) {
      return d.authenticatedSession
                 ? TavrinMediaSecurity::deriveContextForAuthenticatedSession(manager, peer, hostID, clientID,
                                                                             hostIdentity.keyID, clientIdentity.keyID,
                                                                             token, d.bind, true)
                 : TavrinMediaSecurity::deriveContext(manager, peer, hostID, clientID, hostIdentity.keyID,
                                                      clientIdentity.keyID, d.hostNonce, d.clientNonce, token, d.bind,
                                                      true);
    };
    auto hostContext = derive(*host, clientIdentity.publicKey);
    EXPECT_EQ(derive(*client, hostIdentity.publicKey).sessionKey, hostContext.sessionKey);
    keys.push_back(hostContext.sessionKey);
    Json j = Json::object();
    j["authenticatedSession"] = d.authenticatedSession;
    j["bind"] = d.bind;
    j["hostID"] = hostID.uuidString();
    j["clientID"] = clientID.uuidString();
    j["hostKeyID"] = hostIdentity.keyID;
    j["clientKeyID"] = clientIdentity.keyID;
    j["hostNonce"] = d.hostNonce;
    j["clientNonce"] = d.clientNonce;
    j["token"] = hexLower(token);
    j["hostPrivateKey"] = hexLower(host->loadOrCreatePrivateKey().rawRepresentation());
    j["clientPublicKey"] = hexLower(clientIdentity.publicKey);
    request["derivations"].push_back(j);
  }

  // Payloads under the first key, with and without header authentication.
  auto context = TavrinMediaSecurityContext(keys[0], nullptr, true);
  const TavrinMediaPacketKey authenticated(context);
  context.authenticatesPacketHeaders = false;
  const TavrinMediaPacketKey unauthenticated(context);
  request["key"] = hexLower(keys[0]);

  const tavrin::wire::FrameHeader video({.streamID = 0x0102, .sequenceNumber = 0x03040506, .timestamp = 77,
                                         .frameNumber = 4, .fragmentIndex = 7, .fragmentCount = 8, .contentRect = {}, .epoch = 0x0109});
  const tavrin::wire::TavrinMosaicPacketHeader mosaic{.streamID = 0xBEEF, .packetSequence = 0xFFFFFFFF,
                                                      .timestamp = 5, .tilePlanEpoch = 0x1234, .mediaEpoch = 0x5678,
                                                      .fragmentIndex = 0x0203, .fragmentCount = 0x0300};
  const tavrin::wire::AudioPacketHeader audio{.streamID = 9, .sequenceNumber = 1, .timestamp = 3, .fragmentIndex = 0,
                                              .fragmentCount = 1, .sampleRate = 48000, .channelCount = 2};
  struct Packet {
    const char* kind;
    TavrinMediaDirection direction;
    bool authenticate;
  };
  const Packet packets[] = {{"video", TavrinMediaDirection::hostToClient, true},
                            {"video", TavrinMediaDirection::clientToHost, false},
                            {"mosaic", TavrinMediaDirection::hostToClient, true},
                            {"mosaic", TavrinMediaDirection::clientToHost, false},
                            {"audio", TavrinMediaDirection::clientToHost, true},
                            {"audio", TavrinMediaDirection::hostToClient, false}};
  auto describe = [&](const Packet& p) {
    Json j = Json::object();
    j["kind"] = p.kind;
    j["direction"] = rawValue(p.direction);
    const std::string kind = p.kind;
    Bytes headerBytes;
    if (kind == "video") {
      j["streamID"] = video.streamID;
      j["sequenceNumber"] = video.sequenceNumber;
      j["fragmentIndex"] = video.fragmentIndex;
      j["epoch"] = video.epoch;
      headerBytes = video.serialize();
    } else if (kind == "mosaic") {
      j["streamID"] = mosaic.streamID;
      j["packetSequence"] = mosaic.packetSequence;
      j["fragmentIndex"] = mosaic.fragmentIndex;
      j["tilePlanEpoch"] = mosaic.tilePlanEpoch;
      j["mediaEpoch"] = mosaic.mediaEpoch;
      headerBytes = mosaic.serialize();
    } else {
      j["streamID"] = audio.streamID;
      j["sequenceNumber"] = audio.sequenceNumber;
      j["fragmentIndex"] = audio.fragmentIndex;
      headerBytes = audio.serialize();
    }
    if (p.authenticate) j["aad"] = hexLower(headerBytes);
    return j;
  };
  auto seal = [&](const Packet& p, const Bytes& plain) {
    const auto& key = p.authenticate ? authenticated : unauthenticated;
    const std::string kind = p.kind;
    if (kind == "video") return TavrinMediaSecurity::encryptVideoPayload(plain, video, key, p.direction);
    if (kind == "mosaic") return TavrinMediaSecurity::encryptMosaicVideoPayload(plain, mosaic, key, p.direction);
    return TavrinMediaSecurity::encryptAudioPayload(plain, audio, key, p.direction);
  };
  auto open = [&](const Packet& p, const Bytes& sealed) {
    const auto& key = p.authenticate ? authenticated : unauthenticated;
    const std::string kind = p.kind;
    if (kind == "video") return TavrinMediaSecurity::decryptVideoPayload(sealed, video, key, p.direction);
    if (kind == "mosaic") return TavrinMediaSecurity::decryptMosaicVideoPayload(sealed, mosaic, key, p.direction);
    return TavrinMediaSecurity::decryptAudioPayload(sealed, audio, key, p.direction);
  };
  auto nonceOf = [&](const Packet& p) {
    const std::string kind = p.kind;
    if (kind == "video") return hexLower(TavrinMediaSecurity::videoNonceInputBytes(video, p.direction));
    if (kind == "mosaic") return hexLower(TavrinMediaSecurity::mosaicVideoNonceInputBytes(mosaic, p.direction));
    return hexLower(TavrinMediaSecurity::audioNonceInputBytes(audio, p.direction));
  };
  auto plaintextFor = [](std::size_t i) {
    Bytes plain(i == 0 ? 0 : 1320 + i);
    for (std::size_t b = 0; b < plain.size(); ++b) plain[b] = static_cast<std::uint8_t>(b * 31 + i);
    return plain;
  };
  request["open"] = Json::array();
  request["seal"] = Json::array();
  for (std::size_t i = 0; i < std::size(packets); ++i) {
    Json opening = describe(packets[i]);
    opening["sealed"] = hexLower(seal(packets[i], plaintextFor(i)));
    request["open"].push_back(opening);
    Json sealing = describe(packets[i]);
    sealing["plaintext"] = hexLower(plaintextFor(i + 10));
    request["seal"].push_back(sealing);
  }
  const Bytes chunk(4096, 0x3C);
  request["clipboardOpen"] = Json::array({hexLower(TavrinMediaSecurity::encryptClipboardPayload(chunk, context))});
  request["clipboardSeal"] = Json::array({hexLower(chunk)});

  const Json answer = runChecker(request);

  for (std::size_t i = 0; i < std::size(derivations); ++i) {
    SCOPED_TRACE(i);
    const auto& d = derivations[i];
    EXPECT_EQ(answer["derivations"][i]["text"].get<std::string>(),
              TavrinMediaSecurity::derivationText(
                  hostID, clientID, hostIdentity.keyID, clientIdentity.keyID,
                  d.authenticatedSession ? TavrinMediaSecurity::hostRoleLabel : std::string_view(d.hostNonce),
                  d.authenticatedSession ? TavrinMediaSecurity::clientRoleLabel : std::string_view(d.clientNonce),
                  d.bind ? std::optional<platform::foundation::ByteView>(token) : std::nullopt));
    EXPECT_EQ(answer["derivations"][i]["key"].get<std::string>(), hexLower(keys[i]));
  }
  for (std::size_t i = 0; i < std::size(packets); ++i) {
    SCOPED_TRACE(std::string(packets[i].kind) + " " + std::to_string(i));
    EXPECT_EQ(answer["open"][i]["nonce"].get<std::string>(), nonceOf(packets[i]));
    EXPECT_EQ(answer["open"][i]["plaintext"].get<std::string>(), hexLower(plaintextFor(i)));
    EXPECT_EQ(open(packets[i], hex(answer["seal"][i].get<std::string>())), plaintextFor(i + 10));
  }
  EXPECT_EQ(answer["clipboardOpen"][0].get<std::string>(), hexLower(chunk));
  EXPECT_EQ(TavrinMediaSecurity::decryptClipboardPayload(hex(answer["clipboardSeal"][0].get<std::string>()), context,
                                                         4096),
            chunk);
}

}  // namespace
