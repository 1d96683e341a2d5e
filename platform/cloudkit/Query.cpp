#include "platform/cloudkit/Query.hpp"

namespace platform::cloudkit {

bool Predicate::matches(const Record::Fields& fields) const {
  if (!key_) return true;
  auto it = fields.find(*key_);
  return it != fields.end() && it->second == *value_;
}

}  // namespace platform::cloudkit
