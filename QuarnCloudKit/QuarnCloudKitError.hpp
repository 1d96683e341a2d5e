// The error of the CloudKit classes.
//
// Diagnostics identity: domain and type name "QuarnCloudKit.QuarnCloudKitError",
// the code is the position of the case counted from 0.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/foundation/Error.hpp"

namespace quarn::cloudkit {

class QuarnCloudKitError : public platform::foundation::Error {
 public:
  enum class Case {
    recordNotSaved = 0,        // "Failed to save record to CloudKit" (never thrown here; kept for callers)
    containerUnavailable = 1,  // "CloudKit is not available"
  };

  explicit QuarnCloudKitError(Case c);
  [[nodiscard]] static QuarnCloudKitError recordNotSaved() { return QuarnCloudKitError(Case::recordNotSaved); }
  [[nodiscard]] static QuarnCloudKitError containerUnavailable() {
    return QuarnCloudKitError(Case::containerUnavailable);
  }

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  /// The fixed sentence of the case.
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }
  friend bool operator==(const QuarnCloudKitError& a, const QuarnCloudKitError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quarn::cloudkit

template <>
struct std::hash<quarn::cloudkit::QuarnCloudKitError> {
  std::size_t operator()(const quarn::cloudkit::QuarnCloudKitError& e) const noexcept {
    return static_cast<std::size_t>(e.errorCase());
  }
};
