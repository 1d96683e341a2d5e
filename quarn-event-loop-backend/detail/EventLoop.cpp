#include "quarn-event-loop-backend/detail/EventLoop.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/post.hpp>

namespace quarn::eventloop::detail {

namespace {

/// Whether libuv's backend has events waiting now. The runtime's reactor
/// watches the backend edge-triggered, and an event libuv left pending (a
/// socket still readable after its bounded read) raises no new edge.
bool backendReady(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace

EventLoop::EventLoop(std::size_t index)
    : index_(index),
      executor_(platform::concurrency::eventLoopExecutor(index)),
      context_(static_cast<boost::asio::io_context&>(boost::asio::query(executor_, boost::asio::execution::context))) {
  if (uv_loop_init(&loop_) != 0) {
    std::fprintf(stderr, "event loop: libuv could not make a loop\n");
    std::abort();
  }
  // libuv writes to stream sockets with write(2); the runtime's loop threads
  // block SIGPIPE, so a write to a reset peer fails with EPIPE instead.
  backend_ = std::make_unique<BackendDescriptor>(context_.get_executor(), uv_backend_fd(&loop_));
  timer_ = std::make_unique<BackendTimer>(context_.get_executor());
  boost::asio::post(executor_, [this] { armWaits(); });
}

void EventLoop::handlesTouched() { schedulePass(); }

void EventLoop::schedulePass() {
  // A pass under way re-arms after its callbacks, which covers what they touched.
  if (inPass_ || passQueued_) return;
  passQueued_ = true;
  post(passSlot_, [this] {
    passQueued_ = false;
    runPass();
  });
}

void EventLoop::runPass() {
  if (inPass_) return;
  inPass_ = true;
  uv_run(&loop_, UV_RUN_NOWAIT);
  inPass_ = false;
  armWaits();
}

void EventLoop::armWaits() {
  // Work left for an immediate pass: callbacks pending, handles closing, or
  // events the backend still holds. A loop with nothing active takes no
  // pass (libuv would not poll): a socket that stopped reading stays in the
  // backend, readable, until the next pass that polls removes it.
  const bool alive = uv_loop_alive(&loop_) != 0;
  const int timeout = alive ? uv_backend_timeout(&loop_) : -1;
  if (timeout == 0 || (alive && backendReady(uv_backend_fd(&loop_)))) {
    // The pass arms what it needs after it: a busy loop does not re-arm its
    // wait for the backend (a system call) on every pass.
    schedulePass();
    return;
  }
  if (!waitingForBackend_) {
    waitingForBackend_ = true;
    backend_->async_wait(BackendDescriptor::wait_read, inSlot(backendSlot_, [this](boost::system::error_code error) {
                           waitingForBackend_ = false;
                           if (error) return;
                           runPass();
                         }));
  }
  if (timeout > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    // An alarm due no later stays: one that comes early only runs a pass
    // that sets the next.
    if (timerDeadline_ <= deadline) return;
    timerDeadline_ = deadline;
    timer_->expires_at(deadline);
    timer_->async_wait(inSlot(timerSlot_, [this, deadline](boost::system::error_code error) {
      if (error || timerDeadline_ != deadline) return;
      timerDeadline_ = std::chrono::steady_clock::time_point::max();
      runPass();
    }));
  }
}

EventLoopGroup& EventLoopGroup::shared() {
  static EventLoopGroup* group = new EventLoopGroup(platform::concurrency::eventLoopCount());
  return *group;
}

EventLoopGroup::EventLoopGroup(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<EventLoop>(i));
}

EventLoop& EventLoopGroup::next() { return *loops_[next_.fetch_add(1) % loops_.size()]; }

EventLoop& EventLoopGroup::leastBusy(EventLoop::StreamCount& count) {
  const std::size_t start = next_.fetch_add(1);
  EventLoop* best = nullptr;
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    auto& loop = *loops_[(start + i) % loops_.size()];
    if (!best || loop.streamCount() < best->streamCount()) best = &loop;
  }
  count = EventLoop::StreamCount(*best);
  return *best;
}

EventLoop& EventLoopGroup::local() {
  if (auto current = platform::concurrency::currentEventLoop(); current && *current < loops_.size())
    return *loops_[*current];
  return next();
}

}  // namespace quarn::eventloop::detail
