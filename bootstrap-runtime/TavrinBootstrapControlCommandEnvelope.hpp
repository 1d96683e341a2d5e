// One accepted bootstrap control command, as one line of the command queue
// file that the host application reads and acts on, and the queue file's
// name and limits.
//
// Coded form: compact JSON, one line; "id" as upper-case UUID text, "body"
// and "peerPublicKey" as standard Base64 ("body" left out when absent),
// "receivedAt" as milliseconds since 1970 (a JSON number that may have a
// fractional part). Decoding requires every key but "body" and ignores
// unknown keys.
//
//   auto line = TavrinBootstrapControlCommandEnvelope::fromJson(parseJson(text));
//   QuarnBootstrapControlPeer peer = line.authenticatedPeer();
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::bootstrap_runtime {

struct TavrinBootstrapControlCommandQueueConstants {
  TavrinBootstrapControlCommandQueueConstants() = delete;
  static constexpr std::string_view fileName = "tavrin-bootstrap-control-commands.jsonl";
  static constexpr std::size_t maxEntries = 50;
  static constexpr std::size_t maxFileBytes = 262'144;
};

struct TavrinBootstrapControlCommandEnvelope {
  platform::foundation::UUID id;
  std::string identifier;
  std::optional<platform::foundation::Bytes> body;
  std::string peerKeyID;
  platform::foundation::Bytes peerPublicKey;
  std::string peerEndpoint;
  platform::foundation::Date receivedAt;

  friend bool operator==(const TavrinBootstrapControlCommandEnvelope&,
                         const TavrinBootstrapControlCommandEnvelope&) = default;

  /// The requester the control server authenticated, as the runner filled it in.
  [[nodiscard]] quarn::QuarnBootstrapControlPeer authenticatedPeer() const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinBootstrapControlCommandEnvelope fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::bootstrap_runtime
