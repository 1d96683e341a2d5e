#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"

#include <algorithm>

#include "platform/concurrency/Actor.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramDemultiplexer.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"

namespace quarn::eventloop {

using boost::asio::awaitable;
using networking::QuarnNetworkConnection;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::concurrency::AsyncStream;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::runOn;
using platform::foundation::Bytes;

// ---- Demultiplexer -------------------------------------------------------------------------

QuarnEventLoopDatagramDemultiplexer::QuarnEventLoopDatagramDemultiplexer(std::shared_ptr<QuarnEventLoopDatagramHub> hub)
    : hub_(std::move(hub)), operations_(hub_->socketQueue()) {}

void QuarnEventLoopDatagramDemultiplexer::channelRead(detail::DatagramChannel& channel,
                                                      const detail::SocketAddress& sender, Bytes datagram) {
  detail::ReceivedDatagram received{sender, std::move(datagram)};
  channelReadBatch(channel, std::span<detail::ReceivedDatagram>(&received, 1));
}

void QuarnEventLoopDatagramDemultiplexer::channelReadBatch(detail::DatagramChannel&,
                                                           std::span<detail::ReceivedDatagram> datagrams) {
  while (!datagrams.empty()) {
    // Known peers' datagrams go straight to their connections while nothing
    // waits in the queue ahead of them; anything else goes through the hub.
    if (operations_->pendingOperations() == 0) {
      datagrams = datagrams.subspan(hub_->deliverNow(datagrams));
      if (datagrams.empty()) return;
    }
    auto& received = datagrams.front();
    std::size_t size = received.datagram.size();
    auto hub = hub_;
    auto handle = [hub, sender = received.sender, datagram = std::move(received.datagram)]() mutable {
      return hub->handleDatagram(sender, std::move(datagram));
    };
    if (!operations_->enqueue(std::move(handle), size, QuarnEventLoopDatagramHub::queueBound)) hub_->countQueueDrop();
    datagrams = datagrams.subspan(1);
  }
}

void QuarnEventLoopDatagramDemultiplexer::errorCaught(detail::DatagramChannel& channel, std::exception_ptr error) {
  auto hub = hub_;
  operations_->enqueue([hub, error] { return hub->fail(mapError(error)); });
  channel.closeSoon();
}

void QuarnEventLoopDatagramDemultiplexer::channelInactive(detail::DatagramChannel&) {
  auto hub = hub_;
  operations_->enqueue(
      [hub] { return hub->fail(QuarnNetworkError(QuarnNetworkErrorCode::closed, "Datagram listener closed.")); });
}

// ---- Hub -----------------------------------------------------------------------------------

QuarnEventLoopDatagramHub::QuarnEventLoopDatagramHub(ConnectionHandler onConnection,
                                                     const platform::concurrency::Executor& home)
    : onConnection_(std::move(onConnection)),
      strand_(platform::concurrency::makeStrand(home)),
      socketQueue_(std::make_shared<QuarnEventLoopAsyncOperationQueue>(strand_)) {}

awaitable<void> QuarnEventLoopDatagramHub::attach(std::shared_ptr<detail::DatagramChannel> channel,
                                                  QuarnNetworkEndpoint localEndpoint) {
  auto body = [](std::shared_ptr<QuarnEventLoopDatagramHub> self, std::shared_ptr<detail::DatagramChannel> channel,
                 QuarnNetworkEndpoint localEndpoint) -> awaitable<void> {
    self->channel_ = channel;
    self->localEndpoint_ = std::move(localEndpoint);
    std::lock_guard guard(self->countersLock_);
    self->countedChannel_ = std::move(channel);
    co_return;
  };
  return runOn(strand_, shared_from_this(), std::move(body), std::move(channel), std::move(localEndpoint));
}

awaitable<void> QuarnEventLoopDatagramHub::handleDatagram(detail::SocketAddress sender, Bytes datagram) {
  if (terminalError_ || !channel_ || !localEndpoint_) {
    countQueueDrop();
    co_return;
  }
  if (auto found = connections_.find(sender); found != connections_.end()) {
    delivered_.fetch_add(1, std::memory_order_relaxed);
    found->second->deliver(std::move(datagram));
    co_return;
  }
  auto endpoint = makeEndpoint(sender);
  if (connections_.size() >= maximumConnections || !endpoint) {
    countQueueDrop();
    co_return;
  }
  std::weak_ptr<QuarnEventLoopDatagramHub> weak = shared_from_this();
  auto onCancel = [weak](detail::SocketAddress address) -> awaitable<void> {
    if (auto hub = weak.lock()) co_await hub->removeConnection(address);
  };
  auto connection = std::make_shared<QuarnEventLoopSharedDatagramConnection>(*endpoint, channel_, sender,
                                                                            *localEndpoint_, std::move(onCancel));
  {
    std::lock_guard guard(routeLock_);
    connections_[sender] = connection;
  }
  co_await onConnection_(connection);
  delivered_.fetch_add(1, std::memory_order_relaxed);
  connection->deliver(std::move(datagram));
}

awaitable<void> QuarnEventLoopDatagramHub::fail(QuarnNetworkError error) {
  if (terminalError_) co_return;
  terminalError_ = error;
  decltype(connections_) taken;
  {
    std::lock_guard guard(routeLock_);
    taken = std::move(connections_);
    connections_.clear();
  }
  for (auto& [address, connection] : taken) connection->fail(error);
}

awaitable<void> QuarnEventLoopDatagramHub::close() {
  auto body = [](std::shared_ptr<QuarnEventLoopDatagramHub> self) -> awaitable<void> {
    decltype(self->connections_) taken;
    {
      std::lock_guard guard(self->routeLock_);
      taken = std::move(self->connections_);
      self->connections_.clear();
    }
    for (auto& [address, connection] : taken) connection->closeByListener();
    self->channel_.reset();
    co_return;
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<void> QuarnEventLoopDatagramHub::removeConnection(detail::SocketAddress address) {
  auto body = [](std::shared_ptr<QuarnEventLoopDatagramHub> self, detail::SocketAddress address) -> awaitable<void> {
    std::lock_guard guard(self->routeLock_);
    self->connections_.erase(address);
    co_return;
  };
  return runOn(strand_, shared_from_this(), std::move(body), address);
}

awaitable<std::size_t> QuarnEventLoopDatagramHub::connectionCount() {
  auto body = [](std::shared_ptr<QuarnEventLoopDatagramHub> self) -> awaitable<std::size_t> {
    co_return self->connections_.size();
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

std::size_t QuarnEventLoopDatagramHub::deliverNow(std::span<detail::ReceivedDatagram> datagrams) {
  // Up to kGroup datagrams at a time, under one hold of the route lock: a
  // datagram from one of the first kRecent peers already found in the group
  // needs no look-up (an inline comparison of the addresses), and each peer then
  // gets its datagrams in one hand-over.
  constexpr std::size_t kGroup = 64;
  constexpr std::size_t kRecent = 8;
  std::size_t taken = 0;
  while (taken < datagrams.size()) {
    const auto group = datagrams.subspan(taken, std::min(kGroup, datagrams.size() - taken));
    std::shared_ptr<QuarnEventLoopSharedDatagramConnection> peers[kGroup];
    const detail::SocketAddress* recentAddress[kRecent];
    std::uint8_t peerOf[kGroup];
    std::size_t peerCount = 0;
    std::size_t known = 0;
    {
      std::lock_guard guard(routeLock_);
      for (; known < group.size(); ++known) {
        const auto& sender = group[known].sender;
        std::size_t peer = 0;
        const std::size_t recent = std::min(peerCount, kRecent);
        while (peer < recent && *recentAddress[peer] != sender) ++peer;
        if (peer == recent) {
          auto found = connections_.find(sender);
          if (found == connections_.end()) break;
          peer = 0;
          while (peer < peerCount && peers[peer] != found->second) ++peer;
          if (peer == peerCount) {
            if (peerCount < kRecent) recentAddress[peerCount] = &found->first;
            peers[peerCount++] = found->second;
          }
        }
        peerOf[known] = static_cast<std::uint8_t>(peer);
      }
    }
    if (known == 0) break;
    delivered_.fetch_add(known, std::memory_order_relaxed);
    // Each peer's datagrams side by side, in their order, then handed over together.
    std::size_t start[kGroup + 1] = {};
    for (std::size_t k = 0; k < known; ++k) ++start[peerOf[k] + 1];
    for (std::size_t peer = 0; peer < peerCount; ++peer) start[peer + 1] += start[peer];
    Bytes byPeer[kGroup];
    std::size_t filled[kGroup];
    std::copy(start, start + peerCount, filled);
    for (std::size_t k = 0; k < known; ++k) byPeer[filled[peerOf[k]]++] = std::move(group[k].datagram);
    for (std::size_t peer = 0; peer < peerCount; ++peer)
      peers[peer]->deliver(std::span<Bytes>(byPeer + start[peer], start[peer + 1] - start[peer]));
    taken += known;
    if (known < group.size()) break;
  }
  return taken;
}

QuarnEventLoopDatagramCounters QuarnEventLoopDatagramHub::counters() const {
  QuarnEventLoopDatagramCounters counters;
  counters.delivered = delivered_.load(std::memory_order_relaxed);
  counters.droppedByHub = droppedByHub_.load(std::memory_order_relaxed);
  std::lock_guard guard(countersLock_);
  if (countedChannel_) counters.droppedByKernel = countedChannel_->kernelDrops();
  return counters;
}

// ---- Listener ------------------------------------------------------------------------------

QuarnEventLoopDatagramListener::QuarnEventLoopDatagramListener(detail::EventLoop& eventLoop)
    : eventLoop_(eventLoop), strand_(platform::concurrency::makeStrand(eventLoop.executor())) {
  auto [stream, continuation] = AsyncStream<std::shared_ptr<QuarnNetworkConnection>>::makeStream(
      BufferingPolicy::bufferingNewest(connectionStreamLimit));
  connectionStream_ = std::move(stream);
  connectionContinuation_ = continuation;
  auto handOver = [continuation](std::shared_ptr<QuarnNetworkConnection> connection) -> awaitable<void> {
    auto outcome = continuation.yieldReportingDropped(connection);
    if (outcome.result == platform::concurrency::YieldResult::dropped && outcome.dropped) {
      co_await (*outcome.dropped)->cancel();
    } else if (outcome.result == platform::concurrency::YieldResult::terminated) {
      co_await connection->cancel();
    }
  };
  hub_ = std::make_shared<QuarnEventLoopDatagramHub>(std::move(handOver), eventLoop.executor());
}

awaitable<std::uint16_t> QuarnEventLoopDatagramListener::start(std::uint16_t port) {
  return runOn(strand_, shared_from_this(), &QuarnEventLoopDatagramListener::startOnStrand, port);
}

awaitable<std::uint16_t> QuarnEventLoopDatagramListener::startOnStrand(std::uint16_t port) {
  if (listenerChannel_ || isStarting_ || isCancelled_)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                            "Event-loop datagram listener has already started or was cancelled.");
  isStarting_ = true;
  std::exception_ptr failure;
  std::uint16_t bound = 0;
  try {
    auto demultiplexer = std::make_shared<QuarnEventLoopDatagramDemultiplexer>(hub_);
    auto channel = co_await detail::DatagramChannel::bind(eventLoop_, detail::SocketAddress::wildcard(true, port),
                                                          {.reuseAddress = true, .receiveMany = true}, demultiplexer);
    if (isCancelled_) {
      co_await channel->close();
      throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Datagram listener cancelled while starting.");
    }
    listenerChannel_ = channel;
    isStarting_ = false;
    auto local = channel->localAddress();
    auto endpoint = makeEndpoint(local);
    if (!local || !local->port() || !endpoint) {
      co_await channel->close();
      throw QuarnNetworkError(QuarnNetworkErrorCode::other, "Bound datagram listener has no valid endpoint.");
    }
    co_await hub_->attach(channel, *endpoint);
    std::weak_ptr<QuarnEventLoopDatagramListener> weak = shared_from_this();
    channel->onClosed([weak] {
      auto self = weak.lock();
      if (!self) return;
      auto closed = [self]() -> awaitable<void> {
        self->handleListenerChannelClosed();
        co_return;
      };
      platform::concurrency::spawnDetached(self->strand_, std::move(closed));
    });
    channel->startReading();
    bound = *local->port();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    isStarting_ = false;
    listenerChannel_.reset();
    throw mapError(failure);
  }
  co_return bound;
}

awaitable<AsyncStream<std::shared_ptr<QuarnNetworkConnection>>> QuarnEventLoopDatagramListener::makeConnectionStream() {
  co_return connectionStream_;
}

void QuarnEventLoopDatagramListener::handleListenerChannelClosed() {
  listenerChannel_.reset();
  if (!isCancelled_) {
    isCancelled_ = true;
    connectionContinuation_.finish();
  }
}

awaitable<void> QuarnEventLoopDatagramListener::cancel() {
  return runOn(strand_, shared_from_this(), &QuarnEventLoopDatagramListener::cancelOnStrand);
}

awaitable<void> QuarnEventLoopDatagramListener::cancelOnStrand() {
  if (isCancelled_) co_return;
  isCancelled_ = true;
  connectionContinuation_.finish();
  co_await hub_->close();
  if (auto channel = listenerChannel_) {
    co_await channel->close();
    listenerChannel_.reset();
  }
}

}  // namespace quarn::eventloop
