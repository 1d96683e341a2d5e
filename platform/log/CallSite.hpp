// The call site of a log line: "[fileID:line function]". The file identifier
// is the module directory (the first directory under the repository root),
// "/", and the file's stem; the function is the bare function name followed
// by "()", unless the caller names it as the system's own lines quote it.
//
//   void log(std::string_view message, CallSite site = CallSite::current());
//   log("hello");                                   // [Quarn/QuarnTrustStore:145 load()] hello
//   log("hello", PLATFORM_CALL_SITE_NAMED("start(port:)"));
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace platform::log {

class CallSite {
 public:
  /// The caller's location (as a default argument, the location of the call).
  [[nodiscard]] static CallSite current(std::source_location location = std::source_location::current()) noexcept {
    return CallSite(location, nullptr);
  }
  /// The caller's location with the function written as given.
  [[nodiscard]] static CallSite named(const char* function,
                                      std::source_location location = std::source_location::current()) noexcept {
    return CallSite(location, function);
  }

  /// "Quarn/QuarnTrustStore".
  [[nodiscard]] std::string fileID() const;
  [[nodiscard]] std::uint64_t line() const noexcept { return location_.line(); }
  /// "loadTrustedDevices()".
  [[nodiscard]] std::string function() const;
  /// "[fileID:line function]".
  [[nodiscard]] std::string prefix() const;

  /// The identifier of a source path, as fileID() forms it.
  [[nodiscard]] static std::string fileIDForPath(const char* path);
  /// The bare name of a compiler function signature, as function() forms it.
  [[nodiscard]] static std::string bareFunctionName(const char* signature);

 private:
  CallSite(std::source_location location, const char* function) noexcept : location_(location), function_(function) {}
  std::source_location location_;
  const char* function_;
};

}  // namespace platform::log

/// The current call site, for passing explicitly.
#define PLATFORM_CALL_SITE (::platform::log::CallSite::current())
/// The current call site with the function text given as the system's lines quote it.
#define PLATFORM_CALL_SITE_NAMED(functionText) (::platform::log::CallSite::named(functionText))
