// An independent task: a coroutine started on its own strand (over the pool,
// or over an executor you name), with a handle that can cancel it and await
// its value. Cancellation is cooperative, as in Swift: cancel() marks the
// task and aborts the operation it awaits; sleeps and checkCancellation()
// then throw CancellationError, while other awaits go on, so the task can
// still await its clean-up. cancel() is callable from any thread, any time.
//
//   auto task = Task<int>::spawn([]() -> awaitable<int> { co_await sleepFor(1s); co_return 7; });
//   task.cancel();
//   int v = co_await task.value();   // rethrows the task's error
//
// Dropping the handle does not cancel the task; it runs to its end.
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/detail/Recycled.hpp"

namespace platform::concurrency {

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

/// A body (a callable returning awaitable<T>) behind one virtual call. The
/// coroutine machinery that starts and ends a task or an actor operation is
/// then compiled once for each result type, not once for each body's type:
/// that machinery is most of the code such a call generates.
template <typename T>
class ErasedBody {
 public:
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, ErasedBody>)
  explicit ErasedBody(F body) : holder_(newRecycled<Holder<F>>(std::move(body))) {}

  boost::asio::awaitable<T> operator()() { return holder_->call(); }

 private:
  struct Base {
    virtual boost::asio::awaitable<T> call() = 0;
    /// Destroys and frees the holder, knowing its own size.
    virtual void destroy() noexcept = 0;

   protected:
    ~Base() = default;
  };
  template <typename F>
  struct Holder final : Base {
    explicit Holder(F f) : body(std::move(f)) {}
    boost::asio::awaitable<T> call() override { return body(); }
    void destroy() noexcept override { recycledDelete(this); }
    F body;  // outlives every coroutine it starts: a lambda's captures live here
  };
  struct Destroy {
    void operator()(Base* holder) const noexcept { holder->destroy(); }
  };
  // One per hop or task: taken from the thread's cache of freed blocks.
  std::unique_ptr<Base, Destroy> holder_;
};

template <typename T>
struct TaskState : std::enable_shared_from_this<TaskState<T>> {
  explicit TaskState(Strand s) : strand(std::move(s)) {}

  Strand strand;
  std::atomic<bool> cancelRequested{false};

  // Touched only on `strand`.
  boost::asio::cancellation_signal signal;
  bool running = false;
  bool cancelPending = false;
  bool bodyEnded = false;

  // Guarded by `lock`.
  std::mutex lock;
  bool finished = false;
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  std::vector<OneShot<std::monostate>> waiters;

  void requestCancel() {
    cancelRequested.store(true);
    {
      // A task that has ended has nothing left to cancel: no hop to its strand.
      std::lock_guard guard(lock);
      if (finished) return;
    }
    auto self = this->shared_from_this();
    boost::asio::post(strand, [self] {
      if (self->bodyEnded) return;
      if (!self->running) {
        self->cancelPending = true;
        return;
      }
      self->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  void complete(std::optional<Stored<T>> result, std::exception_ptr failure) {
    std::vector<OneShot<std::monostate>> toResume;
    {
      std::lock_guard guard(lock);
      finished = true;
      value = std::move(result);
      error = std::move(failure);
      toResume.swap(waiters);
    }
    for (auto& w : toResume) w.resume(std::monostate{});
  }

  /// False when the task has already ended.
  bool addWaiter(const OneShot<std::monostate>& shot) {
    std::lock_guard guard(lock);
    if (finished) return false;
    waiters.push_back(shot);
    return true;
  }

  /// Waits for the end; forwards a cancellation of the waiter when `forwardCancellation`.
  boost::asio::awaitable<void> waitForEnd(bool forwardCancellation) {
    OneShot<std::monostate> shot;
    if (!addWaiter(shot)) co_return;
    detail::CancellationCallback onCancel;
    if (forwardCancellation) {
      std::weak_ptr<TaskState> weak = this->shared_from_this();
      onCancel = [weak] {
        if (auto s = weak.lock()) s->requestCancel();
      };
    }
    co_await shot.wait(std::move(onCancel));
  }

  /// A copy of the value for every awaiter; a value that cannot be copied
  /// (a socket) is moved out to the first.
  Stored<T> result() {
    std::lock_guard guard(lock);
    if (error) std::rethrow_exception(error);
    if (!value) throw std::logic_error("task ended without a value");
    if constexpr (std::is_copy_constructible_v<Stored<T>>) {
      return *value;
    } else {
      auto taken = std::move(*value);
      value.reset();
      return taken;
    }
  }
};

template <typename T, typename Body>
boost::asio::awaitable<void> runTaskBody(std::shared_ptr<TaskState<T>> state, Body body) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  state->running = true;
  if (state->cancelPending) state->signal.emit(boost::asio::cancellation_type::terminal);
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await body();
      value.emplace();
    } else {
      value.emplace(co_await body());
    }
  } catch (...) {
    error = std::current_exception();
  }
  state->bodyEnded = true;
  state->complete(std::move(value), std::move(error));
}

}  // namespace detail

template <typename T>
class Task {
 public:
  using Value = T;

  /// An empty handle; cancel() does nothing, and value() and get() throw
  /// std::logic_error.
  Task() = default;

  /// Starts `body()` (a callable returning awaitable<T>) on a new strand over `executor`.
  template <typename F>
    requires std::invocable<F&>
  static Task spawn(const Executor& executor, F body) {
    return spawnOnStrand(makeStrand(executor), std::move(body));
  }
  /// Starts `body()` on `strand` itself, so that it interleaves with the
  /// strand's other work only at its awaits (an actor's operation).
  template <typename F>
    requires std::invocable<F&>
  static Task spawnOnStrand(const Strand& strand, F body) {
    return start(strand, detail::ErasedBody<T>(std::move(body)));
  }

 private:
  static Task start(const Strand& strand, detail::ErasedBody<T> body) {
    auto state = detail::makeRecycledShared<detail::TaskState<T>>(strand);
    // Started from a handler deferred to the task's strand: the body never
    // runs inline on the spawning thread, and the cancellation signal is
    // connected and emitted on that strand only.
    boost::asio::defer(state->strand, [state, body = std::move(body)]() mutable {
      auto keep = state;
      boost::asio::co_spawn(state->strand, detail::runTaskBody<T>(state, std::move(body)),
                            boost::asio::bind_cancellation_slot(state->signal.slot(), [keep](std::exception_ptr) {
                              // Release the state a hop later, once the coroutine has unwound.
                              boost::asio::defer(keep->strand, [keep] {});
                            }));
    });
    return Task(std::move(state));
  }

 public:
  /// Starts `body()` on a new strand over the shared pool.
  template <typename F>
    requires std::invocable<F&>
  static Task spawn(F body) {
    return spawn(poolExecutor(), std::move(body));
  }
  /// Starts an already made coroutine.
  static Task spawn(const Executor& executor, boost::asio::awaitable<T> body) {
    auto holder = std::make_shared<boost::asio::awaitable<T>>(std::move(body));
    return spawn(executor, [holder]() { return std::move(*holder); });
  }
  static Task spawn(boost::asio::awaitable<T> body) { return spawn(poolExecutor(), std::move(body)); }

  /// Marks the task cancelled and aborts what it awaits. Any thread; idempotent.
  void cancel() const {
    if (state_) state_->requestCancel();
  }
  [[nodiscard]] bool isCancelled() const { return state_ && state_->cancelRequested.load(); }
  [[nodiscard]] bool isFinished() const {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    return state_->finished;
  }
  [[nodiscard]] bool isValid() const { return state_ != nullptr; }

  /// Waits for the task's end and returns its value or rethrows its error.
  /// The wait itself does not end when the waiting task is cancelled.
  boost::asio::awaitable<T> value() const {
    auto state = checkedState("value()");
    co_await state->waitForEnd(false);
    if constexpr (std::is_void_v<T>) {
      (void)state->result();
    } else {
      co_return state->result();
    }
  }

  /// As value(), but a cancellation of the waiting task is passed on to this task.
  boost::asio::awaitable<T> valuePropagatingCancellation() const {
    auto state = checkedState("valuePropagatingCancellation()");
    co_await state->waitForEnd(true);
    if constexpr (std::is_void_v<T>) {
      (void)state->result();
    } else {
      co_return state->result();
    }
  }

  /// Blocks the calling thread until the task ends. For tests and the main
  /// thread only: throws std::logic_error on a pool thread.
  T get() const {
    if (isPoolThread()) throw std::logic_error("Task::get() called on a pool thread");
    auto state = checkedState("get()");
    std::promise<void> done;
    auto future = done.get_future();
    auto waiter = [](std::shared_ptr<detail::TaskState<T>> s, std::promise<void> p) -> boost::asio::awaitable<void> {
      co_await s->waitForEnd(false);
      p.set_value();
    };
    // On the task's own strand, so that the end resumes the waiter on the
    // task's loop: a waiter on a strand of the next loop in turn would wake
    // that loop's thread twice, to start and to take the end.
    boost::asio::co_spawn(state->strand, waiter(state, std::move(done)), [](std::exception_ptr) {});
    future.get();
    if constexpr (std::is_void_v<T>) {
      (void)state->result();
    } else {
      return state->result();
    }
  }

  friend bool operator==(const Task& a, const Task& b) { return a.state_ == b.state_; }

 private:
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  const std::shared_ptr<detail::TaskState<T>>& checkedState(const char* operation) const {
    if (!state_) throw std::logic_error(std::string("Task::") + operation + " on an empty handle");
    return state_;
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

/// Starts a task and deduces its type from the callable's awaitable.
template <typename F>
auto spawnTask(const Executor& executor, F body) {
  using A = std::invoke_result_t<F&>;
  using T = typename A::value_type;
  return Task<T>::spawn(executor, std::move(body));
}
template <typename F>
auto spawnTask(F body) {
  return spawnTask(poolExecutor(), std::move(body));
}

/// Runs `body()` to its end from a thread outside the pool and returns its
/// value (for tests and start-up code).
template <typename F>
auto runBlocking(F body) {
  return spawnTask(std::move(body)).get();
}

}  // namespace platform::concurrency
