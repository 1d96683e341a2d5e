#include "quarn-networking/QuarnDirectPathKind.hpp"

#include "platform/foundation/Json.hpp"

#include <string>

namespace quarn::networking {

std::string_view rawValue(QuarnDirectPathKind kind) {
  switch (kind) {
    case QuarnDirectPathKind::wired: return "wired";
    case QuarnDirectPathKind::wifi: return "wifi";
    case QuarnDirectPathKind::awdl: return "awdl";
    case QuarnDirectPathKind::other: return "other";
  }
  return "other";
}

std::optional<QuarnDirectPathKind> directPathKindFromRawValue(std::string_view text) {
  for (auto kind : allDirectPathKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

platform::foundation::Json toJson(QuarnDirectPathKind kind) { return std::string(rawValue(kind)); }

QuarnDirectPathKind directPathKindFromJson(const platform::foundation::Json& json) {
  auto text = platform::foundation::asString(json, "pathKind");
  if (auto kind = directPathKindFromRawValue(text)) return *kind;
  throw platform::foundation::JsonDecodingError("Cannot initialize QuarnDirectPathKind from invalid String value " +
                                                text);
}

}  // namespace quarn::networking
