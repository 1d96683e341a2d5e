#include "Quarn/node/BonjourTXTRecordMonitor.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Utf8.hpp"

namespace quarn {

namespace pc = platform::concurrency;
using platform::dnssd::ServiceBrowseEvent;
using platform::dnssd::ServiceRecord;

namespace {

/// The items with a value that is valid UTF-8; boolean attributes and other values are left out.
QuarnTXTMap monitoredTXTMap(const ServiceRecord& record) {
  QuarnTXTMap map;
  for (const auto& [key, value] : record.txt)
    if (value && platform::foundation::isValidUtf8(*value)) map.insert_or_assign(key, *value);
  return map;
}

/// Every interface's addresses, IPv4 first, each once.
std::vector<networking::QuarnNetworkHost> monitoredHosts(
    const std::map<ServiceRecord::Key, ServiceRecord>& byInterface) {
  std::vector<networking::QuarnNetworkHost> v4, v6;
  for (const auto& [key, record] : byInterface)
    for (const auto& address : record.addresses) {
      auto& group = address.find(':') == std::string::npos ? v4 : v6;
      networking::QuarnNetworkHost host(address);
      if (std::find(group.begin(), group.end(), host) == group.end()) group.push_back(std::move(host));
    }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

/// Runs `body` as its own task on the main executor.
void deliverOnMain(std::function<void()> body) {
  pc::spawnDetached(pc::mainExecutor(), [body = std::move(body)]() -> boost::asio::awaitable<void> {
    body();
    co_return;
  });
}

}  // namespace

std::shared_ptr<BonjourTXTRecordMonitor> BonjourTXTRecordMonitor::make(std::string serviceType, bool enablePeerToPeer) {
  return std::shared_ptr<BonjourTXTRecordMonitor>(
      new BonjourTXTRecordMonitor(std::move(serviceType), enablePeerToPeer));
}

void BonjourTXTRecordMonitor::start() {
  std::lock_guard guard(stateLock_);
  if (threadRunning_) return;
  threadRunning_ = true;
  shouldStop_ = false;
  queuedKeys_.clear();
  queued_.clear();
  std::thread([self = shared_from_this()] { self->runMonitorThread(); }).detach();
}

void BonjourTXTRecordMonitor::stop(std::function<void()> completion) {
  std::unique_lock guard(stateLock_);
  shouldStop_ = true;
  if (threadRunning_) {
    if (completion) completions_.push_back(std::move(completion));
    wake_.notify_all();
    return;
  }
  auto taken = std::move(completions_);
  completions_.clear();
  guard.unlock();
  for (auto& call : taken) call();
  if (completion) completion();
}

void BonjourTXTRecordMonitor::enqueue(ServiceBrowseEvent event) {
  if (event.kind != ServiceBrowseEvent::Kind::resolved && event.kind != ServiceBrowseEvent::Kind::removed) return;
  std::lock_guard guard(stateLock_);
  auto key = event.record.key();
  auto [position, inserted] = queued_.insert_or_assign(key, std::move(event));
  (void)position;
  if (inserted) queuedKeys_.push_back(std::move(key));
  wake_.notify_all();
}

void BonjourTXTRecordMonitor::runMonitorThread() {
  // The kernel keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), std::string(threadName).substr(0, 15).c_str());
  QuarnLogger::discovery([&] { return std::string(threadName) + " started for " + serviceType_; });
  std::weak_ptr<BonjourTXTRecordMonitor> weak = weak_from_this();
  platform::dnssd::ServiceBrowse browse([weak](ServiceBrowseEvent event) {
    if (auto self = weak.lock()) self->enqueue(std::move(event));
  });
  bool browsing = false;
  {
    std::lock_guard guard(stateLock_);
    browsing = !shouldStop_;
  }
  if (browsing) {
    if (auto status = browse.start(serviceType_ + ".local"); status != 0)
      QuarnLogger::discovery([&] {
        return std::string(threadName) + " could not browse " + serviceType_ + " (status " + std::to_string(status) +
               ")";
      });
  }
  while (browsing) {
    std::vector<ServiceBrowseEvent> batch;
    {
      std::unique_lock guard(stateLock_);
      wake_.wait_for(guard, std::chrono::milliseconds(250), [&] { return shouldStop_ || !queuedKeys_.empty(); });
      if (shouldStop_) break;
      for (auto& key : queuedKeys_) {
        auto found = queued_.find(key);
        if (found != queued_.end()) batch.push_back(std::move(found->second));
      }
      queuedKeys_.clear();
      queued_.clear();
    }
    for (const auto& event : batch) handle(event);
  }
  browse.cancel();
  services_.clear();
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard guard(stateLock_);
    threadRunning_ = false;
    queuedKeys_.clear();
    queued_.clear();
    taken = std::move(completions_);
    completions_.clear();
  }
  QuarnLogger::discovery([&] { return std::string(threadName) + " stopped for " + serviceType_; });
  for (auto& call : taken) call();
}

void BonjourTXTRecordMonitor::handle(const ServiceBrowseEvent& event) {
  const auto& record = event.record;
  BonjourServiceIdentity identity(record.name, record.type, record.domain);
  if (event.kind == ServiceBrowseEvent::Kind::removed) {
    auto found = services_.find(identity);
    if (found == services_.end()) return;
    found->second.byInterface.erase(record.key());
    if (!found->second.byInterface.empty()) {
      found->second.reportedHosts = monitoredHosts(found->second.byInterface);
      return;
    }
    services_.erase(found);
    if (auto handler = onServiceRemoved) deliverOnMain([handler, identity] { handler(identity); });
    return;
  }
  auto& service = services_[identity];
  service.byInterface.insert_or_assign(record.key(), record);
  auto hosts = monitoredHosts(service.byInterface);
  if (!hosts.empty() && hosts != service.reportedHosts) {
    service.reportedHosts = hosts;
    if (auto handler = onServiceResolved)
      deliverOnMain([handler, identity, hosts = std::move(hosts)] { handler(identity, hosts); });
  }
  auto txt = monitoredTXTMap(record);
  if (!service.reportedTXT || *service.reportedTXT != txt) {
    service.reportedTXT = txt;
    if (auto handler = onTXTRecordChanged)
      deliverOnMain([handler, identity, txt = std::move(txt)] { handler(identity, txt); });
  }
}

}  // namespace quarn
