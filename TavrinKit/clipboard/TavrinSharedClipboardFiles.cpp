#include "TavrinKit/clipboard/TavrinSharedClipboardFiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
namespace pf = platform::foundation;
using Kind = SharedClipboardRepresentationKind;

constexpr const char* receivedDirectoryName = "TavrinSharedClipboard";
constexpr const char* fallbackFilename = "Tavrin Clipboard Item";

/// A single name that stays inside its directory.
bool isSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string userDirectoryName() {
  std::string name = receivedDirectoryName;
  name += '-';
  name.append(std::to_string(::geteuid()));
  return name;
}

/// The path below the base and the base itself, as the file manager places them.
std::pair<fs::path, std::vector<std::string>> receivedLocation(std::string_view side,
                                                                const TavrinSharedClipboardFileManager& fileManager) {
  if (fileManager.runtimeDirectory) return {*fileManager.runtimeDirectory, {receivedDirectoryName, std::string(side)}};
  return {fileManager.temporaryDirectory, {userDirectoryName(), std::string(side)}};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The local path of a file URL, or no value for any other URL.
std::optional<fs::path> filePath(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || pf::lowercased(url.substr(0, scheme.size())) != scheme) return std::nullopt;
  auto rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto host = rest.substr(0, slash);
  if (!host.empty() && pf::lowercased(host) != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t k = 0; k < rest.size(); ++k) {
    if (rest[k] != '%') {
      path += rest[k];
      continue;
    }
    const int high = k + 2 < rest.size() ? hexValue(rest[k + 1]) : -1;
    const int low = high >= 0 ? hexValue(rest[k + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    k += 2;
  }
  return fs::path(path);
}

/// The uniform type identifier that a file's name extension implies.
std::string typeIdentifier(const fs::path& path) {
  static const std::pair<const char*, const char*> table[] = {
      {"txt", "public.plain-text"}, {"text", "public.plain-text"}, {"rtf", "public.rtf"},
      {"html", "public.html"},      {"htm", "public.html"},        {"json", "public.json"},
      {"xml", "public.xml"},        {"csv", "public.comma-separated-values-text"},
      {"png", "public.png"},        {"jpg", "public.jpeg"},        {"jpeg", "public.jpeg"},
      {"gif", "com.compuserve.gif"}, {"tif", "public.tiff"},       {"tiff", "public.tiff"},
      {"heic", "public.heic"},      {"webp", "org.webmproject.webp"}, {"pdf", "com.adobe.pdf"},
      {"zip", "public.zip-archive"},
  };
  auto extension = path.extension().string();
  if (!extension.empty()) extension = pf::lowercased(extension.substr(1));
  for (const auto& [suffix, identifier] : table) {
    if (extension == suffix) return identifier;
  }
  return "public.data";
}

}  // namespace

TavrinSharedClipboardFileManager TavrinSharedClipboardFileManager::standard() {
  TavrinSharedClipboardFileManager manager;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    manager.runtimeDirectory = fs::path(runtime);
  }
  std::error_code ec;
  manager.temporaryDirectory = fs::temp_directory_path(ec);
  if (ec) manager.temporaryDirectory = "/tmp";
  return manager;
}

TavrinSharedClipboardItem tavrinSharedClipboardItem(SharedClipboardRepresentationKind kind,
                                                    std::optional<std::string> contentType,
                                                    std::optional<std::string> filename, pf::Bytes payload) {
  TavrinSharedClipboardItem item{
      {kind, std::move(contentType), std::move(filename), static_cast<std::int64_t>(payload.size())}, std::nullopt};
  if (item.representation.byteCount <= TavrinSharedClipboard::maximumPayloadBytes(item.representation)) {
    item.payload = std::move(payload);
  }
  return item;
}

std::optional<TavrinSharedClipboardItem> tavrinSharedClipboardFileItem(const std::vector<std::string>& urls) {
  if (urls.empty()) return std::nullopt;
  const auto path = filePath(urls.front());
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  const auto limit = TavrinSharedClipboard::maximumBinaryPayloadBytes;
  TavrinSharedClipboardItem item{{Kind::file, typeIdentifier(*path), path->filename().string(),
                                  static_cast<std::int64_t>(st.st_size)},
                                 std::nullopt};
  if (st.st_size > limit) return item;
  try {
    // The size may have changed since: the byte count stays the one seen
    // above, and the sender then declares the change without its payload.
    item.payload = pf::readRegularFile(*path, static_cast<std::size_t>(limit));
  } catch (const std::exception&) {
  }
  return item;
}

fs::path tavrinReceivedSharedClipboardDirectory(std::string_view side,
                                                const TavrinSharedClipboardFileManager& fileManager) {
  auto [base, components] = receivedLocation(side, fileManager);
  for (const auto& component : components) base /= component;
  return base;
}

std::optional<fs::path> tavrinMaterializeReceivedSharedClipboardFile(
    const TavrinSharedClipboardItem& item, std::string_view side, const TavrinSharedClipboardFileManager& fileManager) {
  if (item.representation.kind != Kind::file || !item.payload) return std::nullopt;
  const auto name = tavrinSanitizedSharedClipboardFilename(item.representation.filename.value_or(fallbackFilename));
  if (!isSingleComponent(name) || !isSingleComponent(side)) return std::nullopt;

  auto [path, components] = receivedLocation(side, fileManager);
  try {
    // The runtime directory is the user's own; the temporary directory is
    // shared, so only the directory made in it is.
    auto directory = pf::DirectoryHandle::open(path, fileManager.runtimeDirectory.has_value());
    for (const auto& component : components) {
      directory = directory.privateChild(component);
      path /= component;
    }
    directory.writeFileAtomically(name, *item.payload, 0600);
  } catch (const pf::PosixError&) {
    return std::nullopt;
  }
  return path / name;
}

std::string tavrinSanitizedSharedClipboardFilename(std::string_view name) {
  std::string replaced(name);
  for (auto& c : replaced) {
    if (c == '/' || c == ':') c = '-';
  }
  auto trimmed = pf::trimmingWhitespaceAndNewlines(replaced);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return fallbackFilename;
  return trimmed;
}

}  // namespace tavrin::kit
