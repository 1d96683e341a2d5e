// The event loops that carry every socket of the event-loop backend: a group
// of min(cores, 4) libuv loops, each on its own thread. A channel is pinned to
// one loop for its life; every libuv call on its handles runs on that loop's
// thread. Other threads hand work to a loop through execute(), a locked queue
// woken by uv_async_send.
//
//   auto& loop = EventLoopGroup::shared().next();
//   loop.execute([] { /* on the loop thread */ });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <uv.h>

namespace quarn::eventloop::detail {

class EventLoop {
 public:
  explicit EventLoop(std::size_t index);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Runs `work` on the loop thread, after the work queued before it. Any thread.
  void execute(std::function<void()> work);
  [[nodiscard]] bool inLoopThread() const noexcept { return std::this_thread::get_id() == threadId_.load(); }
  /// The libuv loop; use it only on the loop thread.
  [[nodiscard]] uv_loop_t* uvLoop() noexcept { return &loop_; }
  [[nodiscard]] std::size_t index() const noexcept { return index_; }
  /// The loop's read buffer, shared by its channels: libuv fills it and the
  /// channel copies it out within one read callback. Loop thread only.
  [[nodiscard]] std::vector<std::uint8_t>& readBuffer() noexcept { return readBuffer_; }
  static constexpr std::size_t readBufferSize = 256 * 1024;

 private:
  static void onWakeup(uv_async_t* handle);
  void run();

  std::size_t index_;
  std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(readBufferSize);
  uv_loop_t loop_{};
  uv_async_t wakeup_{};
  std::mutex lock_;
  std::vector<std::function<void()>> pending_;
  std::atomic<std::thread::id> threadId_{};
  std::thread thread_;
};

class EventLoopGroup {
 public:
  /// The process-wide group: min(hardware threads, 4) loops, at least one.
  /// Created on first use and never destroyed.
  [[nodiscard]] static EventLoopGroup& shared();

  /// The loops in turn, for spreading channels.
  [[nodiscard]] EventLoop& next();
  [[nodiscard]] std::size_t size() const noexcept { return loops_.size(); }

 private:
  explicit EventLoopGroup(std::size_t count);
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace quarn::eventloop::detail
