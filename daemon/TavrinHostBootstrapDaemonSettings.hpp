// What the daemon reads at start-up besides its app group's defaults: two
// build settings and a few environment settings.
//
// Build settings (CMake cache variables):
//   TAVRIN_APP_GROUP_IDENTIFIER  the app group shared with the host application
//   TAVRIN_BUILD_CHANNEL         the bundle's build channel; empty for none
//
// Environment settings:
//   TAVRIN_APP_GROUP_ROOT               root of app-group containers and defaults (/var/lib/tavrin)
//   TAVRIN_BOOTSTRAP_LISTEN_ADDRESS     address literal the control server listens on (every address)
//   TAVRIN_CONSOLE                      "inprocess" or "logind" (logind when it answers)
//   TAVRIN_INPROCESS_CONSOLE_CONDITION  the in-process console's start: asleep, loginWindow, locked (default), ready
//   TAVRIN_PASSWORD_VERIFIER            "pam" (default) or "inprocess"
//   TAVRIN_INPROCESS_ACCOUNT_FILE       the in-process account: a file of mode 0600 or stricter
//                                       holding a user name line and a password line
//   TAVRIN_LOG_STDERR                   a switch: also write every log line to standard error
//   LISTEN_PID, LISTEN_FDS              socket activation: one listening TCP socket (descriptor 3)
//                                       that the control server serves instead of binding its port
//
//   auto settings = TavrinHostBootstrapDaemonSettings::fromEnvironment();   // throws on bad values
//   TavrinHostBootstrapDaemonSettings::installPlatform(settings);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/console/InProcessConsole.hpp"
#include "platform/foundation/Error.hpp"

namespace tavrin::daemon {

/// A setting that cannot be used; the daemon does not start.
class TavrinHostBootstrapDaemonSettingsError : public platform::foundation::Error {
 public:
  explicit TavrinHostBootstrapDaemonSettingsError(std::string description);
};

struct TavrinInProcessAccount {
  std::string userName;
  std::string password;
};

struct TavrinHostBootstrapDaemonSettings {
  static constexpr const char* listenAddressVariable = "TAVRIN_BOOTSTRAP_LISTEN_ADDRESS";
  static constexpr const char* consoleVariable = "TAVRIN_CONSOLE";
  static constexpr const char* consoleConditionVariable = "TAVRIN_INPROCESS_CONSOLE_CONDITION";
  static constexpr const char* passwordVerifierVariable = "TAVRIN_PASSWORD_VERIFIER";
  static constexpr const char* accountFileVariable = "TAVRIN_INPROCESS_ACCOUNT_FILE";
  static constexpr const char* logToStandardErrorVariable = "TAVRIN_LOG_STDERR";

  std::string appGroupIdentifier = buildAppGroupIdentifier();
  /// The bundle's "TavrinBuildChannel" entry; none when the build sets none.
  std::optional<std::string> buildChannel = buildChannelEntry();
  std::optional<std::string> listenAddress;
  bool useInProcessConsole = false;
  platform::console::ConsoleCondition inProcessConsoleCondition = platform::console::ConsoleCondition::locked;
  bool useInProcessPasswordVerifier = false;
  std::optional<std::filesystem::path> inProcessAccountFile;
  /// The listening TCP socket the service manager handed over, when it did.
  std::optional<int> activatedListener;

  [[nodiscard]] static std::string buildAppGroupIdentifier();
  [[nodiscard]] static std::optional<std::string> buildChannelEntry();

  /// The settings of this process. Throws TavrinHostBootstrapDaemonSettingsError
  /// for a value it does not know. Takes a socket passed by socket
  /// activation (and removes LISTEN_PID and LISTEN_FDS from the environment).
  [[nodiscard]] static TavrinHostBootstrapDaemonSettings fromEnvironment();
  /// The listening socket passed by socket activation, if any. Throws when
  /// more than one descriptor was passed or it is no listening IPv4 or IPv6
  /// stream socket.
  [[nodiscard]] static std::optional<int> takeActivatedListener();
  /// "asleep", "loginWindow", "locked", "ready"; throws for any other text.
  [[nodiscard]] static platform::console::ConsoleCondition consoleCondition(const std::string& text);
  /// Reads the in-process account. Throws when the file is missing, open to
  /// group or others, or lacks a user name or a password line.
  [[nodiscard]] static TavrinInProcessAccount readInProcessAccount(const std::filesystem::path& file);

  /// Echoes every log line to standard error when the switch
  /// TAVRIN_LOG_STDERR is on and standard error is no terminal (a terminal
  /// gets the lines from the system log already). Installed once.
  static void installStandardErrorEcho();
  /// Points the defaults at the app-group root and installs the in-process
  /// console and password verifier where chosen.
  /// Throws TavrinHostBootstrapDaemonSettingsError.
  static void installPlatform(const TavrinHostBootstrapDaemonSettings& settings);
};

}  // namespace tavrin::daemon
