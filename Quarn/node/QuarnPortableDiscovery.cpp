#include "Quarn/node/QuarnPortableDiscovery.hpp"

#include <algorithm>
#include <limits>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "platform/concurrency/Actor.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace fd = platform::foundation;
using boost::asio::awaitable;
using networking::QuarnDNSServiceBrowserEvent;
using networking::QuarnNetworkHost;

namespace {

/// Name, then the device UUID's upper-case text; an application identifier
/// sorts before none, and identifiers as text.
bool portablePeerSortsBefore(const QuarnPeer& a, const QuarnPeer& b) {
  if (a.name() != b.name()) return a.name() < b.name();
  const auto ad = a.deviceID().uuidString(), bd = b.deviceID().uuidString();
  if (ad != bd) return ad < bd;
  if (a.appID().has_value() != b.appID().has_value()) return a.appID().has_value();
  return a.appID().value_or("") < b.appID().value_or("");
}

}  // namespace

QuarnPortableDiscovery::QuarnPortableDiscovery(std::string serviceType, bool enableBonjour, bool enablePeerToPeer,
                                               QuarnDirectConnectionPolicy directConnectionPolicy,
                                               std::optional<fd::UUID> localDeviceID, BackendFactory backendFactory)
    : QuarnDiscoverySettings(enableBonjour, enablePeerToPeer, std::move(directConnectionPolicy), localDeviceID),
      serviceType_(std::move(serviceType)),
      backendFactory_(std::move(backendFactory)) {}

QuarnPortableDiscovery::~QuarnPortableDiscovery() {
  // Released without a stop: the browse ends anyway, unawaited.
  cancelBrowse();
}

void QuarnPortableDiscovery::cancelBrowse() {
  generation_.set(fd::UUID::random());
  if (auto task = browseTask_.exchange(std::nullopt)) task->cancel();
  if (auto browser = browser_.exchange(nullptr)) {
    pc::spawnDetached(pc::mainExecutor(), [browser]() -> awaitable<void> { co_await browser->cancel(); });
  }
}

void QuarnPortableDiscovery::startDiscovery() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (!enableBonjour()) {
    stopDiscovery();
    return;
  }
  if (isSearching_.get()) return;
  std::shared_ptr<networking::QuarnDNSServiceBrowser> browser;
  try {
    auto backend = backendFactory_ ? backendFactory_() : nullptr;
    if (!backend)
      throw networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::unsupported,
                                          "No DNS-SD backend is available.");
    browser = backend->makeBrowser(
        networking::QuarnDNSServiceConfiguration(serviceType_, "local", std::nullopt, enablePeerToPeer()));
  } catch (...) {
    handleFailure(std::current_exception(), generation_.get());
    return;
  }
  // A browse left by a failure is cancelled, not only replaced.
  cancelBrowse();
  const auto generation = generation_.get();
  browser_.set(browser);
  isSearching_.set(true);
  std::weak_ptr<QuarnPortableDiscovery> weak = weak_from_this();
  auto browse = pc::Task<void>::spawn(pc::mainExecutor(), [browser, generation, weak]() -> awaitable<void> {
    auto events = co_await browser->makeEventStream();
    std::exception_ptr failure;
    try {
      co_await browser->start();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (auto self = weak.lock()) self->handleFailure(failure, generation);
      co_return;
    }
    while (auto event = co_await events.next()) {
      if (auto self = weak.lock()) self->handleBrowserEvent(*event, generation);
    }
  });
  browseTask_.set(std::move(browse));
}

void QuarnPortableDiscovery::stopDiscovery() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  cancelBrowse();
  isSearching_.set(false);
  isBrowserReady_.set(false);
  instances_.clear();
  peers_.clear();
  rebuiltFor_.reset();
  publication_.publish({});
}

void QuarnPortableDiscovery::refresh(bool, const std::optional<std::string>&) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  stopDiscovery();
  if (enableBonjour()) startDiscovery();
}

void QuarnPortableDiscovery::handleBrowserEvent(const QuarnDNSServiceBrowserEvent& event, const fd::UUID& generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (generation != generation_.get()) return;
  switch (event.kind()) {
    case QuarnDNSServiceBrowserEvent::Case::added:
    case QuarnDNSServiceBrowserEvent::Case::changed:
      applyInstance(event.instance()->identity, event.instance());
      return;
    case QuarnDNSServiceBrowserEvent::Case::removed:
      applyInstance(*event.removedIdentity(), nullptr);
      return;
    case QuarnDNSServiceBrowserEvent::Case::failed:
      handleFailure(std::make_exception_ptr(*event.error()), generation);
      return;
    case QuarnDNSServiceBrowserEvent::Case::ready:
      isSearching_.set(true);
      isBrowserReady_.set(true);
      return;
    case QuarnDNSServiceBrowserEvent::Case::cancelled:
      isSearching_.set(false);
      isBrowserReady_.set(false);
      return;
  }
}

void QuarnPortableDiscovery::handleFailure(const std::exception_ptr& error, const fd::UUID& generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (generation != generation_.get()) return;
  QuarnLogger::error(QuarnLogCategory::discovery(), error, std::string("DNS-SD discovery failed"),
                     QuarnLogger::CallSite::named("handleFailure(_:generation:)"));
  isSearching_.set(false);
  isBrowserReady_.set(false);
}

bool QuarnPortableDiscovery::isPreferredCandidate(const Candidate& a, const Candidate& b) const {
  const auto& policy = directConnectionPolicy();
  const auto& ta = a.advertisement.directTransports();
  const auto& tb = b.advertisement.directTransports();
  if (policy.prefers(ta, tb)) return true;
  if (policy.prefers(tb, ta)) return false;
  return a.instance.identity.fullyQualifiedName() < b.instance.identity.fullyQualifiedName();
}

void QuarnPortableDiscovery::applyInstance(const networking::QuarnDNSServiceIdentity& identity,
                                           const networking::QuarnDNSServiceInstance* instance) {
  std::vector<fd::UUID> touched;
  const auto buckets = instances_.bucket_count();
  if (auto stored = instances_.find(identity); stored != instances_.end())
    if (auto deviceID = stored->second.advertisement.deviceID()) touched.push_back(*deviceID);
  if (instance) {
    auto advertisement = QuarnPeerAdvertisement::fromTXTRecord(instance->txtRecord.stringDictionary());
    if (auto deviceID = advertisement.deviceID()) touched.push_back(*deviceID);
    instances_.insert_or_assign(identity, Candidate{*instance, std::move(advertisement)});
  } else {
    instances_.erase(identity);
  }
  rebuildPeers(touched, instances_.bucket_count() != buckets);
}

void QuarnPortableDiscovery::rebuildPeers(const std::vector<fd::UUID>& touchedDevices, bool everyDevice) {
  // Peers of different devices never sort alike (their device identifiers
  // differ), so the list sorted as a whole is each device's peers merged in
  // by the order, a device's equal peers in their own order.
  const RebuildInputs inputs{localDeviceID(), directConnectionPolicy()};
  everyDevice = everyDevice || rebuiltFor_ != inputs;
  rebuiltFor_ = inputs;
  std::vector<fd::UUID> deviceOrder;
  std::unordered_map<fd::UUID, std::vector<const Candidate*>> byDevice;
  if (everyDevice) peers_.clear();
  for (const auto& deviceID : touchedDevices) {
    if (byDevice.contains(deviceID)) continue;
    byDevice.try_emplace(deviceID);
    deviceOrder.push_back(deviceID);
    std::erase_if(peers_, [&](const QuarnPeer& peer) { return peer.deviceID() == deviceID; });
  }
  for (const auto& [identity, candidate] : instances_) {
    const auto& deviceID = candidate.advertisement.deviceID();
    if (!deviceID) continue;
    if (inputs.localDeviceID && *inputs.localDeviceID == *deviceID) continue;
    auto group = byDevice.find(*deviceID);
    if (group == byDevice.end()) {
      if (!everyDevice) continue;
      group = byDevice.try_emplace(*deviceID).first;
      deviceOrder.push_back(*deviceID);
    }
    group->second.push_back(&candidate);
  }
  for (const auto& deviceID : deviceOrder) {
    const auto& group = byDevice.at(deviceID);
    if (group.empty()) continue;
    for (auto& peer : devicePeers(deviceID, group))
      peers_.insert(std::upper_bound(peers_.begin(), peers_.end(), peer, portablePeerSortsBefore), std::move(peer));
  }
  publication_.publish(peers_);
}

std::vector<QuarnPeer> QuarnPortableDiscovery::devicePeers(const fd::UUID& deviceID,
                                                           const std::vector<const Candidate*>& group) const {
  std::size_t bestIndex = 0;
  for (std::size_t i = 1; i < group.size(); ++i)
    if (isPreferredCandidate(*group[i], *group[bestIndex])) bestIndex = i;
  const auto& best = *group[bestIndex];
  std::vector<const Candidate*> ordered{&best};
  for (const auto* candidate : group)
    if (!(candidate->instance.identity == best.instance.identity)) ordered.push_back(candidate);
  std::vector<QuarnNetworkHost> addresses;
  for (const auto* candidate : ordered)
    for (const auto& address : candidate->instance.addresses)
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  std::vector<std::uint32_t> indexes;
  for (const auto* candidate : group)
    if (auto index = candidate->instance.identity.interfaceIndex()) indexes.push_back(*index);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::vector<QuarnDiscoveredInterface> interfaces;
  for (auto index : indexes)
    interfaces.emplace_back("if" + std::to_string(index), networking::QuarnNetworkInterfaceType::other, index);
  std::vector<QuarnResolvedServiceAddress> scopes;
  for (const auto& address : addresses) {
    auto percent = address.description().rfind('%');
    std::optional<std::string> scope;
    if (percent != std::string::npos && percent + 1 < address.description().size())
      scope = address.description().substr(percent + 1);
    scopes.emplace_back(address, scope, std::nullopt);
  }
  const auto& identity = best.instance.identity;
  networking::QuarnNetworkEndpoint endpoint =
      !addresses.empty() ? networking::QuarnNetworkEndpoint::makeHostPort(addresses.front(), best.instance.port)
      : best.instance.hostName
          ? networking::QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(*best.instance.hostName),
                                                           best.instance.port)
          : networking::QuarnNetworkEndpoint::makeService(
                identity.name(), identity.type(), identity.domain(),
                identity.interfaceIndex() ? std::optional<std::string>(std::to_string(*identity.interfaceIndex()))
                                          : std::nullopt);
  const auto deviceType = best.advertisement.deviceType().value_or(DeviceType::unknown);
  std::vector<QuarnPeer> peers;
  for (auto& projection : QuarnHostCatalogCodec::projections(identity.name(), best.advertisement, deviceID))
    peers.emplace_back(projection.peerID, projection.displayName, deviceType, endpoint, projection.advertisement,
                       addresses, scopes, interfaces);
  return peers;
}

}  // namespace quarn
