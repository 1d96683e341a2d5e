// The bounded pool for blocking calls (a password check, a database call, a
// name look-up): they run there, never on the shared Asio pool and never on
// a thread of their own, and the awaiting coroutine resumes on its own
// executor when the call returns.
//
//   auto rows = co_await runBlockingWork([path] { return readRows(path); });
//
// A kind of call that may be slow many times at once (password checks, each
// held by the directory's failure delay) goes through a lane of its own: the
// lane runs at most its limit of calls on the pool at once, below the pool's
// size, and keeps the others waiting without a thread, so that other blocking
// work always finds one.
//
//   static BlockingWorkLane checks(2);
//   auto answer = co_await checks.run([&] { return verifier.verifyPassword(user, password); });
//
// The call is not interrupted: a cancellation of the awaiting task takes
// effect at its next sleep or check, once the call has returned, so work
// that must finish (a database commit) always does.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/detail/Recycled.hpp"

namespace platform::concurrency {

/// Threads of the blocking-work pool; at most this many blocking calls run at once.
inline constexpr std::size_t blockingWorkThreadCount = 4;

/// The blocking-work pool; created on first use, never destroyed.
[[nodiscard]] boost::asio::thread_pool& blockingWorkPool();

class BlockingWorkLane;

namespace detail {

/// A unit of blocking work, handed to the pool or to a lane; it never throws.
class BlockingJob {
 public:
  virtual void run() = 0;
  /// Destroys and frees the job, knowing its own size.
  virtual void destroy() noexcept = 0;

 protected:
  ~BlockingJob() = default;
};

struct DestroyBlockingJob {
  void operator()(BlockingJob* job) const noexcept { job->destroy(); }
};
/// A job made on a loop and freed on a blocking-work thread: in a shared block.
using BlockingJobPointer = std::unique_ptr<BlockingJob, DestroyBlockingJob>;

/// The job that runs `body()` and hands its value or error to `done`.
template <typename T, typename F>
BlockingJobPointer makeBlockingJob(OneShot<T> done, F body) {
  struct Job final : BlockingJob {
    Job(OneShot<T> done, F body) : done(std::move(done)), body(std::move(body)) {}
    void run() override {
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<T>) {
          body();
          done.resume();
        } else {
          done.resume(body());
        }
        return;
      } catch (...) {
        error = std::current_exception();
      }
      // Handed over only once this thread has left its catch, so that the
      // error's one owner is the pointer the waiter gets: the catch's own
      // reference is gone by then rather than dropped (and perhaps the error
      // freed) on this thread while the waiter reads it.
      done.resumeThrowing(std::move(error));
    }
    void destroy() noexcept override { recycledDelete(this); }
    OneShot<T> done;
    F body;
  };
  return BlockingJobPointer(newRecycled<Job>(std::move(done), std::move(body)));
}

/// Puts a job in the lane, or on the pool itself without one.
void submitBlockingJob(BlockingWorkLane* lane, BlockingJobPointer job);

/// Submits the job when first awaited and waits for its answer. Compiled
/// once per result type, not once per body.
template <typename T>
boost::asio::awaitable<T> awaitBlockingJob(BlockingWorkLane* lane, BlockingJobPointer job, OneShot<T> done) {
  submitBlockingJob(lane, std::move(job));
  if constexpr (std::is_void_v<T>) {
    co_await done.wait();
  } else {
    co_return co_await done.wait();
  }
}

template <typename F>
auto runBlockingJob(BlockingWorkLane* lane, F body) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  OneShot<T> done;
  auto job = makeBlockingJob(done, std::move(body));
  return awaitBlockingJob<T>(lane, std::move(job), std::move(done));
}

}  // namespace detail

/// Runs `body()` on the blocking-work pool and returns its value or rethrows its error.
template <typename F>
  requires std::invocable<F&>
auto runBlockingWork(F body) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  return detail::runBlockingJob(nullptr, std::move(body));
}

/// A lane of the blocking-work pool: its calls run on the pool's threads, at
/// most `limit` at once; the rest wait in the lane, holding no thread, and
/// start in the order they came as running ones return. The limit is below
/// the pool's thread count, so the pool always keeps a thread for work from
/// outside the lane. Thread-safe; a lane outlives the calls it runs (keep it
/// static).
class BlockingWorkLane {
 public:
  /// `limit` from 1 to blockingWorkThreadCount - 1; others throw std::invalid_argument.
  explicit BlockingWorkLane(std::size_t limit);
  ~BlockingWorkLane();
  BlockingWorkLane(const BlockingWorkLane&) = delete;
  BlockingWorkLane& operator=(const BlockingWorkLane&) = delete;

  [[nodiscard]] std::size_t limit() const noexcept { return limit_; }
  /// Calls of the lane running on the pool now (at most `limit()`).
  [[nodiscard]] std::size_t running() const;
  /// Calls of the lane waiting for their turn.
  [[nodiscard]] std::size_t waiting() const;

  /// Runs `body()` in the lane and returns its value or rethrows its error.
  template <typename F>
    requires std::invocable<F&>
  auto run(F body) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return detail::runBlockingJob(this, std::move(body));
  }

  struct State;

 private:
  friend void detail::submitBlockingJob(BlockingWorkLane* lane, detail::BlockingJobPointer job);
  void submit(detail::BlockingJobPointer job);

  std::size_t limit_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
