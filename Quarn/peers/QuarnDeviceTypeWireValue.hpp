// A device type as it travelled over the wire. The text is kept unchanged, so
// a type that this build does not know is passed on as received, while
// comparison goes by the derived DeviceType: "tv", "ipad" and "unknown" are
// all equal (all read as unknown), and "iPad" equals only "iPad".
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Quarn/peers/DeviceType.hpp"

namespace quarn {

struct QuarnDeviceTypeWireValue {
  std::string rawValue;

  explicit QuarnDeviceTypeWireValue(std::string text) : rawValue(std::move(text)) {}
  /// The case's raw value.
  explicit QuarnDeviceTypeWireValue(DeviceType type) : rawValue(quarn::rawValue(type)) {}

  /// The case whose raw value equals the text, or unknown.
  [[nodiscard]] DeviceType deviceType() const {
    return deviceTypeFromRawValue(rawValue).value_or(DeviceType::unknown);
  }

  friend bool operator==(const QuarnDeviceTypeWireValue& a, const QuarnDeviceTypeWireValue& b) {
    return a.deviceType() == b.deviceType();
  }
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDeviceTypeWireValue> {
  std::size_t operator()(const quarn::QuarnDeviceTypeWireValue& v) const {
    return std::hash<std::string_view>{}(quarn::rawValue(v.deviceType()));
  }
};
