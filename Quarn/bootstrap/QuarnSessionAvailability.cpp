#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

std::string_view rawValue(QuarnSessionAvailability state) {
  switch (state) {
    case QuarnSessionAvailability::ready:
      return "ready";
    case QuarnSessionAvailability::credentialsRequired:
      return "credentialsRequired";
    case QuarnSessionAvailability::credentialsAndUserIdentifierRequired:
      return "credentialsAndUserIdentifierRequired";
    case QuarnSessionAvailability::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::optional<QuarnSessionAvailability> sessionAvailabilityFromRawValue(std::string_view text) {
  for (auto state : allQuarnSessionAvailabilities)
    if (rawValue(state) == text) return state;
  return std::nullopt;
}

bool isReady(QuarnSessionAvailability state) { return state == QuarnSessionAvailability::ready; }

bool requiresCredentials(QuarnSessionAvailability state) { return state != QuarnSessionAvailability::ready; }

bool requiresUserIdentifier(QuarnSessionAvailability state) {
  return state == QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
}

pf::Json toJson(QuarnSessionAvailability state) { return std::string(rawValue(state)); }

QuarnSessionAvailability sessionAvailabilityFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "QuarnSessionAvailability");
  if (auto state = sessionAvailabilityFromRawValue(text)) return *state;
  throw pf::JsonDecodingError("Cannot initialize QuarnSessionAvailability from invalid String value " + text);
}

}  // namespace quarn
