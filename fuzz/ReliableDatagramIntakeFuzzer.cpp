// Feeds arbitrary datagrams to a reliable channel's intake: the header, the
// acknowledgement bitmap against a table of sent packets, sequencing and the
// reordering window, fragment fields and reassembly, and the lanes. The
// input's first byte picks handshake or data mode; the rest is a run of
// datagrams, each a 16-bit little-endian length and its bytes. Nothing may
// crash, and once the channel is closed and what a peer's fin left readable
// is read, every byte it held is back in the session budget.
// links: fuzz_Quarn
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using namespace quarn::networking;

/// Sends go nowhere; nothing is ever received.
class NullConnection final : public QuarnNetworkConnection {
 public:
  QuarnTransportKind transportKind() const override { return QuarnTransportKind::udp; }
  QuarnNetworkEndpoint remoteEndpoint() const override { return QuarnNetworkEndpoint::makeOpaque("fuzz"); }
  awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override { co_return std::nullopt; }
  awaitable<void> start() override { co_return; }
  awaitable<void> send(Bytes) override { co_return; }
  awaitable<std::optional<Bytes>> receive(std::int64_t) override { co_return std::nullopt; }
  awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override {
    co_return platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::makeStream().first;
  }
  awaitable<void> cancel() override { co_return; }
};

template <typename T>
T wait(awaitable<T> work) {
  return boost::asio::co_spawn(platform::concurrency::poolExecutor(), std::move(work), boost::asio::use_future).get();
}

/// Reads one lane of a closed channel until it reports its end.
template <typename Receive>
awaitable<void> readToTheEnd(Receive receive) {
  for (;;) {
    try {
      co_await receive();
    } catch (const quarn::QuarnError&) {
      co_return;
    }
  }
}

awaitable<void> exercise(std::shared_ptr<quarn::QuarnReliableChannel> channel,
                         std::shared_ptr<quarn::QuarnIncomingRetainedCapacityBudget> budget, bool dataMode,
                         std::vector<Bytes> datagrams) {
  // A few packets of our own outstanding, for the acknowledgement fields to act on.
  co_await channel->sendHandshakeMessage(Bytes(3000, 1));
  if (dataMode) co_await channel->prepareUnreliableReceive(65535);
  co_await channel->takeDatagrams(std::move(datagrams));
  co_await channel->close(std::nullopt);
  // A peer's fin ends the channel but leaves what was delivered readable, as
  // the end of a byte stream does; an owner reads it off. Every payload a
  // lane holds is charged to the budget, so with nothing charged there is
  // nothing to read, and the four reads (each ending in a thrown error, the
  // costliest step of a short input) are left out.
  if (budget->retainedBytes() == 0 && budget->retainedPayloadCount() == 0) co_return;
  constexpr std::int64_t anySize = std::numeric_limits<std::int64_t>::max();
  co_await readToTheEnd([&] { return channel->receiveMessage(anySize); });
  co_await readToTheEnd([&] { return channel->receiveHandshakeMessage(anySize); });
  co_await readToTheEnd([&] { return channel->receiveUnreliable(anySize); });
  co_await readToTheEnd([&] { return channel->receivePriorityUnreliable(anySize); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<Bytes> datagrams;
  std::size_t at = 1;
  while (at + 2 <= size && datagrams.size() < 256) {
    std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
    at += 2;
    length = std::min(length, size - at);
    datagrams.emplace_back(data + at, data + at + length);
    at += length;
  }
  auto budget = std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 30, 1 << 16);
  auto connection = std::make_shared<NullConnection>();
  auto channel = quarn::QuarnReliableChannel::make(connection, budget, 64, 1 << 20);
  // One trip to the pool for the whole input: every hand-off between the
  // caller's thread and the pool costs a thread wake-up, which would
  // otherwise dwarf the intake's own work.
  wait(exercise(channel, budget, (data[0] & 1) != 0, std::move(datagrams)));
  if (budget->retainedBytes() != 0 || budget->retainedPayloadCount() != 0) std::abort();
  // The channel's last tasks (the connection's cancel, timers and lanes
  // winding down) end on the pool shortly after close. Waiting here for the
  // channel and the connection to be gone keeps the input's allocations and
  // frees balanced when it returns: libFuzzer otherwise takes every input for
  // a possible leak, runs it a second time and scans the heap, which cost
  // more than the input itself. A leak or a cycle that keeps them alive still
  // shows: after the bound the input returns unbalanced and the leak check
  // runs as before.
  std::weak_ptr<quarn::QuarnReliableChannel> weakChannel = channel;
  std::weak_ptr<NullConnection> weakConnection = connection;
  channel.reset();
  connection.reset();
  auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while ((!weakChannel.expired() || !weakConnection.expired()) && std::chrono::steady_clock::now() < giveUpAt) {
    std::this_thread::yield();
  }
  return 0;
}
