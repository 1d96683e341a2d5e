#include "platform/concurrency/DispatchQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace platform::concurrency {
namespace {

/// The items of one queue, run one at a time in submission order, each on
/// whichever thread drains the queue: a handler posted to the queue's home
/// loop, or a thread calling sync(), which runs what was submitted before
/// its own work there. Waiting on the home loop instead would stall that
/// loop for good when sync() is called on it.
struct QueueItems {
  explicit QueueItems(Executor loop) : home(std::move(loop)) {}

  const Executor home;
  std::mutex lock;
  std::condition_variable released;
  std::deque<DispatchQueue::Work> pending;
  bool scheduled = false;                 // a drain is posted to the home loop
  std::optional<std::thread::id> runner;  // the thread running the queue's items now

  /// With `lock` held: posts a drain unless one is posted or running.
  void scheduleDrain(const std::shared_ptr<QueueItems>& self) {
    if (scheduled || runner || pending.empty()) return;
    scheduled = true;
    boost::asio::post(home, [self] { self->drain(self); });
  }

  void drain(const std::shared_ptr<QueueItems>& self) {
    std::unique_lock guard(lock);
    scheduled = false;
    if (runner) return;  // a sync() runs the queue and schedules what it leaves
    runner = std::this_thread::get_id();
    // A bounded batch, then the loop's other work gets its turn.
    for (int ran = 0; ran < 64 && !pending.empty(); ++ran) {
      auto work = std::move(pending.front());
      pending.pop_front();
      guard.unlock();
      work();
      guard.lock();
    }
    release(self);
  }

  /// With `lock` held, by the runner.
  void release(const std::shared_ptr<QueueItems>& self) {
    runner.reset();
    scheduleDrain(self);
    released.notify_all();
  }
};

class StrandDispatchQueue final : public DispatchQueue {
 public:
  explicit StrandDispatchQueue(std::string label)
      : label_(std::move(label)), items_(std::make_shared<QueueItems>(poolExecutor())) {}

  double now() const override { return UptimeClock::seconds(); }

  void async(Work work) override {
    std::lock_guard guard(items_->lock);
    items_->pending.push_back(std::move(work));
    items_->scheduleDrain(items_);
  }

  void asyncAfter(double seconds, Work work) override {
    if (!(seconds > 0)) {
      async(std::move(work));
      return;
    }
    // steady_timer runs on CLOCK_MONOTONIC, the uptime clock.
    auto timer = std::make_shared<boost::asio::steady_timer>(items_->home);
    timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, 1.0e9))));
    timer->async_wait([timer, items = items_, work = std::move(work)](const boost::system::error_code&) mutable {
      std::lock_guard guard(items->lock);
      items->pending.push_back(std::move(work));
      items->scheduleDrain(items);
    });
  }

  void sync(const Work& work) override {
    auto& items = *items_;
    std::unique_lock guard(items.lock);
    if (items.runner == std::this_thread::get_id()) {
      guard.unlock();
      work();
      return;
    }
    // Another thread runs an item now: its end is near and does not need this thread.
    items.released.wait(guard, [&] { return !items.runner; });
    items.runner = std::this_thread::get_id();
    std::deque<Work> before;
    before.swap(items.pending);
    guard.unlock();
    std::exception_ptr failure;
    try {
      for (auto& earlier : before) earlier();
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    items.release(items_);
    guard.unlock();
    if (failure) std::rethrow_exception(failure);
  }

  bool isCurrent() const override {
    std::lock_guard guard(items_->lock);
    return items_->runner == std::this_thread::get_id();
  }
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
  std::shared_ptr<QueueItems> items_;
};

thread_local const ManualDispatchQueue* currentManualQueue = nullptr;

}  // namespace

std::shared_ptr<DispatchQueue> makeDispatchQueue(std::string label) {
  return std::make_shared<StrandDispatchQueue>(std::move(label));
}

ManualDispatchQueue::ManualDispatchQueue(double start, std::string label) : label_(std::move(label)), now_(start) {}

double ManualDispatchQueue::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

void ManualDispatchQueue::async(Work work) {
  std::lock_guard guard(lock_);
  work_.push_back(std::move(work));
}

void ManualDispatchQueue::asyncAfter(double seconds, Work work) {
  std::lock_guard guard(lock_);
  double at = (seconds > 0) ? now_ + seconds : now_;
  timers_.push_back(Timer{at, nextOrder_++, std::move(work)});
}

bool ManualDispatchQueue::runOne() {
  Work next;
  {
    std::lock_guard guard(lock_);
    if (!work_.empty()) {
      next = std::move(work_.front());
      work_.pop_front();
    } else {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->at > now_) continue;
        if (due == timers_.end() || it->at < due->at || (it->at == due->at && it->order < due->order)) due = it;
      }
      if (due == timers_.end()) return false;
      next = std::move(due->work);
      timers_.erase(due);
    }
  }
  const auto* previous = currentManualQueue;
  currentManualQueue = this;
  next();
  currentManualQueue = previous;
  return true;
}

void ManualDispatchQueue::drain() {
  while (runOne()) {
  }
}

void ManualDispatchQueue::sync(const Work& work) {
  if (currentManualQueue == this) {
    work();
    return;
  }
  drain();
  const auto* previous = currentManualQueue;
  currentManualQueue = this;
  work();
  currentManualQueue = previous;
  drain();
}

bool ManualDispatchQueue::isCurrent() const { return currentManualQueue == this; }

void ManualDispatchQueue::advance(double seconds) {
  drain();
  double end;
  {
    std::lock_guard guard(lock_);
    end = now_ + std::max(seconds, 0.0);
  }
  for (;;) {
    double step = -1;
    {
      std::lock_guard guard(lock_);
      for (const auto& timer : timers_) {
        if (timer.at <= end && (step < 0 || timer.at < step)) step = timer.at;
      }
      if (step < 0) break;
      now_ = std::max(now_, step);
    }
    drain();
  }
  {
    std::lock_guard guard(lock_);
    now_ = std::max(now_, end);
  }
  drain();
}

double ManualDispatchQueue::nextTimerAt() const {
  std::lock_guard guard(lock_);
  double best = -1;
  for (const auto& timer : timers_) {
    if (best < 0 || timer.at < best) best = timer.at;
  }
  return best;
}

std::size_t ManualDispatchQueue::pendingTimerCount() const {
  std::lock_guard guard(lock_);
  return timers_.size();
}

}  // namespace platform::concurrency
