#include "daemon/TavrinHostBootstrapDaemonSettings.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "platform/directory/PasswordVerifier.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/log/SystemLogger.hpp"

#ifndef TAVRIN_APP_GROUP_IDENTIFIER
#define TAVRIN_APP_GROUP_IDENTIFIER "group.com.tavrin.shared"
#endif
#ifndef TAVRIN_BUILD_CHANNEL
#define TAVRIN_BUILD_CHANNEL ""
#endif

namespace tavrin::daemon {

namespace pf = platform::foundation;
namespace pcon = platform::console;
using Settings = TavrinHostBootstrapDaemonSettings;
using SettingsError = TavrinHostBootstrapDaemonSettingsError;

TavrinHostBootstrapDaemonSettingsError::TavrinHostBootstrapDaemonSettingsError(std::string description)
    : Error(std::move(description), "TavrinHostBootstrapDaemon.TavrinHostBootstrapDaemonSettingsError", 1,
            "TavrinHostBootstrapDaemon.TavrinHostBootstrapDaemonSettingsError") {}

namespace {

std::optional<std::string> trimmedSetting(const char* name) {
  auto value = pf::environmentValue(name);
  if (!value) return std::nullopt;
  auto trimmed = pf::trimmingWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string withoutTrailingLineBreak(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string Settings::buildAppGroupIdentifier() { return TAVRIN_APP_GROUP_IDENTIFIER; }

std::optional<std::string> Settings::buildChannelEntry() {
  std::string channel = TAVRIN_BUILD_CHANNEL;
  if (channel.empty()) return std::nullopt;
  return channel;
}

pcon::ConsoleCondition Settings::consoleCondition(const std::string& text) {
  if (text == "asleep") return pcon::ConsoleCondition::asleep;
  if (text == "loginWindow") return pcon::ConsoleCondition::loginWindow;
  if (text == "locked") return pcon::ConsoleCondition::locked;
  if (text == "ready") return pcon::ConsoleCondition::ready;
  throw SettingsError("Unknown in-process console condition: " + text);
}

Settings Settings::fromEnvironment() {
  Settings settings;
  settings.listenAddress = trimmedSetting(listenAddressVariable);
  settings.useInProcessConsole = pf::lowercased(trimmedSetting(consoleVariable).value_or("")) == "inprocess";
  if (auto condition = trimmedSetting(consoleConditionVariable))
    settings.inProcessConsoleCondition = consoleCondition(*condition);
  auto verifier = pf::lowercased(trimmedSetting(passwordVerifierVariable).value_or("pam"));
  if (verifier == "inprocess") {
    settings.useInProcessPasswordVerifier = true;
  } else if (verifier != "pam") {
    throw SettingsError("Unknown password verifier: " + verifier);
  }
  if (auto file = trimmedSetting(accountFileVariable)) settings.inProcessAccountFile = std::filesystem::path(*file);
  settings.activatedListener = takeActivatedListener();
  return settings;
}

std::optional<int> Settings::takeActivatedListener() {
  // Only descriptors passed to this very process count (LISTEN_PID); the
  // variables are removed so that no child takes them as its own.
  const int count = ::sd_listen_fds(1);
  if (count < 0) throw SettingsError("The sockets passed by the service manager cannot be read.");
  if (count == 0) return std::nullopt;
  const int descriptor = SD_LISTEN_FDS_START;
  if (count > 1) {
    for (int extra = descriptor; extra < descriptor + count; ++extra) ::close(extra);
    throw SettingsError("The service manager passed " + std::to_string(count) + " sockets; the daemon serves one.");
  }
  if (::sd_is_socket(descriptor, AF_INET, SOCK_STREAM, 1) <= 0 &&
      ::sd_is_socket(descriptor, AF_INET6, SOCK_STREAM, 1) <= 0) {
    ::close(descriptor);
    throw SettingsError("The socket passed by the service manager is no listening TCP socket.");
  }
  return descriptor;
}

TavrinInProcessAccount Settings::readInProcessAccount(const std::filesystem::path& file) {
  struct stat status{};
  if (::stat(file.c_str(), &status) != 0) throw SettingsError("The in-process account file cannot be read: " + file.string());
  if ((status.st_mode & 077) != 0)
    throw SettingsError("The in-process account file must not be open to other users: " + file.string());
  std::optional<pf::Bytes> content;
  try {
    content = pf::readFile(file, 4096);
  } catch (const pf::Error&) {
    content.reset();
  }
  if (!content) throw SettingsError("The in-process account file cannot be read: " + file.string());
  auto lines = pf::split(pf::bytesToString(*content), "\n");
  if (lines.size() < 2) throw SettingsError("The in-process account file must hold a user name line and a password line: " + file.string());
  TavrinInProcessAccount account{pf::trimmingWhitespaceAndNewlines(lines[0]), withoutTrailingLineBreak(lines[1])};
  if (account.userName.empty() || account.password.empty())
    throw SettingsError("The in-process account file must hold a user name line and a password line: " + file.string());
  return account;
}

void Settings::installStandardErrorEcho() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!pf::environmentSwitch(logToStandardErrorVariable, false) || ::isatty(STDERR_FILENO) == 1) return;
    static std::mutex echoLock;
    (void)platform::log::installCaptureHook([](const platform::log::CapturedLine& line) {
      std::lock_guard guard(echoLock);
      std::fprintf(stderr, "%s[%s] %s: %s\n", line.subsystem.c_str(), line.category.c_str(),
                   platform::log::levelName(line.level), line.message.c_str());
      std::fflush(stderr);
    });
  });
}

void Settings::installPlatform(const Settings& settings) {
  bootstrap_runtime::TavrinAppGroup::useRootForDefaults();

  std::optional<TavrinInProcessAccount> account;
  if ((settings.useInProcessConsole || settings.useInProcessPasswordVerifier) && settings.inProcessAccountFile)
    account = readInProcessAccount(*settings.inProcessAccountFile);

  if (settings.useInProcessConsole) {
    auto console = std::make_shared<pcon::InProcessConsole>();
    if (account) console->setAccount(account->userName, account->password);
    console->setCondition(settings.inProcessConsoleCondition);
    pcon::installConsole(console);
  }
  if (settings.useInProcessPasswordVerifier) {
    auto verifier = std::make_shared<platform::directory::InProcessPasswordVerifier>();
    if (account) verifier->setAccount(account->userName, account->password);
    platform::directory::installPasswordVerifier(verifier);
  }
}

}  // namespace tavrin::daemon
