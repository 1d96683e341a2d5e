#include "TavrinKit/TavrinSignpost.hpp"

#include <atomic>

#include "TavrinKit/TavrinEnvironmentValue.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::kit::TavrinSignpost {

namespace {

std::atomic<bool> madeLogHandle{false};

bool switchedOn() {
  static const bool on = [] {
    const auto value = platform::foundation::environmentValue("TAVRIN_SIGNPOST");
    return TavrinEnvironmentValue::isTruthy(value ? std::optional<std::string_view>(*value) : std::nullopt);
  }();
  return on;
}

const platform::log::SignpostLog& performanceLog() {
  static const platform::log::SignpostLog log = [] {
    madeLogHandle.store(true);
    return platform::log::SignpostLog("com.tavrin", "performance");
  }();
  return log;
}

}  // namespace

void emitEvent(platform::log::SignpostName name) {
  if (!switchedOn()) return;
  const auto& log = performanceLog();
  if (!log.signpostsEnabled(platform::log::SignpostType::event)) return;
  log.emit(platform::log::SignpostType::event, name, platform::log::SignpostID::exclusive(), "");
}

bool hasMadeLogHandle() { return madeLogHandle.load(); }

}  // namespace tavrin::kit::TavrinSignpost
