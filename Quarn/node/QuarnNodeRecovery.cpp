// The node's recovery of a Bonjour registration lost after publishing: the
// failed advertiser is dropped and a new one started from the saved context
// after a growing delay, until a start succeeds or the advertising run ends.
#include <algorithm>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

QuarnNode::Duration QuarnNode::bonjourAdvertisingRecoveryDelay(std::int64_t attempt) {
  // min(2^(attempt - 1), 30) seconds; the doubling stops at 30 s, so large attempts cannot overflow.
  std::int64_t seconds = 1;
  for (std::int64_t step = 2; step <= attempt && seconds < 30; ++step)
    seconds = std::min<std::int64_t>(seconds * 2, 30);
  return std::chrono::seconds(seconds);
}

BonjourAdvertiser::FailureHandler QuarnNode::makeBonjourAdvertisingFailureHandler(fd::UUID generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  std::weak_ptr<QuarnNode> weak = weak_from_this();
  return [weak, generation](std::string failure) {
    auto body = [weak, generation, failure]() -> awaitable<void> {
      if (auto node = weak.lock()) node->handleBonjourAdvertisingFailure(failure, generation);
      co_return;
    };
    pc::spawnDetached(pc::mainExecutor(), std::move(body));
  };
}

void QuarnNode::handleBonjourAdvertisingFailure(std::string failure, fd::UUID generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  // A report of an advertiser that was replaced or stopped is not ours to act on.
  if (bonjourAdvertisingGeneration_.get() != generation) return;
  QuarnLogger::log(QuarnLogCategory::discovery(), [&] { return bonjourFailedAfterPublishingMessage + failure; });
  bonjourAdvertisingGeneration_.set(fd::UUID::random());  // further reports of it are ignored
  const auto attempt = bonjourAdvertisingRecoveryAttempt_.get() + 1;
  bonjourAdvertisingRecoveryAttempt_.set(attempt);
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().recordingBonjourFailure(failure, fd::Date::now(), attempt));
  if (auto failed = advertiser_.exchange(nullptr)) {
    auto stop = [failed]() -> awaitable<void> { co_await failed->stop(); };
    pc::spawnDetached(pc::mainExecutor(), std::move(stop));
  }
  scheduleBonjourAdvertisingRecovery(attempt);
}

void QuarnNode::cancelBonjourAdvertisingRecovery() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  bonjourAdvertisingRecoveryTask_.get().cancel();
}

void QuarnNode::scheduleBonjourAdvertisingRecovery(std::int64_t attempt) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  cancelBonjourAdvertisingRecovery();
  const auto delay = bonjourAdvertisingRecoveryDelay(attempt);
  const auto runGeneration = authenticatedAdvertisingGeneration();
  std::weak_ptr<QuarnNode> weak = weak_from_this();
  auto clock = clock_;
  auto body = [weak, clock, delay, runGeneration]() -> awaitable<void> {
    try {
      co_await clock->sleepUntil(clock->now() + delay);
    } catch (...) {
      co_return;  // cancelled: replaced, or advertising stopped
    }
    auto node = weak.lock();
    if (!node) co_return;
    // The restart runs to its end even when this task is cancelled meanwhile:
    // the generation checks decide what it may still change.
    auto restart = [node, runGeneration]() { return node->recoverBonjourAdvertising(runGeneration); };
    auto task = pc::Task<void>::spawnOnStrand(pc::mainExecutor(), std::move(restart));
    node.reset();
    co_await task.value();
  };
  bonjourAdvertisingRecoveryTask_.set(pc::Task<void>::spawnOnStrand(pc::mainExecutor(), std::move(body)));
}

awaitable<void> QuarnNode::recoverBonjourAdvertising(fd::UUID authenticatedGeneration) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (!isCurrentAuthenticatedAdvertisingGeneration(authenticatedGeneration) || !configuration().enableBonjour ||
      !bonjourAdvertisingContext_.get() || !advertisingServiceName_.get())
    co_return;
  std::exception_ptr failure;
  try {
    const auto context = bonjourAdvertisingContext_.get();
    (void)co_await startBonjourAdvertiser(context);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (!isCurrentAuthenticatedAdvertisingGeneration(authenticatedGeneration)) co_return;  // the new run owns it
    if (bonjourAdvertisingRecoveryTask_.get().isValid()) bonjourAdvertisingRecoveryTask_.set({});
    QuarnLogger::log(QuarnLogCategory::discovery(), [] { return std::string(bonjourRecoveredMessage); });
    co_return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const fd::CancellationError&) {
    co_return;
  } catch (...) {
  }
  if (!isCurrentAuthenticatedAdvertisingGeneration(authenticatedGeneration) || !bonjourAdvertisingContext_.get() ||
      !advertisingServiceName_.get())
    co_return;
  if (bonjourAdvertisingRecoveryTask_.get().isValid()) bonjourAdvertisingRecoveryTask_.set({});
  const auto text = fd::describe(failure);
  QuarnLogger::log(QuarnLogCategory::discovery(), [&] { return bonjourRecoveryFailedMessage + text; });
  const auto attempt = bonjourAdvertisingRecoveryAttempt_.get() + 1;
  bonjourAdvertisingRecoveryAttempt_.set(attempt);
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().recordingBonjourFailure(text, fd::Date::now(), attempt));
  scheduleBonjourAdvertisingRecovery(attempt);
}

awaitable<bool> QuarnNode::hasBonjourAdvertisingRecoveryTaskForTesting() {
  auto body = [](auto self) -> awaitable<bool> {
    const auto& task = self->bonjourAdvertisingRecoveryTask_.get();
    co_return task.isValid() && !task.isFinished();
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

}  // namespace quarn
