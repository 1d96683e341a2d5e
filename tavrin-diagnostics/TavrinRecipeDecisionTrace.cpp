#include "tavrin-diagnostics/TavrinRecipeDecisionTrace.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;

fd::Json TavrinRecipeDecision::toJson() const {
  fd::Json json = fd::Json::object();
  json["key"] = key;
  json["value"] = value;
  json["reason"] = reason;
  return json;
}

TavrinRecipeDecision TavrinRecipeDecision::fromJson(const fd::Json& json) {
  return {fd::requireString(json, "key"), fd::requireString(json, "value"), fd::requireString(json, "reason")};
}

TavrinRecipeDecisionTrace TavrinRecipeDecisionTrace::appending(TavrinRecipeDecision decision) const {
  TavrinRecipeDecisionTrace next = *this;
  next.decisions.push_back(std::move(decision));
  return next;
}

fd::Json TavrinRecipeDecisionTrace::toJson() const {
  fd::Json list = fd::Json::array();
  for (const auto& decision : decisions) list.push_back(decision.toJson());
  fd::Json json = fd::Json::object();
  json["decisions"] = std::move(list);
  return json;
}

TavrinRecipeDecisionTrace TavrinRecipeDecisionTrace::fromJson(const fd::Json& json) {
  const auto& list = fd::requireMember(json, "decisions");
  if (!list.is_array()) throw fd::JsonDecodingError("Expected an array for \"decisions\".");
  TavrinRecipeDecisionTrace trace;
  trace.decisions.reserve(list.size());
  for (const auto& element : list) trace.decisions.push_back(TavrinRecipeDecision::fromJson(element));
  return trace;
}

}  // namespace tavrin::diagnostics
