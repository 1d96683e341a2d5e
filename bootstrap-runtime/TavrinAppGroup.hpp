// Where an app group's shared state lives on this machine: the container
// directory that the daemon and the host application share, and the
// defaults suite named after the group.
//
// Everything lies under one root directory: the setting TAVRIN_APP_GROUP_ROOT,
// else /var/lib/tavrin. A group's container is "<root>/containers/<group>"
// and exists only once it has been created (the host application's
// installer, or the demo, creates it; nothing here does). The group's
// defaults suite is "<root>/defaults/suites/<group>.json", once
// useRootForDefaults() has pointed the defaults layer at "<root>/defaults".
//
//   TavrinAppGroup::useRootForDefaults();                       // at start-up
//   auto container = TavrinAppGroup::containerURL("group.com.tavrin.shared");
//   auto suite = TavrinAppGroup::defaults("group.com.tavrin.shared");
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/DefaultsSuite.hpp"

namespace tavrin::bootstrap_runtime {

struct TavrinAppGroup {
  static constexpr const char* rootEnvironmentVariable = "TAVRIN_APP_GROUP_ROOT";
  static constexpr const char* defaultRootDirectory = "/var/lib/tavrin";

  /// The root of every group's state: the setting when it holds a non-blank
  /// absolute path, else the default.
  [[nodiscard]] static std::filesystem::path rootDirectory();
  /// Points the process's defaults suites at "<root>/defaults".
  static void useRootForDefaults();

  /// The group's container directory, or no value when the identifier is not
  /// a usable name (empty, ".", "..", holding "/" or NUL) or the directory
  /// does not exist.
  [[nodiscard]] static std::optional<std::filesystem::path> containerURL(std::string_view appGroupIdentifier);
  /// The group's defaults suite, or no value when the name is refused.
  [[nodiscard]] static std::optional<platform::foundation::DefaultsSuite> defaults(std::string_view appGroupIdentifier);
};

}  // namespace tavrin::bootstrap_runtime
