// Follows the TXT records, addresses and removals of the services of one
// DNS-SD type, beside the discovery's browser. A thread of its own, named
// "Quarn Bonjour TXT monitor" (the kernel keeps 15 bytes of it: "Quarn Bonjour
// T"; log lines carry the whole name), runs a second browse of the type; the
// browse's reports reach the thread through a small queue that keeps the
// newest report of each interface, name, type and domain, so a flood of
// repeats cannot grow it beyond the browse's own bound.
//
// Each change is reported to the main executor, one task per report, keyed
// by the service's identity (all its interfaces together): its TXT record
// when it differs from the one reported last, its addresses (IPv4 first)
// when they are not empty and differ, its removal when it is gone from
// every interface.
//
//   auto monitor = BonjourTXTRecordMonitor::make("_quarn-default._tcp", false);
//   monitor->onTXTRecordChanged = [](BonjourServiceIdentity id, QuarnTXTMap txt) { ... };
//   monitor->start();
//   monitor->stop([] { /* the thread has ended */ });
//
// The thread keeps the monitor alive while it runs; stop() never waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/node/BonjourServiceIdentity.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/dnssd/ServiceBrowse.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"

namespace quarn {

class BonjourTXTRecordMonitor final : public std::enable_shared_from_this<BonjourTXTRecordMonitor> {
 public:
  static constexpr const char* threadName = "Quarn Bonjour TXT monitor";

  using TXTRecordHandler = std::function<void(BonjourServiceIdentity, QuarnTXTMap)>;
  using ResolvedHandler = std::function<void(BonjourServiceIdentity, std::vector<networking::QuarnNetworkHost>)>;
  using RemovedHandler = std::function<void(BonjourServiceIdentity)>;

  [[nodiscard]] static std::shared_ptr<BonjourTXTRecordMonitor> make(std::string serviceType, bool enablePeerToPeer);

  // Set by the owner before start(), never afterwards; run on the main executor.
  TXTRecordHandler onTXTRecordChanged;
  ResolvedHandler onServiceResolved;
  RemovedHandler onServiceRemoved;

  [[nodiscard]] const std::string& serviceType() const noexcept { return serviceType_; }
  [[nodiscard]] bool enablePeerToPeer() const noexcept { return enablePeerToPeer_; }

  /// Starts the thread when none runs; a start while one runs (or stops) does nothing.
  void start();
  /// Asks the thread to stop; `completion` runs once it has ended (at once,
  /// on the calling thread, when none runs).
  void stop(std::function<void()> completion = nullptr);

 private:
  struct Service {
    std::map<platform::dnssd::ServiceRecord::Key, platform::dnssd::ServiceRecord> byInterface;
    std::optional<QuarnTXTMap> reportedTXT;
    std::vector<networking::QuarnNetworkHost> reportedHosts;
  };

  BonjourTXTRecordMonitor(std::string serviceType, bool enablePeerToPeer)
      : serviceType_(std::move(serviceType)), enablePeerToPeer_(enablePeerToPeer) {}

  void runMonitorThread();
  void enqueue(platform::dnssd::ServiceBrowseEvent event);
  void handle(const platform::dnssd::ServiceBrowseEvent& event);

  const std::string serviceType_;
  const bool enablePeerToPeer_;

  std::mutex stateLock_;
  std::condition_variable wake_;
  bool threadRunning_ = false;                      // stateLock_
  bool shouldStop_ = false;                         // stateLock_
  std::vector<std::function<void()>> completions_;  // stateLock_
  // The queue: the newest report per key, in the order the keys arrived.
  std::deque<platform::dnssd::ServiceRecord::Key> queuedKeys_;                                 // stateLock_
  std::map<platform::dnssd::ServiceRecord::Key, platform::dnssd::ServiceBrowseEvent> queued_;  // stateLock_

  // The monitor thread's own.
  std::map<BonjourServiceIdentity, Service> services_;
};

}  // namespace quarn
