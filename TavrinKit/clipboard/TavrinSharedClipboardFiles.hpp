// Clipboard items on the sending side, and received file items turned back
// into files on the receiving side.
//
// Received files are private to the user: they go to
// $XDG_RUNTIME_DIR/TavrinSharedClipboard/<side>, or, without a runtime
// directory, to <temporary directory>/TavrinSharedClipboard-<uid>/<side>.
// The directories are walked one component at a time without following
// symbolic links, made 0700 when missing, and refused when another user owns
// them or group or others may use them; a file is written to a temporary name
// in its directory and renamed over the target, so a reader never sees half
// of it. Nothing here throws or logs: a refusal is an absent result.
//
//   auto item = tavrinSharedClipboardFileItem({"file:///home/me/notes.txt"});
//   auto path = tavrinMaterializeReceivedSharedClipboardFile(received, "client");
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"

namespace tavrin::kit {

/// Where received files go: the two places the environment offers.
struct TavrinSharedClipboardFileManager {
  /// The user's runtime directory ($XDG_RUNTIME_DIR); it too must be the user's own and closed to others.
  std::optional<std::filesystem::path> runtimeDirectory;
  /// Used without a runtime directory: the parent of the user's own 0700 directory.
  std::filesystem::path temporaryDirectory;

  /// $XDG_RUNTIME_DIR when set to an absolute path; the system's temporary directory.
  [[nodiscard]] static TavrinSharedClipboardFileManager standard();
};

/// An item of `kind` whose byte count is the payload's length; the payload is
/// kept only within the kind's limit (262,144 for text, else 65,536), so a
/// larger one travels as a declaration.
[[nodiscard]] TavrinSharedClipboardItem tavrinSharedClipboardItem(SharedClipboardRepresentationKind kind,
                                                                  std::optional<std::string> contentType,
                                                                  std::optional<std::string> filename,
                                                                  platform::foundation::Bytes payload);

/// The file item of the first URL when it is a file URL (file://, host empty or
/// localhost) naming a regular file: kind file, the file's type identifier,
/// last path component and size. A file over 65,536 bytes, or one that cannot
/// be read whole within that, gives an item without payload (a larger file is
/// never opened). No value otherwise.
[[nodiscard]] std::optional<TavrinSharedClipboardItem> tavrinSharedClipboardFileItem(const std::vector<std::string>& urls);

/// The directory that holds the received files of `side`; nothing is created.
[[nodiscard]] std::filesystem::path tavrinReceivedSharedClipboardDirectory(
    std::string_view side, const TavrinSharedClipboardFileManager& fileManager = TavrinSharedClipboardFileManager::standard());

/// Writes a received file item into the directory of `side` under its
/// sanitized file name, replacing a file of that name whole. The path of the
/// file, or no value for an item that is no file with payload, a side that is
/// no single name, a refused directory or a failed write.
[[nodiscard]] std::optional<std::filesystem::path> tavrinMaterializeReceivedSharedClipboardFile(
    const TavrinSharedClipboardItem& item, std::string_view side,
    const TavrinSharedClipboardFileManager& fileManager = TavrinSharedClipboardFileManager::standard());

/// "/" and ":" become "-", white space and newlines are trimmed from both
/// ends, and an empty name, "." or ".." becomes "Tavrin Clipboard Item".
[[nodiscard]] std::string tavrinSanitizedSharedClipboardFilename(std::string_view name);

}  // namespace tavrin::kit
