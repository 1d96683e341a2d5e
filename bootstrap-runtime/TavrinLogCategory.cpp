#include "bootstrap-runtime/TavrinLogCategory.hpp"

namespace tavrin::bootstrap_runtime {

std::string_view rawValue(TavrinLogCategory category) {
  switch (category) {
    case TavrinLogCategory::host:
      return "host";
    case TavrinLogCategory::bootstrapHandoff:
      return "bootstrapHandoff";
  }
  return "host";
}

std::optional<TavrinLogCategory> logCategoryFromRawValue(std::string_view text) {
  if (text == "host") return TavrinLogCategory::host;
  if (text == "bootstrapHandoff") return TavrinLogCategory::bootstrapHandoff;
  return std::nullopt;
}

}  // namespace tavrin::bootstrap_runtime
