// A thread that runs one sd-event loop. `setup` runs first on the thread
// with the loop (attach a bus or a device monitor to it); it returns false
// when the loop has nothing to serve. `teardown` runs on the thread after the
// loop ends, before the loop is freed. The destructor ends the loop and
// waits for the thread. Never destroy it from one of its own callbacks.
#pragma once

#include <functional>
#include <thread>

struct sd_event;

namespace platform::power::detail {

class SdEventThread {
 public:
  SdEventThread(std::function<bool(sd_event*)> setup, std::function<void()> teardown);
  ~SdEventThread();
  SdEventThread(const SdEventThread&) = delete;
  SdEventThread& operator=(const SdEventThread&) = delete;

  /// What setup returned (false as well when the loop could not be made).
  [[nodiscard]] bool started() const noexcept { return started_; }

 private:
  int wakeFd_ = -1;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace platform::power::detail
