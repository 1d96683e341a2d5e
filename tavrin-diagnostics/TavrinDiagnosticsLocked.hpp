// A box that keeps one mutable value behind a mutex: callers read or change
// it only inside withLock. The lock is not re-entrant: a function run under
// it must not call withLock on the same box, and should be short.
//
//   TavrinDiagnosticsLocked<int> count(0);
//   auto now = count.withLock([](int& value) { return ++value; });
#pragma once

#include <mutex>
#include <utility>

namespace tavrin::diagnostics {

template <typename State>
class TavrinDiagnosticsLocked {
 public:
  explicit TavrinDiagnosticsLocked(State initial) : state_(std::move(initial)) {}
  TavrinDiagnosticsLocked(const TavrinDiagnosticsLocked&) = delete;
  TavrinDiagnosticsLocked& operator=(const TavrinDiagnosticsLocked&) = delete;

  /// Runs `body` with exclusive, mutable access to the state and returns its result.
  template <typename Body>
  decltype(auto) withLock(Body&& body) {
    std::lock_guard guard(mutex_);
    return std::forward<Body>(body)(state_);
  }

 private:
  std::mutex mutex_;
  State state_;
};

}  // namespace tavrin::diagnostics
