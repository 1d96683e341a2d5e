// The process-wide runtime: N event loops, each run by one thread of its own
// (N = the machine's cores, at least two; settable before first use), and the
// main executor. Everything here is created on first use and lives until the
// process ends.
//
// THE RULE, for every actor, connection and task:
// - Each strand has a home loop, fixed when the strand is made: the calling
//   loop when makeStrand() is called on one, else the next loop in turn. The
//   strand's sockets and timers are registered on that loop, so the thread
//   that takes a socket's events runs the socket's work to completion.
// - A call made on the home loop runs inline (dispatch), up to a bounded
//   nesting depth, past which it is queued on the same loop; a call from
//   another thread is posted once to the home loop.
// - Nothing blocks a loop: no sleep, no lock held across a wait, no
//   future.get(), no password check, name look-up, database call or large
//   file write. Blocking work goes to runBlockingWork() (BlockingWork.hpp).
//   A loop that blocks stalls every actor at home there. In builds without
//   NDEBUG, PLATFORM_ASSERT_MAY_BLOCK("call") aborts, naming the call, when
//   a blocking call is made on a loop thread.
// - Actors interleave only at co_await, as before: a strand runs one handler
//   at a time whichever loop it lives on.
//
//   auto strand = platform::concurrency::makeStrand();
//   co_spawn(platform::concurrency::mainExecutor(), work(), detached);
//   int status = platform::concurrency::runMainLoop();   // the daemon's main thread
#pragma once

#include <cstddef>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "platform/concurrency/detail/LoopExecutor.hpp"

namespace platform::concurrency {

using Executor = boost::asio::any_io_executor;
/// A serial executor over one event loop. It fits an Executor's own storage,
/// so that handing a strand on as an Executor, and each property asked of
/// that Executor, costs no heap allocation.
using Strand = boost::asio::strand<detail::LoopExecutor>;

/// Sets how many event loops the runtime runs (at least one). Takes effect
/// only before the runtime's first use; false when the loops already run.
/// The environment variable PLATFORM_EVENT_LOOPS sets the same for a whole
/// process (tests and benchmarks); a call made in time wins over it.
bool setEventLoopCount(std::size_t count);
/// The number of event loops (starts the runtime).
[[nodiscard]] std::size_t eventLoopCount();
/// The executor of loop `index` (index < eventLoopCount()); not serial
/// across strands, but every handler on it runs on the loop's one thread.
[[nodiscard]] Executor eventLoopExecutor(std::size_t index);
/// The loop whose thread calls, if any.
[[nodiscard]] std::optional<std::size_t> currentEventLoop();
/// The executor of the next loop in turn (to spread connections or work).
[[nodiscard]] Executor nextEventLoopExecutor();
/// The executor of the next loop in turn other than the main executor's
/// (loop 0), unless that is the only loop: the home of something that keeps
/// all of its connections on its own loop, as a UDP listener does, so that
/// they never share one thread with everything the main executor runs.
[[nodiscard]] Executor nextEventLoopExecutorOffMain();

/// The executor for new work: the calling loop's when called on a loop, else
/// the next loop in turn.
[[nodiscard]] Executor poolExecutor();
/// The main executor: one strand that observable classes run on (on loop 0).
[[nodiscard]] const Strand& mainExecutor();
/// A new serial executor for an actor, homed as poolExecutor() says.
[[nodiscard]] Strand makeStrand();
/// A new serial executor over the event loop `inner` (or over an io_context
/// of the caller's own, run by one thread); for a strand, that strand itself,
/// so that what runs on the result stays serial with it. Throws
/// std::invalid_argument for any other executor.
[[nodiscard]] Strand makeStrand(const Executor& inner);
/// True when the calling thread is one of the event loops' threads.
[[nodiscard]] bool isPoolThread();

namespace detail {
/// Aborts with the call's name: `call` would block an event loop.
[[noreturn]] void blockingCallOnLoop(const char* call, const char* file, int line);
}  // namespace detail

#ifndef NDEBUG
#define PLATFORM_ASSERT_MAY_BLOCK(call)                                                \
  do {                                                                                 \
    if (::platform::concurrency::isPoolThread())                                       \
      ::platform::concurrency::detail::blockingCallOnLoop((call), __FILE__, __LINE__); \
  } while (false)
#else
#define PLATFORM_ASSERT_MAY_BLOCK(call) ((void)0)
#endif

/// Blocks the calling thread (the process's main thread) until stopMainLoop()
/// is called, then returns the status given there. The loops keep running
/// work meanwhile; the main thread itself runs nothing.
int runMainLoop();
/// Ends runMainLoop() with `status`; callable from any thread.
void stopMainLoop(int status);

}  // namespace platform::concurrency
