// The CloudKit operations that the peer manager and the peer provider bind
// to their manager when they are made; all their CloudKit traffic passes
// through them. Each reads the manager's container when it is called,
// throws QuarnCloudKitError::containerUnavailable when there is none, and
// calls the container's private database.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/cloudkit/Database.hpp"

namespace quarn::cloudkit {
class QuarnCloudKitManager;
}

namespace quarn::cloudkit::detail {

using QueryResults = std::vector<std::pair<platform::cloudkit::RecordID, platform::cloudkit::RecordResult>>;
using SaveResults = std::map<platform::cloudkit::RecordID, platform::cloudkit::RecordResult>;

struct BoundOperations {
  /// The manager's isAvailable() at the time of the call.
  std::function<bool()> isCloudKitAvailable;
  /// Saves the one zone and deletes none; the per-zone results are not looked at.
  std::function<boost::asio::awaitable<void>(platform::cloudkit::RecordZone)> ensureZone;
  /// The matches of the first page, with every field, at the server's page limit; the cursor is dropped.
  std::function<boost::asio::awaitable<QueryResults>(platform::cloudkit::Query, platform::cloudkit::RecordZoneID)>
      queryRecords;
  std::function<boost::asio::awaitable<platform::cloudkit::RecordRef>(platform::cloudkit::RecordID)> fetchRecord;
  /// Atomically; the per-record save results (the delete results are dropped).
  std::function<boost::asio::awaitable<SaveResults>(std::vector<platform::cloudkit::RecordRef>,
                                                    std::vector<platform::cloudkit::RecordID>,
                                                    platform::cloudkit::SavePolicy)>
      modifyRecords;

  [[nodiscard]] static BoundOperations bind(const std::shared_ptr<QuarnCloudKitManager>& manager);
};

}  // namespace quarn::cloudkit::detail
