// The system-log writer: one per subsystem and category, writing lines at
// four levels to syslog(3), echoed to stderr when stderr is a terminal.
// Tests install a capture hook to see every line written.
//
//   platform::log::SystemLogger logger("com.quarn", "trust");
//   if (logger.isEnabled(Level::info)) logger.write(Level::info, "Stored 3 devices");
//
//   auto token = platform::log::installCaptureHook([&](const CapturedLine& l) { lines.push_back(l); });
//   ...
//   platform::log::removeCaptureHook(token);
//
// Everything here is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { info, debug, error, fault };

[[nodiscard]] const char* levelName(Level level);

/// One line as written.
struct CapturedLine {
  std::string subsystem;
  std::string category;
  Level level = Level::info;
  std::string message;
  friend bool operator==(const CapturedLine&, const CapturedLine&) = default;
};

class SystemLogger {
 public:
  SystemLogger(std::string subsystem, std::string category);

  [[nodiscard]] const std::string& subsystem() const noexcept { return subsystem_; }
  [[nodiscard]] const std::string& category() const noexcept { return category_; }

  /// Whether lines of this level are written (debug lines only when the
  /// process minimum level allows them; see setMinimumLevel()).
  [[nodiscard]] bool isEnabled(Level level) const;
  /// Writes one line, unredacted. Never fails; an overlong line is cut at 16 KiB.
  void write(Level level, std::string_view message) const;

 private:
  std::string subsystem_;
  std::string category_;
};

/// Lowest level written process-wide; the default writes all four levels.
/// The order is debug < info < error < fault.
void setMinimumLevel(Level level);

using CaptureHook = std::function<void(const CapturedLine&)>;
using CaptureToken = std::uint64_t;

/// Calls `hook` with every line written from now on, on the writing thread.
[[nodiscard]] CaptureToken installCaptureHook(CaptureHook hook);
void removeCaptureHook(CaptureToken token);

}  // namespace platform::log
