#include "QuarnCloudKit/QuarnCloudKitPeerProvider.hpp"

#include <algorithm>

#include "QuarnCloudKit/QuarnCloudKitError.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "QuarnCloudKit/detail/CloudSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Unicode.hpp"

namespace quarn::cloudkit {

namespace ck = platform::cloudkit;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using platform::foundation::UUID;

QuarnCloudKitPeerProvider::QuarnCloudKitPeerProvider(std::shared_ptr<QuarnCloudKitManager> cloudKitManager)
    : cloudKitManager_(std::move(cloudKitManager)),
      peerZoneID_{cloudKitManager_->configuration().peerZoneName, ck::currentUserDefaultName},
      operations_(detail::BoundOperations::bind(cloudKitManager_)),
      peerRecordParser_(std::make_shared<PeerRecordSnapshotParser>()) {}

bool QuarnCloudKitPeerProvider::namePrecedes(const std::string& a, const std::string& b) {
  // UTF-8 bytes order as their scalars do.
  return platform::foundation::normalizedNFC(a) < platform::foundation::normalizedNFC(b);
}

void QuarnCloudKitPeerProvider::setLastError(std::exception_ptr error) {
  lastError_ = std::move(error);
  observers_.notify(Property::lastError);
}

awaitable<void> QuarnCloudKitPeerProvider::fetchPeers() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerProvider::fetchPeersOnMain);
}

awaitable<void> QuarnCloudKitPeerProvider::refreshOwnPeers() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerProvider::refreshOwnPeersOnMain);
}

awaitable<void> QuarnCloudKitPeerProvider::removeOwnPeer(UUID deviceID) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerProvider::removeOwnPeerOnMain, deviceID);
}

awaitable<void> QuarnCloudKitPeerProvider::removePeer(QuarnCloudKitPeerInfo peer) {
  co_await removeOwnPeer(peer.id.deviceID);
}

awaitable<void> QuarnCloudKitPeerProvider::fetchPeersOnMain() {
  if (!operations_.isCloudKitAvailable()) {
    QuarnLogger::cloud("CloudKit unavailable, skipping peer fetch");
    co_return;
  }
  observers_.assign(isLoading_, true, Property::isLoading);
  setLastError(nullptr);
  co_await refreshOwnPeersOnMain();
  observers_.assign(isLoading_, false, Property::isLoading);
}

awaitable<void> QuarnCloudKitPeerProvider::refreshOwnPeersOnMain() {
  if (!operations_.isCloudKitAvailable()) {
    observers_.assign(ownPeers_, std::vector<QuarnCloudKitPeerInfo>{}, Property::ownPeers);
    setLastError(nullptr);
    co_return;
  }
  ck::Query query{cloudKitManager_->configuration().peerRecordType, ck::Predicate::alwaysTrue()};
  std::exception_ptr failure;
  try {
    auto peers = co_await fetchOwnPeers(std::move(query));
    observers_.assign(ownPeers_, std::move(peers), Property::ownPeers);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    detail::logCloudError("Failed to fetch own peers: ", failure);
    setLastError(failure);
  }
}

awaitable<std::vector<QuarnCloudKitPeerInfo>> QuarnCloudKitPeerProvider::fetchOwnPeers(ck::Query query) {
  QueryResults results;
  std::exception_ptr failure;
  try {
    co_await ensurePeerZone(false);
    results = co_await operations_.queryRecords(std::move(query), peerZoneID_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!QuarnCloudKitPeerManager::isMissingPeerZoneCloudKitError(detail::errorObjectOf(failure)))
      std::rethrow_exception(failure);
    co_await ensurePeerZone(true);
    setLastError(nullptr);
    QuarnLogger::cloud("PeerProvider: recreated missing peer record zone");
    co_return std::vector<QuarnCloudKitPeerInfo>{};
  }
  auto snapshots = makePeerRecordSnapshots(results);
  auto parser = peerRecordParser_;
  auto peers = co_await parser->parsePeerRecords(std::move(snapshots));
  std::stable_sort(peers.begin(), peers.end(), [](const QuarnCloudKitPeerInfo& a, const QuarnCloudKitPeerInfo& b) {
    return namePrecedes(a.name, b.name);
  });
  setLastError(nullptr);
  QuarnLogger::cloud("Fetched " + std::to_string(peers.size()) + " own peers from CloudKit");
  co_return peers;
}

awaitable<void> QuarnCloudKitPeerProvider::ensurePeerZone(bool force) {
  if (!force && hasEnsuredPeerZone_) co_return;
  // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
  ck::RecordZone zone{peerZoneID_};
  co_await operations_.ensureZone(std::move(zone));
  observers_.assign(hasEnsuredPeerZone_, true, Property::hasEnsuredPeerZone);
}

std::vector<PeerRecordSnapshot> QuarnCloudKitPeerProvider::makePeerRecordSnapshots(const QueryResults& results) {
  std::vector<PeerRecordSnapshot> snapshots;
  snapshots.reserve(results.size());
  for (const auto& [id, result] : results)
    if (result.record) snapshots.push_back(PeerRecordSnapshot::of(*result.record));
  return snapshots;
}

awaitable<std::vector<ck::RecordID>> QuarnCloudKitPeerProvider::fetchPeerRecordIDs(UUID deviceID) {
  ck::Query query{cloudKitManager_->configuration().peerRecordType,
                  ck::Predicate::keyEquals("deviceID", ck::FieldValue(deviceID.uuidString()))};
  auto results = co_await operations_.queryRecords(std::move(query), peerZoneID_);
  std::vector<ck::RecordID> ids;
  for (const auto& [id, result] : results)
    if (result.record) ids.push_back(result.record->recordID());
  co_return ids;
}

void QuarnCloudKitPeerProvider::pruneOwnPeers(const UUID& deviceID) {
  std::erase_if(ownPeers_, [&](const QuarnCloudKitPeerInfo& peer) { return peer.id.deviceID == deviceID; });
  observers_.notify(Property::ownPeers);
}

awaitable<void> QuarnCloudKitPeerProvider::removeOwnPeerOnMain(UUID deviceID) {
  co_await ensurePeerZone(false);
  auto ids = co_await fetchPeerRecordIDs(deviceID);
  if (ids.empty()) {
    pruneOwnPeers(deviceID);
    co_return;
  }
  // CloudKit's default save policy; only a failure of the whole call counts.
  (void)co_await operations_.modifyRecords({}, std::move(ids), ck::SavePolicy::ifServerRecordUnchanged);
  pruneOwnPeers(deviceID);
  QuarnLogger::cloud("Removed own CloudKit peer record(s) for " + deviceID.uuidString());
}

}  // namespace quarn::cloudkit
