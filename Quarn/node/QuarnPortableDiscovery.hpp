// Peer discovery over a DNS-SD backend of the networking module's contract
// (QuarnPlatformAdapters offers the avahi one: makePlatformDNSServiceBackend).
// The backend's browser resolves every instance itself; this class keeps the
// resolved instances by identity, rebuilds the peer list after every change
// (one peer per hosted application of each device, the device's best
// instance first) and publishes it when a snapshot of it differs from the
// one published last. A change rebuilds only the devices it touches, unless
// the own device or the policy changed since the last rebuild, or the table
// changed its order (a device's equally good instances go by table order);
// the list is the one a rebuild of every device gives. The same surface as
// QuarnDiscovery, without a TXT monitor, permission detection or refresh in
// place.
//
// Bound to the main executor. Every browse has a generation; events of a
// browse that was stopped or replaced are dropped. A start after a failure
// cancels the failed browse; releasing the discovery cancels its browse
// and its task, without waiting.
//
// Observable as QuarnDiscovery is; the browse's generation, task (by
// identity) and browser are observed too.
//
//   auto discovery = std::make_shared<QuarnPortableDiscovery>("_quarn-default._tcp", true, false, policy,
//                                                              ownID, [] { return makeBackend(); });
//   discovery->startDiscovery();
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quarn/node/QuarnDiscoverySettings.hpp"
#include "Quarn/node/QuarnPeerPublication.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Uuid.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"

namespace quarn {

class QuarnPortableDiscovery final : public QuarnDiscoverySettings,
                                     public std::enable_shared_from_this<QuarnPortableDiscovery> {
 public:
  using BackendFactory = std::function<std::shared_ptr<networking::QuarnDNSServiceBackend>()>;

  QuarnPortableDiscovery(std::string serviceType, bool enableBonjour, bool enablePeerToPeer,
                         QuarnDirectConnectionPolicy directConnectionPolicy,
                         std::optional<platform::foundation::UUID> localDeviceID, BackendFactory backendFactory);
  ~QuarnPortableDiscovery();
  QuarnPortableDiscovery(const QuarnPortableDiscovery&) = delete;
  QuarnPortableDiscovery& operator=(const QuarnPortableDiscovery&) = delete;

  void startDiscovery();
  void stopDiscovery();
  /// Stops and, with Bonjour on, starts again; the arguments are not used.
  void refresh(bool forceRestart = false, const std::optional<std::string>& reason = std::nullopt);

 private:
  struct Candidate {
    networking::QuarnDNSServiceInstance instance;
    QuarnPeerAdvertisement advertisement;
  };
  /// What the peer list was last built for.
  struct RebuildInputs {
    std::optional<platform::foundation::UUID> localDeviceID;
    QuarnDirectConnectionPolicy policy;
    friend bool operator==(const RebuildInputs&, const RebuildInputs&) = default;
  };

  void handleBrowserEvent(const networking::QuarnDNSServiceBrowserEvent& event,
                          const platform::foundation::UUID& generation);
  void handleFailure(const std::exception_ptr& error, const platform::foundation::UUID& generation);
  void cancelBrowse();
  /// Stores or (without an instance) removes an instance, then rebuilds.
  void applyInstance(const networking::QuarnDNSServiceIdentity& identity,
                     const networking::QuarnDNSServiceInstance* instance);
  /// Rebuilds the peers of the devices given, or of every device when asked
  /// or when the inputs changed since the last rebuild; publishes the list.
  void rebuildPeers(const std::vector<platform::foundation::UUID>& touchedDevices, bool everyDevice);
  /// The peers of one device from its candidates (in table order), unsorted.
  std::vector<QuarnPeer> devicePeers(const platform::foundation::UUID& deviceID,
                                     const std::vector<const Candidate*>& group) const;
  bool isPreferredCandidate(const Candidate& a, const Candidate& b) const;

  const std::string serviceType_;
  const BackendFactory backendFactory_;
  platform::concurrency::ObservedValue<std::shared_ptr<networking::QuarnDNSServiceBrowser>> browser_{
      observationRegistrar_};
  ObservedSilentWhenEqual<std::optional<platform::concurrency::Task<void>>> browseTask_{observationRegistrar_};
  ObservedSilentWhenEqual<platform::foundation::UUID> generation_{observationRegistrar_,
                                                                  platform::foundation::UUID::random()};
  // The resolved instances, each with its advertisement decoded once.
  std::unordered_map<networking::QuarnDNSServiceIdentity, Candidate> instances_;
  // The sorted list of the last rebuild, and what it was built for.
  std::vector<QuarnPeer> peers_;
  std::optional<RebuildInputs> rebuiltFor_;
};

}  // namespace quarn
