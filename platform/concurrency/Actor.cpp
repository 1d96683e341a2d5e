#include "platform/concurrency/Actor.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/concurrency/detail/LoopExecutor.hpp"

namespace platform::concurrency {

bool isRunningIn(const Executor& executor) {
  if (const auto* strand = executor.target<Strand>()) return strand->running_in_this_thread();
  if (const auto* loop = executor.target<detail::LoopExecutor>()) return loop->running_in_this_thread();
  return false;
}

namespace detail {

void strandViolation(const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s runs outside its actor's strand\n", file, line, function);
  std::abort();
}

}  // namespace detail

}  // namespace platform::concurrency
