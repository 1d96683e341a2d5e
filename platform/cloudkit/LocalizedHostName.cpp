#include "platform/cloudkit/LocalizedHostName.hpp"
#include "platform/foundation/Utf8.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::cloudkit {

namespace {

constexpr std::size_t machineInfoLimit = 64 * 1024;

std::optional<std::string> nonBlank(std::string text) {
  if (platform::foundation::trimmingWhitespaceAndNewlines(text).empty()) return std::nullopt;
  if (!platform::foundation::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> prettyHostNameFromBus(const LocalizedHostNameSources& sources) {
  sd_bus* bus = nullptr;
  int status = 0;
  if (sources.systemBusAddress) {
    status = sd_bus_new(&bus);
    if (status >= 0) status = sd_bus_set_address(bus, sources.systemBusAddress->c_str());
    if (status >= 0) status = sd_bus_set_bus_client(bus, 1);
    if (status >= 0) status = sd_bus_start(bus);
  } else {
    status = sd_bus_open_system(&bus);
  }
  std::optional<std::string> name;
  if (status >= 0) {
    sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(sources.busTimeout.count()) * 1000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                   "org.freedesktop.hostname1", "PrettyHostname", &error, &value) >= 0 &&
        value) {
      name = nonBlank(value);
    }
    std::free(value);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
  return name;
}

std::optional<std::string> kernelHostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return nonBlank(buffer);
}

}  // namespace

std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text) {
  std::optional<std::string> found;
  std::size_t position = 0;
  while (position < text.size()) {
    auto end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(position, end - position);
    position = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    // The value: quoted pieces and escapes, as a shell reads one word.
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quote == '\'') {
        if (c == '\'') quote = 0; else value += c;
      } else if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (quote == '"') {
        if (c == '"') quote = 0; else value += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '#') {
        break;
      } else {
        value += c;
      }
    }
    found = std::move(value);  // the last assignment wins
  }
  if (!found) return std::nullopt;
  return nonBlank(*found);
}

std::optional<std::string> localizedHostName(const LocalizedHostNameSources& sources) {
  if (auto name = prettyHostNameFromBus(sources)) return name;
  try {
    if (auto bytes = platform::foundation::readFile(sources.machineInfoFile, machineInfoLimit)) {
      if (auto name = prettyHostNameFromMachineInfo(platform::foundation::bytesToString(*bytes))) return name;
    }
  } catch (const std::exception&) {
    // An unreadable or oversized file counts as absent.
  }
  if (!sources.hostName) return kernelHostName();
  auto name = sources.hostName();
  return name ? nonBlank(std::move(*name)) : std::nullopt;
}

}  // namespace platform::cloudkit
