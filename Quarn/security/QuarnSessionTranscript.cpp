#include "Quarn/security/QuarnSessionTranscript.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

fd::Json QuarnSessionTranscript::toJson() const {
  fd::Json json = fd::Json::object();
  json["initiatorHello"] = initiatorHello.toJson();
  json["receiverHello"] = receiverHello.toJson();
  return json;
}

fd::Bytes QuarnSessionTranscript::encodedForKeySchedule() const {
  return fd::encodeJsonBytes(toJson(), {.sortedKeys = true, .escapeSlashes = false});
}

}  // namespace quarn
