// A virtual keyboard and absolute pointer made through the kernel's uinput
// device, through which the logind console posts synthetic input.
#pragma once

#include <filesystem>
#include <mutex>

#include "platform/console/ConsoleTypes.hpp"

namespace platform::console::detail {

class UinputDevice {
 public:
  explicit UinputDevice(std::filesystem::path devicePath);
  ~UinputDevice();
  UinputDevice(const UinputDevice&) = delete;
  UinputDevice& operator=(const UinputDevice&) = delete;

  /// Posts one event; creates the device on first use with the display's
  /// bounds as the pointer's range. False when the event could not be delivered.
  bool post(const InputEvent& event, const Rect& display);

 private:
  bool open(const Rect& display);
  bool emit(unsigned short type, unsigned short code, int value);

  std::filesystem::path devicePath_;
  std::mutex mutex_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace platform::console::detail
