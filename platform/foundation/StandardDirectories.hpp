// The user's standard directories as an application sees them:
//
// - application support: $XDG_STATE_HOME/<application name>
//   (~/.local/state/<application name> when XDG_STATE_HOME is unset), the
//   place for what the application keeps about itself (logs among it);
// - documents: the user's documents directory: XDG_DOCUMENTS_DIR from the
//   environment or from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents.
//
// The application name is the one set with setApplicationName(), else the
// program's own name. Neither directory is created here.
//
//   auto logs = applicationSupportDirectory() / "TavrinLogs";
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::foundation {

[[nodiscard]] std::string applicationName();
/// Replaces the application name (none: the program's name again).
void setApplicationName(std::optional<std::string> name);

/// The user's home directory: HOME, else the password database's entry.
[[nodiscard]] std::filesystem::path homeDirectory();
[[nodiscard]] std::filesystem::path applicationSupportDirectory();
[[nodiscard]] std::filesystem::path documentsDirectory();

}  // namespace platform::foundation
