#include "Quarn/foundation/QuarnRuntimeConditionError.hpp"

namespace quarn {

namespace {

const char* textOf(QuarnRuntimeConditionError::Case value) {
  switch (value) {
    case QuarnRuntimeConditionError::Case::credentialsRequired:
      return "Credentials are required";
    case QuarnRuntimeConditionError::Case::approvalPending:
      return "Waiting for peer approval";
  }
  return "";
}

}  // namespace

QuarnRuntimeConditionError::QuarnRuntimeConditionError(Case value)
    : Error(textOf(value), diagnosticsDomain, static_cast<std::int64_t>(value), diagnosticsDomain), value_(value) {}

std::optional<QuarnRuntimeConditionError> QuarnRuntimeConditionError::fromRawValue(int rawValue) {
  switch (rawValue) {
    case 1:
      return QuarnRuntimeConditionError(Case::credentialsRequired);
    case 2:
      return QuarnRuntimeConditionError(Case::approvalPending);
    default:
      return std::nullopt;
  }
}

}  // namespace quarn
