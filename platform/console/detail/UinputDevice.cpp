#include "platform/console/detail/UinputDevice.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/console/detail/UsKeyboard.hpp"

namespace platform::console::detail {
namespace {

// Every key the US table maps, plus the left button.
constexpr std::uint16_t firstMacCode = 0;
constexpr std::uint16_t lastMacCode = 127;

int clampToAxis(double value, double extent) {
  if (!std::isfinite(value) || extent <= 1) return 0;
  return static_cast<int>(std::clamp(value, 0.0, extent - 1));
}

}  // namespace

UinputDevice::UinputDevice(std::filesystem::path devicePath) : devicePath_(std::move(devicePath)) {}

UinputDevice::~UinputDevice() {
  if (fd_ >= 0) {
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }
}

bool UinputDevice::open(const Rect& display) {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  int fd = ::open(devicePath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failed_ = true;
    return false;
  }
  bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0 &&
            ::ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ::ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
            ::ioctl(fd, UI_SET_ABSBIT, ABS_X) == 0 && ::ioctl(fd, UI_SET_ABSBIT, ABS_Y) == 0;
  for (std::uint16_t mac = firstMacCode; ok && mac <= lastMacCode; ++mac) {
    if (auto code = linuxKeyCode(mac)) ok = ::ioctl(fd, UI_SET_KEYBIT, *code) == 0;
  }
  const int width = std::max(1, static_cast<int>(display.width));
  const int height = std::max(1, static_cast<int>(display.height));
  uinput_abs_setup axis{};
  axis.code = ABS_X;
  axis.absinfo.maximum = width - 1;
  ok = ok && ::ioctl(fd, UI_ABS_SETUP, &axis) == 0;
  axis.code = ABS_Y;
  axis.absinfo.maximum = height - 1;
  ok = ok && ::ioctl(fd, UI_ABS_SETUP, &axis) == 0;
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  std::strncpy(setup.name, "Tavrin console input", UINPUT_MAX_NAME_SIZE - 1);
  ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
  if (!ok) {
    ::close(fd);
    failed_ = true;
    return false;
  }
  fd_ = fd;
  return true;
}

bool UinputDevice::emit(unsigned short type, unsigned short code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool UinputDevice::post(const InputEvent& event, const Rect& display) {
  std::lock_guard guard(mutex_);
  if (!open(display)) return false;
  bool ok = true;
  switch (event.kind) {
    case InputEvent::Kind::keyDown:
    case InputEvent::Kind::keyUp: {
      auto code = linuxKeyCode(event.keyCode);
      if (!code) return false;
      ok = emit(EV_KEY, *code, event.kind == InputEvent::Kind::keyDown ? 1 : 0);
      break;
    }
    case InputEvent::Kind::leftMouseDown:
    case InputEvent::Kind::leftMouseUp:
      ok = emit(EV_ABS, ABS_X, clampToAxis(event.location.x - display.x, display.width)) &&
           emit(EV_ABS, ABS_Y, clampToAxis(event.location.y - display.y, display.height)) &&
           emit(EV_KEY, BTN_LEFT, event.kind == InputEvent::Kind::leftMouseDown ? 1 : 0);
      break;
  }
  return ok && emit(EV_SYN, SYN_REPORT, 0);
}

}  // namespace platform::console::detail
