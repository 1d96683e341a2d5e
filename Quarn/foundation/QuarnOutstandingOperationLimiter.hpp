// Bounds how many operations run at once. A call over the limit is refused
// at once with QuarnError::protocolError("Quarn asynchronous operation
// admission limit reached."), never queued. Thread-safe; the test and the
// increment happen together, so two callers never both take the last slot.
//
//   QuarnOutstandingOperationLimiter limiter(16);
//   auto reply = co_await limiter.run([&]() -> awaitable<Reply> { co_return co_await serve(); });
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnError.hpp"

namespace quarn {

class QuarnOutstandingOperationLimiter {
 public:
  static constexpr const char* admissionLimitMessage = "Quarn asynchronous operation admission limit reached.";

  /// Limits below 1 become 1.
  explicit QuarnOutstandingOperationLimiter(std::int64_t maximumConcurrentOperations);

  QuarnOutstandingOperationLimiter(const QuarnOutstandingOperationLimiter&) = delete;
  QuarnOutstandingOperationLimiter& operator=(const QuarnOutstandingOperationLimiter&) = delete;

  /// Runs `operation()` within the limit and returns its value or rethrows
  /// its error; the slot is freed before the result reaches the caller.
  template <typename F>
    requires std::invocable<F&>
  auto run(F operation) -> std::invoke_result_t<F&> {
    using T = typename std::invoke_result_t<F&>::value_type;
    admit();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await operation();
      } catch (...) {
        failure = std::current_exception();
      }
      release();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> value;
      try {
        value.emplace(co_await operation());
      } catch (...) {
        failure = std::current_exception();
      }
      release();
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*value);
    }
  }

  [[nodiscard]] std::int64_t activeCount() const;
  [[nodiscard]] std::int64_t maximumConcurrentOperations() const;
  /// A new limit (below 1 becomes 1); running operations are not affected.
  void updateLimit(std::int64_t maximumConcurrentOperations);

 private:
  void admit();
  void release();

  mutable std::mutex lock_;
  std::int64_t maximumConcurrentOperations_;
  std::int64_t activeOperationCount_ = 0;
};

}  // namespace quarn
