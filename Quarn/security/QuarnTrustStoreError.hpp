// Why a peer identity cannot become a trust record.
//
// Diagnostics identity: domain and type name "Quarn.QuarnTrustStoreError",
// the code is the position of the case counted from 0.
#pragma once

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnTrustStoreError : public platform::foundation::Error {
 public:
  enum class Case {
    missingAuthenticatedIdentity = 0,  // "Trust persistence requires an authenticated Quarn identity key."
    invalidIdentityKey = 1,            // "The peer identity key does not match its advertised key identifier."
  };

  explicit QuarnTrustStoreError(Case c);

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  friend bool operator==(const QuarnTrustStoreError& a, const QuarnTrustStoreError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quarn
