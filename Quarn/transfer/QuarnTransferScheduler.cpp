#include "Quarn/transfer/QuarnTransferScheduler.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace quarn {

std::shared_ptr<QuarnTransferScheduler> QuarnTransferScheduler::make(const QuarnTransferConfiguration& configuration) {
  return std::make_shared<QuarnTransferScheduler>(configuration);
}

QuarnTransferScheduler::QuarnTransferScheduler(const QuarnTransferConfiguration& configuration)
    : configuration_(configuration.clamped()) {}

std::int64_t QuarnTransferScheduler::initialCredits(std::uint64_t remainingBytes) const {
  return remainingBytes <= static_cast<std::uint64_t>(configuration_.smallObjectThresholdBytes) ? 2 : 1;
}

void QuarnTransferScheduler::resumeAll(Resumptions& resumptions) {
  for (auto& r : resumptions)
    if (r.continuation) r.continuation->resume(r.grant);
}

void QuarnTransferScheduler::registerTransfer(const UUID& id, std::uint64_t remainingBytes) {
  Resumptions out;
  {
    std::lock_guard guard(lock_);
    registerLocked(id, remainingBytes);
    pumpLocked(out);
  }
  resumeAll(out);
}

void QuarnTransferScheduler::registerLocked(const UUID& id, std::uint64_t remainingBytes) {
  auto [it, inserted] = transferStates_.try_emplace(id);
  it->second.remainingBytes = remainingBytes;
  if (inserted) it->second.credits = initialCredits(remainingBytes);
  if (std::find(roundRobinOrder_.begin(), roundRobinOrder_.end(), id) == roundRobinOrder_.end())
    roundRobinOrder_.push_back(id);
}

std::int64_t QuarnTransferScheduler::tryGrantLocked(const UUID& id, Resumptions& out) {
  const std::uint64_t token = ++nextToken_;
  waiters_.push_back(Waiter{token, id, std::nullopt});
  const std::size_t before = out.size();
  pumpLocked(out);
  for (std::size_t i = before; i < out.size(); ++i)
    if (out[i].token == token) return out[i].grant;
  std::erase_if(waiters_, [token](const Waiter& w) { return w.token == token; });
  return 0;
}

std::int64_t QuarnTransferScheduler::tryAcquireChunk(const UUID& id, std::uint64_t remainingBytes) {
  Resumptions out;
  std::int64_t grant = 0;
  {
    std::lock_guard guard(lock_);
    registerLocked(id, remainingBytes);
    pumpLocked(out);
    grant = tryGrantLocked(id, out);
  }
  resumeAll(out);
  return grant;
}

boost::asio::awaitable<std::int64_t> QuarnTransferScheduler::acquireChunk(UUID id, std::uint64_t remainingBytes) {
  std::optional<platform::concurrency::OneShot<std::int64_t>> continuation;
  std::uint64_t token = 0;
  std::int64_t grant = 0;
  Resumptions out;
  {
    std::lock_guard guard(lock_);
    registerLocked(id, remainingBytes);
    pumpLocked(out);
    // A grant that is free now is taken without a continuation to wait on.
    grant = tryGrantLocked(id, out);
    if (grant == 0) {
      continuation.emplace();
      token = ++nextToken_;
      waiters_.push_back(Waiter{token, id, continuation});
      pumpLocked(out);
    }
  }
  resumeAll(out);
  if (grant > 0) co_return grant;
  // The cancellation may arrive on any thread; it only takes the waiter out
  // if it is still queued, so a grant already made stands.
  std::weak_ptr<QuarnTransferScheduler> weak = weak_from_this();
  auto onCancellation = [weak, token] {
    if (auto self = weak.lock()) self->cancelWaiter(token);
  };
  co_return co_await continuation->wait(std::move(onCancellation));
}

void QuarnTransferScheduler::cancelWaiter(std::uint64_t token) {
  std::optional<platform::concurrency::OneShot<std::int64_t>> found;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [token](const Waiter& w) { return w.token == token; });
    if (it == waiters_.end()) return;
    found = std::move(it->continuation);
    waiters_.erase(it);
  }
  if (found) found->resume(0);
}

void QuarnTransferScheduler::releaseChunk(const UUID& id, std::int64_t bytes, std::uint64_t remainingBytes) {
  Resumptions out;
  {
    std::lock_guard guard(lock_);
    auto it = transferStates_.find(id);
    if (it == transferStates_.end()) return;
    const std::int64_t b = std::max<std::int64_t>(bytes, 0);
    it->second.remainingBytes = remainingBytes;
    it->second.inFlightBytes = std::max<std::int64_t>(it->second.inFlightBytes - b, 0);
    totalInFlightBytes_ = std::max<std::int64_t>(totalInFlightBytes_ - b, 0);
    pumpLocked(out);
  }
  resumeAll(out);
}

void QuarnTransferScheduler::finishTransfer(const UUID& id) {
  Resumptions out;
  {
    std::lock_guard guard(lock_);
    auto it = transferStates_.find(id);
    if (it == transferStates_.end()) {
      resumeWaitersLocked(id, out);
    } else {
      totalInFlightBytes_ = std::max<std::int64_t>(totalInFlightBytes_ - it->second.inFlightBytes, 0);
      transferStates_.erase(it);
      std::erase(roundRobinOrder_, id);
      resumeWaitersLocked(id, out);
      pumpLocked(out);
    }
  }
  resumeAll(out);
}

void QuarnTransferScheduler::resumeWaitersLocked(const UUID& id, Resumptions& out) {
  // Resumed from the last in the queue back to the first.
  for (auto it = waiters_.rbegin(); it != waiters_.rend(); ++it)
    if (it->transferID == id) out.push_back({it->continuation, 0, it->token});
  std::erase_if(waiters_, [&id](const Waiter& w) { return w.transferID == id; });
}

void QuarnTransferScheduler::resumeOrphanedWaitersLocked(Resumptions& out) {
  for (auto it = waiters_.rbegin(); it != waiters_.rend(); ++it)
    if (!transferStates_.contains(it->transferID)) out.push_back({it->continuation, 0, it->token});
  std::erase_if(waiters_, [this](const Waiter& w) { return !transferStates_.contains(w.transferID); });
}

void QuarnTransferScheduler::pumpLocked(Resumptions& out) {
  const std::int64_t globalWindow = configuration_.globalWindowBytes;
  if (totalInFlightBytes_ >= globalWindow) return;
  for (;;) {
    resumeOrphanedWaitersLocked(out);
    const auto next = nextTransferIDLocked();
    if (!next) return;
    auto waiter =
        std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.transferID == *next; });
    if (waiter == waiters_.end()) return;
    const std::int64_t grant = grantSizeLocked(*next);
    if (grant < 1) return;
    auto state = transferStates_.find(*next);
    if (state == transferStates_.end()) return;
    const std::int64_t creditsLeft = state->second.credits - 1;
    state->second.inFlightBytes += grant;
    state->second.credits = std::max<std::int64_t>(creditsLeft, 0);
    totalInFlightBytes_ += grant;
    if (creditsLeft <= 0) rotateToBackLocked(*next);
    out.push_back({std::move(waiter->continuation), grant, waiter->token});
    waiters_.erase(waiter);
    if (totalInFlightBytes_ >= globalWindow) return;
  }
}

std::optional<QuarnTransferScheduler::UUID> QuarnTransferScheduler::nextTransferIDLocked() {
  // Kept between calls: a pump runs several times for each chunk.
  auto& candidates = candidates_;
  candidates.clear();
  for (const auto& id : roundRobinOrder_) {
    const bool waiting =
        std::any_of(waiters_.begin(), waiters_.end(), [&id](const Waiter& w) { return w.transferID == id; });
    if (waiting) candidates.push_back(id);
  }
  if (candidates.empty()) return std::nullopt;
  refillCreditsIfExhaustedLocked(candidates);
  for (const auto& id : candidates) {
    auto it = transferStates_.find(id);
    if (it == transferStates_.end() || it->second.credits <= 0) continue;
    if (grantSizeLocked(id) >= 1) return id;
  }
  return std::nullopt;
}

std::int64_t QuarnTransferScheduler::grantSizeLocked(const UUID& id) const {
  auto it = transferStates_.find(id);
  if (it == transferStates_.end()) return 0;
  const auto& s = it->second;
  const std::int64_t globalRoom = configuration_.globalWindowBytes - totalInFlightBytes_;
  const std::int64_t transferRoom = configuration_.perTransferWindowBytes - s.inFlightBytes;
  if (globalRoom <= 0 || transferRoom <= 0 || s.remainingBytes == 0 || configuration_.chunkSize <= 0) return 0;
  constexpr auto maxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto remaining = static_cast<std::int64_t>(std::min(s.remainingBytes, maxSigned));
  return std::min({remaining, transferRoom, globalRoom, configuration_.chunkSize});
}

void QuarnTransferScheduler::refillCreditsIfExhaustedLocked(const std::vector<UUID>& candidates) {
  for (const auto& id : candidates) {
    auto it = transferStates_.find(id);
    if (it != transferStates_.end() && it->second.credits > 0) return;
  }
  for (const auto& id : candidates) {
    auto it = transferStates_.find(id);
    if (it != transferStates_.end()) it->second.credits = initialCredits(it->second.remainingBytes);
  }
}

void QuarnTransferScheduler::rotateToBackLocked(const UUID& id) {
  auto it = std::find(roundRobinOrder_.begin(), roundRobinOrder_.end(), id);
  if (it == roundRobinOrder_.end()) return;
  roundRobinOrder_.erase(it);
  roundRobinOrder_.push_back(id);
}

QuarnTransferScheduler::ChunkGrant::ChunkGrant(std::shared_ptr<QuarnTransferScheduler> scheduler, const UUID& id,
                                               std::int64_t bytes, std::uint64_t remainingBytes)
    : scheduler_(bytes > 0 ? std::move(scheduler) : nullptr),
      id_(id),
      bytes_(std::max<std::int64_t>(bytes, 0)),
      remainingBytes_(remainingBytes) {}

QuarnTransferScheduler::ChunkGrant::ChunkGrant(ChunkGrant&& other) noexcept
    : scheduler_(std::move(other.scheduler_)),
      id_(other.id_),
      bytes_(std::exchange(other.bytes_, 0)),
      remainingBytes_(other.remainingBytes_) {}

QuarnTransferScheduler::ChunkGrant& QuarnTransferScheduler::ChunkGrant::operator=(ChunkGrant&& other) noexcept {
  if (this == &other) return *this;
  release(remainingBytes_);
  scheduler_ = std::move(other.scheduler_);
  id_ = other.id_;
  bytes_ = std::exchange(other.bytes_, 0);
  remainingBytes_ = other.remainingBytes_;
  return *this;
}

QuarnTransferScheduler::ChunkGrant::~ChunkGrant() { release(remainingBytes_); }

void QuarnTransferScheduler::ChunkGrant::shrink(std::int64_t kept) {
  const std::int64_t given = bytes_ - std::clamp<std::int64_t>(kept, 0, bytes_);
  if (given <= 0 || !scheduler_) return;
  bytes_ -= given;
  scheduler_->releaseChunk(id_, given, remainingBytes_);
}

void QuarnTransferScheduler::ChunkGrant::release(std::uint64_t remainingBytes) {
  const std::int64_t given = std::exchange(bytes_, 0);
  auto scheduler = std::move(scheduler_);
  if (given > 0 && scheduler) scheduler->releaseChunk(id_, given, remainingBytes);
}

boost::asio::awaitable<QuarnTransferScheduler::ChunkGrant> QuarnTransferScheduler::acquireChunkGrant(
    UUID id, std::uint64_t remainingBytes) {
  const std::int64_t bytes = co_await acquireChunk(id, remainingBytes);
  co_return ChunkGrant(shared_from_this(), id, bytes, remainingBytes);
}

QuarnTransferScheduler::ChunkGrant QuarnTransferScheduler::tryAcquireChunkGrant(const UUID& id,
                                                                                std::uint64_t remainingBytes) {
  return ChunkGrant(shared_from_this(), id, tryAcquireChunk(id, remainingBytes), remainingBytes);
}

std::int64_t QuarnTransferScheduler::totalInFlightBytes() const {
  std::lock_guard guard(lock_);
  return totalInFlightBytes_;
}

std::int64_t QuarnTransferScheduler::inFlightBytes(const UUID& id) const {
  std::lock_guard guard(lock_);
  auto it = transferStates_.find(id);
  return it == transferStates_.end() ? 0 : it->second.inFlightBytes;
}

std::size_t QuarnTransferScheduler::waiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

}  // namespace quarn
