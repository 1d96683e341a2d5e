// An executor that runs work on the thread that hands it over: a task
// started on it runs on the calling thread until it first suspends, and each
// resumption runs on the thread that completes the awaited operation. Work
// that must not run inline (a post, a defer), or that comes nested more than
// a few inline runs deep, waits until the outermost inline run on the thread
// returns and runs then, on the same thread; outside any inline run it goes
// to the queued executor. For lock-guarded state only, never for an actor's
// strand state: it gives no serial order of its own.
//
//   boost::asio::co_spawn(QuarnCallingThreadExecutor::queuingOn(strand), drain(state), boost::asio::detached);
#pragma once

#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace quarn::detail {

class QuarnCallingThreadExecutor {
 public:
  static constexpr int maxInlineDepth = 16;

  /// Not a constructor: a constructor from an executor would make the copy
  /// of this one ask whether it converts to an executor, which it is being
  /// checked for.
  [[nodiscard]] static QuarnCallingThreadExecutor queuingOn(platform::concurrency::Executor queued) {
    QuarnCallingThreadExecutor executor;
    executor.queued_ = std::move(queued);
    return executor;
  }

  [[nodiscard]] boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(queued_, boost::asio::execution::context);
  }
  [[nodiscard]] boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return never_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                  : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
  }
  [[nodiscard]] QuarnCallingThreadExecutor require(boost::asio::execution::blocking_t::never_t) const {
    auto copy = *this;
    copy.never_ = true;
    return copy;
  }
  [[nodiscard]] QuarnCallingThreadExecutor require(boost::asio::execution::blocking_t::possibly_t) const {
    auto copy = *this;
    copy.never_ = false;
    return copy;
  }
  [[nodiscard]] QuarnCallingThreadExecutor require(boost::asio::execution::relationship_t::continuation_t) const {
    return *this;
  }
  [[nodiscard]] QuarnCallingThreadExecutor require(boost::asio::execution::relationship_t::fork_t) const {
    return *this;
  }

  template <typename F>
  void execute(F&& f) const {
    auto& runs = inlineRuns();
    if (runs.depth > 0 && (never_ || runs.depth >= maxInlineDepth)) {
      runs.deferred.push_back(std::make_unique<Deferred<std::decay_t<F>>>(std::forward<F>(f)));
      return;
    }
    if (never_) {
      boost::asio::require(queued_, boost::asio::execution::blocking.never).execute(std::forward<F>(f));
      return;
    }
    std::decay_t<F> work(std::forward<F>(f));
    runInline(runs, [&work] { work(); });
  }

  friend bool operator==(const QuarnCallingThreadExecutor& a, const QuarnCallingThreadExecutor& b) noexcept {
    return a.queued_ == b.queued_ && a.never_ == b.never_;
  }
  friend bool operator!=(const QuarnCallingThreadExecutor& a, const QuarnCallingThreadExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  QuarnCallingThreadExecutor() = default;

  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Deferred final : Work {
    explicit Deferred(F f) : work(std::move(f)) {}
    void run() override { work(); }
    F work;
  };
  /// The calling thread's inline runs: their nesting, and the work waiting for the outermost one to return.
  struct InlineRuns {
    int depth = 0;
    std::deque<std::unique_ptr<Work>> deferred;
  };
  static InlineRuns& inlineRuns() noexcept {
    thread_local InlineRuns runs;
    return runs;
  }
  template <typename G>
  static void runInline(InlineRuns& runs, G&& work) {
    struct Depth {
      InlineRuns& runs;
      explicit Depth(InlineRuns& r) : runs(r) { ++runs.depth; }
      ~Depth() { --runs.depth; }
    };
    {
      Depth depth(runs);
      work();
    }
    if (runs.depth > 0) return;
    while (!runs.deferred.empty()) {
      auto next = std::move(runs.deferred.front());
      runs.deferred.pop_front();
      Depth depth(runs);
      next->run();
    }
  }

  platform::concurrency::Executor queued_;
  bool never_ = false;
};

}  // namespace quarn::detail
