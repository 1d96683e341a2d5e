// A serial work queue with delayed submissions and a clock of system uptime,
// for objects whose state lives on one queue and is driven by callbacks
// rather than coroutines (the ordered send queues). Work submitted with
// async() runs one item at a time in submission order; asyncAfter() runs an
// item once its delay has passed; sync() runs an item on the queue and waits
// for it.
//
//   auto queue = makeDispatchQueue("quarn.framed.unreliable.send.interactiveMedia");
//   queue->async([state] { state->drain(); });
//   queue->asyncAfter(0.001, [weak] { if (auto s = weak.lock()) s->drain(); });
//
// Tests take a ManualDispatchQueue, whose time moves only when told and whose
// work runs only when the test drains it, so every timing rule is exact.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::concurrency {

class DispatchQueue {
 public:
  using Work = std::function<void()>;
  virtual ~DispatchQueue() = default;

  /// Seconds of system uptime (the manual queue's own time in tests).
  [[nodiscard]] virtual double now() const = 0;
  /// Runs `work` on the queue after everything submitted before it; callable from any thread.
  virtual void async(Work work) = 0;
  /// Runs `work` on the queue once `seconds` have passed (at once for 0 or less, NaN included).
  virtual void asyncAfter(double seconds, Work work) = 0;
  /// Runs `work` on the queue and returns when it is done. Called on the queue
  /// itself it runs `work` inline rather than waiting for itself.
  virtual void sync(const Work& work) = 0;
  /// True while the calling thread runs work of this queue.
  [[nodiscard]] virtual bool isCurrent() const = 0;
  [[nodiscard]] virtual const std::string& label() const = 0;
};

/// A queue homed on an event loop, with timers on the uptime clock; sync()
/// runs on the calling thread once earlier items have run, so it may be
/// called on any thread, the queue's own loop included.
[[nodiscard]] std::shared_ptr<DispatchQueue> makeDispatchQueue(std::string label);

/// A queue for tests: work runs when drain() or advance() is called, on the
/// calling thread, and time is the queue's own. async() and asyncAfter() may
/// be called from any thread; drain(), advance() and sync() from the test's.
class ManualDispatchQueue final : public DispatchQueue {
 public:
  explicit ManualDispatchQueue(double start = 1000.0, std::string label = "manual");

  [[nodiscard]] double now() const override;
  void async(Work work) override;
  void asyncAfter(double seconds, Work work) override;
  /// Drains pending work first, then runs `work`, then drains again.
  void sync(const Work& work) override;
  [[nodiscard]] bool isCurrent() const override;
  [[nodiscard]] const std::string& label() const override { return label_; }

  /// Runs submitted work (and timers that are due) until none is left.
  void drain();
  /// Moves time forward in steps, to each due timer in turn, running the work
  /// due at each step, and ends at now + seconds.
  void advance(double seconds);
  /// The earliest pending timer's time, or a negative value when none waits.
  [[nodiscard]] double nextTimerAt() const;
  [[nodiscard]] std::size_t pendingTimerCount() const;

 private:
  struct Timer {
    double at;
    std::uint64_t order;
    Work work;
  };
  bool runOne();

  mutable std::mutex lock_;
  std::string label_;
  double now_;
  std::uint64_t nextOrder_ = 0;
  std::deque<Work> work_;
  std::vector<Timer> timers_;
  int depth_ = 0;
};

}  // namespace platform::concurrency
