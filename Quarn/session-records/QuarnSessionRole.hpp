// The side of an authenticated session, and the encryption policy that the
// node hands every session. The role orders the two hellos in the key
// schedule's transcript and picks the label of each session key.
//
//   auto role = sessionRoleFromRawValue("receiver");     // QuarnSessionRole::receiver
//   Json j = toJson(QuarnSessionRole::initiator);         // "initiator"
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnSessionRole { initiator, receiver };

/// "initiator", "receiver".
[[nodiscard]] std::string_view rawValue(QuarnSessionRole role);
/// Exact, case-sensitive match; anything else gives no value.
[[nodiscard]] std::optional<QuarnSessionRole> sessionRoleFromRawValue(std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnSessionRole role);
/// Throws JsonDecodingError for a non-string or a text that names no role.
[[nodiscard]] QuarnSessionRole sessionRoleFromJson(const platform::foundation::Json& json);

/// Whether a session must end up encrypted. No raw value, no JSON form.
enum class QuarnSessionEncryptionPolicy { required, optional };

}  // namespace quarn
