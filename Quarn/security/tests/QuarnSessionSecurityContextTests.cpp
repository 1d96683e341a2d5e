#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
namespace crypto = platform::crypto;
using Case = QuarnSessionSecurityError::Case;

constexpr QuarnSessionTrafficClass kAllClasses[] = {QuarnSessionTrafficClass::control, QuarnSessionTrafficClass::data,
                                                    QuarnSessionTrafficClass::priorityInput,
                                                    QuarnSessionTrafficClass::keyConfirmation};

QuarnSessionHello makeHello(const char* name, const crypto::P256PrivateKey& ephemeral, const std::string& nonce) {
  auto identity = crypto::P256PrivateKey::generate();
  auto publicKey = identity.publicKey().x963Representation();
  QuarnSessionHello::Identity block{QuarnIdentitySigning::keyID(publicKey), publicKey,
                                    ephemeral.publicKey().x963Representation(), 1700000000000, nonce,
                                    fd::Bytes{0x30, 0x00}};
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), block.keyID, DeviceType::mac);
  return QuarnSessionHello(fd::UUID::random(), name, DeviceType::mac, 3, advertisement,
                           {"quarn.session-security.v2", "quarn/slash"}, std::nullopt, block);
}

// Two peers in one process: each side encodes its own hello and decodes the peer's.
class SessionPair : public ::testing::Test {
 protected:
  crypto::P256PrivateKey initiatorKey = crypto::P256PrivateKey::generate(true);
  crypto::P256PrivateKey receiverKey = crypto::P256PrivateKey::generate(true);
  QuarnSessionHello initiatorHello = makeHello("Initiator", initiatorKey, "n-1");
  QuarnSessionHello receiverHello = makeHello("Receiver", receiverKey, "n-2");

  static QuarnSessionHello overTheWire(const QuarnSessionHello& hello) {
    return QuarnSessionHello::fromJson(fd::parseJson(fd::encodeJson(hello.toJson())));
  }
  QuarnSessionSecurityContext initiator(QuarnSessionCipherMode mode = QuarnSessionCipherMode::sequencedV2) const {
    return QuarnSessionSecurityContext(QuarnSessionRole::initiator, initiatorHello, overTheWire(receiverHello),
                                       initiatorKey, mode);
  }
  QuarnSessionSecurityContext receiver(QuarnSessionCipherMode mode = QuarnSessionCipherMode::sequencedV2) const {
    return QuarnSessionSecurityContext(QuarnSessionRole::receiver, receiverHello, overTheWire(initiatorHello),
                                       receiverKey, mode);
  }
};

void expectError(Case expected, const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << "expected " << QuarnSessionSecurityError::descriptionOf(expected);
  } catch (const QuarnSessionSecurityError& error) {
    EXPECT_EQ(error.errorCase(), expected) << error.description();
  }
}

TEST_F(SessionPair, PeersDeriveMatchingDirectionalKeys) {
  auto a = initiator();
  auto b = receiver();
  for (auto c : kAllClasses) {
    SCOPED_TRACE(static_cast<int>(rawValue(c)));
    EXPECT_EQ(a.sendKey(c).bytes(), b.receiveKey(c).bytes());
    EXPECT_EQ(a.receiveKey(c).bytes(), b.sendKey(c).bytes());
    EXPECT_NE(a.sendKey(c).bytes(), a.receiveKey(c).bytes());
    EXPECT_EQ(a.sendKey(c).bytes().size(), 32u);
    auto plain = fd::utf8Bytes("frame of class " + std::to_string(rawValue(c)));
    EXPECT_EQ(b.open(a.seal(plain, c), c), plain);
    EXPECT_EQ(a.open(b.seal(plain, c), c), plain);
  }
  EXPECT_NE(a.controlSendKey.bytes(), a.dataSendKey.bytes());
}

TEST_F(SessionPair, DifferentTranscriptsGiveDifferentKeys) {
  auto reference = initiator();
  auto record = reference.seal(fd::utf8Bytes("hello"), QuarnSessionTrafficClass::control);
  struct Row {
    const char* name;
    std::function<QuarnSessionSecurityContext()> make;
  };
  auto renamed = makeHello("Receiver!", receiverKey, "n-2");
  const Row rows[] = {
      {"roles swapped",
       [&] {
         return QuarnSessionSecurityContext(QuarnSessionRole::initiator, overTheWire(initiatorHello), receiverHello,
                                            receiverKey, QuarnSessionCipherMode::sequencedV2);
       }},
      {"receiver hello changed",
       [&] {
         return QuarnSessionSecurityContext(QuarnSessionRole::receiver, renamed, initiatorHello, receiverKey,
                                            QuarnSessionCipherMode::sequencedV2);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto other = row.make();
    EXPECT_NE(other.controlReceiveKey.bytes(), receiver().controlReceiveKey.bytes());
    expectError(Case::decryptFailed, [&] { (void)other.open(record, QuarnSessionTrafficClass::control); });
  }
}

TEST_F(SessionPair, RefusesAnInvalidRemoteEphemeralKey) {
  fd::Bytes offCurve(65, 0);
  offCurve[0] = 0x04;
  const fd::Bytes rows[] = {{}, offCurve, fd::Bytes(64, 7)};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    auto json = receiverHello.toJson();
    json["identity"]["ephemeralPublicKey"] = fd::base64Encode(rows[i]);
    auto bad = QuarnSessionHello::fromJson(json);
    expectError(Case::invalidRemoteEphemeralKey, [&] {
      QuarnSessionSecurityContext(QuarnSessionRole::initiator, initiatorHello, bad, initiatorKey,
                                  QuarnSessionCipherMode::sequencedV2);
    });
  }
}

TEST_F(SessionPair, SequencedRecordFormat) {
  auto a = initiator();
  auto b = receiver();
  auto first = a.seal({}, QuarnSessionTrafficClass::data);
  auto second = a.seal(fd::utf8Bytes("x"), QuarnSessionTrafficClass::data);
  auto otherClass = a.seal({}, QuarnSessionTrafficClass::control);
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(fd::Bytes(first.begin(), first.begin() + 8), fd::Bytes(8, 0));
  EXPECT_EQ(fd::Bytes(second.begin(), second.begin() + 8), (fd::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(fd::Bytes(otherClass.begin(), otherClass.begin() + 8), fd::Bytes(8, 0));
  EXPECT_TRUE(b.open(first, QuarnSessionTrafficClass::data).empty());

  auto legacy = initiator(QuarnSessionCipherMode::legacyRandomNonce);
  auto legacyRecord = legacy.seal({}, QuarnSessionTrafficClass::data);
  EXPECT_EQ(legacyRecord.size(), 28u);
  EXPECT_TRUE(receiver(QuarnSessionCipherMode::legacyRandomNonce).open(legacyRecord, QuarnSessionTrafficClass::data).empty());

  expectError(Case::decryptFailed, [&] { (void)b.open(fd::Bytes(23, 0), QuarnSessionTrafficClass::data); });
  expectError(Case::decryptFailed, [&] {
    (void)receiver(QuarnSessionCipherMode::legacyRandomNonce).open(fd::Bytes(27, 0), QuarnSessionTrafficClass::data);
  });
}

TEST_F(SessionPair, ARecordOpensOnceAndIsRefusedWhenReplayedMisclassedOrTampered) {
  for (auto mode : {QuarnSessionCipherMode::sequencedV2, QuarnSessionCipherMode::legacyRandomNonce}) {
    const bool sequenced = mode == QuarnSessionCipherMode::sequencedV2;
    SCOPED_TRACE(sequenced ? "sequencedV2" : "legacyRandomNonce");
    auto a = initiator(mode);
    auto b = receiver(mode);
    auto plain = fd::utf8Bytes("sealed record");
    auto record = a.seal(plain, QuarnSessionTrafficClass::data);

    expectError(Case::decryptFailed, [&] { (void)b.open(record, QuarnSessionTrafficClass::control); });
    for (std::size_t i = 0; i < record.size(); ++i) {
      SCOPED_TRACE(i);
      auto tampered = record;
      tampered[i] ^= 0x01;
      expectError(Case::decryptFailed, [&] { (void)b.open(tampered, QuarnSessionTrafficClass::data); });
    }
    // Nothing refused so far moved the window: the genuine record still opens.
    EXPECT_EQ(b.open(record, QuarnSessionTrafficClass::data), plain);
    if (sequenced) {
      expectError(Case::replayDetected, [&] { (void)b.open(record, QuarnSessionTrafficClass::data); });
    } else {
      EXPECT_EQ(b.open(record, QuarnSessionTrafficClass::data), plain);  // no window in legacy mode
    }
  }
}

TEST_F(SessionPair, ReceiveWindowBoundaries) {
  auto a = initiator();
  auto b = receiver();
  // Seal 5,001 records so that numbers 0 to 5,000 exist.
  std::vector<fd::Bytes> plaintexts(5'001);
  auto records = a.sealBatch(plaintexts, QuarnSessionTrafficClass::data);
  ASSERT_EQ(records.size(), 5'001u);
  EXPECT_NO_THROW((void)b.open(records[5'000], QuarnSessionTrafficClass::data));
  expectError(Case::replayDetected, [&] { (void)b.open(records[904], QuarnSessionTrafficClass::data); });
  EXPECT_NO_THROW((void)b.open(records[905], QuarnSessionTrafficClass::data));
  expectError(Case::replayDetected, [&] { (void)b.open(records[905], QuarnSessionTrafficClass::data); });
  EXPECT_LE(b.cipherState()->receiveWindow(QuarnSessionTrafficClass::data).acceptedSequences.size(), 4'096u);

}

TEST(QuarnSessionCipherStateTests, OutOfOrderAndSlidingWindow) {
  QuarnSessionCipherState state;
  const auto c = QuarnSessionTrafficClass::control;
  EXPECT_TRUE(state.acceptReceivedSequence(10, c));
  EXPECT_TRUE(state.acceptReceivedSequence(3, c));
  EXPECT_TRUE(state.acceptReceivedSequence(7, c));
  EXPECT_FALSE(state.acceptReceivedSequence(3, c));
  EXPECT_TRUE(state.acceptReceivedSequence(3, QuarnSessionTrafficClass::data));  // classes are independent
  EXPECT_TRUE(state.acceptReceivedSequence(std::numeric_limits<std::uint64_t>::max(), c));
  EXPECT_FALSE(state.acceptReceivedSequence(10'000, c));
  EXPECT_EQ(state.receiveWindow(c).acceptedSequences.size(), 1u);
}

TEST_F(SessionPair, BatchesReserveConsecutiveNumbers) {
  auto a = initiator();
  auto b = receiver();
  EXPECT_TRUE(a.sealBatch({}, QuarnSessionTrafficClass::data).empty());
  EXPECT_EQ(a.cipherState()->nextSendSequence(QuarnSessionTrafficClass::data), 0u);
  (void)a.seal({}, QuarnSessionTrafficClass::data);
  (void)a.seal({}, QuarnSessionTrafficClass::data);
  auto batch = a.sealBatch({fd::utf8Bytes("a"), fd::utf8Bytes("b"), fd::utf8Bytes("c")}, QuarnSessionTrafficClass::data);
  ASSERT_EQ(batch.size(), 3u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i][7], 2 + i);
    EXPECT_EQ(b.open(batch[i], QuarnSessionTrafficClass::data), fd::Bytes{static_cast<std::uint8_t>('a' + i)});
  }
  // Copies share the counters.
  auto copy = a;
  EXPECT_EQ(copy.seal({}, QuarnSessionTrafficClass::data)[7], 5);
}

TEST_F(SessionPair, SequenceExhaustion) {
  auto a = initiator();
  const auto c = QuarnSessionTrafficClass::priorityInput;
  EXPECT_EQ(a.cipherState()->reserveSendSequences(std::numeric_limits<std::uint64_t>::max(), c), 0u);
  expectError(Case::sequenceExhausted, [&] { (void)a.seal({}, c); });
  expectError(Case::sequenceExhausted, [&] { (void)a.sealBatch({{}}, c); });
  EXPECT_EQ(a.cipherState()->nextSendSequence(c), std::numeric_limits<std::uint64_t>::max());
}

TEST(QuarnSessionSecurityErrorTests, FixedDescriptions) {
  struct Row {
    Case errorCase;
    const char* description;
  };
  const Row rows[] = {
      {Case::invalidRemoteEphemeralKey, "The peer presented an invalid ephemeral session key."},
      {Case::decryptFailed, "Failed to decrypt the Quarn session payload."},
      {Case::replayDetected, "The encrypted Quarn session payload was already received."},
      {Case::sequenceExhausted, "The encrypted Quarn session sequence space is exhausted."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(QuarnSessionSecurityError(row.errorCase).description(), row.description);
    EXPECT_EQ(QuarnSessionSecurityError(row.errorCase).domain(), "Quarn.QuarnSessionSecurityError");
  }
  EXPECT_EQ(quarnSTUNRandomTransactionID().size(), 12u);
  EXPECT_EQ(trafficClassFromRawValue(4), QuarnSessionTrafficClass::keyConfirmation);
  EXPECT_FALSE(trafficClassFromRawValue(0).has_value());
  EXPECT_FALSE(trafficClassFromRawValue(5).has_value());
}

}  // namespace
