#include "Quarn/security/QuarnTrustStoreError.hpp"

namespace quarn {

namespace {
const char* describe(QuarnTrustStoreError::Case c) {
  switch (c) {
    case QuarnTrustStoreError::Case::missingAuthenticatedIdentity:
      return "Trust persistence requires an authenticated Quarn identity key.";
    case QuarnTrustStoreError::Case::invalidIdentityKey:
      return "The peer identity key does not match its advertised key identifier.";
  }
  return "";
}
}  // namespace

QuarnTrustStoreError::QuarnTrustStoreError(Case c)
    : Error(describe(c), "Quarn.QuarnTrustStoreError", static_cast<std::int64_t>(c), "Quarn.QuarnTrustStoreError"),
      case_(c) {}

}  // namespace quarn
