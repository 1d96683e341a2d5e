// The executor of one event loop: an io_context run by one thread. A
// dispatch made on that thread runs inline while the nesting of such inline
// runs stays within maxInlineDepth, so a chain of actor calls on one loop
// runs to completion without a queue round, and a long chain cannot grow the
// stack without bound: past the bound the work is queued on the same loop,
// as a post from any other thread is.
//
// Work queued on a loop, and the handlers a strand over it queues, live in
// shared blocks (SharedBlocks.hpp): they are mostly made on one thread and
// freed on the loop's.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/execution/allocator.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include "platform/concurrency/detail/SharedBlocks.hpp"

namespace platform::concurrency::detail {

/// Inline runs nested on one loop thread before work is queued instead.
inline constexpr int maxInlineDepth = 16;

/// The nesting of inline runs on the calling thread.
inline thread_local int loopInlineDepth = 0;

class LoopExecutor {
 public:
  explicit LoopExecutor(boost::asio::io_context& context) noexcept
      : bits_(reinterpret_cast<std::uintptr_t>(&context)) {}

  [[nodiscard]] boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return *context(); }
  [[nodiscard]] boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return never() ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                   : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
  }
  [[nodiscard]] SharedBlockAllocator<void> query(boost::asio::execution::allocator_t<void>) const noexcept {
    return {};
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return LoopExecutor(bits_ | neverBit);
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    return LoopExecutor(bits_ & ~neverBit);
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::relationship_t::continuation_t) const noexcept {
    return LoopExecutor(bits_ | continuationBit);
  }
  [[nodiscard]] LoopExecutor require(boost::asio::execution::relationship_t::fork_t) const noexcept {
    return LoopExecutor(bits_ & ~continuationBit);
  }

  /// Whether the calling thread is this loop's thread, running it.
  [[nodiscard]] bool running_in_this_thread() const noexcept {
    return context()->get_executor().running_in_this_thread();
  }

  template <typename F>
  void execute(F&& f) const {
    if (!never() && loopInlineDepth < maxInlineDepth && running_in_this_thread()) {
      std::decay_t<F> work(std::forward<F>(f));
      struct Depth {
        Depth() { ++loopInlineDepth; }
        ~Depth() { --loopInlineDepth; }
      } depth;
      work();
      return;
    }
    auto queued = boost::asio::require(context()->get_executor(), boost::asio::execution::blocking.never,
                                       boost::asio::execution::allocator(SharedBlockAllocator<void>()));
    if (continuation()) {
      boost::asio::prefer(queued, boost::asio::execution::relationship.continuation).execute(std::forward<F>(f));
    } else {
      queued.execute(std::forward<F>(f));
    }
  }

  friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept { return a.bits_ == b.bits_; }
  friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return !(a == b); }

 private:
  static constexpr std::uintptr_t neverBit = 1;
  static constexpr std::uintptr_t continuationBit = 2;

  explicit LoopExecutor(std::uintptr_t bits) noexcept : bits_(bits) {}
  [[nodiscard]] boost::asio::io_context* context() const noexcept {
    return reinterpret_cast<boost::asio::io_context*>(bits_ & ~(neverBit | continuationBit));
  }
  [[nodiscard]] bool never() const noexcept { return (bits_ & neverBit) != 0; }
  [[nodiscard]] bool continuation() const noexcept { return (bits_ & continuationBit) != 0; }

  // The loop's io_context with the two properties in its low bits: one word,
  // so that a strand over it fits any_io_executor's small buffer and copies
  // of an executor holding such a strand never touch the heap.
  std::uintptr_t bits_;
};

static_assert(sizeof(LoopExecutor) == sizeof(void*));
static_assert(alignof(boost::asio::io_context) > 2);

}  // namespace platform::concurrency::detail
