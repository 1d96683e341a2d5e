// The peers the account's devices registered in the private database, as
// observable state: every peer record of the peer zone (first query page),
// parsed into peers (one per hosted application where the advertisement
// carries a host catalog) and sorted by name. Deletes a device's records.
//
// An observable object of the main executor, built from a manager; its
// operations hop there, and records are parsed on the parser's own strand.
// Nothing is retried except the recreation of a peer zone that went missing.
//
//   auto provider = std::make_shared<QuarnCloudKitPeerProvider>(manager);
//   co_await provider->fetchPeers();
//   for (const auto& peer : provider->ownPeers()) ...
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "QuarnCloudKit/PeerRecordSnapshotParser.hpp"
#include "QuarnCloudKit/QuarnCloudKitManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerInfo.hpp"
#include "QuarnCloudKit/detail/BoundOperations.hpp"
#include "QuarnCloudKit/detail/Observers.hpp"
#include "platform/cloudkit/Database.hpp"

namespace quarn::cloudkit {

class QuarnCloudKitPeerProvider : public std::enable_shared_from_this<QuarnCloudKitPeerProvider> {
 public:
  enum class Property { ownPeers, isLoading, lastError, hasEnsuredPeerZone };
  using Observer = std::function<void(Property)>;

  explicit QuarnCloudKitPeerProvider(std::shared_ptr<QuarnCloudKitManager> cloudKitManager);
  QuarnCloudKitPeerProvider(const QuarnCloudKitPeerProvider&) = delete;
  QuarnCloudKitPeerProvider& operator=(const QuarnCloudKitPeerProvider&) = delete;

  [[nodiscard]] const std::vector<QuarnCloudKitPeerInfo>& ownPeers() const { return ownPeers_; }
  [[nodiscard]] bool isLoading() const { return isLoading_; }
  [[nodiscard]] const std::exception_ptr& lastError() const { return lastError_; }

  /// Refreshes with isLoading set; only logs while CloudKit is unavailable. Never throws.
  boost::asio::awaitable<void> fetchPeers();
  /// Empties the list while CloudKit is unavailable; keeps it and stores the error when the refresh fails.
  boost::asio::awaitable<void> refreshOwnPeers();
  /// Deletes the records whose "deviceID" is this device's and drops its peers from the list;
  /// throws the error of the zone, query or delete.
  boost::asio::awaitable<void> removeOwnPeer(platform::foundation::UUID deviceID);
  boost::asio::awaitable<void> removePeer(QuarnCloudKitPeerInfo peer);

  /// Names compare by their canonically normalised scalars: case-sensitive, independent of the locale.
  [[nodiscard]] static bool namePrecedes(const std::string& a, const std::string& b);

  [[nodiscard]] platform::foundation::UUID addObserver(Observer observer) { return observers_.add(std::move(observer)); }
  void removeObserver(const platform::foundation::UUID& token) { observers_.remove(token); }

 private:
  using QueryResults = detail::QueryResults;

  boost::asio::awaitable<void> fetchPeersOnMain();
  boost::asio::awaitable<void> refreshOwnPeersOnMain();
  boost::asio::awaitable<void> removeOwnPeerOnMain(platform::foundation::UUID deviceID);
  boost::asio::awaitable<std::vector<QuarnCloudKitPeerInfo>> fetchOwnPeers(platform::cloudkit::Query query);
  boost::asio::awaitable<void> ensurePeerZone(bool force);
  boost::asio::awaitable<std::vector<platform::cloudkit::RecordID>> fetchPeerRecordIDs(
      platform::foundation::UUID deviceID);
  [[nodiscard]] static std::vector<PeerRecordSnapshot> makePeerRecordSnapshots(const QueryResults& results);
  void setLastError(std::exception_ptr error);
  void pruneOwnPeers(const platform::foundation::UUID& deviceID);

  std::vector<QuarnCloudKitPeerInfo> ownPeers_;
  bool isLoading_ = false;
  std::exception_ptr lastError_;
  std::shared_ptr<QuarnCloudKitManager> cloudKitManager_;
  platform::cloudkit::RecordZoneID peerZoneID_;
  detail::BoundOperations operations_;
  std::shared_ptr<PeerRecordSnapshotParser> peerRecordParser_;
  bool hasEnsuredPeerZone_ = false;
  detail::Observers<Property> observers_;
};

}  // namespace quarn::cloudkit
