#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/TavrinPriorityInputEnvelope.hpp"
#include "tavrin-wire/tests/ProtocolErrorText.hpp"
#include "tavrin-wire/tests/PythonFixtures.hpp"

using namespace tavrin::wire;
using platform::foundation::ByteView;
using platform::foundation::Bytes;
using Kind = TavrinPriorityInputEnvelopeKind;
using Class = TavrinPriorityInputDeliveryClass;

namespace {

const Bytes& envelopeFixture(const std::string& name) { return tavrin::wire::testing::pythonFixture("media_fixtures.py", name); }

template <typename F>
std::string envelopeErrorOf(F&& f) {
  return tavrin::wire::testing::protocolErrorText(std::forward<F>(f));
}
std::string envelopeReadError(const Bytes& bytes) {
  return envelopeErrorOf([&] { (void)TavrinPriorityInputEnvelope::deserialize(bytes); });
}

}  // namespace

TEST(TavrinPriorityInputEnvelopeTest, MatchesTheIndependentEncoderAndReadsBack) {
  struct Row {
    const char* fixture;
    TavrinPriorityInputEnvelope envelope;
  };
  const Row rows[] = {
      {"envelope.continuousEmpty", {Kind::continuousInput, 1, 2, Class::protected_, 0.0, {}}},
      {"envelope.input", {Kind::input, 0x0102030405060708, 7, Class::realtime, 12345.678, {0x01, 0x07, 0x00, 0x15}}},
      {"envelope.ack", {Kind::ack, 0xFFFFFFFFFFFFFFFF, 0xFFFF, Class::protected_, -1.5, {0x00, 0xFF}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    Bytes bytes = row.envelope.serialize();
    EXPECT_EQ(platform::foundation::hexLower(bytes), platform::foundation::hexLower(envelopeFixture(row.fixture)));
    EXPECT_EQ(TavrinPriorityInputEnvelope::deserialize(bytes), row.envelope);
  }
  Bytes empty = rows[0].envelope.serialize();
  ASSERT_EQ(empty.size(), 25u);
  EXPECT_EQ((Bytes(empty.begin(), empty.begin() + 13)),
            (Bytes{0x01, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00}));
  EXPECT_EQ((Bytes(empty.end() - 4, empty.end())), (Bytes{0, 0, 0, 0}));
}

TEST(TavrinPriorityInputEnvelopeTest, MalformedEnvelopes) {
  const Bytes& good = envelopeFixture("envelope.input");
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b.at(at) = v;
    return b;
  };
  auto prefix = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  Bytes trailing = good;
  trailing.push_back(0);
  // Length 5 with 4 payload bytes.
  Bytes shortPayload = with(21, 5);
  struct Row {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Row rows[] = {
      {"empty", {}, "Truncated priority input envelope."},
      {"version only", prefix(1), "Truncated priority input envelope."},
      {"no delivery class", prefix(2), "Truncated priority input envelope."},
      {"ten header bytes", prefix(10), "Truncated priority input envelope integer."},
      {"24 header bytes", prefix(24), "Truncated priority input envelope integer."},
      {"version 2", with(0, 2), "Unsupported priority input envelope version 2."},
      {"version 0 alone", {0x00}, "Unsupported priority input envelope version 0."},
      {"kind 0", with(1, 0), "Invalid priority input envelope kind."},
      {"kind 4 with nothing after it", {0x01, 0x04}, "Invalid priority input envelope kind."},
      {"class 0", with(2, 0), "Invalid priority input delivery class."},
      {"class 3 with nothing after it", {0x01, 0x01, 0x03}, "Invalid priority input delivery class."},
      {"length past the bytes", shortPayload, "Truncated priority input envelope payload."},
      {"payload cut short", prefix(27), "Truncated priority input envelope payload."},
      {"one trailing byte", trailing, "Priority input envelope has trailing bytes."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(envelopeReadError(row.bytes), row.message);
  }
  // Every cut of a valid envelope is refused with one of the truncation messages.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::string message = envelopeReadError(prefix(n));
    EXPECT_EQ(message.rfind("Truncated priority input envelope", 0), 0u) << n << ": " << message;
  }
}

TEST(TavrinPriorityInputEnvelopeTest, PayloadSizeLimitIsTheWritersAlone) {
  TavrinPriorityInputEnvelope e{Kind::continuousInput, 1, 1, Class::realtime, 0, Bytes(8388608, 0x42)};
  Bytes written = e.serialize();
  EXPECT_EQ(written.size(), 25u + 8388608u);
  e.inputPayload.push_back(0x42);
  EXPECT_EQ(envelopeErrorOf([&] { (void)e.serialize(); }), "Priority input payload exceeds 8388608 bytes.");
  // A received envelope of 8388609 bytes whose bytes are all there is accepted.
  Bytes received = written;
  received.push_back(0x42);
  received[21 + 0] = 0x01, received[21 + 1] = 0x00, received[21 + 2] = 0x80, received[21 + 3] = 0x00;
  EXPECT_EQ(TavrinPriorityInputEnvelope::deserialize(received).inputPayload.size(), 8388609u);
}

TEST(TavrinPriorityInputEnvelopeTest, SendTimeIsABitPatternAndNaNEqualsNothing) {
  for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    TavrinPriorityInputEnvelope e{Kind::ack, 3, 4, Class::realtime, t, {}};
    auto back = TavrinPriorityInputEnvelope::deserialize(e.serialize());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.sentAtUptime), std::bit_cast<std::uint64_t>(t));
    EXPECT_EQ(back == e, !std::isnan(t));
  }
  // A slice of a larger buffer is read from its own first byte.
  Bytes padded(5, 0xEE);
  const Bytes& good = envelopeFixture("envelope.ack");
  padded.insert(padded.end(), good.begin(), good.end());
  EXPECT_EQ(TavrinPriorityInputEnvelope::deserialize(ByteView(padded).subspan(5)).streamID, 0xFFFF);
}

TEST(TavrinPriorityInputEnvelopeTest, RawValues) {
  EXPECT_EQ(priorityInputEnvelopeKindFromRawValue(1), Kind::input);
  EXPECT_EQ(priorityInputEnvelopeKindFromRawValue(2), Kind::ack);
  EXPECT_EQ(priorityInputEnvelopeKindFromRawValue(3), Kind::continuousInput);
  EXPECT_EQ(priorityInputEnvelopeKindFromRawValue(0), std::nullopt);
  EXPECT_EQ(priorityInputEnvelopeKindFromRawValue(4), std::nullopt);
  EXPECT_EQ(priorityInputDeliveryClassFromRawValue(1), Class::realtime);
  EXPECT_EQ(priorityInputDeliveryClassFromRawValue(2), Class::protected_);
  EXPECT_EQ(priorityInputDeliveryClassFromRawValue(3), std::nullopt);
  EXPECT_EQ(TavrinPriorityInputEnvelope::version, 1);
}

TEST(TavrinPriorityInputEnvelopeTest, InputControlMessageCarriesThePayloadUnchanged) {
  // Not a valid input payload: the envelope does not look inside.
  TavrinPriorityInputEnvelope input{Kind::input, 5, 6, Class::protected_, 1.0, {0xDE, 0xAD}};
  ControlMessage message = input.inputControlMessage();
  EXPECT_EQ(message.type, ControlMessageType::inputEvent);
  EXPECT_EQ(static_cast<int>(message.type), 0x30);
  EXPECT_EQ(message.payload, (Bytes{0xDE, 0xAD}));
  for (Kind kind : {Kind::ack, Kind::continuousInput}) {
    TavrinPriorityInputEnvelope other = input;
    other.kind = kind;
    EXPECT_EQ(envelopeErrorOf([&] { (void)other.inputControlMessage(); }), "Priority input envelope does not carry input.");
  }
}
