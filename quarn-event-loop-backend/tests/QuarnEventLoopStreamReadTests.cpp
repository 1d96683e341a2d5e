// How much a stream channel takes from its socket in one read: little while
// the stream is quiet, more while it keeps the socket full.
#include <gtest/gtest.h>

#include <vector>

#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

using namespace evltest;
using quarn::eventloop::detail::ReadSizing;

TEST(QuarnEventLoopStreamReadTests, AReadThatFillsItsBufferDoublesTheNextAndTwoShortOnesHalveIt) {
  constexpr std::size_t KiB = 1024;
  struct Row {
    const char* name;
    std::vector<std::size_t> reads;  // the bytes each read took
    std::vector<std::size_t> sizes;  // the size of the read after each
  };
  const Row rows[] = {
      {"full reads grow to the most",
       {64 * KiB, 128 * KiB, 256 * KiB, 256 * KiB},
       {128 * KiB, 256 * KiB, 256 * KiB, 256 * KiB}},
      {"two short reads in a row halve",
       {64 * KiB, 128 * KiB, 1, 1, 1, 1},
       {128 * KiB, 256 * KiB, 256 * KiB, 128 * KiB, 128 * KiB, 64 * KiB}},
      {"never below the least", {1, 1, 1, 1}, {64 * KiB, 64 * KiB, 64 * KiB, 64 * KiB}},
      {"a read of a quarter or more is not short",
       {64 * KiB, 1, 32 * KiB, 1, 128 * KiB},
       {128 * KiB, 128 * KiB, 128 * KiB, 128 * KiB, 256 * KiB}},
      {"a full read between short ones keeps the size",
       {64 * KiB, 128 * KiB, 1, 256 * KiB, 1},
       {128 * KiB, 256 * KiB, 256 * KiB, 256 * KiB, 256 * KiB}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReadSizing sizing;
    EXPECT_EQ(sizing.next(), ReadSizing::minimum);
    for (std::size_t i = 0; i < row.reads.size(); ++i) {
      sizing.took(row.reads[i]);
      EXPECT_EQ(sizing.next(), row.sizes[i]) << "after read " << i;
    }
  }
}

TEST(QuarnEventLoopStreamReadTests, ABulkStreamIsReadInReadsLargerThanTheFirst) {
  // 32 MiB written as fast as the socket takes them: the reader, which
  // keeps up, still finds its buffer filled now and then, and reads more at once.
  runCheck([]() -> awaitable<void> {
    auto acceptedHandler = std::make_shared<RecordingHandler>();
    auto pair = co_await streamChannelPair(std::make_shared<RecordingHandler>(), acceptedHandler);
    constexpr std::size_t total = 32u << 20;
    for (std::size_t sent = 0; sent < total; sent += 1u << 20)
      co_await pair.connected->writeAndFlush(Bytes(1u << 20, 7));
    for (int i = 0; i < 2000 && acceptedHandler->seen().bytes < total; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
    const auto seen = acceptedHandler->seen();
    co_await pair.connected->close();
    co_await pair.accepted->close();
    co_await pair.listening->close();
    require(seen.bytes == total, "not every byte was read");
    require(seen.largestRead > ReadSizing::minimum, "no read took more than " + std::to_string(ReadSizing::minimum) +
                                                        " bytes (the largest took " + std::to_string(seen.largestRead) +
                                                        ")");
    require(seen.largestRead <= ReadSizing::maximum, "a read took more than the most");
  });
}
