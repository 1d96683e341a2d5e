#include "QuarnCloudKit/detail/BoundOperations.hpp"

#include "QuarnCloudKit/QuarnCloudKitError.hpp"
#include "QuarnCloudKit/QuarnCloudKitManager.hpp"

namespace quarn::cloudkit::detail {

namespace ck = platform::cloudkit;
using boost::asio::awaitable;

BoundOperations BoundOperations::bind(const std::shared_ptr<QuarnCloudKitManager>& manager) {
  auto database = [manager] {
    auto container = manager->container();
    if (!container) throw QuarnCloudKitError::containerUnavailable();
    return container->privateCloudDatabase();
  };
  BoundOperations operations;
  operations.isCloudKitAvailable = [manager] { return manager->isAvailable(); };
  operations.ensureZone = [database](ck::RecordZone zone) -> awaitable<void> {
    auto db = database();
    std::vector<ck::RecordZone> saving;
    saving.push_back(std::move(zone));
    (void)co_await db->modifyRecordZones(saving, {});
  };
  operations.queryRecords = [database](ck::Query query, ck::RecordZoneID zone) -> awaitable<QueryResults> {
    auto db = database();
    auto result = co_await db->records(std::move(query), std::move(zone), std::nullopt, ck::maximumResults);
    co_return std::move(result.matchResults);
  };
  operations.fetchRecord = [database](ck::RecordID id) -> awaitable<ck::RecordRef> {
    auto db = database();
    co_return co_await db->record(std::move(id));
  };
  operations.modifyRecords = [database](std::vector<ck::RecordRef> saving, std::vector<ck::RecordID> deleting,
                                        ck::SavePolicy policy) -> awaitable<SaveResults> {
    auto db = database();
    auto result = co_await db->modifyRecords(std::move(saving), std::move(deleting), policy, true);
    co_return std::move(result.saveResults);
  };
  return operations;
}

}  // namespace quarn::cloudkit::detail
