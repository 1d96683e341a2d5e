#include <gtest/gtest.h>

#include <functional>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnMediaSecurity.hpp"
#include "platform/crypto/AESGCM.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
using MediaCase = QuarnMediaSecurityError::Case;
using Direction = QuarnMediaDirection;

void expectMediaError(MediaCase expected, const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << "expected case " << static_cast<int>(expected);
  } catch (const QuarnMediaSecurityError& error) {
    EXPECT_EQ(error.errorCase(), expected);
  }
}

FrameHeader videoHeader(std::uint16_t epoch = 0x0123) {
  return FrameHeader(FrameFlags::keyframe, 0x0102, 0x0A0B0C0D, 99, 5, 3, 4, 100, 400, 0xABCD,
                     QuarnContentRect{0, 0, 1920, 1080}, 7, epoch);
}

AudioPacketHeader audioHeader() {
  return AudioPacketHeader(QuarnAudioCodec::aacLC, AudioPacketFlags(), 0x0102, 0x0A0B0C0D, 99, 5, 3, 4, 100, 400,
                           48000, 2, 1024, 0);
}

fd::Bytes bytesOf(const QuarnMediaSecurity::Nonce& n) { return fd::Bytes(n.begin(), n.end()); }

class MediaPair : public ::testing::Test {
 protected:
  std::shared_ptr<QuarnIdentityManager> host = QuarnIdentityManager::inMemory();
  std::shared_ptr<QuarnIdentityManager> client = QuarnIdentityManager::inMemory();
  fd::UUID hostID = *fd::UUID::parse("11111111-2222-3333-4444-555555555555");
  fd::UUID clientID = *fd::UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  fd::Bytes token = QuarnMediaSecurity::makeRegistrationToken();

  struct Inputs {
    std::string hostKeyID = "hostkey";
    std::string clientKeyID = "clientkey";
    std::string hostNonce = "hn";
    std::string clientNonce = "cn";
    fd::UUID hostID;
    fd::UUID clientID;
  };
  Inputs inputs() const { return Inputs{.hostID = hostID, .clientID = clientID}; }
  QuarnMediaSecurityContext hostContext(const Inputs& in) const {
    return QuarnMediaSecurity::deriveContext(*host, client->currentIdentity().publicKey, in.hostID, in.clientID,
                                             in.hostKeyID, in.clientKeyID, in.hostNonce, in.clientNonce, token);
  }
  QuarnMediaSecurityContext clientContext(const Inputs& in) const {
    return QuarnMediaSecurity::deriveContext(*client, host->currentIdentity().publicKey, in.hostID, in.clientID,
                                             in.hostKeyID, in.clientKeyID, in.hostNonce, in.clientNonce, token);
  }
};

TEST_F(MediaPair, HostAndClientDeriveOneKeyFromTheSameInputs) {
  auto hostSide = hostContext(inputs());
  auto clientSide = clientContext(inputs());
  EXPECT_EQ(hostSide.sessionKey.size(), 32u);
  EXPECT_EQ(hostSide, clientSide);
  EXPECT_EQ(hostSide.datagramRegistrationToken, token);

  struct Row {
    const char* name;
    std::function<void(Inputs&)> change;
  };
  const Row rows[] = {
      {"host key identifier case", [](Inputs& in) { in.hostKeyID = "HOSTKEY"; }},
      {"client key identifier", [](Inputs& in) { in.clientKeyID = "clientkey2"; }},
      {"host nonce case", [](Inputs& in) { in.hostNonce = "HN"; }},
      {"client nonce", [](Inputs& in) { in.clientNonce = "cn2"; }},
      {"host identifier", [](Inputs& in) { in.hostID = fd::UUID::random(); }},
      {"client identifier", [](Inputs& in) { in.clientID = fd::UUID::random(); }},
      {"identifiers swapped", [](Inputs& in) { std::swap(in.hostID, in.clientID); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto in = inputs();
    row.change(in);
    EXPECT_NE(hostContext(in).sessionKey, hostSide.sessionKey);
  }
}

TEST_F(MediaPair, TheDerivationTextIsCanonical) {
  EXPECT_EQ(fd::bytesToString(QuarnMediaSecurity::derivationText(hostID, clientID, "hk", "ck", "hn", "cn")),
            "clientID=aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\nclientKeyID=ck\nclientNonce=cn\n"
            "hostID=11111111-2222-3333-4444-555555555555\nhostKeyID=hk\nhostNonce=hn\ntype=quarn-media-keys-kdf-v1");
}

TEST_F(MediaPair, RegistrationTokenMustBe32Bytes) {
  // A manager whose store fails would throw anything else: the length check comes first.
  for (std::size_t length : {0u, 31u, 33u}) {
    SCOPED_TRACE(length);
    expectMediaError(MediaCase::invalidRegistrationTokenLength, [&] {
      (void)QuarnMediaSecurity::deriveContext(*host, fd::Bytes{}, hostID, clientID, "a", "b", "c", "d",
                                              fd::Bytes(length, 1));
    });
  }
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, QuarnMediaSecurity::makeRegistrationToken());
}

TEST(QuarnMediaSecurityTests, PacketNonces) {
  struct Row {
    const char* name;
    fd::Bytes nonce;
    fd::Bytes expected;
  };
  auto video = [](std::uint16_t epoch) { return QuarnMediaSecurity::videoNonce(videoHeader(epoch), Direction::clientToHost); };
  auto legacy = [](std::uint16_t epoch) {
    return QuarnMediaSecurity::legacyVideoNonce(videoHeader(epoch), Direction::clientToHost);
  };
  const Row rows[] = {
      {"audio", bytesOf(QuarnMediaSecurity::audioNonce(audioHeader(), Direction::hostToClient)),
       {0x01, 0x01, 0x02, 0x00, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00}},
      {"video epoch 0x0123", bytesOf(video(0x0123)), {0x01, 0x02, 0x02, 0x23, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00}},
      {"video epoch 0xFF10 wraps", bytesOf(video(0xFF10)),
       {0x01, 0x02, 0x00, 0x10, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00}},
      {"video epoch 0x0042", bytesOf(video(0x0042)), bytesOf(legacy(0x0042))},
      {"legacy epoch 0x0123", bytesOf(legacy(0x0123)),
       {0x01, 0x02, 0x01, 0x23, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.nonce, row.expected);
  }
}

TEST_F(MediaPair, PayloadsRoundTripAndRefuseTampering) {
  auto context = hostContext(inputs());
  auto key = QuarnMediaSecurity::makePacketKey(context);
  auto payload = fd::utf8Bytes("a media payload of some length");
  auto header = videoHeader();

  auto video = QuarnMediaSecurity::encryptVideoPayload(payload, header, context, Direction::hostToClient);
  EXPECT_EQ(video.size(), payload.size() + 16);
  EXPECT_EQ(QuarnMediaSecurity::encryptVideoPayload(payload, header, key, Direction::hostToClient), video);
  EXPECT_EQ(QuarnMediaSecurity::decryptVideoPayload(video, header, clientContext(inputs()), Direction::hostToClient),
            payload);
  auto audio = QuarnMediaSecurity::encryptAudioPayload(payload, audioHeader(), key, Direction::clientToHost);
  EXPECT_EQ(QuarnMediaSecurity::decryptAudioPayload(audio, audioHeader(), context, Direction::clientToHost), payload);

  for (std::size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    auto damaged = video;
    damaged[i] ^= 0x80;
    expectMediaError(MediaCase::decryptFailed,
                [&] { (void)QuarnMediaSecurity::decryptVideoPayload(damaged, header, key, Direction::hostToClient); });
    auto damagedAudio = audio;
    damagedAudio[i] ^= 0x80;
    expectMediaError(MediaCase::decryptFailed, [&] {
      (void)QuarnMediaSecurity::decryptAudioPayload(damagedAudio, audioHeader(), key, Direction::clientToHost);
    });
  }

  struct Row {
    const char* name;
    std::function<void(FrameHeader&)> change;
    Direction direction;
    bool opens;
  };
  const Row rows[] = {
      {"other direction", [](FrameHeader&) {}, Direction::clientToHost, false},
      {"stream", [](FrameHeader& h) { h.streamID++; }, Direction::hostToClient, false},
      {"sequence", [](FrameHeader& h) { h.sequenceNumber++; }, Direction::hostToClient, false},
      {"fragment", [](FrameHeader& h) { h.fragmentIndex++; }, Direction::hostToClient, false},
      {"epoch", [](FrameHeader& h) { h.epoch++; }, Direction::hostToClient, false},
      {"timestamp, flags, frame and checksum",
       [](FrameHeader& h) {
         h.timestamp++;
         h.flags = FrameFlags::priority;
         h.frameNumber++;
         h.checksum = 0;
       },
       Direction::hostToClient, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = header;
    row.change(changed);
    if (row.opens) {
      EXPECT_EQ(QuarnMediaSecurity::decryptVideoPayload(video, changed, key, row.direction), payload);
    } else {
      expectMediaError(MediaCase::decryptFailed,
                  [&] { (void)QuarnMediaSecurity::decryptVideoPayload(video, changed, key, row.direction); });
    }
  }
}

TEST_F(MediaPair, EmptyAndShortPayloads) {
  auto key = QuarnMediaSecurity::makePacketKey(hostContext(inputs()));
  auto empty = QuarnMediaSecurity::encryptAudioPayload({}, audioHeader(), key, Direction::hostToClient);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_TRUE(QuarnMediaSecurity::decryptAudioPayload(empty, audioHeader(), key, Direction::hostToClient).empty());
  expectMediaError(MediaCase::invalidEncryptedPayloadLength, [&] {
    (void)QuarnMediaSecurity::decryptVideoPayload(fd::Bytes(15, 0), videoHeader(), key, Direction::hostToClient);
  });
  expectMediaError(MediaCase::invalidEncryptedPayloadLength, [&] {
    (void)QuarnMediaSecurity::decryptAudioPayload(fd::Bytes(15, 0), audioHeader(), key, Direction::hostToClient);
  });
}

TEST_F(MediaPair, VideoFallsBackToTheLegacyNonce) {
  auto key = QuarnMediaSecurity::makePacketKey(hostContext(inputs()));
  auto payload = fd::utf8Bytes("legacy sender");
  for (std::uint16_t epoch : {std::uint16_t{0x0123}, std::uint16_t{0x0023}}) {
    SCOPED_TRACE(epoch);
    // A sender that still puts 1 in byte 2 of the nonce.
    auto nonce = QuarnMediaSecurity::legacyVideoNonce(videoHeader(epoch), Direction::hostToClient);
    auto box = platform::crypto::AESGCM::seal(payload, key.symmetricKey, fd::ByteView(nonce));
    fd::Bytes sealed = box.ciphertext();
    fd::append(sealed, box.tag());
    EXPECT_EQ(QuarnMediaSecurity::decryptVideoPayload(sealed, videoHeader(epoch), key, Direction::hostToClient), payload);
  }
}

TEST(QuarnMediaSecurityTests, ConstantTimeEqual) {
  struct Row {
    const char* name;
    fd::Bytes a;
    fd::Bytes b;
    bool equal;
  };
  const Row rows[] = {
      {"equal", {1, 2, 3}, {1, 2, 3}, true},
      {"prefix", {1, 2}, {1, 2, 3}, false},
      {"both empty", {}, {}, true},
      {"last byte differs", {1, 2, 3}, {1, 2, 4}, false},
      {"zero padding is no match", {1, 2, 0}, {1, 2}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnMediaSecurity::constantTimeEqual(row.a, row.b), row.equal);
    EXPECT_EQ(QuarnMediaSecurity::constantTimeEqual(row.b, row.a), row.equal);
  }
  EXPECT_EQ(mediaDirectionFromRawValue(2), Direction::clientToHost);
  EXPECT_FALSE(mediaDirectionFromRawValue(3).has_value());
}

}  // namespace
