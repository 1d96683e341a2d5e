// Keeps the daemon's view of the console session up to date. It holds the
// last detected availability (initially ready), listens to the console's
// lock, login and screen-saver notifications, detects afresh on each one,
// and calls its owner's callback only when the detected state differs from
// the stored one. The unlock service and the unlock manager write their own
// fresh detections into the same stored state, without the callback.
//
//   auto monitor = SessionStateMonitor::create(console);
//   co_await monitor->start([](QuarnSessionAvailability state) { /* on the monitor's strand */ });
//   auto state = co_await monitor->detectAndStoreState();
//
// An actor: every operation runs on the monitor's own strand, and the
// callback is called there, synchronously. Detection blocks that strand
// while it asks the console.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/console/Console.hpp"

namespace tavrin::bootstrap_shared {

class SessionStateMonitor : public std::enable_shared_from_this<SessionStateMonitor> {
 public:
  using StateChangeHandler = std::function<void(quarn::QuarnSessionAvailability)>;

  /// The names the monitor listens to, in registration order.
  static const std::vector<std::string>& notificationNames();

  /// A monitor of the process-wide console, looked up at each use.
  [[nodiscard]] static std::shared_ptr<SessionStateMonitor> create();
  /// A monitor of the given console (none: the process-wide one).
  [[nodiscard]] static std::shared_ptr<SessionStateMonitor> create(std::shared_ptr<platform::console::Console> console);
  /// Cancels the registrations still held; does not call the callback.
  ~SessionStateMonitor();
  SessionStateMonitor(const SessionStateMonitor&) = delete;
  SessionStateMonitor& operator=(const SessionStateMonitor&) = delete;

  /// The stored state, without detecting.
  boost::asio::awaitable<quarn::QuarnSessionAvailability> currentState();
  /// Starts monitoring: stores the callback, detects at once (reporting a
  /// state other than the stored one before returning), then registers the
  /// notifications. Does nothing while already monitoring; that callback stays.
  boost::asio::awaitable<void> start(StateChangeHandler onStateChange);
  /// Stops monitoring: drops the callback and cancels the registrations.
  boost::asio::awaitable<void> stop();
  /// Detects and stores; calls the callback on a change when `notify`.
  /// Returns the state stored afterwards.
  boost::asio::awaitable<quarn::QuarnSessionAvailability> refreshState(bool notify = true);
  /// Detects now and stores the result without calling the callback; returns it.
  boost::asio::awaitable<quarn::QuarnSessionAvailability> detectAndStoreState();
  /// Whether the monitor is between start and stop.
  boost::asio::awaitable<bool> isMonitoring();

  /// The console the monitor reads.
  [[nodiscard]] std::shared_ptr<platform::console::Console> console() const;

  /// The fixed decision tree over the console's readings; reads no monitor
  /// state, never fails, and always gives one of the four availabilities.
  [[nodiscard]] static quarn::QuarnSessionAvailability detectCurrentState(platform::console::Console& console);
  /// The lock probe: the login window or screen saver on screen, a locked
  /// console session, a login-window session, or the current session's lock flag.
  [[nodiscard]] static bool isLockDetected(platform::console::Console& console);

 private:
  explicit SessionStateMonitor(std::shared_ptr<platform::console::Console> console);

  // All on strand_.
  void registerNotifications();
  void registerNotification(const std::string& name, platform::console::NotificationHandler handler);
  void handleStateChange();
  quarn::QuarnSessionAvailability detectAndStore();

  std::shared_ptr<platform::console::Console> console_;
  // The actor's strand, held as an executor: operations refer to it while they run.
  platform::concurrency::Executor strand_;

  quarn::QuarnSessionAvailability currentState_ = quarn::QuarnSessionAvailability::ready;
  StateChangeHandler onStateChange_;
  struct Registration {
    std::shared_ptr<platform::console::Console> console;
    std::int32_t token = 0;
  };
  std::vector<Registration> notifyTokens_;
  bool isMonitoring_ = false;
};

}  // namespace tavrin::bootstrap_shared
