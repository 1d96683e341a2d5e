// One peer device as an application presents it: identifier, display name,
// kind, endpoint text, owning account and identity key. Identified by `id`;
// it has no coded form and no equality of its own.
#pragma once

#include <optional>
#include <string>

#include "Quarn/peers/DeviceType.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnPeerDeviceInfo {
 public:
  QuarnPeerDeviceInfo(platform::foundation::UUID id, std::string name, DeviceType deviceType, std::string endpoint,
                      std::optional<std::string> iCloudUserID, std::optional<std::string> identityKeyID,
                      std::optional<platform::foundation::Bytes> identityPublicKey, bool isIdentityAuthenticated)
      : id_(id),
        name_(std::move(name)),
        deviceType_(deviceType),
        endpoint_(std::move(endpoint)),
        iCloudUserID_(std::move(iCloudUserID)),
        identityKeyID_(std::move(identityKeyID)),
        identityPublicKey_(std::move(identityPublicKey)),
        isIdentityAuthenticated_(isIdentityAuthenticated) {}

  [[nodiscard]] const platform::foundation::UUID& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] DeviceType deviceType() const noexcept { return deviceType_; }
  /// The peer's endpoint as its creator wrote it.
  [[nodiscard]] const std::string& endpoint() const noexcept { return endpoint_; }
  [[nodiscard]] const std::optional<std::string>& iCloudUserID() const noexcept { return iCloudUserID_; }
  [[nodiscard]] const std::optional<std::string>& identityKeyID() const noexcept { return identityKeyID_; }
  [[nodiscard]] const std::optional<platform::foundation::Bytes>& identityPublicKey() const noexcept {
    return identityPublicKey_;
  }
  [[nodiscard]] bool isIdentityAuthenticated() const noexcept { return isIdentityAuthenticated_; }

 private:
  platform::foundation::UUID id_;
  std::string name_;
  DeviceType deviceType_;
  std::string endpoint_;
  std::optional<std::string> iCloudUserID_;
  std::optional<std::string> identityKeyID_;
  std::optional<platform::foundation::Bytes> identityPublicKey_;
  bool isIdentityAuthenticated_;
};

}  // namespace quarn
