#include "platform/concurrency/DispatchQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace platform::concurrency {
namespace {

class StrandDispatchQueue final : public DispatchQueue {
 public:
  explicit StrandDispatchQueue(std::string label) : label_(std::move(label)), strand_(makeStrand()) {}

  double now() const override { return UptimeClock::seconds(); }

  void async(Work work) override { boost::asio::post(strand_, std::move(work)); }

  void asyncAfter(double seconds, Work work) override {
    if (!(seconds > 0)) {
      async(std::move(work));
      return;
    }
    // steady_timer runs on CLOCK_MONOTONIC, the uptime clock.
    auto timer = std::make_shared<boost::asio::steady_timer>(strand_);
    timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, 1.0e9))));
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code&) { work(); });
  }

  void sync(const Work& work) override {
    if (strand_.running_in_this_thread()) {
      work();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    boost::asio::post(strand_, [&] {
      try {
        work();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    finished.get();
  }

  bool isCurrent() const override { return strand_.running_in_this_thread(); }
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
  Strand strand_;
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
