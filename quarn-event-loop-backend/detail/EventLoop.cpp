#include "quarn-event-loop-backend/detail/EventLoop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <pthread.h>
#include <signal.h>

namespace quarn::eventloop::detail {

EventLoop::EventLoop(std::size_t index) : index_(index) {
  if (uv_loop_init(&loop_) != 0 || uv_async_init(&loop_, &wakeup_, &EventLoop::onWakeup) != 0) {
    std::fprintf(stderr, "event loop: libuv could not make a loop\n");
    std::abort();
  }
  wakeup_.data = this;
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    // libuv writes to stream sockets with write(2), which raises SIGPIPE once
    // the peer has reset the connection, and by default that ends the
    // process. Blocked on this thread, the signal stays pending here and the
    // write fails with EPIPE, which reaches the writer as an error. The
    // process's own disposition of SIGPIPE is left as it is.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    threadId_.store(std::this_thread::get_id());
    started.set_value();
    run();
  });
  ready.wait();
  thread_.detach();  // the loops live as long as the process
}

void EventLoop::run() {
  // The wake-up handle keeps the loop alive; it is never closed.
  uv_run(&loop_, UV_RUN_DEFAULT);
}

void EventLoop::execute(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    pending_.push_back(std::move(work));
  }
  uv_async_send(&wakeup_);
}

void EventLoop::onWakeup(uv_async_t* handle) {
  auto* self = static_cast<EventLoop*>(handle->data);
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::lock_guard guard(self->lock_);
      if (self->pending_.empty()) return;
      batch.swap(self->pending_);
    }
    for (auto& work : batch) work();
    batch.clear();
  }
}

EventLoopGroup& EventLoopGroup::shared() {
  static EventLoopGroup* group = [] {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return new EventLoopGroup(std::min<std::size_t>(cores, 4));
  }();
  return *group;
}

EventLoopGroup::EventLoopGroup(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<EventLoop>(i));
}

EventLoop& EventLoopGroup::next() { return *loops_[next_.fetch_add(1) % loops_.size()]; }

}  // namespace quarn::eventloop::detail
