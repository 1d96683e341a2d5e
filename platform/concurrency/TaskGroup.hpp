// A group of child tasks that one parent coroutine starts and collects: the
// children's results come back in the order they finish, the group can
// cancel every child at once, and the parent can wait for all of them. A
// cancellation of the parent while it awaits next() or waitForAll() is
// passed on to every child (the wait itself goes on until they end, so the
// parent sees each child's last word), and a group cancelled once starts
// its later children cancelled.
//
//   TaskGroup<int> group;
//   group.spawn([]() -> awaitable<int> { co_await sleepFor(20ms); co_return 1; });
//   group.spawn([]() -> awaitable<int> { co_return 2; });
//   while (auto child = co_await group.next()) {   // 2 first, then 1
//     if (child->error) ...;   else use(*child->value);
//   }
//
// The group is owned by one parent: next() and waitForAll() are awaited by
// one coroutine at a time. Dropping the group cancels the children still
// running; they end on their own, and their results are dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

namespace platform::concurrency {

/// One child's outcome: its value, or the error it ended with.
template <typename T>
struct TaskGroupResult {
  /// The child's place in the order of spawn() calls, from 0.
  std::size_t index = 0;
  std::optional<detail::Stored<T>> value;
  std::exception_ptr error;

  /// The value, or the child's error rethrown.
  detail::Stored<T> take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

namespace detail {

template <typename T>
struct TaskGroupState : std::enable_shared_from_this<TaskGroupState<T>> {
  std::mutex lock;
  std::size_t nextIndex = 0;
  std::map<std::size_t, Task<void>> running;
  std::deque<TaskGroupResult<T>> finished;
  std::optional<OneShot<std::monostate>> waiter;
  bool cancelled = false;

  void cancelAll() {
    std::vector<Task<void>> toCancel;
    {
      std::lock_guard guard(lock);
      cancelled = true;
      for (auto& [index, task] : running) toCancel.push_back(task);
    }
    for (auto& task : toCancel) task.cancel();
  }

  void childEnded(TaskGroupResult<T> result) {
    std::optional<OneShot<std::monostate>> wake;
    {
      std::lock_guard guard(lock);
      running.erase(result.index);
      finished.push_back(std::move(result));
      wake.swap(waiter);
    }
    if (wake) wake->resume(std::monostate{});
  }
};

template <typename T>
boost::asio::awaitable<void> runGroupChild(std::weak_ptr<TaskGroupState<T>> weak, std::size_t index,
                                           std::shared_ptr<ErasedBody<T>> body) {
  TaskGroupResult<T> result;
  result.index = index;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await (*body)();
      result.value.emplace();
    } else {
      result.value.emplace(co_await (*body)());
    }
  } catch (...) {
    result.error = std::current_exception();
  }
  if (auto state = weak.lock()) state->childEnded(std::move(result));
}

}  // namespace detail

template <typename T>
class TaskGroup {
 public:
  TaskGroup() : state_(std::make_shared<detail::TaskGroupState<T>>()) {}
  ~TaskGroup() {
    if (state_) state_->cancelAll();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  TaskGroup(TaskGroup&&) noexcept = default;
  TaskGroup& operator=(TaskGroup&&) = delete;

  /// Starts `body()` (a callable returning awaitable<T>) as a child on a new
  /// strand over `executor`; returns its index. Cancelled at once when the
  /// group already was.
  template <typename F>
    requires std::invocable<F&> std::size_t spawn(const Executor& executor, F body) {
      return start(executor, std::make_shared<detail::ErasedBody<T>>(std::move(body)));
    }
  template <typename F>
    requires std::invocable<F&> std::size_t spawn(F body) { return spawn(poolExecutor(), std::move(body)); }

  /// The next child to finish, in completion order; no value once every
  /// child spawned so far has been collected.
  boost::asio::awaitable<std::optional<TaskGroupResult<T>>> next() {
    auto state = state_;
    for (;;) {
      OneShot<std::monostate> shot;
      {
        std::lock_guard guard(state->lock);
        if (!state->finished.empty()) {
          auto result = std::move(state->finished.front());
          state->finished.pop_front();
          co_return std::optional<TaskGroupResult<T>>(std::move(result));
        }
        if (state->running.empty()) co_return std::nullopt;
        if (state->waiter) throw std::logic_error("TaskGroup::next() awaited twice at once");
        state->waiter = shot;
      }
      std::weak_ptr<detail::TaskGroupState<T>> weak = state;
      auto onCancel = [weak] {
        if (auto s = weak.lock()) s->cancelAll();
      };
      co_await shot.wait(std::move(onCancel));
    }
  }

  /// Waits until every child has ended; their results are dropped.
  boost::asio::awaitable<void> waitForAll() {
    for (;;) {
      auto child = co_await next();
      if (!child) co_return;
    }
  }

  /// Cancels every running child, and every child spawned from now on.
  void cancelAll() { state_->cancelAll(); }
  [[nodiscard]] bool isCancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
  }
  /// Children spawned and not yet collected by next().
  [[nodiscard]] bool isEmpty() const {
    std::lock_guard guard(state_->lock);
    return state_->running.empty() && state_->finished.empty();
  }

 private:
  std::size_t start(const Executor& executor, std::shared_ptr<detail::ErasedBody<T>> body) {
    std::weak_ptr<detail::TaskGroupState<T>> weak = state_;
    std::lock_guard guard(state_->lock);
    auto index = state_->nextIndex++;
    // Registered under the lock before the child can end and remove itself.
    auto task =
        Task<void>::spawn(executor, [weak, index, body] { return detail::runGroupChild<T>(weak, index, body); });
    if (state_->cancelled) task.cancel();
    state_->running.emplace(index, std::move(task));
    return index;
  }

  std::shared_ptr<detail::TaskGroupState<T>> state_;
};

}  // namespace platform::concurrency
