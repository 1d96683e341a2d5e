#include "TavrinKit/TavrinCursorLatencyProbe.hpp"

#include <charconv>
#include <cmath>

#include "TavrinKit/TavrinLogger.hpp"
#include "platform/foundation/Date.hpp"

namespace tavrin::kit::TavrinCursorLatencyProbe {

namespace {

using Category = TavrinLogger::Category;

// Every event carries this function's call site.
void emit(platform::log::SignpostName name, const std::string& message) {
  TavrinLogger::signpostEvent(Category::timing, name, message, "TavrinKit/TavrinCursorLatencyProbe", __LINE__,
                              "emit(_:_:)");
}

std::string text(bool value) { return value ? "true" : "false"; }
std::string text(wire::TavrinCursorType type) { return std::string(wire::cursorTypeName(type)); }
std::string text(std::optional<std::uint16_t> streamID) {
  return streamID ? std::to_string(*streamID) : std::string("none");
}

}  // namespace

std::string formattedMilliseconds(double milliseconds) {
  // "%.2f" without the process locale: the point is always ".".
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "0.00";
  return std::string(buffer, result.ptr);
}

bool isEnabled() { return TavrinLogger::isEnabled(Category::timing); }

double elapsedMilliseconds(double start) {
  const double elapsed = (platform::foundation::Date::now().timeIntervalSinceReferenceDate() - start) * 1000;
  return elapsed >= 0 ? elapsed : 0;
}

void hostCursorSample(std::uint16_t streamID, wire::TavrinCursorType cursorType, bool isVisible, bool didChange,
                      std::string_view source, double sampleMilliseconds) {
  if (!isEnabled()) return;
  emit("Cursor.HostSample", "stream=" + std::to_string(streamID) + " type=" + text(cursorType) +
                                " visible=" + text(isVisible) + " changed=" + text(didChange) +
                                " source=" + std::string(source) + " sampleMs=" + formattedMilliseconds(sampleMilliseconds));
}

void hostControlSend(std::string_view kind, std::uint16_t streamID, bool sent,
                     std::optional<double> sampleToSendMilliseconds, double sendMilliseconds) {
  const std::string sampleToSend = sampleToSendMilliseconds ? formattedMilliseconds(*sampleToSendMilliseconds) : "n/a";
  if (!isEnabled()) return;
  emit("Cursor.ControlSend", "kind=" + std::string(kind) + " stream=" + std::to_string(streamID) +
                                 " sent=" + text(sent) + " sampleToSendMs=" + sampleToSend +
                                 " sendMs=" + formattedMilliseconds(sendMilliseconds));
}

void clientControlReceive(std::string_view kind, std::uint16_t streamID, bool didChange, double decodeMilliseconds,
                          double storeMilliseconds) {
  if (!isEnabled()) return;
  emit("Cursor.ClientReceive", "kind=" + std::string(kind) + " stream=" + std::to_string(streamID) +
                                   " changed=" + text(didChange) + " decodeMs=" + formattedMilliseconds(decodeMilliseconds) +
                                   " storeMs=" + formattedMilliseconds(storeMilliseconds));
}

void routerFlush(std::int64_t refreshCount, std::int64_t forcedCount, double flushMilliseconds) {
  if (!isEnabled()) return;
  emit("Cursor.RouterFlush", "refreshes=" + std::to_string(refreshCount) + " forced=" + std::to_string(forcedCount) +
                                 " flushMs=" + formattedMilliseconds(flushMilliseconds));
}

void updateCursorImage(std::optional<std::uint16_t> streamID, wire::TavrinCursorType cursorType,
                       double durationMilliseconds) {
  const std::string stream = text(streamID);
  if (!isEnabled()) return;
  emit("Cursor.UpdateImage", "stream=" + stream + " type=" + text(cursorType) +
                                 " durationMs=" + formattedMilliseconds(durationMilliseconds));
}

void pointerInteractionInvalidate(std::string_view reason, std::optional<std::uint16_t> streamID,
                                  wire::TavrinCursorType cursorType, double durationMilliseconds) {
  const std::string stream = text(streamID);
  if (!isEnabled()) return;
  emit("Cursor.PointerInvalidate", "reason=" + std::string(reason) + " stream=" + stream +
                                       " type=" + text(cursorType) +
                                       " durationMs=" + formattedMilliseconds(durationMilliseconds));
}

}  // namespace tavrin::kit::TavrinCursorLatencyProbe
