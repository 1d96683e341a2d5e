// The observers of one observable object of the main executor: registered
// by token, called there, synchronously, after a change. An assignment of a
// value equal to the present one stores it without notifying.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/foundation/Uuid.hpp"

namespace quarn::cloudkit::detail {

template <typename Property>
class Observers {
 public:
  using Observer = std::function<void(Property)>;

  platform::foundation::UUID add(Observer observer) {
    auto token = platform::foundation::UUID::random();
    observers_.emplace_back(token, std::move(observer));
    return token;
  }

  void remove(const platform::foundation::UUID& token) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
  }

  void notify(Property property) const {
    auto observers = observers_;  // an observer may remove itself
    for (const auto& [token, observer] : observers) observer(property);
  }

  /// Stores `value`; notifies only when it differs from the present one.
  template <typename T, typename U>
  void assign(T& field, U&& value, Property property) {
    bool changed = !(field == value);
    field = std::forward<U>(value);
    if (changed) notify(property);
  }

 private:
  std::vector<std::pair<platform::foundation::UUID, Observer>> observers_;
};

}  // namespace quarn::cloudkit::detail
