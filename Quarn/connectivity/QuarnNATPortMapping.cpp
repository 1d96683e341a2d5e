#include "Quarn/connectivity/QuarnNATPortMapping.hpp"

#include <utility>

#include <arpa/inet.h>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

namespace {

std::string natDottedAddress(std::uint32_t networkOrder) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrder);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

}  // namespace

QuarnNATPortMapping::QuarnNATPortMapping(platform::dnssd::NATPortMappingOptions options)
    : options_(std::move(options)) {}

QuarnNATPortMapping::~QuarnNATPortMapping() {
  std::unique_ptr<platform::dnssd::NATPortMappingRequest> request;
  std::optional<Waiter> waiter;
  {
    std::lock_guard guard(lock_);
    request = std::move(request_);
    waiter = std::move(waiter_);
  }
  request.reset();
  if (waiter) waiter->resume(std::nullopt);
}

boost::asio::awaitable<std::optional<QuarnNATPortMappingResult>> QuarnNATPortMapping::start(std::uint16_t localPort) {
  stop();
  Waiter waiter;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = ++generation_;
    // Registered before the request exists, so that an early grant finds it.
    waiter_ = waiter;
  }
  std::weak_ptr<QuarnNATPortMapping> weak = weak_from_this();
  auto onReply = [weak, generation](const platform::dnssd::NATPortMappingReply& reply) {
    if (auto self = weak.lock()) self->handleReply(generation, reply);
  };
  std::int32_t error = 0;
  auto request =
      platform::dnssd::NATPortMappingRequest::create(options_, platform::dnssd::NATPortMappingProtocol::udp,
                                                     htons(localPort), htons(localPort), 0, std::move(onReply), error);
  if (!request) {
    QuarnLogger::transport([&] { return "NAT-PMP mapping request failed: " + std::to_string(error); });
    expireWaiter(generation);
    co_return co_await waiter.wait();
  }
  {
    std::unique_lock guard(lock_);
    if (generation != generation_) {
      // A stop() or a later start() came while the request was being made: end it.
      guard.unlock();
      request.reset();
      co_return co_await waiter.wait();
    }
    std::swap(request_, request);  // an occupied field (none expected) is ended below
  }
  request.reset();
  auto timer = [weak, generation]() -> boost::asio::awaitable<void> {
    co_await platform::concurrency::sleepFor(grantWait);
    if (auto self = weak.lock()) self->expireWaiter(generation);
  };
  platform::concurrency::Task<void>::spawn(std::move(timer));
  co_return co_await waiter.wait();
}

void QuarnNATPortMapping::handleReply(std::uint64_t generation, const platform::dnssd::NATPortMappingReply& reply) {
  if (reply.error != 0 || reply.externalPort == 0) return;
  QuarnNATPortMappingResult mapping{natDottedAddress(reply.externalAddress), ntohs(reply.externalPort),
                                    ntohs(reply.internalPort), reply.ttlSeconds};
  std::optional<Waiter> waiter;
  {
    std::lock_guard guard(lock_);
    if (generation != generation_) return;
    latestMapping_ = mapping;
    waiter = std::exchange(waiter_, std::nullopt);
  }
  if (waiter) waiter->resume(std::move(mapping));
}

void QuarnNATPortMapping::expireWaiter(std::uint64_t generation) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard guard(lock_);
    if (generation != generation_) return;
    waiter = std::exchange(waiter_, std::nullopt);
  }
  if (waiter) waiter->resume(std::nullopt);
}

void QuarnNATPortMapping::stop() {
  std::unique_ptr<platform::dnssd::NATPortMappingRequest> request;
  std::optional<Waiter> waiter;
  {
    std::lock_guard guard(lock_);
    ++generation_;
    request = std::move(request_);
    waiter = std::exchange(waiter_, std::nullopt);
    latestMapping_.reset();
  }
  request.reset();
  if (waiter) waiter->resume(std::nullopt);
}

std::optional<QuarnNATPortMappingResult> QuarnNATPortMapping::latestMapping() const {
  std::lock_guard guard(lock_);
  return latestMapping_;
}

}  // namespace quarn
