#include "platform/power/detail/SdEventThread.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <future>

#include <systemd/sd-event.h>

namespace platform::power::detail {

namespace {

int onWake(sd_event_source* source, int, std::uint32_t, void*) {
  return sd_event_exit(sd_event_source_get_event(source), 0);
}

}  // namespace

SdEventThread::SdEventThread(std::function<bool(sd_event*)> setup, std::function<void()> teardown) {
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return;
  wakeFd_ = wakeFd;
  std::promise<bool> ready;
  auto readyFuture = ready.get_future();
  thread_ = std::thread([wakeFd, &ready, setup = std::move(setup), teardown = std::move(teardown)] {
    sd_event* event = nullptr;
    bool ok = sd_event_new(&event) >= 0 &&
              sd_event_add_io(event, nullptr, wakeFd, EPOLLIN, &onWake, nullptr) >= 0 && setup(event);
    ready.set_value(ok);
    if (ok) sd_event_loop(event);
    if (teardown) teardown();
    sd_event_unref(event);
  });
  started_ = readyFuture.get();
}

SdEventThread::~SdEventThread() {
  if (!thread_.joinable()) {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    return;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Still in use by the loop, which ends after this callback: left open.
    thread_.detach();
    return;
  }
  thread_.join();
  ::close(wakeFd_);
}

}  // namespace platform::power::detail
