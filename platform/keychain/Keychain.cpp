#include "platform/keychain/Keychain.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/ByteCoding.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::keychain {

namespace fs = std::filesystem;
using platform::foundation::Bytes;
using platform::foundation::Json;

namespace {

std::mutex& defaultRootMutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& defaultRootOverride() {
  static std::optional<fs::path> root;
  return root;
}

const char* accessibilityName(Accessibility a) {
  switch (a) {
    case Accessibility::afterFirstUnlock: return "afterFirstUnlock";
    case Accessibility::whenUnlocked: return "whenUnlocked";
    case Accessibility::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    case Accessibility::whenUnlockedThisDeviceOnly: return "whenUnlockedThisDeviceOnly";
  }
  return "afterFirstUnlock";
}

std::optional<Accessibility> accessibilityFromName(const std::string& name) {
  for (auto a : {Accessibility::afterFirstUnlock, Accessibility::whenUnlocked,
                 Accessibility::afterFirstUnlockThisDeviceOnly, Accessibility::whenUnlockedThisDeviceOnly})
    if (name == accessibilityName(a)) return a;
  return std::nullopt;
}

Bytes encodeItem(const GenericPasswordItem& item) {
  Json j = Json::object();
  j["service"] = item.service;
  j["account"] = item.account;
  j["synchronizable"] = item.synchronizable;
  j["accessible"] = accessibilityName(item.accessible);
  j["data"] = platform::foundation::jsonBytes(item.data);
  return platform::foundation::encodeJsonBytes(j);
}

// One item file: not found, found, or a status for a file that cannot be read or decoded.
struct ReadOutcome {
  OSStatus status = errSecItemNotFound;
  std::optional<GenericPasswordItem> item;
};

ReadOutcome readItem(const fs::path& path, const std::string& service, const std::string& account, bool synchronizable) {
  std::optional<Bytes> bytes;
  try {
    bytes = platform::foundation::readFile(path, Keychain::maximumDataSize * 2 + 65536);
  } catch (const platform::foundation::PosixError& e) {
    return {e.code() == static_cast<std::int64_t>(platform::foundation::PosixErrorCode::efbig) ? errSecDecode : errSecIO,
            std::nullopt};
  }
  if (!bytes) return {errSecItemNotFound, std::nullopt};
  try {
    Json j = platform::foundation::parseJson(*bytes);
    GenericPasswordItem item;
    item.service = platform::foundation::requireString(j, "service");
    item.account = platform::foundation::requireString(j, "account");
    item.synchronizable = platform::foundation::requireBool(j, "synchronizable");
    auto accessible = accessibilityFromName(platform::foundation::requireString(j, "accessible"));
    item.data = platform::foundation::requireBytes(j, "data");
    // The name is a digest: the file must say it holds exactly the item asked for.
    if (!accessible || item.service != service || item.account != account || item.synchronizable != synchronizable)
      return {errSecDecode, std::nullopt};
    item.accessible = *accessible;
    return {errSecSuccess, std::move(item)};
  } catch (const platform::foundation::Error&) {
    return {errSecDecode, std::nullopt};
  }
}

std::vector<bool> statesOf(Synchronizable s) {
  switch (s) {
    case Synchronizable::no: return {false};
    case Synchronizable::yes: return {true};
    case Synchronizable::any: return {true, false};
  }
  return {};
}

}  // namespace

Keychain::Keychain(fs::path root, KeychainOptions options) : root_(std::move(root)), options_(options) {}

fs::path Keychain::defaultRootDirectory() {
  {
    std::lock_guard lock(defaultRootMutex());
    if (defaultRootOverride()) return *defaultRootOverride();
  }
  if (auto env = platform::foundation::environmentValue(rootEnvironmentVariable); env && !env->empty()) return *env;
  if (::geteuid() == 0) return "/var/lib/tavrin/keychain";
  if (auto xdg = platform::foundation::environmentValue("XDG_DATA_HOME"); xdg && !xdg->empty())
    return fs::path(*xdg) / "tavrin" / "keychain";
  if (auto home = platform::foundation::environmentValue("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / "tavrin" / "keychain";
  return "/var/lib/tavrin/keychain";
}

void Keychain::setDefaultRootDirectory(std::optional<fs::path> root) {
  std::lock_guard lock(defaultRootMutex());
  defaultRootOverride() = std::move(root);
}

std::shared_ptr<Keychain> Keychain::defaultKeychain() { return std::make_shared<Keychain>(defaultRootDirectory()); }

fs::path Keychain::itemPath(const std::string& service, const std::string& account, bool synchronizable) const {
  platform::foundation::ByteWriter w;
  w.u64be(service.size());
  w.bytes(platform::foundation::utf8Bytes(service));
  w.bytes(platform::foundation::utf8Bytes(account));
  return root_ / (platform::crypto::SHA256::hexDigest(w.data()) + (synchronizable ? ".sync" : ".local") + ".item");
}

OSStatus Keychain::add(const GenericPasswordItem& item) const {
  if (item.data.size() > maximumDataSize) return errSecParam;
  if (item.synchronizable && !options_.allowsSynchronizableItems) return errSecMissingEntitlement;
  try {
    platform::foundation::createDirectories(root_, 0700);
    platform::foundation::FileLock lock(root_ / ".lock");
    auto path = itemPath(item.service, item.account, item.synchronizable);
    auto existing = readItem(path, item.service, item.account, item.synchronizable);
    if (existing.status == errSecSuccess) return errSecDuplicateItem;
    if (existing.status != errSecItemNotFound) return existing.status;
    platform::foundation::writeFileAtomically(path, encodeItem(item), 0600);
    return errSecSuccess;
  } catch (const platform::foundation::Error&) {
    return errSecIO;
  }
}

OSStatus Keychain::update(const GenericPasswordQuery& query, const GenericPasswordChanges& changes) const {
  if (changes.data && changes.data->size() > maximumDataSize) return errSecParam;
  try {
    if (!fs::exists(root_)) return errSecItemNotFound;
    platform::foundation::FileLock lock(root_ / ".lock");
    bool matched = false;
    for (bool state : statesOf(query.synchronizable)) {
      auto path = itemPath(query.service, query.account, state);
      auto found = readItem(path, query.service, query.account, state);
      if (found.status == errSecItemNotFound) continue;
      if (found.status != errSecSuccess) return found.status;
      matched = true;
      GenericPasswordItem item = *found.item;
      if (changes.data) item.data = *changes.data;
      if (changes.accessible) item.accessible = *changes.accessible;
      if (changes.synchronizable) item.synchronizable = *changes.synchronizable;
      if (item.synchronizable && !options_.allowsSynchronizableItems) return errSecMissingEntitlement;
      auto target = itemPath(item.service, item.account, item.synchronizable);
      if (target != path) {
        auto occupant = readItem(target, item.service, item.account, item.synchronizable);
        if (occupant.status != errSecItemNotFound) return errSecDuplicateItem;
      }
      platform::foundation::writeFileAtomically(target, encodeItem(item), 0600);
      if (target != path) platform::foundation::removeFile(path);
    }
    return matched ? errSecSuccess : errSecItemNotFound;
  } catch (const platform::foundation::Error&) {
    return errSecIO;
  } catch (const fs::filesystem_error&) {
    return errSecIO;
  }
}

CopyResult Keychain::copyMatching(const GenericPasswordQuery& query) const {
  for (bool state : statesOf(query.synchronizable)) {
    auto found = readItem(itemPath(query.service, query.account, state), query.service, query.account, state);
    if (found.status == errSecItemNotFound) continue;
    return {found.status, std::move(found.item)};
  }
  return {errSecItemNotFound, std::nullopt};
}

OSStatus Keychain::deleteItems(const GenericPasswordQuery& query) const {
  try {
    if (!fs::exists(root_)) return errSecItemNotFound;
    platform::foundation::FileLock lock(root_ / ".lock");
    bool deleted = false;
    for (bool state : statesOf(query.synchronizable)) {
      auto path = itemPath(query.service, query.account, state);
      std::error_code ec;
      auto status = fs::symlink_status(path, ec);
      if (ec || status.type() == fs::file_type::not_found) continue;
      if (::unlink(path.c_str()) != 0) return errSecIO;
      deleted = true;
    }
    return deleted ? errSecSuccess : errSecItemNotFound;
  } catch (const platform::foundation::Error&) {
    return errSecIO;
  } catch (const fs::filesystem_error&) {
    return errSecIO;
  }
}

}  // namespace platform::keychain
