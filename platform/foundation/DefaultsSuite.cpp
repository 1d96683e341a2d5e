#include "platform/foundation/DefaultsSuite.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/CachedDefaultsSuite.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::foundation {

namespace fs = std::filesystem;

namespace {

// On disk: text, Booleans, integers and reals are plain JSON; every JSON
// object is a one-key tag, {"$data": Base64} or {"$json": value}, so that no
// stored value can be mistaken for another type.
constexpr const char* kDataTag = "$data";
constexpr const char* kJsonTag = "$json";

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& rootOverride() {
  static std::optional<fs::path> root;
  return root;
}

Json encodeValue(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          Json j = Json::object();
          j[kDataTag] = base64Encode(v);
          return j;
        } else if constexpr (std::is_same_v<T, Json>) {
          Json j = Json::object();
          j[kJsonTag] = v;
          return j;
        } else {
          return Json(v);
        }
      },
      value);
}

std::optional<DefaultsValue> decodeValue(const Json& j) {
  if (j.is_string()) return DefaultsValue(j.get<std::string>());
  if (j.is_boolean()) return DefaultsValue(j.get<bool>());
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return DefaultsValue(static_cast<double>(u));
    return DefaultsValue(static_cast<std::int64_t>(u));
  }
  if (j.is_number_integer()) return DefaultsValue(j.get<std::int64_t>());
  if (j.is_number_float()) return DefaultsValue(j.get<double>());
  if (j.is_array()) return DefaultsValue(j);
  if (j.is_object() && j.size() == 1) {
    if (auto it = j.find(kDataTag); it != j.end() && it->is_string()) {
      if (auto bytes = base64Decode(it->get<std::string>())) return DefaultsValue(std::move(*bytes));
      return std::nullopt;
    }
    if (auto it = j.find(kJsonTag); it != j.end()) return DefaultsValue(*it);
  }
  return std::nullopt;
}

std::optional<std::string> validSuiteName(std::string_view name) {
  if (name.empty()) return "The defaults suite name is empty.";
  if (name.size() > 200) return "The defaults suite name is longer than 200 bytes.";
  if (name == "." || name == ".." || name.front() == '.') return "The defaults suite name may not begin with \".\".";
  if (name.find('/') != std::string_view::npos) return "The defaults suite name may not contain \"/\".";
  if (name.find('\0') != std::string_view::npos) return "The defaults suite name may not contain a NUL character.";
  return std::nullopt;
}

// The document in the file, or no value when the file is missing; `damaged`
// is set when a file exists but does not hold a suite.
std::optional<Json> readDocument(const fs::path& path, bool* damaged) {
  std::optional<Bytes> bytes;
  try {
    bytes = readFile(path, DefaultsSuite::maximumFileSize);
  } catch (const PosixError& e) {
    if (e.code() == static_cast<std::int64_t>(PosixErrorCode::efbig)) {
      if (damaged) *damaged = true;
      return std::nullopt;
    }
    throw;
  }
  if (!bytes) return std::nullopt;
  try {
    Json j = parseJson(*bytes);
    if (j.is_object()) return j;
  } catch (const JsonDecodingError&) {
  }
  if (damaged) *damaged = true;
  return std::nullopt;
}

}  // namespace

DefaultsSuiteError::DefaultsSuiteError(std::string description)
    : Error(std::move(description), "platform.DefaultsSuiteError", 1, "platform.DefaultsSuiteError") {}

// ---- Values

std::optional<DefaultsValue> DefaultsSuite::Values::object(std::string_view key) const {
  auto it = raw_.find(std::string(key));
  if (it == raw_.end()) return std::nullopt;
  return decodeValue(*it);
}

std::optional<std::string> DefaultsSuite::Values::string(std::string_view key) const {
  auto v = object(key);
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return std::nullopt;
}

std::optional<Bytes> DefaultsSuite::Values::data(std::string_view key) const {
  auto v = object(key);
  if (v && std::holds_alternative<Bytes>(*v)) return std::get<Bytes>(*v);
  return std::nullopt;
}

std::optional<bool> DefaultsSuite::Values::boolean(std::string_view key) const {
  auto v = object(key);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  return std::nullopt;
}

std::optional<std::int64_t> DefaultsSuite::Values::integer(std::string_view key) const {
  auto v = object(key);
  if (v && std::holds_alternative<std::int64_t>(*v)) return std::get<std::int64_t>(*v);
  return std::nullopt;
}

std::optional<double> DefaultsSuite::Values::number(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (std::holds_alternative<double>(*v)) return std::get<double>(*v);
  if (std::holds_alternative<std::int64_t>(*v)) return static_cast<double>(std::get<std::int64_t>(*v));
  return std::nullopt;
}

std::optional<Json> DefaultsSuite::Values::json(std::string_view key) const {
  auto v = object(key);
  if (v && std::holds_alternative<Json>(*v)) return std::get<Json>(*v);
  return std::nullopt;
}

bool DefaultsSuite::Values::boolValue(std::string_view key) const {
  auto v = object(key);
  return v && coercedBoolean(*v);
}

std::vector<std::string> DefaultsSuite::Values::keys() const {
  std::vector<std::string> out;
  for (auto it = raw_.begin(); it != raw_.end(); ++it) out.push_back(it.key());
  return out;
}

bool DefaultsSuite::Values::contains(std::string_view key) const { return raw_.contains(std::string(key)); }

void DefaultsSuite::Values::set(std::string_view key, DefaultsValue value) {
  raw_[std::string(key)] = encodeValue(value);
  changed_ = true;
}

void DefaultsSuite::Values::remove(std::string_view key) {
  if (raw_.erase(std::string(key)) > 0) changed_ = true;
}

// ---- DefaultsSuite

bool DefaultsSuite::coercedBoolean(const DefaultsValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
  if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // White space as the Unicode trim counts it: leading blanks and line breaks are skipped.
    const std::string trimmed = trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return false;
    const char c = trimmed.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

DefaultsSuite::DefaultsSuite(std::optional<std::string> name, fs::path path)
    : name_(std::move(name)), path_(std::move(path)) {}

fs::path DefaultsSuite::rootDirectory() {
  {
    std::lock_guard lock(rootMutex());
    if (rootOverride()) return *rootOverride();
  }
  if (auto env = environmentValue(rootEnvironmentVariable); env && !env->empty()) return *env;
  if (::geteuid() == 0) return "/var/lib/tavrin/defaults";
  if (auto xdg = environmentValue("XDG_DATA_HOME"); xdg && !xdg->empty()) return fs::path(*xdg) / "tavrin" / "defaults";
  if (auto home = environmentValue("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / "tavrin" / "defaults";
  return "/var/lib/tavrin/defaults";
}

void DefaultsSuite::setRootDirectory(std::optional<fs::path> root) {
  std::lock_guard lock(rootMutex());
  rootOverride() = std::move(root);
}

DefaultsSuite DefaultsSuite::standard() { return DefaultsSuite(std::nullopt, rootDirectory() / "standard.json"); }

DefaultsSuite DefaultsSuite::named(std::string_view name) {
  if (auto problem = validSuiteName(name)) throw DefaultsSuiteError(*problem);
  return DefaultsSuite(std::string(name), rootDirectory() / "suites" / (std::string(name) + ".json"));
}

std::optional<DefaultsSuite> DefaultsSuite::openNamed(std::string_view name) {
  if (validSuiteName(name)) return std::nullopt;
  return named(name);
}

DefaultsSuite::Values DefaultsSuite::values() const {
  Values v;
  if (auto doc = readDocument(path_, nullptr)) v.raw_ = std::move(*doc);
  return v;
}

void DefaultsSuite::modify(const std::function<void(Values&)>& body) {
  // Directories are made private when this creates them; existing ones (perhaps
  // another user's) are left as they are.
  auto dir = path_.parent_path();
  if (name_ && !fs::exists(dir.parent_path())) createDirectories(dir.parent_path(), 0700);
  if (!fs::exists(dir)) createDirectories(dir, 0700);
  FileLock lock(lockPathFor(path_));
  bool damaged = false;
  Values v;
  if (auto doc = readDocument(path_, &damaged)) v.raw_ = std::move(*doc);
  body(v);
  if (!v.changed_) return;
  if (damaged) {
    auto aside = path_;
    aside += ".damaged";
    if (::rename(path_.c_str(), aside.c_str()) != 0) throw PosixError::fromErrno(errno);
  }
  writeFileAtomically(path_, encodeJsonBytes(v.raw_), 0600);
  detail::noteDefaultsSuiteWritten(path_);
}

void DefaultsSuite::set(std::string_view key, DefaultsValue value) {
  modify([&](Values& v) { v.set(key, std::move(value)); });
}

void DefaultsSuite::remove(std::string_view key) {
  modify([&](Values& v) { v.remove(key); });
}

}  // namespace platform::foundation
