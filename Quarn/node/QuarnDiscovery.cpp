// The discovery's search (start, stop, refresh, the browser's states), the
// way its reports become device candidates, and the rebuild and publication
// of the peers.
#include "Quarn/node/QuarnDiscovery.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace fd = platform::foundation;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using platform::dnssd::ServiceBrowseEvent;

namespace {

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmedLowercased(std::string_view text) { return lowercased(fd::trimmingWhitespaceAndNewlines(text)); }

std::string deviceTypeText(const std::optional<DeviceType>& type) {
  if (!type || *type == DeviceType::unknown) return "unknown";
  return std::string(rawValue(*type));
}

std::string sortedKeysText(const QuarnTXTMap& txt) {
  std::string text = "[";
  bool first = true;
  for (const auto& [key, value] : txt) {  // the map is sorted
    if (!first) text += ", ";
    first = false;
    text += "\"" + key + "\"";
  }
  return text + "]";
}

/// Posts `body` to the main executor as a task of its own.
void onMain(std::function<void()> body) {
  pc::spawnDetached(pc::mainExecutor(), [body = std::move(body)]() -> boost::asio::awaitable<void> {
    body();
    co_return;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces and address scopes

namespace discovery_interfaces {

bool sortsBefore(const QuarnDiscoveredInterface& lhs, const QuarnDiscoveredInterface& rhs) {
  constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
  const auto lpriority = lhs.proximityPriority(), rpriority = rhs.proximityPriority();
  const std::int64_t lp = lpriority ? *lpriority : none, rp = rpriority ? *rpriority : none;
  if (lp != rp) return lp < rp;
  if (lhs.index() != rhs.index()) return lhs.index() < rhs.index();
  return lhs.name() < rhs.name();
}

std::vector<QuarnDiscoveredInterface> merged(
    const std::unordered_map<QuarnNetworkEndpoint, QuarnHostDiscoveryCandidate>& candidates) {
  std::map<std::string, std::pair<QuarnDiscoveredInterface, bool>> table;
  for (const auto& [endpoint, candidate] : candidates)
    for (std::size_t i = 0; i < candidate.discoveredInterfaces.size(); ++i) {
      const auto& interface = candidate.discoveredInterfaces[i];
      const bool native = i < candidate.nativeInterfaces.size() && candidate.nativeInterfaces[i];
      const std::string key = interface.index() >= 1 ? "index:" + std::to_string(interface.index())
                                                     : "name:" + lowercased(interface.name());
      auto found = table.find(key);
      if (found != table.end() && found->second.second) continue;
      table.insert_or_assign(key, std::make_pair(interface, native));
    }
  std::vector<QuarnDiscoveredInterface> result;
  for (auto& [key, entry] : table) result.push_back(entry.first);
  std::stable_sort(result.begin(), result.end(), sortsBefore);
  return result;
}

std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses(
    const std::vector<QuarnNetworkHost>& hosts, const std::vector<QuarnDiscoveredInterface>& interfaces,
    const std::vector<bool>& nativeInterfaces) {
  std::map<std::string, std::pair<QuarnDiscoveredInterface, bool>> byName;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    auto key = trimmedLowercased(interfaces[i].name());
    if (key.empty()) continue;
    const bool native = i < nativeInterfaces.size() && nativeInterfaces[i];
    auto found = byName.find(key);
    if (found != byName.end() && found->second.second) continue;
    byName.insert_or_assign(key, std::make_pair(interfaces[i], native));
  }
  std::vector<QuarnResolvedServiceAddress> records;
  for (const auto& host : hosts) {
    const auto& text = host.description();
    const bool isIPv6 = text.find(':') != std::string::npos;
    auto percent = text.rfind('%');
    if (isIPv6 && percent != std::string::npos) {
      auto scope = trimmedLowercased(std::string_view(text).substr(percent + 1));
      if (!scope.empty()) {
        auto found = byName.find(scope);
        auto kind = found != byName.end()
                        ? found->second.first.kind()
                        : QuarnDiscoveredInterface(scope, networking::QuarnNetworkInterfaceType::other, 0).kind();
        records.emplace_back(host, scope, kind);
        continue;
      }
    }
    records.emplace_back(host);
  }
  return records;
}

}  // namespace discovery_interfaces

// ---------------------------------------------------------------------------
// The search

std::shared_ptr<QuarnDiscovery> QuarnDiscovery::make(std::string serviceType, bool enableBonjour, bool enablePeerToPeer,
                                                     QuarnDirectConnectionPolicy directConnectionPolicy,
                                                     std::optional<fd::UUID> localDeviceID) {
  return std::shared_ptr<QuarnDiscovery>(new QuarnDiscovery(std::move(serviceType), enableBonjour, enablePeerToPeer,
                                                            std::move(directConnectionPolicy), localDeviceID));
}

QuarnDiscovery::QuarnDiscovery(std::string serviceType, bool enableBonjour, bool enablePeerToPeer,
                               QuarnDirectConnectionPolicy directConnectionPolicy,
                               std::optional<fd::UUID> localDeviceID)
    : QuarnDiscoverySettings(enableBonjour, enablePeerToPeer, std::move(directConnectionPolicy), localDeviceID),
      serviceType_(std::move(serviceType)) {}

QuarnDiscovery::~QuarnDiscovery() {
  // A discovery released while it searches ends its browse and its monitor;
  // neither is waited for.
  cancelSearchSources();
}

void QuarnDiscovery::cancelSearchSources() {
  generation_ = fd::UUID::random();
  if (browser_) {
    browser_->cancel();
    // Released off the main executor: the shim's release may take its lock.
    auto released = std::shared_ptr<platform::dnssd::ServiceBrowse>(std::move(browser_));
    pc::spawnDetached(pc::poolExecutor(), [released]() mutable -> boost::asio::awaitable<void> {
      released.reset();
      co_return;
    });
  }
  browser_.reset();
  browserCanRefreshInPlace_.set(false);
  if (txtRecordMonitor_) txtRecordMonitor_->stop();
  txtRecordMonitor_.reset();
  browseLayer_.clear();
}

void QuarnDiscovery::startDiscovery() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (!enableBonjour()) {
    QuarnLogger::discovery("Bonjour discovery disabled by configuration");
    stopDiscovery();
    return;
  }
  if (isSearching_.get()) {
    QuarnLogger::discovery("Already searching");
    return;
  }
  QuarnLogger::discovery("Starting discovery for " + serviceType_);
  // A browser and monitor left by a failed search are stopped, not only released.
  cancelSearchSources();
  const auto generation = generation_;
  std::weak_ptr<QuarnDiscovery> weak = weak_from_this();

  auto monitor = BonjourTXTRecordMonitor::make(serviceType_, enablePeerToPeer());
  monitor->onTXTRecordChanged = [weak, generation](BonjourServiceIdentity identity, QuarnTXTMap txt) {
    if (auto self = weak.lock(); self && self->isCurrent(generation)) self->handleTXTRecordChanged(identity, txt);
  };
  monitor->onServiceResolved = [weak, generation](BonjourServiceIdentity identity,
                                                  std::vector<QuarnNetworkHost> hosts) {
    if (auto self = weak.lock(); self && self->isCurrent(generation)) self->handleServiceResolved(hosts, identity);
  };
  monitor->onServiceRemoved = [weak, generation](BonjourServiceIdentity identity) {
    if (auto self = weak.lock(); self && self->isCurrent(generation)) self->handleServiceRemoved(identity);
  };
  monitor->start();
  txtRecordMonitor_ = monitor;

  browser_ = std::make_unique<platform::dnssd::ServiceBrowse>([weak, generation](ServiceBrowseEvent event) {
    onMain([weak, generation, event = std::move(event)] {
      if (auto self = weak.lock(); self && self->isCurrent(generation)) self->handleBrowseEvent(event);
    });
  });
  isSearching_.set(true);
  if (auto status = browser_->start(serviceType_ + ".local"); status != 0) {
    ServiceBrowseEvent failure;
    failure.kind = ServiceBrowseEvent::Kind::failed;
    failure.status = status;
    handleBrowseEvent(failure);
  }
}

void QuarnDiscovery::stopDiscovery() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  cancelSearchSources();
  isSearching_.set(false);
  isBrowserReady_.set(false);
  browseResultsByEndpoint_.clear();
  txtRecordsByService_.clear();
  resolvedAddressesByService_.clear();
  peerCandidatesByDeviceID_.clear();
  peerIDByEndpoint_.clear();
  peersByID_.clear();
  publication_.publish({});
}

void QuarnDiscovery::refresh(bool forceRestart, const std::optional<std::string>& reason) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (!enableBonjour()) {
    stopDiscovery();
    return;
  }
  if (forceRestart) {
    QuarnLogger::discovery(reason && !reason->empty() ? "Restarting discovery: " + *reason
                                                      : std::string("Restarting discovery"));
  } else if (browser_ && browserCanRefreshInPlace_.get()) {
    QuarnLogger::discovery("Discovery refresh skipped; Bonjour browser is already active");
    return;
  }
  stopDiscovery();
  startDiscovery();
}

void QuarnDiscovery::setLocalNetworkAccessDenied(bool value) {
  if (value == localNetworkAccessDenied_.get()) return;
  localNetworkAccessDenied_.set(value);
  if (auto handler = onLocalNetworkAccessDeniedChanged()) handler(value);
}

void QuarnDiscovery::handleBrowseEvent(const ServiceBrowseEvent& event) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  switch (event.kind) {
    case ServiceBrowseEvent::Kind::running:
      QuarnLogger::discovery("Browser state: ready");
      isSearching_.set(true);
      browserCanRefreshInPlace_.set(true);
      isBrowserReady_.set(true);
      setLocalNetworkAccessDenied(false);
      return;
    case ServiceBrowseEvent::Kind::failed:
      QuarnLogger::discovery("Browser state: failed(" + std::to_string(event.status) + ")");
      isSearching_.set(false);
      browserCanRefreshInPlace_.set(false);
      isBrowserReady_.set(false);
      // avahi has no local-network permission to refuse.
      setLocalNetworkAccessDenied(false);
      return;
    case ServiceBrowseEvent::Kind::cancelled:
      QuarnLogger::discovery("Browser state: cancelled");
      isSearching_.set(false);
      browserCanRefreshInPlace_.set(false);
      isBrowserReady_.set(false);
      return;
    case ServiceBrowseEvent::Kind::resolved:
    case ServiceBrowseEvent::Kind::removed: break;
  }
  auto change = browseLayer_.apply(event);
  if (!change) return;
  QuarnLogger::discovery(
      [&] { return "Results changed: " + std::to_string(browseLayer_.size()) + " hosts, 1 changes"; });
  const auto& record = change->result;
  auto endpoint = QuarnNetworkEndpoint::makeService(
      record.name, record.type, record.domain,
      record.interfaceName.empty() ? std::optional<std::string>() : std::optional<std::string>(record.interfaceName));
  if (change->kind == platform::dnssd::BrowseResults::Change::Kind::removed) {
    browseResultsByEndpoint_.erase(endpoint);
    removePeer(endpoint);
    return;
  }
  BrowseResult result{endpoint, {}, {}};
  for (const auto& [key, value] : record.txt)
    if (value) result.metadata.insert_or_assign(key, *value);
  if (record.interfaceIndex != 0)
    result.interfaces.emplace_back(
        record.interfaceName.empty() ? "if" + std::to_string(record.interfaceIndex) : record.interfaceName,
        networking::QuarnNetworkInterfaceType::other, record.interfaceIndex);
  browseResultsByEndpoint_.insert_or_assign(endpoint, result);
  handleBrowseResult(result);
}

// ---------------------------------------------------------------------------
// Browse results to candidates

void QuarnDiscovery::handleBrowseResult(const BrowseResult& result) {
  const auto service = result.endpoint.service();
  const std::string peerName = service ? service->name : std::string("Unknown Peer");
  std::vector<QuarnNetworkHost> hosts;
  if (auto identity = BonjourServiceIdentity::of(result.endpoint)) {
    if (auto found = resolvedAddressesByService_.find(*identity); found != resolvedAddressesByService_.end())
      hosts = found->second;
  }
  upsertBonjourPeer(peerName, result.endpoint, txtRecord(result), hosts, result.interfaces,
                    std::vector<bool>(result.interfaces.size(), true));
}

QuarnTXTMap QuarnDiscovery::txtRecord(const BrowseResult& result) const {
  if (auto identity = BonjourServiceIdentity::of(result.endpoint)) {
    if (auto found = txtRecordsByService_.find(*identity); found != txtRecordsByService_.end()) return found->second;
  }
  return result.metadata;
}

void QuarnDiscovery::upsertBonjourPeer(const std::string& peerName, const QuarnNetworkEndpoint& endpoint,
                                       const QuarnTXTMap& txt, const std::vector<QuarnNetworkHost>& resolvedAddresses,
                                       const std::vector<QuarnDiscoveredInterface>& discoveredInterfaces,
                                       const std::vector<bool>& nativeInterfaces) {
  auto advertisement = QuarnPeerAdvertisement::fromTXTRecord(txt);
  if (!txt.empty())
    QuarnLogger::discovery([&] {
      return "Peer metadata " + peerName +
             ": did=" + (advertisement.deviceID() ? advertisement.deviceID()->uuidString() : std::string("nil")) +
             " type=" + deviceTypeText(advertisement.deviceType()) + " keys=" + sortedKeysText(txt);
    });
  const auto& ownDeviceID = localDeviceID();
  if (!advertisement.deviceID() || (ownDeviceID && *ownDeviceID == *advertisement.deviceID())) {
    removePeer(endpoint);
    return;
  }
  const auto deviceID = *advertisement.deviceID();
  auto merged = mergingDirectTransports(advertisement, endpoint, deviceID);
  // Made as the constructor makes one, merged or not: a device type this
  // build does not know is held as "unknown".
  auto rebuilt = merged.rebuilding(merged.directTransports(), merged.metadata());
  QuarnHostDiscoveryCandidate candidate{
      peerName,
      merged.deviceType().value_or(DeviceType::unknown),
      endpoint,
      std::move(rebuilt),
      resolvedAddresses,
      discovery_interfaces::resolvedServiceAddresses(resolvedAddresses, discoveredInterfaces, nativeInterfaces),
      discoveredInterfaces,
      nativeInterfaces};
  upsertCandidate(std::move(candidate), endpoint, deviceID);
}

QuarnPeerAdvertisement QuarnDiscovery::mergingDirectTransports(const QuarnPeerAdvertisement& advertisement,
                                                               const QuarnNetworkEndpoint& endpoint,
                                                               const fd::UUID& deviceID) const {
  auto device = peerCandidatesByDeviceID_.find(deviceID);
  if (device == peerCandidatesByDeviceID_.end()) return advertisement;
  auto earlier = device->second.find(endpoint);
  if (earlier == device->second.end()) return advertisement;
  std::map<QuarnTransportKind, QuarnDirectTransportAdvertisement> byKind;
  for (const auto& transport : earlier->second.advertisement.directTransports())
    byKind.insert_or_assign(transport.transportKind, transport);
  for (const auto& transport : advertisement.directTransports())
    byKind.insert_or_assign(transport.transportKind, transport);
  std::vector<QuarnDirectTransportAdvertisement> list;
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::quic, QuarnTransportKind::udp})
    if (auto found = byKind.find(kind); found != byKind.end()) list.push_back(found->second);
  if (list == advertisement.directTransports()) return advertisement;
  return advertisement.rebuilding(std::move(list), advertisement.metadata());
}

void QuarnDiscovery::upsertCandidate(QuarnHostDiscoveryCandidate candidate, const QuarnNetworkEndpoint& endpoint,
                                     const fd::UUID& deviceID) {
  if (auto owner = peerIDByEndpoint_.find(endpoint); owner != peerIDByEndpoint_.end() && owner->second != deviceID)
    removeCandidate(endpoint, owner->second);
  peerIDByEndpoint_.insert_or_assign(endpoint, deviceID);
  peerCandidatesByDeviceID_[deviceID].insert_or_assign(endpoint, std::move(candidate));
  rebuildPeers(deviceID);
}

void QuarnDiscovery::removeCandidate(const QuarnNetworkEndpoint& endpoint, const fd::UUID& deviceID) {
  if (auto device = peerCandidatesByDeviceID_.find(deviceID); device != peerCandidatesByDeviceID_.end()) {
    device->second.erase(endpoint);
    if (!device->second.empty()) {
      rebuildPeers(deviceID);
      return;
    }
    peerCandidatesByDeviceID_.erase(device);
    std::erase_if(peersByID_, [&](const auto& entry) { return entry.first.deviceID == deviceID; });
  }
  publishSortedPeers();
}

void QuarnDiscovery::removePeer(const QuarnNetworkEndpoint& endpoint) {
  auto owner = peerIDByEndpoint_.find(endpoint);
  if (owner == peerIDByEndpoint_.end()) return;
  const auto deviceID = owner->second;
  peerIDByEndpoint_.erase(owner);
  removeCandidate(endpoint, deviceID);
}

void QuarnDiscovery::refreshBrowseResults(const BonjourServiceIdentity& identity) {
  std::vector<BrowseResult> matching;
  for (const auto& [endpoint, result] : browseResultsByEndpoint_)
    if (BonjourServiceIdentity::of(endpoint) == identity) matching.push_back(result);
  for (const auto& result : matching) handleBrowseResult(result);
}

void QuarnDiscovery::handleTXTRecordChanged(const BonjourServiceIdentity& identity, const QuarnTXTMap& txt) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  txtRecordsByService_.insert_or_assign(identity, txt);
  refreshBrowseResults(identity);
}

void QuarnDiscovery::handleServiceResolved(const std::vector<QuarnNetworkHost>& hosts,
                                           const BonjourServiceIdentity& identity) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  resolvedAddressesByService_.insert_or_assign(identity, hosts);
  QuarnLogger::discovery([&] {
    std::string line = "Service resolved " + identity.name + ": ";
    for (std::size_t i = 0; i < hosts.size(); ++i) line += (i ? ", " : "") + hosts[i].description();
    return line;
  });
  refreshBrowseResults(identity);
}

void QuarnDiscovery::handleServiceRemoved(const BonjourServiceIdentity& identity) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  txtRecordsByService_.erase(identity);
  resolvedAddressesByService_.erase(identity);
  refreshBrowseResults(identity);
}

void QuarnDiscovery::upsertPeerForTesting(const QuarnPeer& peer) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (const auto& ownDeviceID = localDeviceID(); ownDeviceID && *ownDeviceID == peer.deviceID()) return;
  const auto& addresses = peer.backendResolvedAddresses();
  const bool scoped = std::any_of(peer.resolvedServiceAddresses().begin(), peer.resolvedServiceAddresses().end(),
                                  [](const auto& a) { return a.interfaceName().has_value(); });
  QuarnHostDiscoveryCandidate candidate{
      peer.name(),
      peer.deviceType(),
      peer.backendEndpoint(),
      peer.advertisement(),
      addresses,
      scoped ? peer.resolvedServiceAddresses()
             : discovery_interfaces::resolvedServiceAddresses(addresses, peer.discoveredInterfaces()),
      peer.discoveredInterfaces(),
      {}};
  upsertCandidate(std::move(candidate), peer.backendEndpoint(), peer.deviceID());
}

void QuarnDiscovery::upsertBonjourPeerForTesting(const std::string& peerName, const QuarnNetworkEndpoint& endpoint,
                                                 const QuarnTXTMap& txt,
                                                 const std::vector<QuarnNetworkHost>& resolvedAddresses,
                                                 const std::vector<QuarnDiscoveredInterface>& discoveredInterfaces) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  upsertBonjourPeer(peerName, endpoint, txt, resolvedAddresses, discoveredInterfaces, {});
}

void QuarnDiscovery::removePeerForTesting(const QuarnNetworkEndpoint& endpoint) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  removePeer(endpoint);
}

// ---------------------------------------------------------------------------
// Rebuild and publication

bool QuarnDiscovery::candidateSortsBefore(const QuarnHostDiscoveryCandidate& lhs,
                                          const QuarnHostDiscoveryCandidate& rhs) const {
  const auto& policy = directConnectionPolicy();
  const auto& l = lhs.advertisement.directTransports();
  const auto& r = rhs.advertisement.directTransports();
  if (policy.prefers(l, r)) return true;
  if (policy.prefers(r, l)) return false;
  return lhs.endpoint.description() < rhs.endpoint.description();
}

void QuarnDiscovery::rebuildPeers(const fd::UUID& deviceID) {
  std::erase_if(peersByID_, [&](const auto& entry) { return entry.first.deviceID == deviceID; });
  auto device = peerCandidatesByDeviceID_.find(deviceID);
  if (device != peerCandidatesByDeviceID_.end() && !device->second.empty()) {
    const auto& candidates = device->second;
    const QuarnHostDiscoveryCandidate* best = nullptr;
    for (const auto& [endpoint, candidate] : candidates)
      if (!best || candidateSortsBefore(candidate, *best)) best = &candidate;
    const auto interfaces = discovery_interfaces::merged(candidates);
    std::vector<const QuarnHostDiscoveryCandidate*> others;
    const auto bestDescription = best->endpoint.description();
    for (const auto& [endpoint, candidate] : candidates)
      if (candidate.endpoint.description() != bestDescription) others.push_back(&candidate);
    std::stable_sort(others.begin(), others.end(),
                     [this](const auto* a, const auto* b) { return candidateSortsBefore(*a, *b); });
    std::vector<QuarnNetworkHost> hosts;
    std::vector<QuarnResolvedServiceAddress> serviceAddresses;
    std::set<std::string> seenHosts, seenServiceHosts;
    auto take = [&](const QuarnHostDiscoveryCandidate& candidate) {
      for (const auto& host : candidate.resolvedAddresses)
        if (seenHosts.insert(lowercased(host.description())).second) hosts.push_back(host);
      for (const auto& address : candidate.resolvedServiceAddresses)
        if (seenServiceHosts.insert(lowercased(address.backendHost().description())).second)
          serviceAddresses.push_back(address);
    };
    take(*best);
    for (const auto* other : others) take(*other);
    if (serviceAddresses.empty())
      for (const auto& host : hosts) serviceAddresses.emplace_back(host);
    for (auto& projection : QuarnHostCatalogCodec::projections(best->name, best->advertisement, deviceID)) {
      QuarnPeer peer(projection.peerID, projection.displayName, best->deviceType, best->endpoint,
                     projection.advertisement, hosts, serviceAddresses, interfaces);
      peersByID_.insert_or_assign(peer.id(), std::move(peer));
    }
  }
  publishSortedPeers();
}

void QuarnDiscovery::publishSortedPeers() {
  std::vector<QuarnPeer> peers;
  peers.reserve(peersByID_.size());
  for (const auto& [id, peer] : peersByID_) peers.push_back(peer);
  std::stable_sort(peers.begin(), peers.end(), [](const QuarnPeer& a, const QuarnPeer& b) {
    if (a.name() != b.name()) return a.name() < b.name();
    return a.id().rawValue() < b.id().rawValue();
  });
  publication_.publish(std::move(peers));
}

}  // namespace quarn
