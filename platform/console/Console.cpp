#include "platform/console/Console.hpp"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/console/InProcessConsole.hpp"
#include "platform/console/LogindConsole.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::console {
namespace {

template <typename T>
std::optional<T> typed(const SessionDictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&it->second)) return *value;
  return std::nullopt;
}

std::mutex consoleMutex;
std::shared_ptr<Console>& consoleSlot() {
  static std::shared_ptr<Console> slot;
  return slot;
}

std::shared_ptr<Console> chooseConsole() {
  const auto setting = foundation::lowercased(
      foundation::trimmingWhitespaceAndNewlines(foundation::environmentValue("TAVRIN_CONSOLE").value_or("")));
  if (setting == "inprocess") return std::make_shared<InProcessConsole>();
  if (setting == "logind") return std::make_shared<LogindConsole>();
  if (auto logind = LogindConsole::connectIfAnswering()) return logind;
  return std::make_shared<InProcessConsole>();
}

}  // namespace

std::optional<bool> boolValue(const SessionDictionary& dictionary, const std::string& key) {
  return typed<bool>(dictionary, key);
}
std::optional<std::string> stringValue(const SessionDictionary& dictionary, const std::string& key) {
  return typed<std::string>(dictionary, key);
}
std::optional<std::int64_t> integerValue(const SessionDictionary& dictionary, const std::string& key) {
  return typed<std::int64_t>(dictionary, key);
}

std::shared_ptr<Console> sharedConsole() {
  std::lock_guard guard(consoleMutex);
  auto& slot = consoleSlot();
  if (!slot) slot = chooseConsole();
  return slot;
}

Console& console() { return *sharedConsole(); }

void installConsole(std::shared_ptr<Console> replacement) {
  std::lock_guard guard(consoleMutex);
  consoleSlot() = std::move(replacement);
}

std::string processUserName() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd record{};
  passwd* found = nullptr;
  for (int attempt = 0; attempt < 6; ++attempt) {
    int status = ::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found);
    if (status == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status == 0 && found && found->pw_name) return found->pw_name;
    break;
  }
  return "root";
}

}  // namespace platform::console
