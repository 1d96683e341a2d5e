#include <gtest/gtest.h>

#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"
#include "TavrinKit/clipboard/TavrinSharedClipboardChunkBuffer.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
using Kind = SharedClipboardRepresentationKind;
using namespace std::chrono_literals;
namespace clipboard = TavrinSharedClipboard;

SharedClipboardRepresentation rep(Kind kind, std::int64_t byteCount, std::optional<std::string> contentType = {},
                                  std::optional<std::string> filename = {}) {
  return {kind, std::move(contentType), std::move(filename), byteCount};
}

TEST(TavrinSharedClipboard, EnvelopeRules) {
  const std::string type256(256, 't');
  const std::string type257(257, 't');
  // 128 two-byte characters: 256 UTF-8 bytes; one more is 258.
  std::string accented;
  for (int k = 0; k < 128; ++k) accented += "\xC3\xA9";
  struct Case {
    const char* what;
    SharedClipboardRepresentation representation;
    std::int64_t index;
    std::int64_t count;
    std::optional<std::int64_t> sealed;
    bool expected;
  };
  const Case cases[] = {
      {"full text, last of 64 chunks", rep(Kind::text, 262'144), 63, 64, 4'096 + 28, true},
      {"text one byte over", rep(Kind::text, 262'145), 0, 65, 4'096 + 28, false},
      {"65 chunks", rep(Kind::text, 65 * 4'096), 64, 65, 4'096 + 28, false},
      {"binary of 16 chunks", rep(Kind::file, 65'536), 15, 16, 4'096 + 28, true},
      {"binary one byte over", rep(Kind::image, 65'537), 16, 17, 1 + 28, false},
      {"4,097 bytes, chunk 0", rep(Kind::text, 4'097), 0, 2, 4'124, true},
      {"4,097 bytes, chunk 1", rep(Kind::text, 4'097), 1, 2, 29, true},
      {"4,097 bytes, chunk 1 sealed length off", rep(Kind::text, 4'097), 1, 2, 30, false},
      {"4,097 bytes, chunk 2", rep(Kind::text, 4'097), 2, 2, 29, false},
      {"4,097 bytes, one chunk", rep(Kind::text, 4'097), 0, 1, 4'124, false},
      {"4,097 bytes, three chunks", rep(Kind::text, 4'097), 0, 3, 4'124, false},
      {"declaration without payload", rep(Kind::unsupported, 123), 0, 1, std::nullopt, true},
      {"declaration of text", rep(Kind::text, 0), 0, 1, std::nullopt, true},
      {"declaration as chunk 1 of 2", rep(Kind::text, 5'000), 1, 2, std::nullopt, false},
      {"negative byte count", rep(Kind::text, -1), 0, 1, std::nullopt, false},
      {"sealed unsupported", rep(Kind::unsupported, 10), 0, 1, 38, false},
      {"sealed zero bytes", rep(Kind::text, 0), 0, 1, 28, false},
      {"content type of 256 bytes", rep(Kind::text, 10, type256), 0, 1, 38, true},
      {"content type of 257 bytes", rep(Kind::text, 10, type257), 0, 1, 38, false},
      {"content type of 256 UTF-8 bytes", rep(Kind::text, 10, accented), 0, 1, 38, true},
      {"content type of 258 UTF-8 bytes", rep(Kind::text, 10, accented + "\xC3\xA9"), 0, 1, 38, false},
      {"file name of 1,025 bytes", rep(Kind::file, 10, {}, std::string(1'025, 'f')), 0, 1, 38, false},
      {"index below zero", rep(Kind::text, 10), -1, 1, 38, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clipboard::isValidIncomingUpdateEnvelope(c.representation, c.index, c.count, c.sealed), c.expected);
  }
  EXPECT_EQ(clipboard::expectedChunkPayloadByteCount(0, 0, 1), std::nullopt);
  EXPECT_EQ(clipboard::expectedChunkPayloadByteCount(4'097, 0, 2), 4'096);
  EXPECT_EQ(clipboard::expectedChunkPayloadByteCount(4'097, 1, 2), 1);
}

TEST(TavrinSharedClipboard, ValidatedPayload) {
  EXPECT_TRUE(clipboard::validatedPayload(pf::Bytes(262'144, 'a'), rep(Kind::text, 262'144)));
  EXPECT_FALSE(clipboard::validatedPayload(pf::Bytes(262'145, 'a'), rep(Kind::text, 262'145)));
  EXPECT_TRUE(clipboard::validatedPayload(pf::Bytes(65'536, 1), rep(Kind::file, 65'536)));
  EXPECT_FALSE(clipboard::validatedPayload(pf::Bytes(65'537, 1), rep(Kind::file, 65'537)));
  EXPECT_TRUE(clipboard::validatedPayload(pf::Bytes(5, 1), rep(Kind::unsupported, 5)));
  EXPECT_FALSE(clipboard::validatedPayload(pf::Bytes(5, 1), rep(Kind::text, 6)));
  EXPECT_FALSE(clipboard::validatedPayload(pf::Bytes{}, rep(Kind::text, 0)));
  EXPECT_FALSE(clipboard::validatedPayload(std::nullopt, rep(Kind::text, 0)));
  // Image bytes that are no single image are refused however small.
  EXPECT_FALSE(clipboard::validatedPayload(pf::Bytes(100, 7), rep(Kind::image, 100)));
  EXPECT_EQ(TavrinSharedClipboardItem::unsupported(), (TavrinSharedClipboardItem{rep(Kind::unsupported, 0), {}}));
}

class ChunkBufferTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::concurrency::ManualClock> clock = std::make_shared<platform::concurrency::ManualClock>();
  TavrinSharedClipboardChunkBuffer buffer{clock};

  static pf::Bytes chunk(std::int64_t byteCount, std::int64_t index, std::uint8_t fill) {
    return pf::Bytes(*clipboard::expectedChunkPayloadByteCount(byteCount, index, (byteCount + 4'095) / 4'096), fill);
  }
};

TEST_F(ChunkBufferTest, ReassemblesOutOfOrderAndRefusesRepeats) {
  const auto id = pf::UUID::random();
  const auto r = rep(Kind::text, 9'000);
  EXPECT_FALSE(buffer.addChunk(id, 2, 3, chunk(9'000, 2, 'c'), r));
  EXPECT_FALSE(buffer.addChunk(id, 0, 3, chunk(9'000, 0, 'a'), r));
  EXPECT_FALSE(buffer.addChunk(id, 0, 3, chunk(9'000, 0, 'z'), r));  // a repeat is never merged
  // Another file name or chunk count leaves the transfer as it was.
  EXPECT_FALSE(buffer.addChunk(id, 1, 3, chunk(9'000, 1, 'b'), rep(Kind::text, 9'000, {}, "other")));
  EXPECT_EQ(buffer.pendingTransferCount(), 1);
  const auto whole = buffer.addChunk(id, 1, 3, chunk(9'000, 1, 'b'), r);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 9'000u);
  EXPECT_EQ((*whole)[0], 'a');
  EXPECT_EQ((*whole)[4'096], 'b');
  EXPECT_EQ((*whole)[8'999], 'c');
  EXPECT_EQ(buffer.pendingTransferCount(), 0);
  // One chunk comes back at once and never enters the table.
  EXPECT_TRUE(buffer.addChunk(pf::UUID::random(), 0, 1, pf::Bytes(10, 'x'), rep(Kind::text, 10)));
  EXPECT_EQ(buffer.pendingTransferCount(), 0);
  // Wrong lengths and unsupported kinds are refused.
  EXPECT_FALSE(buffer.addChunk(pf::UUID::random(), 0, 1, pf::Bytes(9, 'x'), rep(Kind::text, 10)));
  EXPECT_FALSE(buffer.addChunk(pf::UUID::random(), 0, 1, pf::Bytes(10, 'x'), rep(Kind::unsupported, 10)));
}

TEST_F(ChunkBufferTest, EvictsTheEarliestAndPrunesAfterFiveSeconds) {
  const auto r = rep(Kind::file, 8'192);
  std::vector<pf::UUID> ids;
  for (int k = 0; k < 9; ++k) {
    ids.push_back(pf::UUID::random());
    EXPECT_FALSE(buffer.addChunk(ids.back(), 0, 2, chunk(8'192, 0, 1), r));
    clock->advance(100ms);
  }
  EXPECT_EQ(buffer.pendingTransferCount(), 8);
  // The first transfer was evicted: its second chunk starts a new one.
  EXPECT_FALSE(buffer.addChunk(ids[0], 1, 2, chunk(8'192, 1, 2), r));
  EXPECT_EQ(buffer.pendingTransferCount(), 8);
  EXPECT_TRUE(buffer.addChunk(ids[8], 1, 2, chunk(8'192, 1, 2), r));

  // A transfer still completes 4.999 s after it began; at 5 s it is gone.
  TavrinSharedClipboardChunkBuffer fresh{clock};
  const auto id = pf::UUID::random();
  EXPECT_FALSE(fresh.addChunk(id, 0, 2, chunk(8'192, 0, 1), r));
  clock->advance(4'999ms);
  EXPECT_TRUE(fresh.addChunk(id, 1, 2, chunk(8'192, 1, 2), r));
  const auto late = pf::UUID::random();
  EXPECT_FALSE(fresh.addChunk(late, 0, 2, chunk(8'192, 0, 1), r));
  clock->advance(5s);
  EXPECT_FALSE(fresh.addChunk(late, 1, 2, chunk(8'192, 1, 2), r));  // pruned first: a new, incomplete transfer
  EXPECT_EQ(fresh.pendingTransferCount(), 1);
  fresh.reset();
  EXPECT_EQ(fresh.pendingTransferCount(), 0);
}

TEST_F(ChunkBufferTest, AReassembledImageMustBeOneImage) {
  // Chunks that pass every length check but make no image are dropped at the end.
  const auto id = pf::UUID::random();
  const auto r = rep(Kind::image, 5'000);
  EXPECT_FALSE(buffer.addChunk(id, 0, 2, chunk(5'000, 0, 9), r));
  EXPECT_FALSE(buffer.addChunk(id, 1, 2, chunk(5'000, 1, 9), r));
  EXPECT_EQ(buffer.pendingTransferCount(), 0);
  EXPECT_FALSE(buffer.addChunk(pf::UUID::random(), 0, 1, pf::Bytes(10, 9), rep(Kind::image, 10)));
}

}  // namespace
}  // namespace tavrin::kit
