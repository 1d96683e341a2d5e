// Two request and reply pairs of host services: the support log archive
// (kinds hostSupportLogArchiveRequest and hostSupportLogArchive; the reply
// names the archive file, it carries none of its bytes) and the wake proxy
// (kinds wakeProxyRequest and wakeProxyResult), by which one host wakes
// another by broadcasts on its network. The records check no content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::wire {

using platform::foundation::Json;
using platform::foundation::UUID;

struct HostSupportLogArchiveRequestMessage {
  UUID requestID;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostSupportLogArchiveRequestMessage fromJson(const Json& json);
};

struct HostSupportLogArchiveMessage {
  std::optional<UUID> requestID;
  std::optional<std::string> fileName;
  std::optional<std::string> errorMessage;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostSupportLogArchiveMessage fromJson(const Json& json);
};

struct WakeProxyRequestMessage {
  UUID requestID;
  std::optional<UUID> targetHostID;
  std::string targetHostName;
  std::string macAddress;
  std::vector<std::string> broadcastAddresses;

  friend bool operator==(const WakeProxyRequestMessage&, const WakeProxyRequestMessage&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WakeProxyRequestMessage fromJson(const Json& json);
};

struct WakeProxyResultMessage {
  UUID requestID;
  bool accepted = false;
  std::string message;
  std::int64_t broadcastCount = 0;

  friend bool operator==(const WakeProxyResultMessage&, const WakeProxyResultMessage&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WakeProxyResultMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
