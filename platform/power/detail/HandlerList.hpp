// The callbacks of a change source. Subscriptions hold the list weakly, so
// one may outlive its source; callbacks run without the lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/power/ChangeSubscription.hpp"

namespace platform::power::detail {

class HandlerList : public std::enable_shared_from_this<HandlerList> {
 public:
  [[nodiscard]] static std::shared_ptr<HandlerList> make() { return std::shared_ptr<HandlerList>(new HandlerList); }

  [[nodiscard]] ChangeSubscription add(std::function<void()> handler) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++lastID_;
      handlers_.emplace(id, std::make_shared<std::function<void()>>(std::move(handler)));
    }
    return ChangeSubscription([weak = weak_from_this(), id] {
      if (auto list = weak.lock()) {
        std::lock_guard lock(list->mutex_);
        list->handlers_.erase(id);
      }
    });
  }

  void notifyAll() {
    std::vector<std::shared_ptr<std::function<void()>>> current;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, handler] : handlers_) current.push_back(handler);
    }
    for (const auto& handler : current) (*handler)();
  }

 private:
  HandlerList() = default;

  std::mutex mutex_;
  std::uint64_t lastID_ = 0;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> handlers_;
};

}  // namespace platform::power::detail
