// The incoming data plane under real threads: producers on threads of their
// own, readers and controllers that finish, give up or swap handlers at
// random points. Every payload carries its producer, its sequence number and
// a check pattern, so a loss, a duplicate, a reordering or a corruption
// shows; every budget of the chain must come back to zero.
//
// These tests are part of the ThreadSanitizer set (Quarn_session_tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Quarn/session/QuarnIncomingByteBatchDispatcher.hpp"
#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
using namespace std::chrono_literals;
namespace pc = platform::concurrency;
using platform::foundation::Bytes;
using Budget = std::shared_ptr<QuarnIncomingRetainedCapacityBudget>;

/// Matches a (delivered count, producers done) pair once `count` payloads were
/// delivered or the producers have stopped.
MATCHER_P(deliveredAtLeastOrDone, count,
          "has delivered at least " + ::testing::PrintToString(count) + " payloads or its producers are done") {
  return arg.first >= count || arg.second;
}

constexpr std::size_t tagSize = 8;

std::uint8_t patternByte(std::uint32_t producer, std::uint32_t sequence, std::size_t at) {
  return static_cast<std::uint8_t>(producer * 31 + sequence * 7 + at);
}

Bytes tagged(std::uint32_t producer, std::uint32_t sequence, std::size_t size) {
  Bytes payload(std::max(size, tagSize));
  for (int i = 0; i < 4; ++i) {
    payload[i] = static_cast<std::uint8_t>(producer >> (24 - 8 * i));
    payload[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  }
  for (std::size_t at = tagSize; at < payload.size(); ++at) payload[at] = patternByte(producer, sequence, at);
  return payload;
}

// What was accepted from each producer and what reached a reader or handler.
class Ledger {
 public:
  explicit Ledger(std::size_t producers) : accepted_(producers), delivered_(producers) {}

  void accept(std::uint32_t producer, std::uint32_t sequence) {
    std::lock_guard guard(lock_);
    accepted_[producer].push_back(sequence);
  }
  void deliver(const Bytes& payload) {
    std::lock_guard guard(lock_);
    if (payload.size() < tagSize) {
      ++malformed_;
      return;
    }
    std::uint32_t producer = 0;
    std::uint32_t sequence = 0;
    for (int i = 0; i < 4; ++i) {
      producer = producer << 8 | payload[i];
      sequence = sequence << 8 | payload[4 + i];
    }
    bool intact = producer < delivered_.size();
    for (std::size_t at = tagSize; intact && at < payload.size(); ++at)
      intact = payload[at] == patternByte(producer, sequence, at);
    if (!intact) {
      ++malformed_;
      return;
    }
    delivered_[producer].push_back(sequence);
    ++deliveredCount_;
  }
  std::size_t deliveredCount() const {
    std::lock_guard guard(lock_);
    return deliveredCount_;
  }
  std::size_t acceptedCount() const {
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& sequences : accepted_) count += sequences.size();
    return count;
  }
  /// Nothing delivered twice, nothing that was not accepted, nothing garbled;
  /// with `ordered`, each producer's payloads arrived in the order it sent them.
  void expectSound(bool ordered) const {
    std::lock_guard guard(lock_);
    EXPECT_EQ(malformed_, 0u);
    for (std::size_t p = 0; p < delivered_.size(); ++p) {
      SCOPED_TRACE("producer " + std::to_string(p));
      auto delivered = delivered_[p];
      if (ordered) {
        EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
      }
      std::sort(delivered.begin(), delivered.end());
      EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end()) << "delivered twice";
      auto accepted = accepted_[p];
      std::sort(accepted.begin(), accepted.end());
      EXPECT_TRUE(std::includes(accepted.begin(), accepted.end(), delivered.begin(), delivered.end()))
          << "delivered a payload that was refused";
    }
  }
  void expectEverythingDelivered() const {
    std::lock_guard guard(lock_);
    for (std::size_t p = 0; p < delivered_.size(); ++p) {
      SCOPED_TRACE("producer " + std::to_string(p));
      EXPECT_EQ(delivered_[p].size(), accepted_[p].size()) << "accepted payloads were lost";
    }
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::vector<std::uint32_t>> accepted_;
  std::vector<std::vector<std::uint32_t>> delivered_;
  std::size_t deliveredCount_ = 0;
  std::size_t malformed_ = 0;
};

// Producer threads that offer tagged payloads of random sizes until they
// have offered `count` each or the receiver answers that it is finished.
class Producers {
 public:
  /// Offers one payload: accepted, refused (dropped), or finished (stop).
  enum class Outcome { accepted, refused, finished };
  using Offer = std::function<Outcome(Bytes)>;

  Producers(std::size_t producers, std::uint32_t count, std::size_t maximumSize, std::uint32_t seed, Ledger& ledger,
            Offer offer) {
    for (std::size_t p = 0; p < producers; ++p)
      threads_.emplace_back([=, &ledger, this] {
        std::mt19937 random(seed + static_cast<std::uint32_t>(p));
        std::uniform_int_distribution<std::size_t> size(1, maximumSize);
        for (std::uint32_t sequence = 0; sequence < count; ++sequence) {
          const auto producer = static_cast<std::uint32_t>(p);
          // A reader may see the payload before offer() returns; the
          // ledger is only compared once everything has stopped.
          switch (offer(tagged(producer, sequence, size(random)))) {
            case Outcome::accepted:
              ledger.accept(producer, sequence);
              break;
            case Outcome::refused:
              ++refusals_;
              std::this_thread::yield();
              break;
            case Outcome::finished:
              ++done_;
              return;
          }
        }
        ++done_;
      });
  }
  ~Producers() { join(); }
  void join() {
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  std::size_t refusals() const { return refusals_.load(); }
  /// Every producer has stopped offering.
  bool done() const { return done_.load() == threads_.size(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> refusals_{0};
  std::atomic<std::size_t> done_{0};
};

struct Chain {
  Budget root = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 4096);
  Budget session = std::make_shared<QuarnIncomingRetainedCapacityBudget>(48 << 10, 96, root);

  Budget stream(std::int64_t bytes, std::int64_t payloads) const {
    return std::make_shared<QuarnIncomingRetainedCapacityBudget>(bytes, payloads, session);
  }
  void expectEmpty() const {
    EXPECT_EQ(session->retainedBytes(), 0);
    EXPECT_EQ(session->retainedPayloadCount(), 0);
    EXPECT_EQ(root->retainedBytes(), 0);
    EXPECT_EQ(root->retainedPayloadCount(), 0);
  }
};

pc::Task<void> spawnSlowReader(QuarnIncomingByteSequence sequence, Ledger& ledger, std::size_t givesUpAfter,
                               std::uint32_t seed) {
  auto holder = std::make_shared<QuarnIncomingByteSequence>(std::move(sequence));
  auto body = [holder, &ledger, givesUpAfter, seed]() -> boost::asio::awaitable<void> {
    std::mt19937 random(seed);
    // Dropping the sequence early (on return) finishes the buffer, discarding.
    auto incoming = std::move(*holder);
    for (std::size_t read = 0; read < givesUpAfter; ++read) {
      auto payload = co_await incoming.next();
      if (!payload) co_return;
      ledger.deliver(*payload);
      // Now and then the reader falls behind, so that producers meet full limits.
      if (random() % 64 == 0) co_await pc::sleepFor(200us);
    }
  };
  return pc::Task<void>::spawn(std::move(body));
}

// How a round of the buffer test ends.
enum class BufferEnd { drained, finishedKeeping, finishedDiscarding, readerGivesUp, readerCancelled };

TEST(QuarnSessionDataPlaneStressTests, BuffersUnderProducersAndReadersThatStopAnywhere) {
  constexpr std::uint32_t payloadsPerProducer = 1500;
  const BufferEnd ends[] = {BufferEnd::drained, BufferEnd::finishedKeeping, BufferEnd::finishedDiscarding,
                            BufferEnd::readerGivesUp, BufferEnd::readerCancelled};
  Chain chain;
  std::size_t refusals = 0;
  for (std::uint32_t round = 0; round < 10; ++round) {
    // Two buffers at once share the session budget, so each meets the
    // other's retained payloads as well as its own limits.
    struct Lane {
      BufferEnd end;
      std::shared_ptr<QuarnBoundedIncomingDataBuffer> buffer;
      Ledger ledger{3};
      std::unique_ptr<Producers> producers;
      pc::Task<void> reader;
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    for (std::uint32_t l = 0; l < 2; ++l) {
      const std::uint32_t seed = round * 100 + l * 10;
      auto lane = std::make_unique<Lane>();
      lane->end = ends[(round * 2 + l) % std::size(ends)];
      lane->buffer = std::make_shared<QuarnBoundedIncomingDataBuffer>(32 << 10, 64, chain.stream(32 << 10, 64));
      const std::size_t givesUpAfter = lane->end == BufferEnd::readerGivesUp ? 500 + seed % 700 : SIZE_MAX;
      lane->reader = spawnSlowReader(QuarnBoundedIncomingDataBuffer::makeSequence(lane->buffer), lane->ledger,
                                     givesUpAfter, seed);
      auto buffer = lane->buffer;
      lane->producers = std::make_unique<Producers>(3, payloadsPerProducer, 600, seed, lane->ledger, [buffer](Bytes b) {
        switch (buffer->append(std::move(b))) {
          case QuarnBoundedIncomingDataBuffer::AppendResult::accepted:
            return Producers::Outcome::accepted;
          case QuarnBoundedIncomingDataBuffer::AppendResult::terminated:
            return Producers::Outcome::finished;
          default:
            return Producers::Outcome::refused;
        }
      });
      lanes.push_back(std::move(lane));
    }
    for (auto& lane : lanes) {
      SCOPED_TRACE("round " + std::to_string(round) + " end " + std::to_string(static_cast<int>(lane->end)));
      const std::size_t stopAfter = 300 + (round * 97) % 900;
      switch (lane->end) {
        case BufferEnd::drained:
          lane->producers->join();
          lane->buffer->finish(false);
          break;
        case BufferEnd::finishedKeeping:
        case BufferEnd::finishedDiscarding:
        case BufferEnd::readerCancelled:
          ASSERT_TRUE(eventually([&] { return std::pair(lane->ledger.deliveredCount(), lane->producers->done()); },
                                 deliveredAtLeastOrDone(stopAfter)));
          if (lane->end == BufferEnd::readerCancelled) lane->reader.cancel();
          else lane->buffer->finish(lane->end == BufferEnd::finishedDiscarding);
          break;
        case BufferEnd::readerGivesUp:
          // When producers stop before the reader gives up, the end reaches it first.
          lane->producers->join();
          lane->buffer->finish(false);
          break;
      }
      lane->producers->join();
      try {
        lane->reader.get();
      } catch (const platform::foundation::CancellationError&) {
        EXPECT_EQ(lane->end, BufferEnd::readerCancelled);  // cancelled in its pause
      }
      EXPECT_TRUE(lane->buffer->isFinished());
      lane->ledger.expectSound(true);
      if (lane->end == BufferEnd::drained || lane->end == BufferEnd::finishedKeeping)
        lane->ledger.expectEverythingDelivered();
      refusals += lane->producers->refusals();
      lane->buffer.reset();
    }
    lanes.clear();
    chain.expectEmpty();
  }
  // The limits were met, not merely configured.
  EXPECT_GT(refusals, 0u);
}

TEST(QuarnSessionDataPlaneStressTests, DispatchersUnderProducersAndStopsAnywhere) {
  Chain chain;
  for (std::uint32_t round = 0; round < 12; ++round) {
    const bool immediate = round % 3 == 2;
    const bool flushing = round % 2 == 0;
    const std::int64_t batchSize = 1 + round % 7 * 3;
    SCOPED_TRACE("round " + std::to_string(round) + (immediate ? " immediate" : " async") +
                 (flushing ? " flushing" : " discarding"));
    Ledger ledger(4);
    auto budget = chain.stream(24 << 10, 64);
    std::shared_ptr<QuarnIncomingByteBatchDispatcher> dispatcher;
    if (immediate) {
      dispatcher = std::make_shared<QuarnIncomingByteBatchDispatcher>(
          batchSize, 24 << 10, 64, 64, budget,
          [&ledger](QuarnIncomingByteBatchDispatcher::Batch batch) {
            for (const auto& payload : batch) ledger.deliver(payload);
          },
          [] {});
    } else {
      auto handler = [&ledger, round](QuarnIncomingByteBatchDispatcher::Batch batch) -> boost::asio::awaitable<void> {
        for (const auto& payload : batch) ledger.deliver(payload);
        // Some handlers take their time, so batches pile up behind them.
        if (round % 4 == 1) co_await pc::sleepFor(100us);
      };
      const auto delay = round % 4 == 0 ? QuarnIncomingByteBatchDispatcher::Duration::zero()
                                        : QuarnIncomingByteBatchDispatcher::Duration(300us);
      dispatcher = std::make_shared<QuarnIncomingByteBatchDispatcher>(batchSize, delay, 24 << 10, 64, 16, budget,
                                                                      std::move(handler), [] {});
    }
    Producers producers(4, 1500, 500, round, ledger, [dispatcher](Bytes b) {
      switch (dispatcher->submit(std::move(b))) {
        case QuarnIncomingByteBatchDispatcher::SubmitResult::accepted:
          return Producers::Outcome::accepted;
        case QuarnIncomingByteBatchDispatcher::SubmitResult::finished:
          return Producers::Outcome::finished;
        default:
          return Producers::Outcome::refused;
      }
    });
    const std::size_t stopAfter = 200 + (round * 131) % 1500;
    ASSERT_TRUE(eventually([&] { return std::pair(ledger.deliveredCount(), producers.done()); },
                           deliveredAtLeastOrDone(stopAfter)));
    dispatcher->stop(flushing);
    producers.join();
    ASSERT_TRUE(eventually([&] { return std::pair(dispatcher->hasWorker(), dispatcher->hasFlushTimer()); },
                           std::pair(false, false)));
    ledger.expectSound(true);
    if (flushing) ledger.expectEverythingDelivered();
    EXPECT_EQ(dispatcher->retainedBytes(), 0);
    EXPECT_EQ(dispatcher->retainedPayloadCount(), 0);
    EXPECT_EQ(dispatcher->retainedBatchCount(), 0);
    EXPECT_EQ(budget->retainedBytes(), 0);
    EXPECT_EQ(budget->retainedPayloadCount(), 0);
    dispatcher.reset();
    budget.reset();
    chain.expectEmpty();
  }
}

// A stream whose batch handlers are installed, replaced and cleared while
// producers deliver and the application reads: the hand-over between the
// buffer and the handlers loses and repeats nothing.
TEST(QuarnSessionDataPlaneStressTests, StreamsSwapHandlersWhileProducersDeliver) {
  Chain chain;
  for (std::uint32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Ledger ledger(3);
    QuarnMultiplexedStream::Configuration configuration;
    configuration.maximumBufferedIncomingBytes = 32 << 10;
    configuration.maximumBufferedIncomingPayloads = 64;
    configuration.sharedIncomingRetainedCapacityBudget = chain.session;
    auto stream = QuarnMultiplexedStream::make(7, "stress", {}, std::move(configuration));
    auto reader = spawnSlowReader(stream->incomingBytes(), ledger, SIZE_MAX, round);

    Producers producers(3, 2000, 400, round * 7, ledger, [stream](Bytes b) {
      return stream->yield(std::move(b)) ? Producers::Outcome::accepted : Producers::Outcome::refused;
    });
    std::mt19937 random(round);
    for (int swap = 0; swap < 40; ++swap) {
      switch (random() % 4) {
        case 0: {
          auto handler = [&ledger](QuarnIncomingByteBatchDispatcher::Batch batch) -> boost::asio::awaitable<void> {
            for (const auto& payload : batch) ledger.deliver(payload);
            co_return;
          };
          stream->setIncomingBytesBatchHandler(1 + random() % 8, std::chrono::microseconds(random() % 2 * 200),
                                               std::move(handler));
          break;
        }
        case 1:
          stream->setIncomingBytesImmediateBatchHandler(
              1 + random() % 8, [&ledger](QuarnIncomingByteBatchDispatcher::Batch batch) {
                for (const auto& payload : batch) ledger.deliver(payload);
              });
          break;
        default:
          stream->clearIncomingBytesBatchHandler();
          break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    }
    producers.join();
    stream->finishInbound();
    reader.get();
    // Timed handlers that were replaced still deliver their last batches.
    EXPECT_TRUE(eventually([&] { return ledger.deliveredCount(); }, ledger.acceptedCount()));
    ledger.expectSound(false);
    ledger.expectEverythingDelivered();
    EXPECT_TRUE(eventually([&] { return chain.session->retainedPayloadCount(); }, 0));
    stream.reset();
    chain.expectEmpty();
  }
}

}  // namespace
