#include <gtest/gtest.h>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
namespace fd = platform::foundation;
using Kind = QuarnSessionStreamEnvelopeKind;
using Envelope = QuarnSessionStreamEnvelope;

std::string protocolErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const QuarnError& error) {
    return error.description();
  } catch (const fd::Error& error) {
    return "other: " + error.typeName();
  }
  return "no error";
}

TEST(QuarnSessionStreamEnvelopeTests, WireLayout) {
  Envelope open{Kind::open, 3, std::string("ctrl"), std::nullopt};
  EXPECT_EQ(open.encode(), (fd::Bytes{0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 'c', 't', 'r', 'l'}));
  Envelope data{Kind::data, 258, std::nullopt, bytes("hello")};
  EXPECT_EQ(data.encode(), (fd::Bytes{0x01, 0x02, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}));
  for (const auto& envelope : {open, data, Envelope{Kind::close, 65535, std::string("x"), bytes("y")}})
    EXPECT_EQ(Envelope::decode(envelope.encode()), envelope);
  // Absent and empty fields encode alike and decode as absent.
  Envelope empty{Kind::data, 1, std::string(), fd::Bytes()};
  Envelope absent{Kind::data, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(empty.encode(), absent.encode());
  EXPECT_EQ(Envelope::decode(empty.encode()), absent);
}

TEST(QuarnSessionStreamEnvelopeTests, LabelLimitCountsBytes) {
  std::string limit;
  for (int i = 0; i < 2048; ++i) limit += "\xC3\xA9";  // 2,048 characters, 4,096 bytes
  EXPECT_EQ(Envelope::decode(Envelope{Kind::open, 1, limit, std::nullopt}.encode()).label, limit);
  EXPECT_EQ(protocolErrorOf([&] { (void)Envelope{Kind::open, 1, limit + "a", std::nullopt}.encode(); }),
            "Protocol error: Authenticated Quarn stream labels must not exceed 4096 UTF-8 bytes.");
}

TEST(QuarnSessionStreamEnvelopeTests, MalformedEnvelopes) {
  auto good = Envelope{Kind::data, 9, std::string("ab"), bytes("xyz")}.encode();
  auto longer = good;
  longer.push_back(0);
  fd::Bytes shorter(good.begin(), good.end() - 1);
  auto badKind = good;
  badKind[0] = 3;
  struct Row {
    const char* name;
    fd::Bytes bytes;
    const char* message;
  };
  const Row rows[] = {
      {"eight bytes", fd::Bytes(8, 0), "Protocol error: Received invalid Quarn stream envelope header."},
      {"kind 3", badKind, "Protocol error: Received invalid Quarn stream envelope header."},
      {"one byte more", longer, "Protocol error: Received malformed Quarn stream envelope length."},
      {"one byte less", shorter, "Protocol error: Received malformed Quarn stream envelope length."},
      {"huge lengths", fd::Bytes{1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "Protocol error: Received malformed Quarn stream envelope length."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(protocolErrorOf([&] { (void)Envelope::decode(row.bytes); }), row.message);
  }
  auto invalidLabel = Envelope{Kind::open, 1, std::string("ok"), std::nullopt}.encode();
  invalidLabel[9] = 0xFF;
  EXPECT_FALSE(Envelope::decode(invalidLabel).label);
}

TEST(QuarnSessionStreamEnvelopeTests, FramesOnPlainAndEncryptedSessions) {
  SessionSecurityPair pair;
  std::optional<QuarnSessionSecurityContext> initiator = pair.initiator();
  std::optional<QuarnSessionSecurityContext> receiver = pair.receiver();
  const std::optional<QuarnSessionSecurityContext> none;
  Envelope data{Kind::data, 5, std::nullopt, bytes("payload")};
  Envelope open{Kind::open, 5, std::string("label"), std::nullopt};

  auto plain = encodeSessionFrame(data, false, none);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(decodeSessionFrame(plain, false, none), data);
  EXPECT_EQ(protocolErrorOf([&] { (void)decodeSessionFrame(plain, true, receiver); }),
            "Protocol error: Received unencrypted frame on encrypted Quarn session.");

  auto sealedData = encodeSessionFrame(data, true, initiator);
  auto sealedOpen = encodeSessionFrame(open, true, initiator);
  EXPECT_EQ(sealedData[0], 2);
  EXPECT_EQ(sealedOpen[0], 1);
  EXPECT_EQ(decodeSessionFrame(sealedData, true, receiver), data);
  EXPECT_EQ(decodeSessionFrame(sealedOpen, true, receiver), open);
  // The same sealed record again is a replay.
  EXPECT_EQ(protocolErrorOf([&] { (void)decodeSessionFrame(sealedData, true, receiver); }),
            "other: Quarn.QuarnSessionSecurityError");

  auto classFive = sealedData;
  classFive[0] = 5;
  auto shortRecord = fd::Bytes{2};
  shortRecord.resize(24, 0);  // 23 bytes of record: under the sequenced minimum
  struct Row {
    const char* name;
    fd::Bytes frame;
    bool encrypted;
    const std::optional<QuarnSessionSecurityContext>* context;
    const char* message;
  };
  const Row rows[] = {
      {"empty", {}, true, &receiver, "Protocol error: Received empty Quarn session frame."},
      {"sealed on a plain session", sealedData, false, &none,
       "Protocol error: Received encrypted frame on unencrypted Quarn session."},
      {"class 5", classFive, true, &receiver, "Protocol error: Received Quarn session frame with invalid traffic class."},
      {"no context", encodeSessionFrame(data, true, initiator), true, &none,
       "Protocol error: Authenticated Quarn session encryption context is unavailable."},
      {"short record", shortRecord, true, &receiver, "other: Quarn.QuarnSessionSecurityError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(protocolErrorOf([&] { (void)decodeSessionFrame(row.frame, row.encrypted, *row.context); }), row.message);
    EXPECT_EQ(protocolErrorOf([&] { (void)decodeOwnedSessionFrame(row.frame, row.encrypted, *row.context); }),
              row.message);
  }
  EXPECT_EQ(protocolErrorOf([&] { (void)encodeSessionFrame(data, true, none); }),
            "Protocol error: Authenticated Quarn session encryption context is unavailable.");

  // Legacy records carry random nonces and have no replay window.
  std::optional<QuarnSessionSecurityContext> legacyInitiator = pair.initiator(QuarnSessionCipherMode::legacyRandomNonce);
  std::optional<QuarnSessionSecurityContext> legacyReceiver = pair.receiver(QuarnSessionCipherMode::legacyRandomNonce);
  auto legacy = encodeSessionFrame(data, true, legacyInitiator);
  EXPECT_EQ(decodeSessionFrame(legacy, true, legacyReceiver), data);
  EXPECT_EQ(decodeSessionFrame(legacy, true, legacyReceiver), data);
}

TEST(QuarnSessionStreamEnvelopeTests, FramesBuiltWhereTheyTravelAndOpenedWhereTheyArrive) {
  SessionSecurityPair pair;
  const std::optional<QuarnSessionSecurityContext> none;
  fd::Bytes large(16 * 1024 + 3);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  const Envelope rows[] = {
      // clang-format off
      {Kind::data, 5, std::nullopt, bytes("payload")},
      {Kind::data, 9, std::string("with a label"), large},
      {Kind::data, 11, std::nullopt, large},
      {Kind::open, 5, std::string("label"), std::nullopt},
      {Kind::close, 5, std::nullopt, std::nullopt},
      // clang-format on
  };
  for (auto mode : {QuarnSessionCipherMode::sequencedV2, QuarnSessionCipherMode::legacyRandomNonce}) {
    std::optional<QuarnSessionSecurityContext> initiator = pair.initiator(mode);
    std::optional<QuarnSessionSecurityContext> receiver = pair.receiver(mode);
    for (const auto& envelope : rows) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(mode) << "/" << static_cast<int>(envelope.kind));
      // Plain frames: the same bytes behind the room, which stays as it was made.
      auto plain = encodeSessionFrame(envelope, false, none);
      auto roomy = encodeSessionFrame(envelope, false, none, 4);
      EXPECT_EQ(fd::Bytes(roomy.begin(), roomy.begin() + 4), fd::Bytes(4, 0));
      EXPECT_EQ(fd::Bytes(roomy.begin() + 4, roomy.end()), plain);
      EXPECT_EQ(decodeOwnedSessionFrame(plain, false, none), envelope);
      // Sealed frames: the peer opens the copy behind the room with either decoder.
      auto first = encodeSessionFrame(envelope, true, initiator, 4);
      auto second = encodeSessionFrame(envelope, true, initiator, 4);
      ASSERT_EQ(first.size(), 4 + 1 + initiator->recordHeaderSize() + envelope.encodedSize() + 16);
      EXPECT_EQ(decodeSessionFrame(fd::ByteView(first).subspan(4), true, receiver), envelope);
      auto decoded = decodeOwnedSessionFrame(fd::Bytes(second.begin() + 4, second.end()), true, receiver);
      EXPECT_EQ(decoded, envelope);
      if (decoded.payload) {
        EXPECT_EQ(decoded.payload->size(), envelope.payload->size());
      }
      // A data frame of a payload view: the same plain bytes, and a sealed frame that opens alike.
      if (envelope.kind == Kind::data && !envelope.label) {
        EXPECT_EQ(encodeSessionDataFrame(envelope.streamID, *envelope.payload, false, none, 4), roomy);
        auto viewed = encodeSessionDataFrame(envelope.streamID, *envelope.payload, true, initiator, 4);
        ASSERT_EQ(viewed.size(), first.size());
        EXPECT_EQ(decodeSessionFrame(fd::ByteView(viewed).subspan(4), true, receiver), envelope);
      }
    }
  }
}

TEST(QuarnSessionStreamEnvelopeTests, SealedFramesReadWhereTheyLieRefuseEveryTamperedByte) {
  SessionSecurityPair pair;
  std::optional<QuarnSessionSecurityContext> initiator = pair.initiator();
  std::optional<QuarnSessionSecurityContext> receiver = pair.receiver();
  const Envelope data{Kind::data, 3, std::nullopt, bytes("a payload read where it lies")};
  const auto frame = encodeSessionFrame(data, true, initiator);
  for (std::size_t i = 1; i < frame.size(); ++i) {
    SCOPED_TRACE(i);
    auto tampered = frame;
    tampered[i] ^= 0x01;
    EXPECT_THROW((void)decodeSessionFrame(tampered, true, receiver), QuarnSessionSecurityError);
  }
  EXPECT_THROW((void)decodeSessionFrame(fd::ByteView(frame).first(1 + 8 + 15), true, receiver),
               QuarnSessionSecurityError);
  // Nothing refused moved the window; the payload holds no more than its size.
  const auto opened = decodeSessionFrame(frame, true, receiver);
  EXPECT_EQ(opened, data);
  EXPECT_EQ(opened.payload->capacity(), opened.payload->size());
}

}  // namespace
