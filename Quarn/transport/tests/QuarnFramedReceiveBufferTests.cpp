#include "Quarn/transport/QuarnFramedReceiveBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"

namespace quarn {
namespace {

using platform::foundation::Bytes;
using Budget = QuarnIncomingRetainedCapacityBudget;

std::string protocolErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const QuarnError& error) {
    return error.protocolMessage();
  }
  return "<no error>";
}

Bytes frame(const Bytes& payload) {
  Bytes out{static_cast<std::uint8_t>(payload.size() >> 24), static_cast<std::uint8_t>(payload.size() >> 16),
            static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(QuarnFramedReceiveBuffer, CountsFramesThatStartInTheBytes) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::int64_t frames;
  };
  const std::vector<Row> rows = {
      {"empty", {}, 0},
      {"partial header", {0, 0}, 1},
      {"whole frame and a partial header", {0, 0, 0, 2, 0x61, 0x62, 0, 0}, 2},
      {"incomplete payload", {0, 0, 0, 5, 0x61}, 1},
      {"two empty frames", {0, 0, 0, 0, 0, 0, 0, 0}, 2},
      {"oversized length counts once and ends the count", {0x02, 0x62, 0x5A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnFramedReceiveBuffer::retainedFrameCount(row.bytes), row.frames);
  }
}

TEST(QuarnFramedReceiveBuffer, ReservesBytesAndFramesAsChunksArrive) {
  auto budget = std::make_shared<Budget>(1000, 1000);
  QuarnFramedReceiveBuffer buffer(budget);
  EXPECT_EQ(protocolErrorText([&] { buffer.append(Bytes{}); }), "Received an empty Quarn frame chunk.");
  EXPECT_EQ(budget->retainedBytes(), 0);
  buffer.append(Bytes{0, 0, 0, 5, 0x61});
  EXPECT_EQ(budget->retainedBytes(), 5);
  EXPECT_EQ(budget->retainedPayloadCount(), 1);
  buffer.append(Bytes{0x62, 0x63, 0x64, 0x65});  // completes the frame, starts none
  EXPECT_EQ(budget->retainedBytes(), 9);
  EXPECT_EQ(budget->retainedPayloadCount(), 1);
  buffer.append(Bytes{0, 0, 0, 2, 0x61, 0x62, 0, 0});  // one whole frame, one partial header
  EXPECT_EQ(budget->retainedBytes(), 17);
  EXPECT_EQ(budget->retainedPayloadCount(), 3);
  EXPECT_EQ(buffer.declaredPayloadLength(), 5);
  EXPECT_EQ(protocolErrorText([&] { (void)buffer.consumeCompleteFrame(3); }),
            "Attempted to consume an incomplete Quarn frame.");
  EXPECT_EQ(protocolErrorText([&] { (void)buffer.consumeCompleteFrame(18); }),
            "Attempted to consume an incomplete Quarn frame.");
  EXPECT_EQ(buffer.consumeCompleteFrame(9), (Bytes{0x61, 0x62, 0x63, 0x64, 0x65}));
  EXPECT_EQ(buffer.consumeCompleteFrame(6), (Bytes{0x61, 0x62}));
  EXPECT_EQ(budget->retainedBytes(), 2);
  EXPECT_EQ(budget->retainedPayloadCount(), 1);
  EXPECT_EQ(protocolErrorText([&] { (void)buffer.declaredPayloadLength(); }), "Incomplete Quarn frame header.");
  buffer.discard();
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
  buffer.discard();
  EXPECT_EQ(budget->retainedBytes(), 0);
  // Usable again at once; an empty frame consumes its 4 header bytes.
  buffer.append(Bytes{0, 0, 0, 0});
  EXPECT_TRUE(buffer.consumeCompleteFrame(4).empty());
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
  buffer.append(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(buffer.declaredPayloadLength(), 4294967295);
  EXPECT_EQ(buffer.retainedFrameCount(), 1);
}

TEST(QuarnFramedReceiveBuffer, RefusedChunksLeaveNothingBehind) {
  auto parent = std::make_shared<Budget>(100, 100);
  auto budget = std::make_shared<Budget>(1000, 1000, parent);
  {
    QuarnFramedReceiveBuffer buffer(budget);
    buffer.append(Bytes(60, 0xFF));
    EXPECT_EQ(protocolErrorText([&] { buffer.append(Bytes(50, 0xFF)); }),
              "Incoming Quarn frame exceeds the aggregate retained-capacity budget.");
    EXPECT_EQ(buffer.count(), 60);
    EXPECT_EQ(parent->retainedBytes(), 60);
    buffer.append(Bytes(40, 0xFF));
    EXPECT_EQ(buffer.count(), 100);
  }
  // Destroying the buffer returns its reservation through the chain.
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(parent->retainedBytes(), 0);
  EXPECT_EQ(parent->retainedPayloadCount(), 0);

  QuarnFramedReceiveBuffer unbudgeted;
  unbudgeted.append(Bytes(QuarnFramedReceiveBuffer::maximumRetainedBytes - 5, 0xFF));
  EXPECT_EQ(protocolErrorText([&] { unbudgeted.append(Bytes(6, 0xFF)); }),
            "Incoming Quarn frame exceeds the framed transport receive-buffer limit.");
  unbudgeted.append(Bytes(5, 0xFF));
  EXPECT_EQ(unbudgeted.count(), QuarnFramedReceiveBuffer::maximumRetainedBytes);
  EXPECT_EQ(unbudgeted.retainedFrameCount(), 1);  // one oversized header
}

// Frames of mixed sizes cut into random chunks: every payload comes out
// intact, the reservation always equals the stored bytes and the frames that
// start in them, and the storage never holds much more than what is unread.
// Large frames (64 KiB and more) are assembled from the chunks that carry
// them; the rows cut them into pieces from a few bytes up to whole reads.
TEST(QuarnFramedReceiveBuffer, StreamsFramesThroughRandomChunksInPlace) {
  struct Row {
    const char* name;
    unsigned seed;
    int frames;
    std::size_t largeEvery;  // every this many frames is a large one
    std::size_t largest;     // large frames below this size, small ones below 300
    std::size_t largestChunk;
  };
  const std::vector<Row> rows = {
      {"mostly small frames, chunks below 5,000 bytes", 12, 400, 7, 70000, 5000},
      {"frames around the assembly size, chunks below 5,000 bytes", 5, 200, 2, 140000, 5000},
      {"large frames, read-sized chunks", 7, 60, 2, 1200000, 262144},
      {"large frames, chunks of a few bytes", 9, 6, 2, 140000, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::mt19937 random(row.seed);
    std::vector<Bytes> payloads;
    Bytes wire;
    for (int i = 0; i < row.frames; ++i) {
      const std::size_t size = (i % row.largeEvery == 0) ? random() % row.largest : random() % 300;
      Bytes payload(size);
      for (auto& b : payload) b = static_cast<std::uint8_t>(random());
      const auto framed = frame(payload);
      wire.insert(wire.end(), framed.begin(), framed.end());
      payloads.push_back(std::move(payload));
    }
    auto budget = std::make_shared<Budget>(QuarnFramedReceiveBuffer::maximumRetainedBytes, 1 << 20);
    QuarnFramedReceiveBuffer buffer(budget);
    std::size_t fed = 0;
    std::size_t consumed = 0;
    std::size_t next = 0;
    while (next < payloads.size()) {
      const std::size_t size = std::min<std::size_t>(1 + random() % row.largestChunk, wire.size() - fed);
      if (size > 0) {
        const auto chunk = platform::foundation::ByteView(wire).subspan(fed, size);
        if (random() % 2 == 0) {
          buffer.append(chunk);
        } else {
          (void)buffer.appendOwned(Bytes(chunk.begin(), chunk.end()));
        }
        fed += size;
      }
      while (buffer.count() >= 4 && buffer.count() >= 4 + buffer.declaredPayloadLength()) {
        const auto required = 4 + buffer.declaredPayloadLength();
        ASSERT_EQ(buffer.consumeCompleteFrame(required), payloads[next]) << next;
        consumed += static_cast<std::size_t>(required);
        ++next;
      }
      const auto unread = platform::foundation::ByteView(wire).subspan(consumed, fed - consumed);
      ASSERT_EQ(buffer.count(), static_cast<std::int64_t>(unread.size()));
      if (unread.size() >= 4) {
        ASSERT_EQ(buffer.declaredPayloadLength(),
                  (std::int64_t{unread[0]} << 24) | (unread[1] << 16) | (unread[2] << 8) | unread[3]);
      }
      ASSERT_EQ(budget->retainedBytes(), buffer.count());
      ASSERT_EQ(buffer.retainedFrameCount(), QuarnFramedReceiveBuffer::retainedFrameCount(unread));
      ASSERT_EQ(budget->retainedPayloadCount(), buffer.retainedFrameCount());
      ASSERT_LE(buffer.storageSizeForTesting(), 2 * unread.size() + row.largestChunk);
    }
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.storageSizeForTesting(), 0u);
  }
}

// A large frame still arriving can be cut anywhere, as any stored bytes can:
// the cut takes the bytes as they came, and what stays is read on as before.
TEST(QuarnFramedReceiveBuffer, CutsAFrameBeingAssembledAsPlainBytes) {
  auto budget = std::make_shared<Budget>(1 << 22, 16);
  QuarnFramedReceiveBuffer buffer(budget);
  Bytes payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto wire = frame(payload);
  buffer.append(platform::foundation::ByteView(wire).subspan(0, 3000));
  (void)buffer.appendOwned(Bytes(wire.begin() + 3000, wire.begin() + 9000));
  EXPECT_EQ(buffer.declaredPayloadLength(), 100000);
  EXPECT_EQ(buffer.consumeCompleteFrame(500), Bytes(wire.begin() + 4, wire.begin() + 500));
  EXPECT_EQ(buffer.count(), 8500);
  EXPECT_EQ(budget->retainedBytes(), 8500);
  EXPECT_EQ(budget->retainedPayloadCount(), buffer.retainedFrameCount());
  const std::int64_t next = buffer.declaredPayloadLength();  // bytes 500..503 of the frame, read as a length
  EXPECT_EQ(next, (std::int64_t{wire[500]} << 24) | (wire[501] << 16) | (wire[502] << 8) | wire[503]);
  buffer.discard();
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

// A large frame completed from several owned chunks frees them all: each
// chunk's storage comes back to the caller for its next reads, once, and
// none of them is the storage of the payload handed out or of what is stored.
TEST(QuarnFramedReceiveBuffer, EveryChunkOfAnAssembledFrameComesBackOnce) {
  auto budget = std::make_shared<Budget>(1 << 22, 16);
  QuarnFramedReceiveBuffer buffer(budget);
  Bytes payload(300000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  auto wire = frame(payload);
  const auto next = frame(Bytes(70000, 9));
  wire.insert(wire.end(), next.begin(), next.end());
  // Four reads: the last completes the frame and carries the next one's start.
  const std::size_t cuts[] = {0, 90000, 180000, 270000, 300004 + 1000};
  std::vector<const std::uint8_t*> given;
  std::vector<const std::uint8_t*> back;
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    Bytes chunk(wire.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                wire.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]));
    given.push_back(chunk.data());
    auto spare = buffer.appendOwned(std::move(chunk));
    if (spare.capacity() > 0) back.push_back(spare.data());
    while (auto more = buffer.takeReusableBuffer()) back.push_back(more->data());
    EXPECT_FALSE(buffer.takeReusableBuffer()) << "a buffer came back twice";
  }
  ASSERT_EQ(buffer.declaredPayloadLength(), 300000);
  const auto taken = buffer.consumeCompleteFrame(300004);
  EXPECT_EQ(taken, payload);
  // The last chunk holds the next frame's start as the storage; the other three come back.
  std::vector<const std::uint8_t*> expected(given.begin(), given.end() - 1);
  std::sort(expected.begin(), expected.end());
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, expected);
  for (const auto* storage : back) EXPECT_NE(storage, taken.data());
  EXPECT_EQ(buffer.count(), 1000);
  EXPECT_EQ(budget->retainedBytes(), 1000);
}

// A chunk given up while nothing is stored becomes the storage itself; one
// arriving behind stored bytes is copied after them.
TEST(QuarnFramedReceiveBuffer, TakesAnOwnedChunkAsItsStorageWhenEmpty) {
  auto budget = std::make_shared<Budget>(1 << 20, 16);
  QuarnFramedReceiveBuffer buffer(budget);
  Bytes wire = frame(Bytes(100, 1));
  const auto second = frame(Bytes(50, 2));
  wire.insert(wire.end(), second.begin(), second.begin() + 20);
  auto spare = buffer.appendOwned(std::move(wire));
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(buffer.count(), 124);
  EXPECT_EQ(budget->retainedPayloadCount(), 2);
  EXPECT_EQ(buffer.consumeCompleteFrame(104), Bytes(100, 1));
  Bytes rest(second.begin() + 20, second.end());
  auto copied = buffer.appendOwned(rest);
  EXPECT_EQ(copied, rest);  // handed back untouched
  EXPECT_EQ(buffer.consumeCompleteFrame(54), Bytes(50, 2));
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_THROW((void)buffer.appendOwned(Bytes{}), QuarnError);
  auto refusing = std::make_shared<Budget>(10, 16);
  QuarnFramedReceiveBuffer small(refusing);
  EXPECT_THROW((void)small.appendOwned(frame(Bytes(20, 3))), QuarnError);
  EXPECT_EQ(small.count(), 0);
  EXPECT_EQ(refusing->retainedBytes(), 0);
}

// A chunk given up that completes the partial frame stored ahead of it is
// not copied in behind it: the frame gets a buffer of its own, the chunk
// becomes the storage, and the former storage goes back to the caller for
// its next read. The stored part may end anywhere in the frame, its header included.
TEST(QuarnFramedReceiveBuffer, AnOwnedChunkThatCompletesTheStoredFrameBecomesTheStorage) {
  const auto first = frame(Bytes(3000, 1));
  const auto second = frame(Bytes(40, 2));
  const auto third = frame(Bytes(5000, 3));
  Bytes wire;
  for (const auto* f : {&first, &second, &third}) wire.insert(wire.end(), f->begin(), f->end());
  // The second read carries the rest of the first frame, the second frame and part of the third.
  const std::size_t secondReadEnd = first.size() + second.size() + 100;
  for (std::size_t stored : {std::size_t{2}, std::size_t{4}, std::size_t{1000}}) {
    SCOPED_TRACE(stored);
    auto budget = std::make_shared<Budget>(1 << 20, 16);
    QuarnFramedReceiveBuffer buffer(budget);
    Bytes firstRead(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(stored));
    const auto* firstStorage = firstRead.data();
    EXPECT_TRUE(buffer.appendOwned(std::move(firstRead)).empty());
    auto spare = buffer.appendOwned(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(stored),
                                          wire.begin() + static_cast<std::ptrdiff_t>(secondReadEnd)));
    EXPECT_EQ(spare.data(), firstStorage) << "the former storage did not come back";
    EXPECT_EQ(buffer.count(), static_cast<std::int64_t>(secondReadEnd));
    EXPECT_EQ(budget->retainedBytes(), buffer.count());
    EXPECT_EQ(budget->retainedPayloadCount(), 3);
    EXPECT_EQ(buffer.declaredPayloadLength(), 3000);
    EXPECT_EQ(buffer.consumeCompleteFrame(3004), Bytes(3000, 1));
    EXPECT_EQ(buffer.consumeCompleteFrame(44), Bytes(40, 2));
    EXPECT_EQ(buffer.count(), 100);
    // A chunk that does not complete the stored frame is copied in behind it and handed back as it came.
    Bytes short_(wire.begin() + static_cast<std::ptrdiff_t>(secondReadEnd),
                 wire.begin() + static_cast<std::ptrdiff_t>(secondReadEnd + 10));
    EXPECT_EQ(buffer.appendOwned(short_), short_);
    (void)buffer.appendOwned(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(secondReadEnd + 10), wire.end()));
    EXPECT_EQ(buffer.consumeCompleteFrame(5004), Bytes(5000, 3));
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(budget->retainedBytes(), 0);
    EXPECT_EQ(budget->retainedPayloadCount(), 0);
  }
  // The budget refuses the completing chunk: it throws and nothing changes.
  auto refusing = std::make_shared<Budget>(3010, 16);
  QuarnFramedReceiveBuffer small(refusing);
  (void)small.appendOwned(Bytes(wire.begin(), wire.begin() + 1000));
  EXPECT_THROW((void)small.appendOwned(Bytes(wire.begin() + 1000, wire.begin() + 4000)), QuarnError);
  EXPECT_EQ(small.count(), 1000);
  EXPECT_EQ(refusing->retainedBytes(), 1000);
  (void)small.appendOwned(Bytes(wire.begin() + 1000, wire.begin() + 3004));
  EXPECT_EQ(small.consumeCompleteFrame(3004), Bytes(3000, 1));
}

}  // namespace
}  // namespace quarn
