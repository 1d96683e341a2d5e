#include "platform/foundation/StandardDirectories.hpp"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "platform/foundation/Text.hpp"

namespace platform::foundation {

namespace fs = std::filesystem;

namespace {

std::mutex& nameMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& nameOverride() {
  static std::optional<std::string> name;
  return name;
}

// An absolute path from an environment variable; XDG asks to ignore relative ones.
std::optional<fs::path> absoluteEnvironmentPath(const char* name) {
  auto value = environmentValue(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs: a quoted path that
// is absolute or begins with $HOME/.
std::optional<fs::path> documentsFromUserDirs(const fs::path& home) {
  const fs::path config = absoluteEnvironmentPath("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream file(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(file, line)) {
    const std::string trimmed = trimmingSpacesAndTabs(line);
    if (trimmed.rfind(key, 0) != 0) continue;
    const auto close = trimmed.find('"', key.size());
    if (close == std::string::npos) return std::nullopt;
    const std::string value = trimmed.substr(key.size(), close - key.size());
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string applicationName() {
  {
    std::lock_guard guard(nameMutex());
    if (nameOverride()) return *nameOverride();
  }
  return program_invocation_short_name;
}

void setApplicationName(std::optional<std::string> name) {
  std::lock_guard guard(nameMutex());
  nameOverride() = std::move(name);
}

fs::path homeDirectory() {
  if (auto home = absoluteEnvironmentPath("HOME")) return *home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

fs::path applicationSupportDirectory() {
  const fs::path state = absoluteEnvironmentPath("XDG_STATE_HOME").value_or(homeDirectory() / ".local" / "state");
  return state / applicationName();
}

fs::path documentsDirectory() {
  if (auto documents = absoluteEnvironmentPath("XDG_DOCUMENTS_DIR")) return *documents;
  const fs::path home = homeDirectory();
  if (auto documents = documentsFromUserDirs(home)) return *documents;
  return home / "Documents";
}

}  // namespace platform::foundation
