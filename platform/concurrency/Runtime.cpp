#include "platform/concurrency/Runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::concurrency {

namespace {

struct MainLoop {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<int> status;
};

MainLoop& mainLoop() {
  static auto* loop = new MainLoop();
  return *loop;
}

}  // namespace

boost::asio::thread_pool& threadPool() {
  // Never destroyed: tasks may still run while static destructors do.
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

Executor poolExecutor() { return threadPool().get_executor(); }

const Strand& mainExecutor() {
  static auto* strand = new Strand(boost::asio::make_strand(poolExecutor()));
  return *strand;
}

Strand makeStrand() { return boost::asio::make_strand(poolExecutor()); }

Strand makeStrand(const Executor& inner) { return boost::asio::make_strand(inner); }

bool isPoolThread() { return threadPool().get_executor().running_in_this_thread(); }

int runMainLoop() {
  auto& loop = mainLoop();
  std::unique_lock guard(loop.lock);
  loop.changed.wait(guard, [&] { return loop.status.has_value(); });
  int status = *loop.status;
  loop.status.reset();
  return status;
}

void stopMainLoop(int status) {
  auto& loop = mainLoop();
  {
    std::lock_guard guard(loop.lock);
    loop.status = status;
  }
  loop.changed.notify_all();
}

}  // namespace platform::concurrency
