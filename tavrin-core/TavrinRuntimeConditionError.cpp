#include "tavrin-core/TavrinRuntimeConditionError.hpp"

namespace tavrin {

namespace {

const char* descriptionOf(TavrinRuntimeConditionError::Case condition) {
  switch (condition) {
    case TavrinRuntimeConditionError::Case::sessionLocked:
      return "Session is locked";
    case TavrinRuntimeConditionError::Case::waitingForHostApproval:
      return "Waiting for host approval";
  }
  return "Session is locked";
}

}  // namespace

TavrinRuntimeConditionError::TavrinRuntimeConditionError(Case condition)
    : Error(descriptionOf(condition), diagnosticsDomain, static_cast<std::int64_t>(condition), typeNameText),
      condition_(condition) {}

std::optional<TavrinRuntimeConditionError> TavrinRuntimeConditionError::fromRawValue(std::int64_t raw) {
  if (raw == 1) return TavrinRuntimeConditionError(Case::sessionLocked);
  if (raw == 2) return TavrinRuntimeConditionError(Case::waitingForHostApproval);
  return std::nullopt;
}

}  // namespace tavrin
