#include "Quarn/session/QuarnSessionKeyConfirmationMessage.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

fd::Json QuarnSessionKeyConfirmationMessage::toJson() const {
  fd::Json json = fd::Json::object();
  json["kind"] = fd::rawValueJson(kind);
  json["challenge"] = fd::jsonBytes(challenge);
  return json;
}

QuarnSessionKeyConfirmationMessage QuarnSessionKeyConfirmationMessage::fromJson(const fd::Json& json) {
  return {fd::requireEnum<Kind>(json, "kind"), fd::requireBytes(json, "challenge")};
}

}  // namespace quarn
