// The steps the transfer benchmarks time, over a TransferSessionPair: a
// transfer from offer to the receiver's end, bytes in sends on one session
// stream, and a 1-byte round trip. Kept beside the tests so that a test can
// hold each step to what it claims to time.
//
//   auto run = timeTransfer(pair, std::make_shared<MemorySource>(bytes), std::make_shared<DiscardingSink>());
//   const double roundTrip = roundTripSeconds(pair);
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/tests/TransferSessionPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::transfertesting {

/// `length` bytes of 0x5a, handed out in reads of at most `blockBytes`.
class MemorySource final : public QuarnTransferSource {
 public:
  explicit MemorySource(std::uint64_t length, std::size_t blockBytes = 512 * 1024)
      : length_(length), block_(blockBytes, 0x5a) {}
  std::uint64_t byteLength() const override { return length_; }
  boost::asio::awaitable<platform::foundation::Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({maxLength, length_ - offset, block_.size()}));
    co_return platform::foundation::Bytes(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  std::uint64_t length_;
  platform::foundation::Bytes block_;
};

/// Takes every byte and keeps none.
class DiscardingSink final : public QuarnTransferSink {
 public:
  boost::asio::awaitable<void> truncate(std::uint64_t) override { co_return; }
  boost::asio::awaitable<void> write(platform::foundation::ByteView, std::uint64_t) override { co_return; }
  boost::asio::awaitable<void> finalize(const QuarnTransferOffer&, std::uint64_t) override { co_return; }
};

/// The last state of a progress stream, read to its end.
inline boost::asio::awaitable<QuarnTransferState> finalStateOf(detail::QuarnTransferProgressPublisher::Stream stream) {
  QuarnTransferState last = QuarnTransferState::offered;
  while (auto next = co_await stream.next()) last = next->state;
  co_return last;
}

struct TimedTransfer {
  double seconds = 0;
  QuarnTransferState sent = QuarnTransferState::offered;
  QuarnTransferState received = QuarnTransferState::offered;
};

/// One transfer from `source` into `sink` (offered with `digest`), from the offer until both ends
/// have ended: the sender's `completed` comes as soon as its `complete` is
/// written, while the receiver may still be taking the data stream in.
inline TimedTransfer timeTransfer(TransferSessionPair& pair, std::shared_ptr<QuarnTransferSource> source,
                                  std::shared_ptr<QuarnTransferSink> sink,
                                  std::chrono::seconds limit = std::chrono::seconds(120),
                                  std::optional<std::string> digest = std::nullopt) {
  using Clock = std::chrono::steady_clock;
  auto offers = pair.receiving->incomingTransfers();
  auto receive = [offers, sink]() -> boost::asio::awaitable<QuarnTransferState> {
    auto incoming = co_await offers.next();
    if (!incoming) co_return QuarnTransferState::failed;
    co_await (*incoming)->accept(sink, 0);
    co_return co_await finalStateOf((*incoming)->progressEvents());
  };
  auto offer = QuarnTransferOffer::make(platform::foundation::UUID::random(), "measured", source->byteLength(),
                                        std::nullopt, std::move(digest), {});
  // One task runs the whole exchange, so that the measuring thread waits
  // once, not once for each step (each wait would add a thread's wake-up).
  auto exchange = [](std::shared_ptr<QuarnTransferEngine> sender, platform::concurrency::Task<QuarnTransferState> receiver,
                     QuarnTransferOffer offer,
                     std::shared_ptr<QuarnTransferSource> source) -> boost::asio::awaitable<TimedTransfer> {
    TimedTransfer run;
    auto outgoing = co_await sender->offerTransfer(offer, std::move(source));
    run.sent = co_await finalStateOf(outgoing->progressEvents());
    run.received = co_await receiver.value();
    co_return run;
  };
  const auto start = Clock::now();
  auto receiver = platform::concurrency::Task<QuarnTransferState>::spawn(std::move(receive));
  auto run = testsupport::runAwaitable(exchange(pair.sender, std::move(receiver), std::move(offer), std::move(source)),
                                       limit);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

/// Seconds for `bytes` in `sendBytes` sends on one session stream, read in full by the peer.
inline double streamSeconds(TransferSessionPair& pair, std::uint64_t bytes, std::size_t sendBytes) {
  using Clock = std::chrono::steady_clock;
  const std::string label = "measured.stream";
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  auto stream = testsupport::runAwaitable(pair.initiator->openStream(label));
  auto readAll = [incoming, bytes, label]() -> boost::asio::awaitable<std::uint64_t> {
    std::uint64_t seen = 0;
    while (auto next = co_await incoming.next()) {
      if ((*next)->label() != label) continue;
      auto payloads = (*next)->incomingBytes();
      while (seen < bytes) {
        auto payload = co_await payloads.next();
        if (!payload) break;
        seen += payload->size();
      }
      co_return seen;
    }
    co_return seen;
  };
  const auto start = Clock::now();
  auto reader = platform::concurrency::Task<std::uint64_t>::spawn(std::move(readAll));
  const platform::foundation::Bytes block(sendBytes, 0x5a);
  auto sendAll = [stream, block, bytes]() -> boost::asio::awaitable<void> {
    for (std::uint64_t sent = 0; sent < bytes; sent += block.size()) co_await stream->send(block);
  };
  testsupport::runAwaitable(sendAll(), std::chrono::seconds(120));
  (void)testsupport::runAwaitable(reader.value(), std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  testsupport::runAwaitable(stream->close());
  return seconds;
}

/// The peer's side of a round trip: answers the first payload of the next
/// stream labelled `label` that the peer opens with that same payload. It
/// picks by label, since the peer's earlier streams (a transfer's data
/// stream the sender has finished with) can still arrive after it starts.
inline platform::concurrency::Task<void> startEcho(TransferSessionPair& pair, std::string label) {
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  auto echo = [incoming, label]() -> boost::asio::awaitable<void> {
    while (auto next = co_await incoming.next()) {
      if ((*next)->label() != label) continue;
      auto peer = *next;
      auto payloads = peer->incomingBytes();
      auto one = co_await payloads.next();
      if (one) co_await peer->send(*one);
      co_return;
    }
  };
  return platform::concurrency::Task<void>::spawn(std::move(echo));
}

/// Seconds for one 1-byte message and its 1-byte echo on a stream of its own.
inline double roundTripSeconds(TransferSessionPair& pair) {
  using Clock = std::chrono::steady_clock;
  const std::string label = "measured.echo";
  auto echoing = startEcho(pair, label);
  auto stream = testsupport::runAwaitable(pair.initiator->openStream(label));
  auto back = stream->incomingBytes();
  const auto start = Clock::now();
  auto ping = [&stream, &back]() -> boost::asio::awaitable<void> {
    co_await stream->send(platform::foundation::Bytes(1, 0x01));
    (void)co_await back.next();
  };
  testsupport::runAwaitable(ping());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  testsupport::runAwaitable(echoing.value());
  testsupport::runAwaitable(stream->close());
  return seconds;
}

}  // namespace quarn::transfertesting
