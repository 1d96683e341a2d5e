// The executor of one event loop: an io_context run by one thread. A
// dispatch made on that thread runs inline while the nesting of such inline
// runs stays within maxInlineDepth, so a chain of actor calls on one loop
// runs to completion without a queue round, and a long chain cannot grow the
// stack without bound: past the bound the work is queued on the same loop,
// as a post from any other thread is.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

namespace platform::concurrency::detail {

/// Inline runs nested on one loop thread before work is queued instead.
inline constexpr int maxInlineDepth = 16;

/// The nesting of inline runs on the calling thread.
inline thread_local int loopInlineDepth = 0;

class LoopExecutor {
 public:
  explicit LoopExecutor(boost::asio::io_context& context) noexcept : context_(&context) {}

  [[nodiscard]] boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return *context_; }
  [[nodiscard]] boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return never_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                  : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    auto copy = *this;
    copy.never_ = true;
    return copy;
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    auto copy = *this;
    copy.never_ = false;
    return copy;
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::relationship_t::continuation_t) const noexcept {
    auto copy = *this;
    copy.continuation_ = true;
    return copy;
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::relationship_t::fork_t) const noexcept {
    auto copy = *this;
    copy.continuation_ = false;
    return copy;
  }

  /// Whether the calling thread is this loop's thread, running it.
  [[nodiscard]] bool running_in_this_thread() const noexcept {
    return context_->get_executor().running_in_this_thread();
  }

  template <typename F>
  void execute(F&& f) const {
    if (!never_ && loopInlineDepth < maxInlineDepth && running_in_this_thread()) {
      std::decay_t<F> work(std::forward<F>(f));
      struct Depth {
        Depth() { ++loopInlineDepth; }
        ~Depth() { --loopInlineDepth; }
      } depth;
      work();
      return;
    }
    auto queued = boost::asio::require(context_->get_executor(), boost::asio::execution::blocking.never);
    if (continuation_) {
      boost::asio::prefer(queued, boost::asio::execution::relationship.continuation).execute(std::forward<F>(f));
    } else {
      queued.execute(std::forward<F>(f));
    }
  }

  friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept {
    return a.context_ == b.context_ && a.never_ == b.never_ && a.continuation_ == b.continuation_;
  }
  friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return !(a == b); }

 private:
  boost::asio::io_context* context_;
  bool never_ = false;
  bool continuation_ = false;
};

}  // namespace platform::concurrency::detail
