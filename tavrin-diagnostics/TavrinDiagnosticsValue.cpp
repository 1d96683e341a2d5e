#include "tavrin-diagnostics/TavrinDiagnosticsValue.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::diagnostics {

platform::foundation::Json TavrinDiagnosticsValue::foundationValue() const {
  using platform::foundation::Json;
  return std::visit(
      [](const auto& payload) -> Json {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, Array>) {
          Json elements = Json::array();
          for (const auto& element : payload) elements.push_back(element.foundationValue());
          return elements;
        } else if constexpr (std::is_same_v<Payload, Dictionary>) {
          Json entries = Json::object();
          for (const auto& [key, value] : payload) entries[key] = value.foundationValue();
          return entries;
        } else if constexpr (std::is_same_v<Payload, Null>) {
          return nullptr;
        } else {
          return payload;
        }
      },
      storage_);
}

}  // namespace tavrin::diagnostics
