// The transfer engine between two engines over one framed-tcp session on
// 127.0.0.1, each figure beside its reference measured in the same run:
// - a 32 MiB object from memory into a sink that discards, offer to the
//   receiver's completion, against one session stream carrying the same
//   bytes in 512 KiB sends (the limit for the ratio is 0.85);
// - a 1-byte object, offer to the receiver's completion, against a 1-byte
//   round trip on a session stream (the limit is 4 round trips).
// The object stays at 32 MiB until a receiver slower than the link slows
// its session's sender rather than ending the session.
// links: Quarn quarn_event_loop_backend test_support
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/tests/TransferSessionPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using boost::asio::awaitable;
using quarn::QuarnTransferOffer;
using quarn::QuarnTransferState;
using quarn::transfertesting::TransferSessionPair;
using testsupport::runAwaitable;
namespace pf = platform::foundation;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kObjectBytes = 32ull * 1024 * 1024;
constexpr std::size_t kSendBytes = 512 * 1024;

class MemorySource final : public quarn::QuarnTransferSource {
 public:
  explicit MemorySource(std::uint64_t length) : length_(length), block_(kSendBytes, 0x5a) {}
  std::uint64_t byteLength() const override { return length_; }
  awaitable<pf::Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({maxLength, length_ - offset, block_.size()}));
    co_return pf::Bytes(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  std::uint64_t length_;
  pf::Bytes block_;
};

class DiscardingSink final : public quarn::QuarnTransferSink {
 public:
  awaitable<void> truncate(std::uint64_t) override { co_return; }
  awaitable<void> write(pf::ByteView, std::uint64_t) override { co_return; }
  awaitable<void> finalize(const QuarnTransferOffer&, std::uint64_t) override { co_return; }
};

QuarnTransferState endOf(quarn::QuarnIncomingTransfer::ProgressStream stream) {
  auto body = [stream]() -> awaitable<QuarnTransferState> {
    QuarnTransferState last = QuarnTransferState::offered;
    while (auto next = co_await stream.next()) last = next->state;
    co_return last;
  };
  return runAwaitable(body(), std::chrono::seconds(120));
}

// Seconds from the offer to the receiver's completion.
double transferSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  auto offers = pair.receiving->incomingTransfers();
  auto acceptNext = [offers]() -> awaitable<QuarnTransferState> {
    auto incoming = co_await offers.next();
    if (!incoming) co_return QuarnTransferState::failed;
    co_await (*incoming)->accept(std::make_shared<DiscardingSink>(), 0);
    co_return QuarnTransferState::transferring;
  };
  const auto start = Clock::now();
  auto receiver = platform::concurrency::Task<QuarnTransferState>::spawn(std::move(acceptNext));
  auto offer = QuarnTransferOffer::make(pf::UUID::random(), "bench", bytes, std::nullopt, std::nullopt, {});
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<MemorySource>(bytes)));
  (void)runAwaitable(receiver.value());
  (void)endOf(outgoing->progressEvents());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for `bytes` in 512 KiB sends on one session stream, read in full by the peer.
double streamSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  auto stream = runAwaitable(pair.initiator->openStream(std::string("bench.stream")));
  auto readAll = [incoming, bytes]() -> awaitable<std::uint64_t> {
    std::uint64_t seen = 0;
    while (true) {
      auto next = co_await incoming.next();
      if (!next) co_return seen;
      if ((*next)->label() != std::string("bench.stream")) continue;
      auto payloads = (*next)->incomingBytes();
      while (seen < bytes) {
        auto payload = co_await payloads.next();
        if (!payload) break;
        seen += payload->size();
      }
      co_return seen;
    }
  };
  const auto start = Clock::now();
  auto reader = platform::concurrency::Task<std::uint64_t>::spawn(std::move(readAll));
  const pf::Bytes block(kSendBytes, 0x5a);
  auto sendAll = [stream, block, bytes]() -> awaitable<void> {
    for (std::uint64_t sent = 0; sent < bytes; sent += block.size()) co_await stream->send(block);
  };
  runAwaitable(sendAll(), std::chrono::seconds(120));
  (void)runAwaitable(reader.value(), std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  runAwaitable(stream->close());
  return seconds;
}

// Seconds for one 1-byte message and its 1-byte echo.
double roundTripSeconds(TransferSessionPair& pair) {
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  auto stream = runAwaitable(pair.initiator->openStream(std::string("bench.echo")));
  auto echo = [incoming]() -> awaitable<void> {
    auto next = co_await incoming.next();
    if (!next) co_return;
    auto peer = *next;
    auto payloads = peer->incomingBytes();
    auto one = co_await payloads.next();
    if (one) co_await peer->send(*one);
  };
  auto echoing = platform::concurrency::Task<void>::spawn(std::move(echo));
  auto back = stream->incomingBytes();
  const auto start = Clock::now();
  auto ping = [&stream, &back]() -> awaitable<void> {
    pf::Bytes one(1, 0x01);
    co_await stream->send(std::move(one));
    auto reply = co_await back.next();
    (void)reply;
  };
  runAwaitable(ping());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  runAwaitable(echoing.value());
  runAwaitable(stream->close());
  return seconds;
}

void BM_TransferAgainstOneSessionStream(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    double transfer = 1e9, stream = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
      transfer = std::min(transfer, transferSeconds(pair, kObjectBytes));
      stream = std::min(stream, streamSeconds(pair, kObjectBytes));
    }
    constexpr double mib = 1024.0 * 1024.0;
    state.counters["transfer_MiB_per_s"] = static_cast<double>(kObjectBytes) / mib / transfer;
    state.counters["stream_MiB_per_s"] = static_cast<double>(kObjectBytes) / mib / stream;
    state.counters["ratio"] = stream / transfer;
    state.counters["ratio_limit_min"] = 0.85;
    pair.close();
  }
}
BENCHMARK(BM_TransferAgainstOneSessionStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneByteObjectAgainstARoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    double object = 1e9, roundTrip = 1e9;
    for (int pass = 0; pass < 20; ++pass) {
      object = std::min(object, transferSeconds(pair, 1));
      roundTrip = std::min(roundTrip, roundTripSeconds(pair));
    }
    state.counters["object_us"] = object * 1e6;
    state.counters["round_trip_us"] = roundTrip * 1e6;
    state.counters["round_trips"] = object / roundTrip;
    state.counters["round_trips_limit_max"] = 4;
    pair.close();
  }
}
BENCHMARK(BM_OneByteObjectAgainstARoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
