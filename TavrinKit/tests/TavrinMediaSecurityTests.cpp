// Negotiation, derivation (both ends, binding, the refused unbound and
// nonce-less forms), media sealing with and without header authentication,
// and the clipboard's combined form.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "TavrinKit/security/TavrinMediaSecurity.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

namespace {

using namespace tavrin::kit;
using platform::foundation::ByteView;
using platform::foundation::Bytes;
using platform::foundation::hexLower;
using platform::foundation::UUID;
using tavrin::wire::TavrinControlFeature;
using tavrin::wire::TavrinRuntimeCapabilities;
using Case = TavrinMediaSecurityError::Case;

std::optional<Case> caseOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TavrinMediaSecurityError& e) {
    return e.errorCase();
  }
  return std::nullopt;
}

struct Ends {
  std::shared_ptr<quarn::QuarnIdentityManager> host = quarn::QuarnIdentityManager::inMemory();
  std::shared_ptr<quarn::QuarnIdentityManager> client = quarn::QuarnIdentityManager::inMemory();
  quarn::QuarnAccountIdentity hostIdentity = host->currentIdentity();
  quarn::QuarnAccountIdentity clientIdentity = client->currentIdentity();
  UUID hostID = UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();
  UUID clientID = UUID::parse("00112233-4455-6677-8899-AABBCCDDEEFF").value();
  Bytes token = TavrinMediaSecurity::makeRegistrationToken();

  struct Inputs {
    std::string hostNonce = "hN-1";
    std::string clientNonce = "cN-1";
    Bytes token;
    bool bind = true;
    bool authenticate = false;
  };

  Bytes hostKey(const Inputs& in) const {
    return TavrinMediaSecurity::deriveContext(*host, clientIdentity.publicKey, hostID, clientID, hostIdentity.keyID,
                                              clientIdentity.keyID, in.hostNonce, in.clientNonce, in.token, in.bind,
                                              in.authenticate)
        .sessionKey;
  }
  Bytes clientKey(const Inputs& in) const {
    return TavrinMediaSecurity::deriveContext(*client, hostIdentity.publicKey, hostID, clientID, hostIdentity.keyID,
                                              clientIdentity.keyID, in.hostNonce, in.clientNonce, in.token, in.bind,
                                              in.authenticate)
        .sessionKey;
  }
  Inputs inputs() const { return Inputs{.token = token}; }
};

TEST(TavrinMediaSecurityTest, NegotiationFollowsTheControlFeatures) {
  auto with = [](std::set<TavrinControlFeature> features) {
    return TavrinRuntimeCapabilities({}, std::move(features), {}, {}, {}, {}, {});
  };
  struct Row {
    const char* name;
    std::optional<TavrinRuntimeCapabilities> capabilities;
    TavrinMediaSecurityNegotiation expected;
  };
  const Row rows[] = {
      {"none", std::nullopt, {false, false}},
      {"header authentication alone", with({TavrinControlFeature::mediaHeaderAuthentication()}), {true, true}},
      {"both", with({TavrinControlFeature::mediaHeaderAuthentication(), TavrinControlFeature::tokenBoundMediaKeyDerivation()}), {true, true}},
      {"binding alone", with({TavrinControlFeature::tokenBoundMediaKeyDerivation()}), {true, false}},
      {"neither", with({TavrinControlFeature("something-else")}), {false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TavrinMediaSecurity::negotiatedSecurity(row.capabilities), row.expected);
  }
}

TEST(TavrinMediaSecurityTest, DerivationTextIsSortedLinesWithoutATrailingLineFeed) {
  Ends ends;
  Bytes token(32, 0xFB);
  auto text = TavrinMediaSecurity::derivationText(ends.hostID, ends.clientID, "HostKey", "clientkey", "HoStNonce",
                                                  "cn", ByteView(token));
  EXPECT_EQ(text,
            "clientID=00112233-4455-6677-8899-aabbccddeeff\n"
            "clientKeyID=clientkey\n"
            "clientNonce=cn\n"
            "datagramRegistrationToken=+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=\n"
            "hostID=6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"
            "hostKeyID=HostKey\n"
            "hostNonce=HoStNonce\n"
            "type=tavrin-media-key-kdf-v1");
  auto unbound = TavrinMediaSecurity::derivationText(ends.hostID, ends.clientID, "h", "c", "hn", "cn", std::nullopt);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), '\n'), 6);
  EXPECT_EQ(unbound.find("datagramRegistrationToken"), std::string::npos);
}

TEST(TavrinMediaSecurityTest, BothEndsDeriveOneKeyBoundToEveryInput) {
  Ends ends;
  auto base = ends.inputs();
  const Bytes key = ends.hostKey(base);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(ends.clientKey(base), key);

  auto variant = [&](const char* name, auto change, bool sameKey) {
    SCOPED_TRACE(name);
    auto in = base;
    change(in);
    EXPECT_EQ(ends.hostKey(in) == key, sameKey);
    EXPECT_EQ(ends.clientKey(in), ends.hostKey(in));
  };
  variant("nonce case", [](auto& in) { in.hostNonce = "HN-1"; }, false);
  variant("nonces swapped", [](auto& in) { std::swap(in.hostNonce, in.clientNonce); }, false);
  variant("other token, bound", [](auto& in) { in.token = Bytes(32, 1); }, false);
  variant("header authentication is not in the key", [](auto& in) { in.authenticate = true; }, true);
  auto unbound = base;
  unbound.bind = false;
  const Bytes unboundKey = ends.hostKey(unbound);
  EXPECT_NE(unboundKey, key);
  unbound.token = Bytes(32, 1);
  EXPECT_EQ(ends.hostKey(unbound), unboundKey);  // an unbound token does not enter the key
}

TEST(TavrinMediaSecurityTest, TheAuthenticatedSessionVariantUsesTheRoleLabelsAndNeedsTheToken) {
  Ends ends;
  auto viaLabels = ends.inputs();
  viaLabels.hostNonce = std::string(TavrinMediaSecurity::hostRoleLabel);
  viaLabels.clientNonce = std::string(TavrinMediaSecurity::clientRoleLabel);
  auto host = TavrinMediaSecurity::deriveContextForAuthenticatedSession(
      *ends.host, ends.clientIdentity.publicKey, ends.hostID, ends.clientID, ends.hostIdentity.keyID,
      ends.clientIdentity.keyID, ends.token, true, true);
  auto client = TavrinMediaSecurity::deriveContextForAuthenticatedSession(
      *ends.client, ends.hostIdentity.publicKey, ends.hostID, ends.clientID, ends.hostIdentity.keyID,
      ends.clientIdentity.keyID, ends.token, true, true);
  EXPECT_EQ(host.sessionKey, client.sessionKey);
  EXPECT_EQ(host.sessionKey, ends.hostKey(viaLabels));
  EXPECT_TRUE(host.authenticatesPacketHeaders);
  EXPECT_NE(host.packetSequenceAllocator, client.packetSequenceAllocator);
  EXPECT_EQ(host.packetSequenceAllocator->reserve(1, TavrinMediaPacketSequenceDomain::video, 4), 0u);
  auto copy = host;
  EXPECT_EQ(copy.packetSequenceAllocator->reserve(1, TavrinMediaPacketSequenceDomain::video, 4), 1u);
}

TEST(TavrinMediaSecurityTest, RefusedDerivations) {
  Ends ends;
  auto derive = [&](std::string hostNonce, std::string clientNonce, Bytes token, bool bind) {
    return [=, &ends] {
      (void)TavrinMediaSecurity::deriveContext(*ends.host, ends.clientIdentity.publicKey, ends.hostID, ends.clientID,
                                               ends.hostIdentity.keyID, ends.clientIdentity.keyID, hostNonce,
                                               clientNonce, token, bind, false);
    };
  };
  auto authenticated = [&](Bytes token, bool bind, Bytes peerKey) {
    return [=, &ends] {
      (void)TavrinMediaSecurity::deriveContextForAuthenticatedSession(*ends.host, peerKey, ends.hostID, ends.clientID,
                                                                      ends.hostIdentity.keyID,
                                                                      ends.clientIdentity.keyID, token, bind, false);
    };
  };
  const Bytes peer = ends.clientIdentity.publicKey;
  struct Row {
    const char* name;
    std::function<void()> call;
    Case expected;
  };
  const Row rows[] = {
      {"31-byte token, unbound", derive("h", "c", Bytes(31), false), Case::invalidRegistrationTokenLength},
      {"33-byte token, bound", derive("h", "c", Bytes(33), true), Case::invalidRegistrationTokenLength},
      {"token length before the nonces", derive("", "", Bytes(0), false), Case::invalidRegistrationTokenLength},
      {"empty host nonce", derive("", "c", Bytes(32), true), Case::invalidNonce},
      {"empty client nonce", derive("h", "", Bytes(32), false), Case::invalidNonce},
      {"authenticated, 31-byte token", authenticated(Bytes(31), false, peer), Case::invalidRegistrationTokenLength},
      {"authenticated, unbound", authenticated(Bytes(32), false, peer), Case::unboundAuthenticatedSessionDerivation},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(caseOf(row.call), row.expected);
  }
  // The identity layer's errors pass through unchanged.
  Bytes notAPoint(65, 0x04);
  EXPECT_THROW(authenticated(Bytes(32), true, notAPoint)(), platform::crypto::CryptoError);
  TavrinMediaSecurityError e(Case::unboundAuthenticatedSessionDerivation);
  EXPECT_EQ(e.code(), 5);
  EXPECT_EQ(e.domain(), "TavrinKit.TavrinMediaSecurityError");
  EXPECT_EQ(e.description(),
            "The operation couldn\xE2\x80\x99t be completed. (TavrinKit.TavrinMediaSecurityError error 5.)");
}

// ---- Media payloads ---------------------------------------------------------

TavrinMediaSecurityContext contextWith(bool authenticate) {
  return TavrinMediaSecurityContext(Bytes(32, 0x42), std::make_shared<TavrinMediaPacketSequenceAllocator>(0),
                                    authenticate);
}

tavrin::wire::FrameHeader videoHeader() {
  return tavrin::wire::FrameHeader({.streamID = 0x0102, .sequenceNumber = 0x03040506, .timestamp = 99,
                                    .fragmentIndex = 7, .fragmentCount = 9, .contentRect = {}, .epoch = 0x0109});
}

TEST(TavrinMediaSecurityTest, NonceBytesOfTheThreeKinds) {
  EXPECT_EQ(hexLower(TavrinMediaSecurity::videoNonceInputBytes(videoHeader(), TavrinMediaDirection::clientToHost)),
            "010201090201060504030700");
  auto otherEpoch = videoHeader();
  otherEpoch.epoch = 0x0209;
  EXPECT_EQ(TavrinMediaSecurity::videoNonceInputBytes(otherEpoch, TavrinMediaDirection::clientToHost),
            TavrinMediaSecurity::videoNonceInputBytes(videoHeader(), TavrinMediaDirection::clientToHost));
  tavrin::wire::TavrinMosaicPacketHeader mosaic{.streamID = 0xA0B0, .packetSequence = 0x11223344,
                                                .tilePlanEpoch = 0x0F0F, .mediaEpoch = 0x00F5, .fragmentIndex = 0x0201};
  EXPECT_EQ(hexLower(TavrinMediaSecurity::mosaicVideoNonceInputBytes(mosaic, TavrinMediaDirection::hostToClient)),
            "010103fab0a0443322110102");
  tavrin::wire::AudioPacketHeader audio{.streamID = 5, .sequenceNumber = 0xFFFFFFFE, .fragmentIndex = 1};
  EXPECT_EQ(hexLower(TavrinMediaSecurity::audioNonceInputBytes(audio, TavrinMediaDirection::hostToClient)),
            "010102000500feffffff0100");
  EXPECT_EQ(mediaDirectionFromRawValue(0), std::nullopt);
  EXPECT_EQ(mediaDirectionFromRawValue(2), TavrinMediaDirection::clientToHost);
  EXPECT_EQ(mediaDirectionFromRawValue(3), std::nullopt);
  EXPECT_EQ(mediaPacketSequenceDomainFromRawValue(3), std::nullopt);
}

TEST(TavrinMediaSecurityTest, VideoSealsDeterministicallyAndOpensOnlyWithTheSameInputs) {
  const TavrinMediaPacketKey key(contextWith(false));
  const auto header = videoHeader();
  Bytes plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  auto sealed = TavrinMediaSecurity::encryptVideoPayload(plain, header, key, TavrinMediaDirection::hostToClient);
  EXPECT_EQ(sealed.size(), 1016u);
  EXPECT_EQ(sealed, TavrinMediaSecurity::encryptVideoPayload(plain, header, key, TavrinMediaDirection::hostToClient));
  EXPECT_EQ(TavrinMediaSecurity::decryptVideoPayload(sealed, header, key, TavrinMediaDirection::hostToClient), plain);

  auto open = [&](const Bytes& s, const tavrin::wire::FrameHeader& h, const TavrinMediaPacketKey& k,
                  TavrinMediaDirection d) {
    return caseOf([&] { (void)TavrinMediaSecurity::decryptVideoPayload(s, h, k, d); });
  };
  EXPECT_EQ(open(sealed, header, key, TavrinMediaDirection::clientToHost), Case::decryptFailed);
  auto otherSequence = header;
  otherSequence.sequenceNumber += 1;
  EXPECT_EQ(open(sealed, otherSequence, key, TavrinMediaDirection::hostToClient), Case::decryptFailed);
  const TavrinMediaPacketKey otherKey(
      TavrinMediaSecurityContext(Bytes(32, 0x43), nullptr, false));
  EXPECT_EQ(open(sealed, header, otherKey, TavrinMediaDirection::hostToClient), Case::decryptFailed);
  for (std::size_t i : {std::size_t{0}, std::size_t{999}, std::size_t{1000}, std::size_t{1015}}) {
    Bytes bad = sealed;
    bad[i] ^= 1;
    EXPECT_EQ(open(bad, header, key, TavrinMediaDirection::hostToClient), Case::decryptFailed) << i;
  }
  // Without header authentication only the nonce fields matter.
  auto otherTimestamp = header;
  otherTimestamp.timestamp = 12345;
  EXPECT_EQ(TavrinMediaSecurity::decryptVideoPayload(sealed, otherTimestamp, key, TavrinMediaDirection::hostToClient),
            plain);
  // A key AES refuses: the cipher's error on sealing, a failed open.
  const TavrinMediaPacketKey shortKey(TavrinMediaSecurityContext(Bytes(31), nullptr, false));
  EXPECT_THROW((void)TavrinMediaSecurity::encryptVideoPayload(plain, header, shortKey, TavrinMediaDirection::hostToClient),
               platform::crypto::CryptoError);
  EXPECT_EQ(open(sealed, header, shortKey, TavrinMediaDirection::hostToClient), Case::decryptFailed);
}

TEST(TavrinMediaSecurityTest, PayloadLengthsAtTheTag) {
  const TavrinMediaPacketKey key(contextWith(true));
  tavrin::wire::AudioPacketHeader audio{.streamID = 3, .sequenceNumber = 8};
  auto sealed = TavrinMediaSecurity::encryptAudioPayload({}, audio, key, TavrinMediaDirection::clientToHost);
  ASSERT_EQ(sealed.size(), 16u);
  EXPECT_TRUE(TavrinMediaSecurity::decryptAudioPayload(sealed, audio, key, TavrinMediaDirection::clientToHost).empty());
  sealed.pop_back();
  EXPECT_EQ(caseOf([&] {
              (void)TavrinMediaSecurity::decryptAudioPayload(sealed, audio, key, TavrinMediaDirection::clientToHost);
            }),
            Case::invalidEncryptedPayloadLength);
}

// With header authentication every serialized header byte is covered: a header
// differing in any one field fails, even outside the nonce fields.
TEST(TavrinMediaSecurityTest, HeaderAuthenticationCoversEveryHeaderField) {
  const TavrinMediaPacketKey authenticated(contextWith(true));
  const TavrinMediaPacketKey plainKey(contextWith(false));
  const Bytes payload = platform::foundation::utf8Bytes("tile bytes");
  tavrin::wire::TavrinMosaicPacketHeader header{.streamID = 2, .packetSequence = 40, .timestamp = 5,
                                                .tilePlanEpoch = 1, .mediaEpoch = 2, .tileIndex = 3,
                                                .fragmentIndex = 0, .fragmentCount = 1, .payloadLength = 10};
  auto sealed = TavrinMediaSecurity::encryptMosaicVideoPayload(payload, header, authenticated,
                                                               TavrinMediaDirection::hostToClient);
  EXPECT_EQ(TavrinMediaSecurity::decryptMosaicVideoPayload(sealed, header, authenticated,
                                                           TavrinMediaDirection::hostToClient),
            payload);
  using Change = std::function<void(tavrin::wire::TavrinMosaicPacketHeader&)>;
  const std::pair<const char*, Change> changes[] = {
      {"timestamp", [](auto& h) { h.timestamp += 1; }},
      {"tileIndex", [](auto& h) { h.tileIndex += 1; }},
      {"checksum", [](auto& h) { h.checksum = 0xDEADBEEF; }},
      {"payloadLength", [](auto& h) { h.payloadLength += 1; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    auto changed = header;
    change(changed);
    EXPECT_EQ(caseOf([&] {
                (void)TavrinMediaSecurity::decryptMosaicVideoPayload(sealed, changed, authenticated,
                                                                     TavrinMediaDirection::hostToClient);
              }),
              Case::decryptFailed);
    auto unauthenticated = TavrinMediaSecurity::encryptMosaicVideoPayload(payload, header, plainKey,
                                                                          TavrinMediaDirection::hostToClient);
    EXPECT_EQ(TavrinMediaSecurity::decryptMosaicVideoPayload(unauthenticated, changed, plainKey,
                                                             TavrinMediaDirection::hostToClient),
              payload);
  }
}

// The receiver authenticates the header it read off the wire: a sender's
// non-zero reserved byte must survive the read, or the packet cannot be opened.
TEST(TavrinMediaSecurityTest, AnAuthenticatedAudioHeaderOpensWithTheReservedByteTheSenderWrote) {
  const TavrinMediaPacketKey key(contextWith(true));
  const Bytes payload = platform::foundation::utf8Bytes("audio frame");
  for (std::uint8_t reserved : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(reserved));
    tavrin::wire::AudioPacketHeader sent{.streamID = 4, .sequenceNumber = 11, .payloadLength = 11};
    sent.reserved = reserved;
    const Bytes wire = sent.serialize();
    auto sealed = TavrinMediaSecurity::encryptAudioPayload(payload, sent, key, TavrinMediaDirection::hostToClient);
    auto received = tavrin::wire::AudioPacketHeader::deserialize(wire);
    ASSERT_TRUE(received);
    EXPECT_EQ(TavrinMediaSecurity::decryptAudioPayload(sealed, *received, key, TavrinMediaDirection::hostToClient),
              payload);
    // The byte is covered: a header read with another reserved value fails.
    Bytes altered = wire;
    altered[10] = static_cast<std::uint8_t>(reserved ^ 0x01);
    auto tampered = tavrin::wire::AudioPacketHeader::deserialize(altered);
    ASSERT_TRUE(tampered);
    EXPECT_EQ(caseOf([&] {
                (void)TavrinMediaSecurity::decryptAudioPayload(sealed, *tampered, key,
                                                               TavrinMediaDirection::hostToClient);
              }),
              Case::decryptFailed);
  }
}

TEST(TavrinMediaSecurityTest, ClipboardCombinedForm) {
  const auto context = contextWith(false);
  Bytes chunk(4096, 0x5A);
  auto sealed = TavrinMediaSecurity::encryptClipboardPayload(chunk, context);
  EXPECT_EQ(sealed.size(), 4124u);
  EXPECT_NE(sealed, TavrinMediaSecurity::encryptClipboardPayload(chunk, context));
  EXPECT_EQ(TavrinMediaSecurity::decryptClipboardPayload(sealed, context, 4096), chunk);

  auto small = TavrinMediaSecurity::encryptClipboardPayload(Bytes{1, 2, 3}, context);
  Bytes longer = small, shorter = small, flipped = small;
  longer.push_back(0);
  shorter.pop_back();
  flipped[20] ^= 1;
  struct Row {
    const char* name;
    Bytes payload;
    std::int64_t expected;
    Case error;
  };
  const Row rows[] = {
      {"expected 0", small, 0, Case::invalidEncryptedPayloadLength},
      {"expected 4097", Bytes(4097 + 28), 4097, Case::invalidEncryptedPayloadLength},
      {"expected negative", small, -1, Case::invalidEncryptedPayloadLength},
      {"one byte longer", longer, 3, Case::invalidEncryptedPayloadLength},
      {"one byte shorter", shorter, 3, Case::invalidEncryptedPayloadLength},
      {"expected disagrees", small, 4, Case::invalidEncryptedPayloadLength},
      {"tampered", flipped, 3, Case::decryptFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(caseOf([&] { (void)TavrinMediaSecurity::decryptClipboardPayload(row.payload, context, row.expected); }),
              row.error);
  }
  const auto otherContext = TavrinMediaSecurityContext(Bytes(32, 1), nullptr, false);
  EXPECT_EQ(caseOf([&] { (void)TavrinMediaSecurity::decryptClipboardPayload(small, otherContext, 3); }),
            Case::decryptFailed);
}

TEST(TavrinMediaSecurityTest, ClipboardChunksOpenOneByOneUnderTheirOwnNonces) {
  const auto context = contextWith(false);
  Bytes payload(3 * 4096 + 5);
  for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(k * 7);
  struct Row {
    std::size_t length;
    std::vector<std::size_t> chunkLengths;
  };
  const Row rows[] = {{0, {0}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {3 * 4096 + 5, {4096, 4096, 4096, 5}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    const auto part = ByteView(payload).first(row.length);
    const auto sealed = TavrinMediaSecurity::encryptClipboardChunks(part, 4096, context);
    ASSERT_EQ(sealed.size(), row.chunkLengths.size());
    std::size_t offset = 0;
    for (std::size_t k = 0; k < sealed.size(); ++k) {
      const auto length = row.chunkLengths[k];
      ASSERT_EQ(sealed[k].size(), length + 28);
      if (length > 0) {
        EXPECT_EQ(TavrinMediaSecurity::decryptClipboardPayload(sealed[k], context, static_cast<std::int64_t>(length)),
                  Bytes(part.begin() + static_cast<std::ptrdiff_t>(offset),
                        part.begin() + static_cast<std::ptrdiff_t>(offset + length)));
      }
      for (std::size_t j = 0; j < k; ++j) {
        EXPECT_FALSE(std::equal(sealed[k].begin(), sealed[k].begin() + 12, sealed[j].begin())) << "nonce reused";
      }
      offset += length;
    }
  }
  const auto badKey = TavrinMediaSecurityContext(Bytes(5, 1), nullptr, false);
  EXPECT_THROW((void)TavrinMediaSecurity::encryptClipboardChunks(payload, 4096, badKey), std::exception);
}

}  // namespace
