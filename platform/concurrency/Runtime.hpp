// The process-wide runtime: one thread pool and the main executor, a strand
// on that pool. Actors get their own strands from makeStrand(). Everything
// here is created on first use and lives until the process ends.
//
//   auto strand = platform::concurrency::makeStrand();
//   co_spawn(platform::concurrency::mainExecutor(), work(), detached);
//   int status = platform::concurrency::runMainLoop();   // the daemon's main thread
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace platform::concurrency {

using Executor = boost::asio::any_io_executor;
using Strand = boost::asio::strand<Executor>;

/// The shared pool (at least four threads, more on larger machines).
[[nodiscard]] boost::asio::thread_pool& threadPool();
/// An executor of the shared pool (not serial).
[[nodiscard]] Executor poolExecutor();
/// The main executor: one strand on the pool that observable classes run on.
[[nodiscard]] const Strand& mainExecutor();
/// A new serial executor on the pool, for an actor.
[[nodiscard]] Strand makeStrand();
/// A new serial executor over any executor (a strand over a strand stays serial with it).
[[nodiscard]] Strand makeStrand(const Executor& inner);
/// True when the calling thread is one of the pool's threads.
[[nodiscard]] bool isPoolThread();

/// Blocks the calling thread (the process's main thread) until stopMainLoop()
/// is called, then returns the status given there. The pool keeps running work
/// meanwhile; the main thread itself runs nothing.
int runMainLoop();
/// Ends runMainLoop() with `status`; callable from any thread.
void stopMainLoop(int status);

}  // namespace platform::concurrency
