#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"

namespace quarn {

using platform::foundation::Bytes;

QuarnMemoryIdentityKeyStorage::QuarnMemoryIdentityKeyStorage(std::optional<Bytes> privateKey)
    : privateKey_(std::move(privateKey)) {}

std::optional<Bytes> QuarnMemoryIdentityKeyStorage::loadPrivateKey() {
  std::lock_guard guard(lock_);
  return privateKey_;
}

void QuarnMemoryIdentityKeyStorage::storePrivateKey(const Bytes& privateKey) {
  std::lock_guard guard(lock_);
  privateKey_ = privateKey;
}

void QuarnMemoryIdentityKeyStorage::deletePrivateKey() {
  std::lock_guard guard(lock_);
  privateKey_.reset();
}

namespace {
constexpr const char* kKeyStorageErrorTypeName = "Quarn.QuarnIdentityKeyStorageError";
}

QuarnIdentityKeyStorageError::QuarnIdentityKeyStorageError(Case c, std::string description, std::uint32_t statusCode,
                                                           std::string detail, std::uint16_t version)
    : Error(std::move(description), kKeyStorageErrorTypeName, static_cast<std::int64_t>(c), kKeyStorageErrorTypeName),
      case_(c),
      statusCode_(statusCode),
      detail_(std::move(detail)),
      version_(version) {}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::unreadable(std::uint32_t code, std::string detail) {
  auto text = "Identity key storage is unreadable (" + std::to_string(code) + "): " + detail;
  return {Case::unreadable, std::move(text), code, std::move(detail), 0};
}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::corrupted(std::string detail) {
  auto text = "Identity key storage is corrupted: " + detail;
  return {Case::corrupted, std::move(text), 0, std::move(detail), 0};
}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::unsupportedVersion(std::uint16_t version) {
  auto text = "Identity key storage version " + std::to_string(version) + " is unsupported.";
  return {Case::unsupportedVersion, std::move(text), 0, {}, version};
}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::protectionFailed(std::uint32_t code, std::string detail) {
  auto text = "Identity key protection failed (" + std::to_string(code) + "): " + detail;
  return {Case::protectionFailed, std::move(text), code, std::move(detail), 0};
}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::persistenceFailed(std::uint32_t code, std::string detail) {
  auto text = "Identity key persistence failed (" + std::to_string(code) + "): " + detail;
  return {Case::persistenceFailed, std::move(text), code, std::move(detail), 0};
}

QuarnIdentityKeyStorageError QuarnIdentityKeyStorageError::permissionFailed(std::uint32_t code, std::string detail) {
  auto text = "Identity key permissions could not be secured (" + std::to_string(code) + "): " + detail;
  return {Case::permissionFailed, std::move(text), code, std::move(detail), 0};
}

}  // namespace quarn
