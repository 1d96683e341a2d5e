#include "tavrin-wire/ControlMessageReader.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

std::vector<ControlMessage> sampleMessages(std::mt19937& rng) {
  const auto kinds = allControlMessageTypes();
  std::vector<ControlMessage> messages;
  for (std::size_t size : {0u, 1u, 4u, 5u, 6u, 100u, 65535u, 65536u, 70000u, 0u, 300'000u, 3u}) {
    pf::Bytes payload(size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    messages.emplace_back(kinds[rng() % kinds.size()], std::move(payload));
  }
  return messages;
}

std::vector<ControlMessage> drain(ControlMessageReader& reader) {
  std::vector<ControlMessage> out;
  for (;;) {
    auto result = reader.next();
    if (auto* ok = result.success()) {
      out.push_back(std::move(ok->message));
      continue;
    }
    EXPECT_TRUE(result.needsMoreData());
    return out;
  }
}

TEST(ControlMessageReaderTest, CutsTheSameMessagesWhateverTheChunkSizes) {
  std::mt19937 rng(16);
  const auto messages = sampleMessages(rng);
  pf::Bytes stream;
  for (const auto& m : messages) m.serialize(stream);

  for (std::size_t maxChunk : {1u, 2u, 7u, 4096u, 16384u, 200'000u, 10'000'000u}) {
    SCOPED_TRACE(maxChunk);
    ControlMessageReader reader;
    std::vector<ControlMessage> received;
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % maxChunk);
      reader.append(pf::ByteView(stream).subspan(at, n));
      at += n;
      for (auto& m : drain(reader)) received.push_back(std::move(m));
    }
    EXPECT_EQ(received, messages);
    EXPECT_EQ(reader.bufferedBytes(), 0u);
  }
}

TEST(ControlMessageReaderTest, RefusesAnOversizedFrameFromItsHeaderAndStaysInvalid) {
  ControlMessageReader reader;
  reader.append(ControlMessage(ControlMessageType::pong).serialize());
  reader.append(pf::Bytes{0x9B, 0x01, 0x00, 0x00, 0x06});  // hostWallpaper, 100663297 bytes
  auto first = reader.next();
  ASSERT_NE(first.success(), nullptr);
  EXPECT_EQ(first.success()->message.type, ControlMessageType::pong);
  const std::string reason = "Control payload exceeds limit for hostWallpaper: 100663297 > 100663296";
  for (int i = 0; i < 2; ++i) {
    auto result = reader.next();
    ASSERT_NE(result.invalidFrame(), nullptr);
    EXPECT_EQ(result.invalidFrame()->reason, reason);
  }
  reader.append(ControlMessage(ControlMessageType::ping).serialize());
  EXPECT_TRUE(reader.isInvalid());
  EXPECT_EQ(reader.next().invalidFrame()->reason, reason);
  EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(ControlMessageReaderTest, ReportsAnUnknownKindOnlyOnceFiveBytesArrived) {
  ControlMessageReader reader;
  for (int i = 0; i < 4; ++i) {
    reader.append(pf::Bytes{0x26});
    EXPECT_TRUE(reader.next().needsMoreData());
  }
  reader.append(pf::Bytes{0x00});
  ASSERT_NE(reader.next().invalidFrame(), nullptr);
}

TEST(ControlMessageReaderTest, CountsBufferedBytesOfAPartialLargeFrame) {
  ControlMessageReader reader;
  auto frame = ControlMessage(ControlMessageType::hostWallpaper, pf::Bytes(1 << 20, 7)).serialize();
  reader.append(pf::ByteView(frame).first(1000));
  EXPECT_TRUE(reader.next().needsMoreData());
  EXPECT_EQ(reader.bufferedBytes(), 1000u);
  reader.append(pf::ByteView(frame).subspan(1000));
  auto result = reader.next();
  ASSERT_NE(result.success(), nullptr);
  EXPECT_EQ(result.success()->bytesConsumed, frame.size());
  EXPECT_EQ(result.success()->message.payload.size(), 1u << 20);
}

}  // namespace
}  // namespace tavrin::wire
