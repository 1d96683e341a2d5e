// The scripted faults and call records of the in-memory implementation.
#include "platform/cloudkit/InMemoryCloudKit.hpp"

#include <gtest/gtest.h>

#include "platform/cloudkit/tests/ContractFixtures.hpp"

namespace platform::cloudkit::testing {
namespace {

using boost::asio::awaitable;
using Operation = InMemoryCloudKitServer::Operation;

ErrorRef fetchError(const std::shared_ptr<Container>& device, const RecordID& id) {
  auto db = device->privateCloudDatabase();
  try {
    (void)run([&]() -> awaitable<RecordRef> { co_return co_await db->record(id); });
  } catch (const CloudKitError& error) {
    return error.object();
  }
  return nullptr;
}

TEST(InMemoryCloudKitTests, ScriptedErrorsFailTheNextCallsInOrder) {
  auto server = InMemoryCloudKitServer::make();
  auto device = server->makeContainer(containerIdentifier);
  auto offline = makeCloudKitError(CKErrorCode::networkUnavailable, "offline");
  auto limited = makeCloudKitError(CKErrorCode::requestRateLimited, "slow down", {{retryAfterKey, UserInfoValue(1.5)}});
  server->failNext(Operation::record, 2, offline);
  server->failNext(Operation::record, 1, limited);
  EXPECT_EQ(fetchError(device, RecordID("x")), offline);
  EXPECT_EQ(fetchError(device, RecordID("x")), offline);
  EXPECT_EQ(fetchError(device, RecordID("x")), limited);
  EXPECT_TRUE(fetchError(device, RecordID("x"))->is(CKErrorCode::unknownItem));
  EXPECT_EQ(server->callCount(Operation::record), 4u);
  EXPECT_EQ(server->fetches().size(), 4u);
  EXPECT_EQ(server->callCount(Operation::records), 0u);

  server->failNext(Operation::accountStatus, 1, offline);
  EXPECT_THROW((void)run([&]() -> awaitable<AccountStatus> { co_return co_await device->accountStatus(); }),
               CloudKitError);
  EXPECT_EQ(run([&]() -> awaitable<AccountStatus> { co_return co_await device->accountStatus(); }),
            AccountStatus::available);
}

TEST(InMemoryCloudKitTests, ScriptedRecordErrorsComeInTheResultMap) {
  auto server = InMemoryCloudKitServer::make();
  auto device = server->makeContainer(containerIdentifier);
  auto db = device->privateCloudDatabase();
  auto rejected = makeCloudKitError(CKErrorCode::invalidArguments, "no such field");
  server->failRecordNext("a", 1, rejected);
  auto a = std::make_shared<Record>("Thing", RecordID("a"));
  auto b = std::make_shared<Record>("Thing", RecordID("b"));
  auto modify = [&](bool atomically) {
    return run([&]() -> awaitable<ModifyRecordsResult> {
      std::vector<RecordRef> saving;
      saving.push_back(a);
      saving.push_back(b);
      co_return co_await db->modifyRecords(saving, {}, SavePolicy::changedKeys, atomically);
    });
  };
  auto atomic = modify(true);
  EXPECT_EQ(atomic.saveResults.at(RecordID("a")).error, rejected);
  EXPECT_TRUE(atomic.saveResults.at(RecordID("b")).error->is(CKErrorCode::batchRequestFailed));
  EXPECT_TRUE(fetchError(device, RecordID("b")));

  server->failRecordNext("a", 1, rejected);
  auto loose = modify(false);
  EXPECT_EQ(loose.saveResults.at(RecordID("a")).error, rejected);
  EXPECT_TRUE(loose.saveResults.at(RecordID("b")).record);
  EXPECT_EQ(fetchError(device, RecordID("b")), nullptr);

  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].atomically);
  EXPECT_EQ(calls[0].savePolicy, SavePolicy::changedKeys);
  EXPECT_EQ(calls[1].saving.size(), 2u);
  server->clearCalls();
  EXPECT_TRUE(server->modifyCalls().empty());
  EXPECT_EQ(server->callCount(Operation::modifyRecords), 0u);
}

TEST(InMemoryCloudKitTests, ContainersOfOneIdentifierShareADatabaseAndOthersDoNot) {
  auto server = InMemoryCloudKitServer::make();
  auto first = server->makeContainer("com.example.one");
  auto second = server->containerFactory()("com.example.one");
  auto other = server->makeContainer("com.example.two");
  auto db = first->privateCloudDatabase();
  auto record = std::make_shared<Record>("Thing", RecordID("shared"));
  (void)run([&]() -> awaitable<ModifyRecordsResult> {
    std::vector<RecordRef> saving;
    saving.push_back(record);
    co_return co_await db->modifyRecords(saving, {}, SavePolicy::changedKeys, true);
  });
  EXPECT_EQ(fetchError(second, RecordID("shared")), nullptr);
  EXPECT_TRUE(fetchError(other, RecordID("shared"))->is(CKErrorCode::unknownItem));
}

}  // namespace
}  // namespace platform::cloudkit::testing
