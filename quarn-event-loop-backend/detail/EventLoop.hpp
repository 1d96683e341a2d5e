// The event loops that carry every socket of the event-loop backend: one
// libuv loop inside each of the runtime's event loops, run by that loop's
// thread (platform/concurrency/Runtime.hpp). A channel is pinned to one loop
// for its life; every libuv call on its handles runs on that loop's thread,
// and its callbacks run there too, so an actor homed on the same loop takes
// a channel's events without a thread hand-off. Other threads hand work to a
// loop through execute(), which queues it on the runtime loop's own executor.
//
// The runtime loop drives libuv: it waits for libuv's backend descriptor to
// become readable and for libuv's next timer, and after either, and after
// any work handed in through execute(), runs one non-blocking pass of libuv.
//
// Each loop counts the stream channels it carries, so that an accepted
// connection goes to the loop with the fewest (leastBusy()): two busy
// connections then never share a thread while another has none, and the
// two ends of a connection within the process (a loopback pair) run side by
// side rather than by turns.
//
//   auto& loop = EventLoopGroup::shared().next();
//   loop.execute([] { /* on the loop thread */ });
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <uv.h>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace quarn::eventloop::detail {

/// Memory for the handler of one hand-off that its owner makes again and
/// again, at most one at a time (a channel's "push the burst out", a loop's
/// next pass): the operation Asio makes for the handler lives here rather
/// than on the heap, whichever thread posts it and whichever frees it. Asio
/// gives the memory back before it runs the handler, so the handler may post
/// again at once. A hand-off made while the slot is taken (one its owner did
/// not expect to overlap) gets heap memory instead: the slot is never handed
/// out twice. Any thread.
class HandlerSlot {
 public:
  static constexpr std::size_t capacity = 256;

  HandlerSlot() = default;
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;

  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes <= capacity && alignment <= alignof(std::max_align_t) &&
        !taken_.exchange(true, std::memory_order_acquire))
      return storage_;
    return ::operator new(bytes, std::align_val_t(alignment));
  }
  void deallocate(void* memory, std::size_t alignment) noexcept {
    if (memory == storage_) {
      taken_.store(false, std::memory_order_release);
      return;
    }
    ::operator delete(memory, std::align_val_t(alignment));
  }
  /// Whether a hand-off's memory is in the slot now.
  [[nodiscard]] bool taken() const noexcept { return taken_.load(std::memory_order_acquire); }

 private:
  alignas(std::max_align_t) unsigned char storage_[capacity];
  std::atomic<bool> taken_{false};
};

/// The allocator Asio uses for a handler bound to a slot.
template <typename T>
class HandlerSlotAllocator {
 public:
  using value_type = T;

  explicit HandlerSlotAllocator(HandlerSlot& slot) noexcept : slot_(&slot) {}
  template <typename U>
  HandlerSlotAllocator(const HandlerSlotAllocator<U>& other) noexcept : slot_(other.slot()) {}

  [[nodiscard]] T* allocate(std::size_t count) {
    return static_cast<T*>(slot_->allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* memory, std::size_t) noexcept { slot_->deallocate(memory, alignof(T)); }
  [[nodiscard]] HandlerSlot* slot() const noexcept { return slot_; }

  template <typename U>
  friend bool operator==(const HandlerSlotAllocator& a, const HandlerSlotAllocator<U>& b) noexcept {
    return a.slot_ == b.slot();
  }

 private:
  HandlerSlot* slot_;
};

/// `handler` bound to the memory of `slot`, for an Asio operation that calls it once.
template <typename F>
[[nodiscard]] auto inSlot(HandlerSlot& slot, F handler) {
  return boost::asio::bind_allocator(HandlerSlotAllocator<void>(slot), std::move(handler));
}

class EventLoop {
 public:
  /// One stream channel counted on a loop for as long as this lives (move-only; any thread).
  class StreamCount {
   public:
    StreamCount() = default;
    explicit StreamCount(EventLoop& loop) : loop_(&loop) { loop_->streams_.fetch_add(1); }
    StreamCount(StreamCount&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
    StreamCount& operator=(StreamCount&& other) noexcept {
      if (this != &other) {
        release();
        loop_ = std::exchange(other.loop_, nullptr);
      }
      return *this;
    }
    ~StreamCount() { release(); }
    [[nodiscard]] bool counts() const noexcept { return loop_ != nullptr; }
    void release() noexcept {
      if (loop_) loop_->streams_.fetch_sub(1);
      loop_ = nullptr;
    }

   private:
    EventLoop* loop_ = nullptr;
  };

  /// The libuv loop inside runtime loop `index`.
  explicit EventLoop(std::size_t index);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Runs `work` (a callable) on the loop thread, after the work queued
  /// before it; never inline, even on the loop thread. Any thread. The work
  /// is queued as it is, in memory the runtime recycles: no heap per call.
  template <typename F>
  void execute(F work) {
    boost::asio::post(executor_, [this, work = std::move(work)]() mutable {
      // libuv reads its clock once per pass; after an idle spell a timer the
      // work arms (a connect's deadline) would count from that old reading
      // and fire at the next pass.
      uv_update_time(&loop_);
      work();
      schedulePass();
    });
  }
  /// execute() of `work`, its queue entry in `slot`: a hand-off its owner
  /// makes again and again, one at a time, allocates nothing. Any thread.
  template <typename F>
  void execute(HandlerSlot& slot, F work) {
    post(slot, [this, work = std::move(work)]() mutable {
      uv_update_time(&loop_);
      work();
      schedulePass();
    });
  }
  /// Runs `handler` on the loop thread, queued as execute() queues, its queue
  /// entry in `slot`; no libuv pass follows (for work that touches no handle). Any thread.
  template <typename F>
  void post(HandlerSlot& slot, F handler) {
    boost::asio::post(context_.get_executor(), inSlot(slot, std::move(handler)));
  }
  [[nodiscard]] bool inLoopThread() const noexcept { return platform::concurrency::currentEventLoop() == index_; }
  /// Loop thread: libuv handles were touched outside a libuv callback and
  /// outside execute() (a close begun in place); libuv gets a pass soon.
  void handlesTouched();
  /// The libuv loop; use it only on the loop thread.
  [[nodiscard]] uv_loop_t* uvLoop() noexcept { return &loop_; }
  /// The runtime loop's index, and its executor: the home of the actors that own this loop's channels.
  [[nodiscard]] std::size_t index() const noexcept { return index_; }
  [[nodiscard]] const platform::concurrency::Executor& executor() const noexcept { return executor_; }
  /// The loop's read buffer, shared by its channels: libuv fills it and the
  /// channel copies it out within one read callback. Loop thread only.
  [[nodiscard]] std::vector<std::uint8_t>& readBuffer() noexcept { return readBuffer_; }
  static constexpr std::size_t readBufferSize = 256 * 1024;
  /// Stream channels counted on the loop now (open, or chosen and about to open). Any thread.
  [[nodiscard]] std::size_t streamCount() const noexcept { return streams_.load(); }

 private:
  // Loop thread only.
  void runPass();
  void schedulePass();
  void armWaits();

  std::size_t index_;
  platform::concurrency::Executor executor_;
  // The runtime loop's own context: a hand-off posted straight to it takes its
  // memory from the handler, where the any-executor would take the heap's.
  boost::asio::io_context& context_;
  std::atomic<std::size_t> streams_{0};
  std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(readBufferSize);
  uv_loop_t loop_{};
  // On the loop's own context, as the hand-offs: a wait that completes there
  // runs its handler in place, where one on the any-executor takes a
  // function object from the heap for each completion.
  using BackendDescriptor = boost::asio::posix::basic_stream_descriptor<boost::asio::io_context::executor_type>;
  using BackendTimer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                        boost::asio::io_context::executor_type>;
  std::unique_ptr<BackendDescriptor> backend_;
  std::unique_ptr<BackendTimer> timer_;
  // Loop thread only.
  bool inPass_ = false;
  bool passQueued_ = false;
  bool waitingForBackend_ = false;
  std::chrono::steady_clock::time_point timerDeadline_ = std::chrono::steady_clock::time_point::max();
  // The memory of the one queued pass, the one wait for the backend and the
  // timer's wait (a re-armed timer may briefly have two; the second takes the heap).
  HandlerSlot passSlot_;
  HandlerSlot backendSlot_;
  HandlerSlot timerSlot_;
};

class EventLoopGroup {
 public:
  /// The process-wide group: one loop per runtime event loop. Created on
  /// first use and never destroyed.
  [[nodiscard]] static EventLoopGroup& shared();

  /// The loops in turn, for spreading channels.
  [[nodiscard]] EventLoop& next();
  /// The calling thread's loop when it is one, else the next in turn: a new
  /// connection lives on the loop of the actor that made it.
  [[nodiscard]] EventLoop& local();
  /// The loop with the fewest stream channels, the first of them from the
  /// rotation point on (so that ties spread in turn), counted for one more
  /// at once: `count` holds that stream until its channel takes it over.
  [[nodiscard]] EventLoop& leastBusy(EventLoop::StreamCount& count);
  [[nodiscard]] std::size_t size() const noexcept { return loops_.size(); }

 private:
  explicit EventLoopGroup(std::size_t count);
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace quarn::eventloop::detail
