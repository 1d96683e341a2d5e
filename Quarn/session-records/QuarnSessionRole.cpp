#include "Quarn/session-records/QuarnSessionRole.hpp"

#include "platform/foundation/Json.hpp"

#include <string>

namespace quarn {

namespace fd = platform::foundation;

std::string_view rawValue(QuarnSessionRole role) {
  return role == QuarnSessionRole::initiator ? "initiator" : "receiver";
}

std::optional<QuarnSessionRole> sessionRoleFromRawValue(std::string_view text) {
  if (text == "initiator") return QuarnSessionRole::initiator;
  if (text == "receiver") return QuarnSessionRole::receiver;
  return std::nullopt;
}

fd::Json toJson(QuarnSessionRole role) { return std::string(rawValue(role)); }

QuarnSessionRole sessionRoleFromJson(const fd::Json& json) {
  auto role = sessionRoleFromRawValue(fd::asString(json, "QuarnSessionRole"));
  if (!role) throw fd::JsonDecodingError("Cannot initialize QuarnSessionRole from invalid String value.");
  return *role;
}

}  // namespace quarn
