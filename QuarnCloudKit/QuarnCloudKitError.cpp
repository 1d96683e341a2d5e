#include "QuarnCloudKit/QuarnCloudKitError.hpp"

namespace quarn::cloudkit {

namespace {
const char* describe(QuarnCloudKitError::Case c) {
  switch (c) {
    case QuarnCloudKitError::Case::recordNotSaved: return "Failed to save record to CloudKit";
    case QuarnCloudKitError::Case::containerUnavailable: return "CloudKit is not available";
  }
  return "";
}
}  // namespace

QuarnCloudKitError::QuarnCloudKitError(Case c)
    : Error(describe(c), "QuarnCloudKit.QuarnCloudKitError", static_cast<std::int64_t>(c),
            "QuarnCloudKit.QuarnCloudKitError"),
      case_(c) {}

}  // namespace quarn::cloudkit
