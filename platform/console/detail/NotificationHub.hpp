// The console's notification registrations and their serial delivery queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/console/Console.hpp"

namespace platform::console::detail {

class NotificationHub {
 public:
  /// Deliveries waiting beyond this many are dropped (a listener re-reads the state anyway).
  static constexpr std::size_t maximumPending = 1024;

  NotificationHub();
  ~NotificationHub();

  NotificationRegistration add(const std::string& name, NotificationHandler handler);
  void cancel(std::int32_t token);
  /// Queues one delivery per registration of `name`.
  void deliver(const std::string& name);
  /// Waits until every delivery queued so far has run; false on time-out.
  bool flush(std::chrono::milliseconds timeout);
  [[nodiscard]] std::size_t registrationCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::console::detail
