#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tavrin-core/TavrinError.hpp"
#include "tavrin-input/TavrinContinuousInputBatch.hpp"

using namespace tavrin::input;
using platform::foundation::Bytes;
using Batch = TavrinContinuousInputBatch;
using Sample = Batch::Sample;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kHeader = 40;

Batch makeBatch(std::vector<Sample> samples, std::uint16_t stream = 7) {
  Batch::Fields f;
  f.streamID = stream;
  f.sequence = 0x0102030405060708ULL;
  f.kind = Batch::Kind::pointerSampleBatch;
  f.pointerPhase = TavrinPointerSampleBatchPhase::moved;
  f.button = TavrinMouseButton::right;
  f.modifiers = TavrinModifierFlags(0x8000000000000012ULL);
  f.clickCount = 2;
  f.isButtonPressed = true;
  f.samples = std::move(samples);
  return Batch(std::move(f));
}

Sample plain(double t, double x = 0, double pressure = 0.5) {
  return Sample{.timestamp = t, .location = tavrin::Point{x, 0}, .valueX = 0, .valueY = 0, .pressure = pressure, .stylus = std::nullopt};
}

std::int32_t i32At(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}
std::uint16_t u16At(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// A sample with a location and no stylus: offset 4, flag 1, x 4, y 4, values 8, pressure 2, flag 1.
constexpr std::size_t kOffsetAt = 0, kXAt = 5, kPressureAt = 21, kPlainSampleSize = 24;

std::string readError(const Bytes& payload) {
  try {
    (void)Batch::deserialize(payload);
  } catch (const tavrin::TavrinError& e) {
    EXPECT_EQ(e.kind(), tavrin::TavrinError::Kind::protocolError);
    EXPECT_EQ(e.description(), "Protocol error: " + e.message());
    return e.message();
  }
  return "read";
}

}  // namespace

TEST(TavrinContinuousInputBatchWireTest, HeaderLayout) {
  auto b = makeBatch({plain(100)});
  Bytes w = b.serialize();
  ASSERT_EQ(w.size(), kHeader + kPlainSampleSize);
  const Bytes header(w.begin(), w.begin() + kHeader);
  double base = 100;
  std::uint64_t baseBits = std::bit_cast<std::uint64_t>(base);
  Bytes expected = {1, 7, 0, 8, 7, 6, 5, 4, 3, 2, 1, 5, 2, 0, 0, 1, 0x12, 0, 0, 0, 0, 0, 0, 0x80, 2, 0, 0, 0, 1, 0};
  for (int i = 0; i < 8; ++i) expected.push_back(static_cast<std::uint8_t>(baseBits >> (8 * i)));
  expected.push_back(1);
  expected.push_back(0);
  EXPECT_EQ(header, expected);
}

TEST(TavrinContinuousInputBatchWireTest, FixedPointRoundsHalvesAwayAndSaturates) {
  struct Row {
    const char* name;
    double x;
    std::int32_t written;
  } rows[] = {
      {"3000", 3000.0, 2147483647},  {"-3000", -3000.0, -2147483647 - 1}, {"NaN", NAN, 0},
      {"infinity", kInf, 0},         {"half away", 0.0000015, 2},          {"negative half", -0.0000015, -2},
      {"plain", 0.25, 250000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes w = makeBatch({plain(0, row.x)}).serialize();
    EXPECT_EQ(i32At(w, kHeader + kXAt), row.written);
  }

  Bytes times = makeBatch({plain(0), plain(0.0000015), plain(-0.0000015)}).serialize();
  EXPECT_EQ(i32At(times, kHeader + kOffsetAt), 0);
  EXPECT_EQ(i32At(times, kHeader + kPlainSampleSize + kOffsetAt), 2);
  EXPECT_EQ(i32At(times, kHeader + 2 * kPlainSampleSize + kOffsetAt), -2);
}

TEST(TavrinContinuousInputBatchWireTest, PressureIsClampedScaledAndRounded) {
  struct Row {
    double pressure;
    std::uint16_t written;
  } rows[] = {{0.5, 32768}, {1.2, 65535}, {-0.3, 0}, {0, 0}, {-kInf, 0}, {kInf, 65535}, {NAN, 0}, {1, 65535}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pressure);
    Bytes w = makeBatch({plain(0, 0, row.pressure)}).serialize();
    EXPECT_EQ(u16At(w, kHeader + kPressureAt), row.written);
  }
}

TEST(TavrinContinuousInputBatchWireTest, ClickCountSaturatesAndReadsBack) {
  auto withCount = [](std::int64_t count) {
    auto f = makeBatch({plain(1)}).fields();
    f.clickCount = count;
    return Batch(f).serialize();
  };
  Bytes negative = withCount(-5);
  EXPECT_EQ(i32At(negative, 24), 0);
  EXPECT_EQ(Batch::deserialize(negative).clickCount(), 0);
  Bytes huge = withCount(std::int64_t{1} << 40);
  EXPECT_EQ(static_cast<std::uint32_t>(i32At(huge, 24)), 4294967295u);
  EXPECT_EQ(readError(huge), "Continuous input contains invalid numeric or resource values");
}

TEST(TavrinContinuousInputBatchWireTest, RoundTripRoundsToMillionthsAndMicroseconds) {
  TavrinStylusEvent pen{1.2345674, -0.0000004, 1.9999995, -1.25, 3.1415926535, 0.3333333333, true};
  Sample first{.timestamp = 1000.25, .location = tavrin::Point{0.1234567, -15.9999994}, .valueX = 0,
               .valueY = 0, .pressure = 0.25, .stylus = pen};
  Sample second{.timestamp = 1000.2500004, .location = std::nullopt, .valueX = 0, .valueY = 0, .pressure = 1,
                .stylus = TavrinStylusEvent{0, 0, 0, 0, std::nullopt, std::nullopt, false}};
  Sample third{.timestamp = 1000.2600016, .location = tavrin::Point{1, 1}, .valueX = 0, .valueY = 0, .pressure = 0, .stylus = std::nullopt};
  auto b = makeBatch({first, second, third});
  Bytes w = b.serialize();
  // A full sample, one without location whose stylus has no roll or z (16 + 19), a plain one.
  EXPECT_EQ(w.size(), kHeader + 51 + 35 + kPlainSampleSize);

  auto back = Batch::deserialize(w);
  EXPECT_EQ(back.streamID(), 7);
  EXPECT_EQ(back.sequence(), 0x0102030405060708ULL);
  EXPECT_EQ(back.kind(), Batch::Kind::pointerSampleBatch);
  EXPECT_EQ(back.pointerPhase(), TavrinPointerSampleBatchPhase::moved);
  EXPECT_EQ(back.button(), TavrinMouseButton::right);
  EXPECT_EQ(back.modifiers().rawValue(), 0x8000000000000012ULL);
  EXPECT_TRUE(back.isButtonPressed());
  EXPECT_FALSE(back.isPrecise());
  ASSERT_EQ(back.samples().size(), 3u);
  EXPECT_EQ(back.baseTimestamp(), back.samples()[0].timestamp);
  EXPECT_DOUBLE_EQ(back.samples()[1].timestamp, 1000.25);
  EXPECT_DOUBLE_EQ(back.samples()[2].timestamp, 1000.260002);
  const auto& s0 = back.samples()[0];
  EXPECT_DOUBLE_EQ(s0.location->x, 0.123457);
  EXPECT_DOUBLE_EQ(s0.location->y, -15.999999);
  EXPECT_NEAR(s0.pressure, 0.25, 1.0 / 65535);
  EXPECT_DOUBLE_EQ(s0.stylus->altitudeAngle, 1.234567);
  EXPECT_DOUBLE_EQ(s0.stylus->azimuthAngle, -0.0);
  EXPECT_DOUBLE_EQ(s0.stylus->tiltX, 2.0);
  EXPECT_DOUBLE_EQ(*s0.stylus->rollAngle, 3.141593);
  EXPECT_DOUBLE_EQ(*s0.stylus->zOffset, 0.333333);
  EXPECT_TRUE(s0.stylus->isHovering);
  EXPECT_FALSE(back.samples()[1].location);
  EXPECT_FALSE(back.samples()[1].stylus->rollAngle);
  EXPECT_FALSE(back.samples()[2].stylus);
  EXPECT_EQ(back.serialize(), w);
}

TEST(TavrinContinuousInputBatchWireTest, ReaderRefusesMalformedPayloadsWithItsReasons) {
  const Bytes good = makeBatch({plain(1), plain(2)}).serialize();
  auto patched = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes withCount17 = patched(38, 17);
  for (int i = 0; i < 17; ++i) withCount17.insert(withCount17.end(), good.begin() + kHeader, good.begin() + kHeader + kPlainSampleSize);
  Bytes count0(good.begin(), good.begin() + kHeader);
  count0[38] = 0;
  Bytes versionTwoShort = {2, 0xff};
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes stream0 = makeBatch({plain(1)}, 0).serialize();
  Bytes nanBase = good;
  double nan = NAN;
  std::memcpy(&nanBase[30], &nan, 8);

  struct Row {
    const char* name;
    Bytes payload;
    std::string reason;
  } rows[] = {
      {"empty", {}, "Continuous input payload ended unexpectedly"},
      {"version 2 even when short", versionTwoShort, "Unsupported continuous input batch version 2"},
      {"version 0", patched(0, 0), "Unsupported continuous input batch version 0"},
      {"kind 0", patched(11, 0), "Invalid continuous input kind"},
      {"kind 10", patched(11, 10), "Invalid continuous input kind"},
      {"pointer phase 7", patched(12, 7), "Invalid continuous pointer phase"},
      {"count 17 with samples", withCount17, "Continuous input sample count exceeds its resource limit"},
      {"count 0", count0, "Continuous input contains invalid numeric or resource values"},
      {"one byte long", longer, "Continuous input payload has trailing bytes"},
      {"one byte short", shorter, "Continuous input payload ended unexpectedly"},
      {"header only", Bytes(good.begin(), good.begin() + 20), "Continuous input payload ended unexpectedly"},
      {"stream 0", stream0, "Continuous input contains invalid numeric or resource values"},
      {"NaN base time", nanBase, "Continuous input contains invalid numeric or resource values"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readError(row.payload), row.reason);
  }
}

TEST(TavrinContinuousInputBatchWireTest, ReaderToleratesUnknownPhasesAndButtons) {
  const Bytes good = makeBatch({plain(1)}).serialize();
  Bytes b = good;
  b[12] = 255;  // absent pointer phase
  b[13] = 9;    // scroll phase
  b[14] = 200;  // momentum phase
  b[15] = 200;  // button
  b[28] = 7;    // any non-zero flag is true
  auto read = Batch::deserialize(b);
  EXPECT_EQ(read.pointerPhase(), std::nullopt);
  EXPECT_EQ(read.scrollPhase(), TavrinScrollPhase::none);
  EXPECT_EQ(read.momentumPhase(), TavrinScrollPhase::none);
  EXPECT_EQ(read.button(), TavrinMouseButton::button4);
  EXPECT_TRUE(read.isButtonPressed());

  auto f = makeBatch({plain(1)}).fields();
  f.pointerPhase.reset();
  EXPECT_EQ(Batch(f).serialize()[12], 255);
}

TEST(TavrinContinuousInputBatchWireTest, EveryTruncationOfAValidPayloadIsRefused) {
  TavrinStylusEvent pen{1, 1, 1, 1, 1, 0.5, false};
  Sample full{.timestamp = 5, .location = tavrin::Point{1, 1}, .valueX = 0, .valueY = 0, .pressure = 1, .stylus = pen};
  const Bytes good = makeBatch({full, plain(5.5), full}).serialize();
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(readError(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))),
              "Continuous input payload ended unexpectedly");
  }
}

TEST(TavrinContinuousInputBatchWireTest, WriterRefusesMoreThan65535Samples) {
  auto f = makeBatch({}).fields();
  f.samples.assign(65536, plain(1));
  try {
    (void)Batch(std::move(f)).serialize();
    FAIL() << "wrote an oversized batch";
  } catch (const tavrin::TavrinError& e) {
    EXPECT_EQ(e.description(), "Protocol error: Continuous input batch exceeds 65535 samples");
  }
  auto stream0 = makeBatch({plain(1)}, 0);
  EXPECT_NO_THROW((void)stream0.serialize());
}
