#include "bootstrap-runtime/TavrinAppGroup.hpp"

#include <system_error>

#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;
namespace fs = std::filesystem;

namespace {

bool isUsableName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path TavrinAppGroup::rootDirectory() {
  if (auto configured = pf::environmentValue(rootEnvironmentVariable)) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(*configured);
    if (!trimmed.empty() && trimmed.front() == '/') return fs::path(trimmed);
  }
  return fs::path(defaultRootDirectory);
}

void TavrinAppGroup::useRootForDefaults() { pf::DefaultsSuite::setRootDirectory(rootDirectory() / "defaults"); }

std::optional<fs::path> TavrinAppGroup::containerURL(std::string_view appGroupIdentifier) {
  if (!isUsableName(appGroupIdentifier)) return std::nullopt;
  auto directory = rootDirectory() / "containers" / fs::path(std::string(appGroupIdentifier));
  std::error_code error;
  if (!fs::is_directory(directory, error)) return std::nullopt;
  return directory;
}

std::optional<pf::DefaultsSuite> TavrinAppGroup::defaults(std::string_view appGroupIdentifier) {
  return pf::DefaultsSuite::openNamed(appGroupIdentifier);
}

}  // namespace tavrin::bootstrap_runtime
