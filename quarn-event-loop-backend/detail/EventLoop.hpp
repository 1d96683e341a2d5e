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
#include <utility>
#include <vector>

#include <uv.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace quarn::eventloop::detail {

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
  std::atomic<std::size_t> streams_{0};
  std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(readBufferSize);
  uv_loop_t loop_{};
  std::unique_ptr<boost::asio::posix::stream_descriptor> backend_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  // Loop thread only.
  bool inPass_ = false;
  bool passQueued_ = false;
  bool waitingForBackend_ = false;
  std::chrono::steady_clock::time_point timerDeadline_ = std::chrono::steady_clock::time_point::max();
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
