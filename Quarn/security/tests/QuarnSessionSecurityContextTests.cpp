#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/security/QuarnSessionTranscript.hpp"
#include "platform/foundation/Json.hpp"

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

TEST_F(SessionPair, InPlaceAndGatheredRecordsAreTheRecordsSealAndOpenMake) {
  for (auto mode : {QuarnSessionCipherMode::sequencedV2, QuarnSessionCipherMode::legacyRandomNonce}) {
    const bool sequenced = mode == QuarnSessionCipherMode::sequencedV2;
    SCOPED_TRACE(sequenced ? "sequencedV2" : "legacyRandomNonce");
    auto a = initiator(mode);
    auto b = receiver(mode);
    EXPECT_EQ(a.recordHeaderSize(), sequenced ? 8u : 12u);
    const auto plain = fd::utf8Bytes("written where it travels");
    // Room of our own on both sides of the record stays untouched.
    fd::Bytes wire(2 + a.recordHeaderSize() + plain.size() + QuarnSessionSecurityContext::tagSize + 3, 0xEE);
    std::copy(plain.begin(), plain.end(), wire.begin() + 2 + static_cast<long>(a.recordHeaderSize()));
    auto record = std::span<std::uint8_t>(wire).subspan(2, wire.size() - 5);
    a.sealInPlace(record, QuarnSessionTrafficClass::data);
    const fd::Bytes sealed(record.begin(), record.end());
    if (sequenced) {
      EXPECT_EQ(fd::Bytes(sealed.begin(), sealed.begin() + 8), fd::Bytes(8, 0));
    }
    // The copying open agrees, and the in-place one then sees a replay.
    EXPECT_EQ(b.open(sealed, QuarnSessionTrafficClass::data), plain);
    if (sequenced) {
      auto again = sealed;
      expectError(Case::replayDetected, [&] { (void)b.openInPlace(again, QuarnSessionTrafficClass::data); });
    }
    auto next = a.seal(plain, QuarnSessionTrafficClass::data);
    auto tampered = next;
    tampered.back() ^= 1;
    expectError(Case::decryptFailed, [&] { (void)b.openInPlace(tampered, QuarnSessionTrafficClass::data); });
    auto opened = b.openInPlace(next, QuarnSessionTrafficClass::data);
    EXPECT_EQ(fd::Bytes(opened.begin(), opened.end()), plain);
    EXPECT_EQ(opened.data(), next.data() + a.recordHeaderSize());
    EXPECT_EQ(wire.front(), 0xEE);
    EXPECT_EQ(wire.back(), 0xEE);
    fd::Bytes tooShort(a.recordHeaderSize() + QuarnSessionSecurityContext::tagSize - 1);
    expectError(Case::decryptFailed, [&] { a.sealInPlace(tooShort, QuarnSessionTrafficClass::data); });
    expectError(Case::decryptFailed, [&] { (void)b.openInPlace(tooShort, QuarnSessionTrafficClass::data); });

    // Sealed from pieces where they lie: the record of the pieces joined.
    const auto header = fd::utf8Bytes("header");
    fd::Bytes payload(16 * 1024 + 5);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
    const fd::ByteView parts[] = {header, {}, payload};
    fd::Bytes joined = header;
    joined.insert(joined.end(), payload.begin(), payload.end());
    fd::Bytes gathered(a.recordHeaderSize() + joined.size() + QuarnSessionSecurityContext::tagSize);
    a.sealGathered(parts, gathered, QuarnSessionTrafficClass::data);
    EXPECT_EQ(b.open(gathered, QuarnSessionTrafficClass::data), joined);
    // A record of the wrong size is refused before it takes a sequence number.
    const auto nextSequence = a.cipherState()->nextSendSequence(QuarnSessionTrafficClass::data);
    for (std::size_t size : {gathered.size() - 1, gathered.size() + 1}) {
      fd::Bytes wrong(size);
      expectError(Case::decryptFailed, [&] { a.sealGathered(parts, wrong, QuarnSessionTrafficClass::data); });
    }
    EXPECT_EQ(a.cipherState()->nextSendSequence(QuarnSessionTrafficClass::data), nextSequence);

    // Opened from where it lies into pieces of their own: pieces that do not
    // add up to the plaintext, or a tampered record, are refused without
    // moving the window, and the genuine record then opens once.
    const auto scattered = a.seal(joined, QuarnSessionTrafficClass::data);
    fd::Bytes head(header.size(), 0xAA), body(payload.size() + 1, 0xAA);
    std::span<std::uint8_t> pieces[] = {head, body};
    expectError(Case::decryptFailed, [&] { b.openScattered(scattered, pieces, QuarnSessionTrafficClass::data); });
    pieces[1] = std::span<std::uint8_t>(body).first(payload.size());
    auto forged = scattered;
    forged[a.recordHeaderSize() + 3] ^= 0x40;
    expectError(Case::decryptFailed, [&] { b.openScattered(forged, pieces, QuarnSessionTrafficClass::data); });
    EXPECT_EQ(head, fd::Bytes(header.size(), 0));
    b.openScattered(scattered, pieces, QuarnSessionTrafficClass::data);
    EXPECT_EQ(head, header);
    EXPECT_EQ(fd::Bytes(body.begin(), body.end() - 1), payload);
    if (sequenced) {
      expectError(Case::replayDetected, [&] { b.openScattered(scattered, pieces, QuarnSessionTrafficClass::data); });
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

TEST_F(SessionPair, EachLaneKeepsItsOwnWindow) {
  auto a = initiator();
  auto b = receiver();
  // One counter numbers both lanes: record 0 travels reliably, 1 to 5,000 unreliably.
  std::vector<fd::Bytes> plaintexts(5'001, fd::Bytes{1});
  auto records = a.sealBatch(plaintexts, QuarnSessionTrafficClass::data);
  for (std::size_t i = 1; i < records.size(); ++i)
    (void)b.open(records[i], QuarnSessionTrafficClass::data, QuarnSessionReceiveLane::unreliable);
  EXPECT_NO_THROW((void)b.open(records[0], QuarnSessionTrafficClass::data, QuarnSessionReceiveLane::reliable));
  expectError(Case::replayDetected,
              [&] { (void)b.open(records[0], QuarnSessionTrafficClass::data, QuarnSessionReceiveLane::reliable); });
  expectError(Case::replayDetected,
              [&] { (void)b.open(records[4'999], QuarnSessionTrafficClass::data, QuarnSessionReceiveLane::unreliable); });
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

// The window as a set of the numbers accepted within it: what every number
// must be told, whatever order the numbers come in.
struct SlidingWindowModel {
  std::optional<std::uint64_t> highest;
  std::set<std::uint64_t> accepted;

  bool accept(std::uint64_t sequence) {
    constexpr auto size = QuarnSessionCipherState::receiveWindowSize;
    if (accepted.contains(sequence)) return false;
    if (highest && *highest >= size && sequence <= *highest - size) return false;
    accepted.insert(sequence);
    highest = std::max(highest.value_or(sequence), sequence);
    if (*highest >= size) accepted.erase(accepted.begin(), accepted.lower_bound(*highest - (size - 1)));
    return true;
  }
};

TEST(QuarnSessionCipherStateTests, AgreesWithTheSlidingWindowModelForAnyOrder) {
  constexpr auto size = QuarnSessionCipherState::receiveWindowSize;
  const auto c = QuarnSessionTrafficClass::data;
  struct Row {
    const char* name;
    std::uint64_t start;
  };
  // From zero (a window not yet full) and from just below the largest number.
  for (const Row row : {Row{"from zero", 0},
                        Row{"near the end", std::numeric_limits<std::uint64_t>::max() - (std::uint64_t{1} << 30)}}) {
    SCOPED_TRACE(row.name);
    QuarnSessionCipherState state;
    SlidingWindowModel model;
    std::mt19937_64 random(7);
    std::uint64_t cursor = row.start;
    // The numbers the last jump passed over, which may still arrive late.
    std::uint64_t gapFirst = row.start;
    std::uint64_t gapLength = 0;
    for (int i = 0; i < 40'000; ++i) {
      // Mostly the next number, else a repeat, a late number (from the last
      // gap, near the window's edge, anywhere within it), or a jump ahead of
      // up to twice the window.
      const auto pick = random() % 9;
      std::uint64_t sequence = cursor;
      if (pick < 4) {
        sequence = ++cursor;
      } else if (pick == 8) {
        if (gapLength == 0) continue;
        const auto where = random() % 3;
        sequence = gapFirst + (where == 0 ? 0 : where == 1 ? gapLength - 1 : random() % gapLength);
      } else if (pick == 4) {
        sequence = cursor - std::min<std::uint64_t>(cursor - row.start, random() % 8);
      } else if (pick == 5) {
        const auto back = size - 2 + random() % 5;  // 4,094 to 4,098 back
        sequence = cursor - std::min<std::uint64_t>(cursor - row.start, back);
      } else if (pick == 6) {
        sequence = cursor - std::min<std::uint64_t>(cursor - row.start, random() % size);
      } else {
        gapFirst = cursor + 1;
        gapLength = random() % (2 * size);
        cursor += gapLength + 1;
        sequence = cursor;
      }
      ASSERT_EQ(state.acceptReceivedSequence(sequence, c), model.accept(sequence))
          << "number " << i << ": " << sequence;
      if (i % 997 == 0) {
        const auto window = state.receiveWindow(c);
        ASSERT_EQ(window.highestSequence, model.highest);
        ASSERT_EQ(window.acceptedSequences, model.accepted);
      }
    }
    // The very largest number, then every number the window still spans once more.
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(state.acceptReceivedSequence(largest, c), model.accept(largest));
    for (std::uint64_t back = 0; back <= size; ++back)
      ASSERT_EQ(state.acceptReceivedSequence(largest - back, c), model.accept(largest - back)) << back;
    EXPECT_EQ(state.receiveWindow(c).acceptedSequences, model.accepted);
  }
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

// Known answers from Quarn/security/tests/python/session_key_schedule_vectors.py,
// an implementation of the key schedule written apart from this one. The
// initiator's hello is built here; the receiver's arrives as JSON, with a
// device type this side does not know.
constexpr const char* kReceiverHelloJSON =
    R"({"deviceID":"00000000-0000-4000-8000-000000000001","deviceName":"Host","deviceType":"futureDevice",)"
    R"("protocolVersion":3,"advertisement":{"protocolVersion":1,"directTransports":[],"metadata":{}},)"
    R"("supportedFeatures":[],"identity":{"keyID":"da35a142ef073d5a8b155a5bec3a7cdfc86c1cc3fd4fcd79ca7df849b6606b46",)"
    R"("publicKey":"BFs2iQ2svXyalrt0oe4os9LXW3LgmiDvJc+Ob9ip8DUNDhS+2NRoKjTYNTi9/1uW6JpmZuwNtXRdAvoSEAct91o=",)"
    R"("ephemeralPublicKey":"BKzK6mB6BOwXerR9XA6S2ZX0l2pGDpmAWOYUn3ULEG1Wkv4QOtwuyz3bHA1eX1woqDmipr6cInnWCDiiIOd86kk=",)"
    R"("timestampMs":1700000000456,"nonce":"nonce-receiver","signature":)"
    R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH"}})";

constexpr const char* kTranscript =
      R"({"initiatorHello":{"advertisement":{"deviceID":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","deviceType":")"
      R"(mac","directTransports":[{"pathKind":"wifi","port":9000,"transportKind":"udp"},{"port":9001,"transpo)"
      R"(rtKind":"tcp"}],"hostName":"ada-studio.local","identityKeyID":"727235892575dc68a1db851287f453e58b458)"
      R"(acd43bfae6dd57aaf295e9fb644","metadata":{"a":"first","path":"/a/b","z":"last"},"protocolVersion":3},)"
      R"("deviceID":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","deviceName":"Ada's Mac / Studio é","deviceType":")"
      R"(mac","iCloudUserID":"_0123abcd","identity":{"ephemeralPublicKey":"BJRbr7/km7/+XDPUnNCD2nXOgFqvHyqCz7)"
      R"(AQ4JaBY1gqQPf2kqMlBp4izA/gTA5oMi9EWeRRBtVDJe4juMZr0YQ=","keyID":"727235892575dc68a1db851287f453e58b4)"
      R"(58acd43bfae6dd57aaf295e9fb644","nonce":"nonce-initiator+/=","publicKey":"BFGnWAgziY6hsYPL1zUKQJkHjG7)"
      R"(xweGOlwzXaDA18l59ARBSJxKwtafP8IFoVIaYSpTmgx7axG5zYPqdg0p6gaE=","signature":"MAYCAQECAQI=","timestamp)"
      R"(Ms":1700000000123},"protocolVersion":3,"supportedFeatures":["quarn.session-encryption.v1","quarn.ses)"
      R"(sion-security.v2"]},"receiverHello":{"advertisement":{"directTransports":[],"metadata":{},"protocolV)"
      R"(ersion":1},"deviceID":"00000000-0000-4000-8000-000000000001","deviceName":"Host","deviceType":"futur)"
      R"(eDevice","identity":{"ephemeralPublicKey":"BKzK6mB6BOwXerR9XA6S2ZX0l2pGDpmAWOYUn3ULEG1Wkv4QOtwuyz3bH)"
      R"(A1eX1woqDmipr6cInnWCDiiIOd86kk=","keyID":"da35a142ef073d5a8b155a5bec3a7cdfc86c1cc3fd4fcd79ca7df849b6)"
      R"(606b46","nonce":"nonce-receiver","publicKey":"BFs2iQ2svXyalrt0oe4os9LXW3LgmiDvJc+Ob9ip8DUNDhS+2NRoKj)"
      R"(TYNTi9/1uW6JpmZuwNtXRdAvoSEAct91o=","signature":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCU)"
      R"(mJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH","timestampMs":1700000000456},"protocolVersion":3,"sup)"
      R"(portedFeatures":[]}})";

crypto::P256PrivateKey keyFromScalar(std::string_view hex) {
  return crypto::P256PrivateKey::fromRawRepresentation(*fd::parseHex(hex));
}

TEST(QuarnSessionKeyScheduleTests, TranscriptAndKeysMatchTheIndependentVectors) {
  const auto initiatorEphemeral = keyFromScalar("1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718");
  const auto receiverEphemeral = keyFromScalar("0a1b2c3d4e5f60718293a4b5c6d7e8f90123456789abcdef0011223344556677");
  const auto signing = keyFromScalar("3333333333333333333333333333333333333333333333333333333333333333").publicKey();
  const auto keyID = QuarnIdentitySigning::keyID(signing.x963Representation());
  const auto deviceID = *fd::UUID::parse("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
  QuarnPeerAdvertisement advertisement(
      3, deviceID, keyID, DeviceType::mac, std::nullopt, std::nullopt, std::nullopt, "ada-studio.local",
      {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 9000, QuarnDirectPathKind::wifi),
       QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 9001, std::nullopt)},
      {{"z", "last"}, {"path", "/a/b"}, {"a", "first"}});
  QuarnSessionHello::Identity identity{keyID,
                                       signing.x963Representation(),
                                       initiatorEphemeral.publicKey().x963Representation(),
                                       1700000000123,
                                       "nonce-initiator+/=",
                                       fd::Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}};
  const QuarnSessionHello initiatorHello(deviceID, "Ada's Mac / Studio \xC3\xA9", DeviceType::mac, 3, advertisement,
                                         {"quarn.session-encryption.v1", "quarn.session-security.v2"}, "_0123abcd",
                                         identity);
  const auto receiverHello = QuarnSessionHello::fromJson(fd::parseJson(kReceiverHelloJSON));
  const auto initiatorHelloAsReceived = QuarnSessionHello::fromJson(fd::parseJson(fd::encodeJson(initiatorHello.toJson())));

  EXPECT_EQ(fd::bytesToString(QuarnSessionTranscript{initiatorHello, receiverHello}.encodedForKeySchedule()), kTranscript);
  EXPECT_EQ(fd::bytesToString(QuarnSessionTranscript{initiatorHelloAsReceived, receiverHello}.encodedForKeySchedule()),
            kTranscript);
  EXPECT_EQ(fd::hexLower(initiatorEphemeral.sharedSecretFromKeyAgreement(receiverEphemeral.publicKey())),
            "72ce70cea6a92d32219df8140146eb47b4c2aa648c3c341bef827e96ba6b3804");

  const QuarnSessionSecurityContext initiator(QuarnSessionRole::initiator, initiatorHello, receiverHello,
                                              initiatorEphemeral, QuarnSessionCipherMode::sequencedV2);
  const QuarnSessionSecurityContext receiver(QuarnSessionRole::receiver, receiverHello, initiatorHelloAsReceived,
                                             receiverEphemeral, QuarnSessionCipherMode::sequencedV2);
  // The key each label gives; the initiator sends with the "initiator" ones.
  struct Row {
    QuarnSessionTrafficClass trafficClass;
    const char* initiatorLabelKey;
    const char* receiverLabelKey;
  };
  const Row rows[] = {
      {QuarnSessionTrafficClass::control, "266350f8095a5b9736e111cfc1a2085d9b82e384c8195dcde2ada24eda83bf37",
       "5166dfdc663e294b25be7c0f286f8e7d78f5846ac3fadd93ad707d02c089f122"},
      {QuarnSessionTrafficClass::data, "3710956594cf259fd73673a18d07879820ac0a8c3980ea28c78f97fcadfaf3a8",
       "8dae0716026636085fc567c03a96cbda68ae9bb3da99943f7c5f43270268d8f9"},
      {QuarnSessionTrafficClass::priorityInput, "9cc4f00ee29202efd3fba9e55f796ab8c53458ce49701448471fd227381e237f",
       "824467615f6bf16522ec8c6a5a18900f0c30e8d31bf75147dfd05970639de85e"},
      {QuarnSessionTrafficClass::keyConfirmation, "81c0d6269e40ac8011221b40325e5b66dbb727d4b2c12f5d89c5c57949e98a78",
       "80d5e91c442e27972aa0f6036953d5ce461bce45a7e4b5634f37053107d65411"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(rawValue(row.trafficClass)));
    EXPECT_EQ(fd::hexLower(initiator.sendKey(row.trafficClass).bytes()), row.initiatorLabelKey);
    EXPECT_EQ(fd::hexLower(initiator.receiveKey(row.trafficClass).bytes()), row.receiverLabelKey);
    EXPECT_EQ(fd::hexLower(receiver.sendKey(row.trafficClass).bytes()), row.receiverLabelKey);
    EXPECT_EQ(fd::hexLower(receiver.receiveKey(row.trafficClass).bytes()), row.initiatorLabelKey);
  }
  // The fields hold the keys of their own traffic class.
  EXPECT_EQ(initiator.controlSendKey.bytes(), initiator.sendKey(QuarnSessionTrafficClass::control).bytes());
  EXPECT_EQ(initiator.dataReceiveKey.bytes(), initiator.receiveKey(QuarnSessionTrafficClass::data).bytes());
  EXPECT_EQ(initiator.priorityInputSendKey.bytes(), initiator.sendKey(QuarnSessionTrafficClass::priorityInput).bytes());
  EXPECT_EQ(initiator.keyConfirmationReceiveKey.bytes(),
            initiator.receiveKey(QuarnSessionTrafficClass::keyConfirmation).bytes());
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
