#include "platform/foundation/Localization.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Json.hpp"

namespace platform::foundation {

namespace {

using Table = std::unordered_map<std::string, std::string>;

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Table>& currentTable() {
  static std::shared_ptr<const Table> table;
  return table;
}

std::shared_ptr<const Table> snapshot() {
  std::lock_guard lock(tableMutex());
  return currentTable();
}

}  // namespace

std::string localizedString(std::string_view key, std::string_view /*comment*/) {
  auto table = snapshot();
  if (table) {
    auto it = table->find(std::string(key));
    if (it != table->end()) return it->second;
  }
  return std::string(key);
}

void setLocalizedStringTable(std::unordered_map<std::string, std::string> table) {
  auto shared = std::make_shared<const Table>(std::move(table));
  std::lock_guard lock(tableMutex());
  currentTable() = std::move(shared);
}

void clearLocalizedStringTable() {
  std::lock_guard lock(tableMutex());
  currentTable().reset();
}

bool loadLocalizedStringTable(const std::filesystem::path& file) {
  constexpr std::size_t maximumTableBytes = 4 * 1024 * 1024;
  auto bytes = readFile(file, maximumTableBytes);
  if (!bytes) return false;
  Json json = parseJson(ByteView(bytes->data(), bytes->size()));
  if (!json.is_object()) throw JsonDecodingError("Expected an object of strings in the string table.");
  Table table;
  for (auto it = json.begin(); it != json.end(); ++it) table.emplace(it.key(), asString(it.value(), it.key()));
  setLocalizedStringTable(std::move(table));
  return true;
}

}  // namespace platform::foundation
