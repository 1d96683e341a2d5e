#include "platform/concurrency/Actor.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform::concurrency {

bool isRunningIn(const Executor& executor) {
  if (const auto* strand = executor.target<Strand>()) return strand->running_in_this_thread();
  if (const auto* pool = executor.target<boost::asio::thread_pool::executor_type>()) return pool->running_in_this_thread();
  return false;
}

namespace detail {

void strandViolation(const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s runs outside its actor's strand\n", file, line, function);
  std::abort();
}

}  // namespace detail

}  // namespace platform::concurrency
