#include "platform/console/detail/NotificationHub.hpp"

#include <boost/asio/post.hpp>

#include <future>
#include <vector>

#include "platform/concurrency/Runtime.hpp"

namespace platform::console::detail {

struct NotificationHub::Impl {
  mutable std::mutex mutex;
  std::map<std::int32_t, std::pair<std::string, NotificationHandler>> registrations;
  std::int32_t nextToken = 1;
  std::atomic<std::size_t> pending{0};
  concurrency::Strand queue = concurrency::makeStrand();
};

NotificationHub::NotificationHub() : impl_(std::make_shared<Impl>()) {}
NotificationHub::~NotificationHub() = default;

NotificationRegistration NotificationHub::add(const std::string& name, NotificationHandler handler) {
  std::lock_guard guard(impl_->mutex);
  const auto token = impl_->nextToken++;
  if (impl_->nextToken <= 0) impl_->nextToken = 1;
  impl_->registrations[token] = {name, std::move(handler)};
  return {0, token};
}

void NotificationHub::cancel(std::int32_t token) {
  std::lock_guard guard(impl_->mutex);
  impl_->registrations.erase(token);
}

void NotificationHub::deliver(const std::string& name) {
  std::vector<std::pair<std::int32_t, NotificationHandler>> targets;
  {
    std::lock_guard guard(impl_->mutex);
    for (const auto& [token, registration] : impl_->registrations) {
      if (registration.first == name && registration.second) targets.emplace_back(token, registration.second);
    }
  }
  for (auto& [token, handler] : targets) {
    if (impl_->pending.load() >= maximumPending) return;
    ++impl_->pending;
    boost::asio::post(impl_->queue, [impl = impl_, token = token, handler = std::move(handler)] {
      --impl->pending;
      // A cancelled registration receives nothing more.
      {
        std::lock_guard guard(impl->mutex);
        if (!impl->registrations.contains(token)) return;
      }
      try {
        handler(token);
      } catch (...) {
        // A handler's failure must not stop the queue.
      }
    });
  }
}

bool NotificationHub::flush(std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  boost::asio::post(impl_->queue, [done] { done->set_value(); });
  return future.wait_for(timeout) == std::future_status::ready;
}

std::size_t NotificationHub::registrationCount() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->registrations.size();
}

}  // namespace platform::console::detail
