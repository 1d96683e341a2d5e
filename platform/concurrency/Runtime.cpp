#include "platform/concurrency/Runtime.hpp"

#include <pthread.h>
#include <signal.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/concurrency/detail/LoopExecutor.hpp"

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

thread_local std::optional<std::size_t> thisThreadsLoop;

/// One event loop: an io_context for one thread, kept running while idle.
struct EventLoop {
  explicit EventLoop(std::size_t index)
      : context(1), work(boost::asio::make_work_guard(context)), executor(context), thread([this, index] {
          // A write(2) to a stream whose peer has reset it raises SIGPIPE,
          // which by default ends the process; blocked on the loops, the
          // signal stays pending and the write fails with EPIPE, reported to
          // the writer. The process's own disposition is left as it is.
          sigset_t brokenPipe;
          sigemptyset(&brokenPipe);
          sigaddset(&brokenPipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
          thisThreadsLoop = index;
          context.run();
        }) {}
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  detail::LoopExecutor executor;
  std::thread thread;
};

std::atomic<std::size_t> requestedLoopCount{0};
std::atomic<bool> loopsStarted{false};

std::size_t chosenLoopCount() {
  if (auto requested = requestedLoopCount.load(); requested > 0) return requested;
  if (const char* text = std::getenv("PLATFORM_EVENT_LOOPS")) {
    char* end = nullptr;
    auto value = std::strtoul(text, &end, 10);
    if (end != text && *end == '\0' && value > 0 && value <= 1024) return value;
  }
  return std::max(2u, std::thread::hardware_concurrency());
}

/// The allocator's policy for the loops' data paths, set once before they
/// start. Every received chunk and frame is a buffer of its own (64 KiB to
/// 1 MiB), made on a loop and freed soon after. By default glibc gives the
/// free top of a heap back to the system once more than 128 KiB lie there,
/// and maps each allocation above 128 KiB afresh, so such a stream faults
/// its pages in again on almost every read: on a loaded machine those page
/// faults cost more than the bytes' copies. Keeping up to 8 MiB free per
/// heap, and serving buffers up to 4 MiB from the heap, makes the next
/// buffer reuse warm memory. A policy the environment sets wins.
void keepDataPathMemoryWarm() {
#if defined(__GLIBC__)
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_") ||
      (tunables && std::string(tunables).find("glibc.malloc.") != std::string::npos))
    return;
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

struct EventLoops {
  EventLoops() {
    loopsStarted = true;
    keepDataPathMemoryWarm();
    auto count = chosenLoopCount();
    loops.reserve(count);
    for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<EventLoop>(i));
  }
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::atomic<std::size_t> next{0};
};

EventLoops& eventLoops() {
  // Never destroyed: tasks may still run while static destructors do.
  static auto* loops = new EventLoops();
  return *loops;
}

}  // namespace

bool setEventLoopCount(std::size_t count) {
  if (count == 0 || loopsStarted.load()) return false;
  requestedLoopCount = count;
  return !loopsStarted.load();
}

std::size_t eventLoopCount() { return eventLoops().loops.size(); }

Executor eventLoopExecutor(std::size_t index) { return eventLoops().loops.at(index)->executor; }

std::optional<std::size_t> currentEventLoop() { return thisThreadsLoop; }

namespace {
/// The next loop in turn.
const detail::LoopExecutor& nextLoop() {
  auto& loops = eventLoops();
  return loops.loops[loops.next.fetch_add(1, std::memory_order_relaxed) % loops.loops.size()]->executor;
}
/// Where new work goes: the calling loop's own, else the next loop in turn.
const detail::LoopExecutor& homeLoop() {
  if (thisThreadsLoop) return eventLoops().loops[*thisThreadsLoop]->executor;
  return nextLoop();
}
}  // namespace

Executor nextEventLoopExecutor() { return nextLoop(); }

Executor nextEventLoopExecutorOffMain() {
  auto& loops = eventLoops();
  const auto others = loops.loops.size() - 1;
  if (others == 0) return loops.loops[0]->executor;
  auto index = 1 + loops.next.fetch_add(1, std::memory_order_relaxed) % others;
  return loops.loops[index]->executor;
}

Executor poolExecutor() { return homeLoop(); }

const Strand& mainExecutor() {
  static auto* strand = new Strand(eventLoops().loops.at(0)->executor);
  return *strand;
}

Strand makeStrand() { return Strand(homeLoop()); }

Strand makeStrand(const Executor& inner) {
  if (const auto* loop = inner.target<detail::LoopExecutor>()) return Strand(*loop);
  if (const auto* strand = inner.target<Strand>()) return *strand;
  if (const auto* context = inner.target<boost::asio::io_context::executor_type>())
    return Strand(detail::LoopExecutor(context->context()));
  throw std::invalid_argument("A strand needs an event loop's executor.");
}

bool isPoolThread() { return thisThreadsLoop.has_value(); }

namespace detail {

void blockingCallOnLoop(const char* call, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: blocking call %s made on event loop %zu\n", file, line, call,
               thisThreadsLoop.value_or(0));
  std::abort();
}

}  // namespace detail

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
