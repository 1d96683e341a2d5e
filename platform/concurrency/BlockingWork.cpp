#include "platform/concurrency/BlockingWork.hpp"

#include <deque>
#include <mutex>
#include <stdexcept>

#include <boost/asio/bind_allocator.hpp>

namespace platform::concurrency {

boost::asio::thread_pool& blockingWorkPool() {
  // Never destroyed: work may still run while static destructors do.
  static auto* pool = new boost::asio::thread_pool(blockingWorkThreadCount);
  return *pool;
}

void detail::submitBlockingJob(BlockingWorkLane* lane, BlockingJobPointer job) {
  if (lane) {
    lane->submit(std::move(job));
  } else {
    boost::asio::post(blockingWorkPool(), boost::asio::bind_allocator(detail::SharedBlockAllocator<void>(),
                                                                      [job = std::move(job)] { job->run(); }));
  }
}

struct BlockingWorkLane::State {
  mutable std::mutex lock;
  std::size_t running = 0;                                 // guarded by lock
  std::deque<detail::BlockingJobPointer> queue;            // guarded by lock
};

namespace {

/// Runs a job of the lane on the pool; when it returns, the lane's next
/// waiting job takes its place (posted again, so that it queues behind work
/// from outside the lane rather than keeping the thread).
void startLaneJob(std::shared_ptr<BlockingWorkLane::State> state, detail::BlockingJobPointer job) {
  auto work = [state = std::move(state), job = std::move(job)]() mutable {
    job->run();
    job.reset();
    detail::BlockingJobPointer next;
    {
      std::lock_guard guard(state->lock);
      if (state->queue.empty()) {
        --state->running;
        return;
      }
      next = std::move(state->queue.front());
      state->queue.pop_front();
    }
    startLaneJob(std::move(state), std::move(next));
  };
  boost::asio::post(blockingWorkPool(),
                    boost::asio::bind_allocator(detail::SharedBlockAllocator<void>(), std::move(work)));
}

}  // namespace

BlockingWorkLane::BlockingWorkLane(std::size_t limit) : limit_(limit), state_(std::make_shared<State>()) {
  if (limit == 0 || limit >= blockingWorkThreadCount)
    throw std::invalid_argument("A blocking-work lane's limit must leave the pool a thread of its own.");
}

BlockingWorkLane::~BlockingWorkLane() = default;

std::size_t BlockingWorkLane::running() const {
  std::lock_guard guard(state_->lock);
  return state_->running;
}

std::size_t BlockingWorkLane::waiting() const {
  std::lock_guard guard(state_->lock);
  return state_->queue.size();
}

void BlockingWorkLane::submit(detail::BlockingJobPointer job) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->running >= limit_) {
      state_->queue.push_back(std::move(job));
      return;
    }
    ++state_->running;
  }
  startLaneJob(state_, std::move(job));
}

}  // namespace platform::concurrency
