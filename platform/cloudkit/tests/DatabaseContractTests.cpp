// The contract of Database.hpp, run on both implementations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/tests/ContractFixtures.hpp"

namespace platform::cloudkit::testing {
namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using platform::foundation::Date;

const RecordZoneID peerZone{"PeerZone", currentUserDefaultName};

RecordRef makeRecord(const std::string& type, const std::string& name, RecordZoneID zone = {}) {
  return std::make_shared<Record>(type, RecordID(name, std::move(zone)));
}

ModifyRecordsResult modify(const std::shared_ptr<Container>& device, std::vector<RecordRef> saving,
                           std::vector<RecordID> deleting = {}, SavePolicy policy = SavePolicy::changedKeys,
                           bool atomically = true) {
  auto db = device->privateCloudDatabase();
  return run([&]() -> awaitable<ModifyRecordsResult> {
    co_return co_await db->modifyRecords(saving, deleting, policy, atomically);
  });
}

RecordRef saved(const std::shared_ptr<Container>& device, RecordRef record,
                SavePolicy policy = SavePolicy::changedKeys) {
  auto id = record->recordID();
  auto result = modify(device, {record}, {}, policy);
  const auto& entry = result.saveResults.at(id);
  if (entry.error) ADD_FAILURE() << "save failed: " << entry.error->debugDescription();
  return entry.record;
}

ErrorRef saveError(const std::shared_ptr<Container>& device, RecordRef record,
                   SavePolicy policy = SavePolicy::changedKeys) {
  auto id = record->recordID();
  auto result = modify(device, {record}, {}, policy);
  return result.saveResults.at(id).error;
}

RecordRef fetch(const std::shared_ptr<Container>& device, const RecordID& id) {
  auto db = device->privateCloudDatabase();
  return run([&]() -> awaitable<RecordRef> { co_return co_await db->record(id); });
}

QueryResult query(const std::shared_ptr<Container>& device, Query q, std::optional<RecordZoneID> zone,
                  std::size_t limit = maximumResults, std::optional<std::vector<std::string>> keys = std::nullopt) {
  auto db = device->privateCloudDatabase();
  return run([&]() -> awaitable<QueryResult> { co_return co_await db->records(q, zone, keys, limit); });
}

void saveZone(const std::shared_ptr<Container>& device, const RecordZoneID& zone) {
  auto db = device->privateCloudDatabase();
  auto result = run([&]() -> awaitable<ModifyRecordZonesResult> {
    std::vector<RecordZone> saving;
    saving.push_back(RecordZone{zone});
    co_return co_await db->modifyRecordZones(saving, {});
  });
  EXPECT_EQ(result.saveResults.at(zone), nullptr);
}

void deleteZone(const std::shared_ptr<Container>& device, const RecordZoneID& zone) {
  auto db = device->privateCloudDatabase();
  auto result = run([&]() -> awaitable<ModifyRecordZonesResult> {
    std::vector<RecordZoneID> deleting;
    deleting.push_back(zone);
    co_return co_await db->modifyRecordZones({}, deleting);
  });
  EXPECT_EQ(result.deleteResults.at(zone), nullptr);
}

/// The error object a call throws, or null when it does not throw.
template <typename F>
ErrorRef thrown(F call) {
  try {
    call();
  } catch (const CloudKitError& error) {
    return error.object();
  }
  return nullptr;
}

::testing::AssertionResult hasCode(const ErrorRef& error, CKErrorCode code) {
  if (!error) return ::testing::AssertionFailure() << "no error";
  if (!error->is(code)) return ::testing::AssertionFailure() << "got " << error->debugDescription();
  return ::testing::AssertionSuccess();
}

template <typename Fixture>
class DatabaseContractTests : public ::testing::Test {
 protected:
  Fixture fixture;
};

struct FixtureNames {
  template <typename T>
  static std::string GetName(int) {
    return T::name;
  }
};

using Implementations = ::testing::Types<InMemoryFixture, SqliteFixture>;
TYPED_TEST_SUITE(DatabaseContractTests, Implementations, FixtureNames);

TYPED_TEST(DatabaseContractTests, TheAccountDecidesWhetherTheDatabaseAnswers) {
  auto device = this->fixture.device();
  EXPECT_EQ(run([&]() -> awaitable<AccountStatus> { co_return co_await device->accountStatus(); }),
            AccountStatus::available);
  auto user = run([&]() -> awaitable<RecordID> { co_return co_await device->userRecordID(); });
  EXPECT_FALSE(user.recordName.empty());
  EXPECT_EQ(device->privateCloudDatabase(), device->privateCloudDatabase());

  this->fixture.setAccount(AccountStatus::noAccount);
  EXPECT_EQ(run([&]() -> awaitable<AccountStatus> { co_return co_await device->accountStatus(); }),
            AccountStatus::noAccount);
  EXPECT_TRUE(hasCode(thrown([&] { (void)run([&]() -> awaitable<RecordID> { co_return co_await device->userRecordID(); }); }),
                      CKErrorCode::notAuthenticated));
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("A")); }), CKErrorCode::notAuthenticated));

  this->fixture.setAccount(AccountStatus::temporarilyUnavailable);
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("A")); }),
                      CKErrorCode::accountTemporarilyUnavailable));
}

TYPED_TEST(DatabaseContractTests, ValuesKeepTheirKindAndTheSavedRecordIsClean) {
  auto device = this->fixture.device();
  auto record = makeRecord("Thing", "one");
  record->setValue("text", FieldValue(std::string("1")));
  record->setValue("number", FieldValue(std::int64_t{1}));
  record->setValue("real", FieldValue(1.0));
  record->setValue("when", FieldValue(Date::fromTimeIntervalSince1970(1700000000.25)));
  record->setValue("blob", FieldValue(Bytes{0, 1, 2, 255}));
  record->setValue("empty", FieldValue(Bytes{}));
  auto back = saved(device, record);
  ASSERT_TRUE(back);
  EXPECT_NE(back, record);
  EXPECT_TRUE(back->recordChangeTag().has_value());
  EXPECT_TRUE(back->changedKeys().empty());
  EXPECT_FALSE(record->recordChangeTag().has_value());  // the local object is not changed
  EXPECT_EQ(record->changedKeys().size(), 6u);

  auto fetched = fetch(this->fixture.device(), record->recordID());
  EXPECT_EQ(fetched->recordType(), "Thing");
  EXPECT_EQ(fetched->recordChangeTag(), back->recordChangeTag());
  ASSERT_NE(fetched->string("text"), nullptr);
  EXPECT_EQ(*fetched->string("text"), "1");
  EXPECT_FALSE(fetched->int64("text").has_value());
  EXPECT_EQ(fetched->int64("number"), 1);
  EXPECT_EQ(fetched->string("number"), nullptr);
  EXPECT_EQ(fetched->doubleValue("real"), 1.0);
  EXPECT_FALSE(fetched->int64("real").has_value());
  EXPECT_EQ(fetched->date("when"), Date::fromTimeIntervalSince1970(1700000000.25));
  EXPECT_FALSE(fetched->doubleValue("when").has_value());
  EXPECT_EQ(*fetched->bytes("blob"), (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(*fetched->bytes("empty"), Bytes{});
  EXPECT_TRUE(fetched->creationDate().has_value());

  // Equality queries compare kind and value.
  auto matches = [&](FieldValue value) {
    return query(device, Query{"Thing", Predicate::keyEquals("text", std::move(value))}, std::nullopt)
        .matchResults.size();
  };
  EXPECT_EQ(matches(FieldValue(std::string("1"))), 1u);
  EXPECT_EQ(matches(FieldValue(std::int64_t{1})), 0u);
  EXPECT_EQ(matches(FieldValue(std::string("01"))), 0u);
}

TYPED_TEST(DatabaseContractTests, MissingRecordsAndZones) {
  auto device = this->fixture.device();
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("nothing")); }), CKErrorCode::unknownItem));
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("x", peerZone)); }), CKErrorCode::zoneNotFound));
  EXPECT_TRUE(hasCode(thrown([&] { (void)query(device, Query{"Thing"}, peerZone); }), CKErrorCode::zoneNotFound));
  EXPECT_TRUE(hasCode(saveError(device, makeRecord("Thing", "x", peerZone)), CKErrorCode::zoneNotFound));
  auto deleted = modify(device, {}, {RecordID("x", peerZone)});
  EXPECT_TRUE(hasCode(deleted.deleteResults.at(RecordID("x", peerZone)), CKErrorCode::zoneNotFound));

  saveZone(device, peerZone);
  auto record = makeRecord("Thing", "x", peerZone);
  record->setValue("n", FieldValue(std::int64_t{3}));
  ASSERT_TRUE(saved(device, record));
  saveZone(device, peerZone);  // saving an existing zone keeps its records
  EXPECT_EQ(fetch(device, record->recordID())->int64("n"), 3);

  // Deleting a record that does not exist succeeds; deleting one removes it.
  auto result = modify(device, {}, {RecordID("absent", peerZone), record->recordID()});
  EXPECT_EQ(result.deleteResults.at(RecordID("absent", peerZone)), nullptr);
  EXPECT_EQ(result.deleteResults.at(record->recordID()), nullptr);
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, record->recordID()); }), CKErrorCode::unknownItem));

  ASSERT_TRUE(saved(device, record));
  deleteZone(this->fixture.device(), peerZone);
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, record->recordID()); }), CKErrorCode::zoneNotFound));
  saveZone(device, peerZone);
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, record->recordID()); }), CKErrorCode::unknownItem));
}

TYPED_TEST(DatabaseContractTests, ChangedKeysSendOnlyTheKeysChangedOnTheObject) {
  auto first = this->fixture.device();
  auto second = this->fixture.device();
  // Two writers, each with a fresh local record of one identifier and fields of its own.
  auto registration = makeRecord("Device", "D1");
  registration->setValue("name", FieldValue(std::string("Studio")));
  registration->setValue("lastSeen", FieldValue(Date::fromTimeIntervalSince1970(100)));
  ASSERT_TRUE(saved(first, registration));
  auto identity = makeRecord("Device", "D1");
  identity->setValue("identityKeyID", FieldValue(std::string("abc")));
  identity->setValue("lastSeen", FieldValue(Date::fromTimeIntervalSince1970(200)));
  auto merged = saved(second, identity);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->allKeys(), (std::vector<std::string>{"identityKeyID", "lastSeen", "name"}));
  EXPECT_EQ(*merged->string("name"), "Studio");
  EXPECT_EQ(merged->date("lastSeen"), Date::fromTimeIntervalSince1970(200));

  // A copy of a fetched record with one key set sends that key only.
  auto copy = fetch(first, RecordID("D1"))->copy();
  copy->setValue("lastSeen", FieldValue(Date::fromTimeIntervalSince1970(300)));
  auto other = fetch(second, RecordID("D1"));
  other->setValue("name", FieldValue(std::string("Renamed")));
  ASSERT_TRUE(saved(second, other));
  auto last = saved(first, copy);
  EXPECT_EQ(*last->string("name"), "Renamed");
  EXPECT_EQ(last->date("lastSeen"), Date::fromTimeIntervalSince1970(300));

  // Clearing a key removes the field.
  auto clearing = fetch(first, RecordID("D1"));
  clearing->setValue("identityKeyID", std::nullopt);
  EXPECT_EQ(saved(first, clearing)->string("identityKeyID"), nullptr);
}

TYPED_TEST(DatabaseContractTests, SavingAServerRecordWhoseServerCopyIsGone) {
  auto device = this->fixture.device();
  auto record = makeRecord("Thing", "gone");
  record->setValue("a", FieldValue(std::string("x")));
  auto server = saved(device, record);
  ASSERT_TRUE(server);
  (void)modify(this->fixture.device(), {}, {record->recordID()});
  for (auto policy : {SavePolicy::changedKeys, SavePolicy::allKeys, SavePolicy::ifServerRecordUnchanged}) {
    SCOPED_TRACE(static_cast<int>(policy));
    server->setValue("a", FieldValue(std::string("y")));
    EXPECT_TRUE(hasCode(saveError(device, server, policy), CKErrorCode::unknownItem));
  }
  // A new local record of that identifier creates it again.
  EXPECT_TRUE(saved(device, makeRecord("Thing", "gone")));
}

TYPED_TEST(DatabaseContractTests, IfServerRecordUnchangedSavesOnlyFromTheCurrentVersion) {
  auto device = this->fixture.device();
  auto record = makeRecord("Thing", "v");
  record->setValue("a", FieldValue(std::int64_t{1}));
  auto v1 = saved(device, record, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(v1);
  EXPECT_TRUE(hasCode(saveError(device, makeRecord("Thing", "v"), SavePolicy::ifServerRecordUnchanged),
                      CKErrorCode::serverRecordChanged));
  auto stale = v1->copy();
  v1->setValue("a", FieldValue(std::int64_t{2}));
  auto v2 = saved(device, v1, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(v2);
  EXPECT_NE(v2->recordChangeTag(), v1->recordChangeTag());
  stale->setValue("a", FieldValue(std::int64_t{3}));
  EXPECT_TRUE(hasCode(saveError(device, stale, SavePolicy::ifServerRecordUnchanged),
                      CKErrorCode::serverRecordChanged));
  EXPECT_EQ(fetch(device, RecordID("v"))->int64("a"), 2);
}

TYPED_TEST(DatabaseContractTests, AllKeysSendsEveryKeyTheObjectHolds) {
  auto device = this->fixture.device();
  auto record = makeRecord("Thing", "all");
  record->setValue("a", FieldValue(std::int64_t{1}));
  record->setValue("b", FieldValue(std::int64_t{2}));
  auto server = saved(device, record);
  auto other = fetch(device, RecordID("all"));
  other->setValue("a", FieldValue(std::int64_t{10}));
  other->setValue("b", FieldValue(std::int64_t{20}));
  ASSERT_TRUE(saved(device, other));
  // `server` holds a=1, b=2 and changes nothing: allKeys writes both back.
  auto back = saved(device, server, SavePolicy::allKeys);
  EXPECT_EQ(back->int64("a"), 1);
  EXPECT_EQ(back->int64("b"), 2);
}

TYPED_TEST(DatabaseContractTests, AnAtomicCallFailsWholeAndANonAtomicOneRecordByRecord) {
  auto device = this->fixture.device();
  auto typed = makeRecord("Thing", "typed");
  typed->setValue("n", FieldValue(std::int64_t{1}));
  ASSERT_TRUE(saved(device, typed));

  auto good = makeRecord("Thing", "good");
  good->setValue("n", FieldValue(std::int64_t{2}));
  auto bad = makeRecord("Thing", "bad");
  bad->setValue("n", FieldValue(std::string("two")));  // "n" is an integer field
  auto atomic = modify(device, {good, bad}, {RecordID("typed")}, SavePolicy::changedKeys, true);
  EXPECT_TRUE(hasCode(atomic.saveResults.at(RecordID("bad")).error, CKErrorCode::invalidArguments));
  EXPECT_TRUE(hasCode(atomic.saveResults.at(RecordID("good")).error, CKErrorCode::batchRequestFailed));
  EXPECT_TRUE(hasCode(atomic.deleteResults.at(RecordID("typed")), CKErrorCode::batchRequestFailed));
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("good")); }), CKErrorCode::unknownItem));
  EXPECT_EQ(fetch(device, RecordID("typed"))->int64("n"), 1);

  auto loose = modify(device, {good, bad}, {}, SavePolicy::changedKeys, false);
  EXPECT_TRUE(loose.saveResults.at(RecordID("good")).record);
  EXPECT_TRUE(hasCode(loose.saveResults.at(RecordID("bad")).error, CKErrorCode::invalidArguments));
  EXPECT_EQ(fetch(device, RecordID("good"))->int64("n"), 2);
}

TYPED_TEST(DatabaseContractTests, ACallThatFailsAsAWholeIsThrownWithItsItemsNested) {
  auto device = this->fixture.device();
  std::vector<RecordRef> many;
  for (std::size_t i = 0; i <= maximumItemsPerModify; ++i) many.push_back(makeRecord("Thing", "r" + std::to_string(i)));
  auto error = thrown([&] { (void)modify(device, many); });
  ASSERT_TRUE(hasCode(error, CKErrorCode::limitExceeded));
  const auto* partial = error->userInfoValue(partialErrorsByItemIDKey);
  ASSERT_NE(partial, nullptr);
  ASSERT_NE(partial->dictionary(), nullptr);
  EXPECT_EQ(partial->dictionary()->size(), many.size());
  EXPECT_TRUE(hasCode(partial->dictionary()->front().second.error(), CKErrorCode::limitExceeded));
  EXPECT_TRUE(hasCode(thrown([&] { (void)fetch(device, RecordID("r0")); }), CKErrorCode::unknownItem));

  auto twice = makeRecord("Thing", "twice");
  EXPECT_TRUE(hasCode(thrown([&] { (void)modify(device, {twice, twice}); }), CKErrorCode::invalidArguments));
}

TYPED_TEST(DatabaseContractTests, ARecordHoldsAtMostOneMebibyte) {
  auto device = this->fixture.device();
  auto big = makeRecord("Thing", "big");
  big->setValue("a", FieldValue(Bytes(maximumRecordBytes / 2, 1)));
  big->setValue("b", FieldValue(Bytes(maximumRecordBytes / 2, 2)));
  EXPECT_TRUE(hasCode(saveError(device, big), CKErrorCode::limitExceeded));
  auto fits = makeRecord("Thing", "fits");
  fits->setValue("a", FieldValue(Bytes(maximumRecordBytes - 100, 1)));
  EXPECT_TRUE(saved(device, fits));
}

TYPED_TEST(DatabaseContractTests, AQueryAnswersOnePageInFirstSavedOrder) {
  auto device = this->fixture.device();
  saveZone(device, peerZone);
  for (const char* name : {"c", "a", "b"}) {
    auto record = makeRecord("Peer", name, peerZone);
    record->setValue("deviceID", FieldValue(std::string(name)));
    record->setValue("name", FieldValue(std::string("Name ") + name));
    ASSERT_TRUE(saved(device, record));
  }
  auto other = makeRecord("Other", "o", peerZone);
  other->setValue("deviceID", FieldValue(std::string("a")));
  ASSERT_TRUE(saved(device, other));
  // An overwrite keeps the record's place.
  auto again = fetch(device, RecordID("c", peerZone));
  again->setValue("name", FieldValue(std::string("Name c2")));
  ASSERT_TRUE(saved(device, again));

  auto names = [](const QueryResult& result) {
    std::vector<std::string> out;
    for (const auto& [id, entry] : result.matchResults) out.push_back(id.recordName);
    return out;
  };
  auto all = query(device, Query{"Peer"}, peerZone);
  EXPECT_EQ(names(all), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_FALSE(all.cursor.has_value());
  EXPECT_EQ(*all.matchResults[0].second.record->string("name"), "Name c2");

  auto page = query(device, Query{"Peer"}, peerZone, 2);
  EXPECT_EQ(names(page), (std::vector<std::string>{"c", "a"}));
  EXPECT_TRUE(page.cursor.has_value());

  auto one = query(device, Query{"Peer", Predicate::keyEquals("deviceID", FieldValue(std::string("a")))}, peerZone);
  EXPECT_EQ(names(one), (std::vector<std::string>{"a"}));
  auto caseDiffers =
      query(device, Query{"Peer", Predicate::keyEquals("deviceID", FieldValue(std::string("A")))}, peerZone);
  EXPECT_TRUE(caseDiffers.matchResults.empty());

  auto keys = query(device, Query{"Peer"}, peerZone, maximumResults, std::vector<std::string>{"name", "absent"});
  EXPECT_EQ(keys.matchResults[1].second.record->allKeys(), std::vector<std::string>{"name"});

  EXPECT_TRUE(query(device, Query{"Peer"}, std::nullopt).matchResults.empty());  // the default zone holds none
  EXPECT_TRUE(query(device, Query{"NeverSaved"}, peerZone).matchResults.empty());

  // The server's own page limit holds when the caller asks for more.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(saved(device, makeRecord("Many", "m" + std::to_string(i), peerZone)));
  auto capped = query(device, Query{"Many"}, peerZone, 1000);
  EXPECT_EQ(capped.matchResults.size(), 50u);
  EXPECT_TRUE(capped.cursor.has_value());
}

TYPED_TEST(DatabaseContractTests, TheSchemaKeepsOneKindPerField) {
  auto device = this->fixture.device();
  auto first = makeRecord("Thing", "k1");
  first->setValue("flag", FieldValue(std::int64_t{1}));
  ASSERT_TRUE(saved(device, first));
  auto second = makeRecord("Thing", "k2");
  second->setValue("flag", FieldValue(std::string("1")));
  EXPECT_TRUE(hasCode(saveError(device, second), CKErrorCode::invalidArguments));
  auto other = makeRecord("OtherThing", "k3");
  other->setValue("flag", FieldValue(std::string("1")));  // another type may use the name with another kind
  EXPECT_TRUE(saved(device, other));
  auto names = makeRecord("Thing", "bad name", {});
  names->setValue("not a field", FieldValue(std::int64_t{1}));
  EXPECT_TRUE(hasCode(saveError(device, names), CKErrorCode::invalidArguments));
}

template <typename Fixture>
class ProductionSchemaContractTests : public ::testing::Test {
 protected:
  ProductionSchemaContractTests() : fixture(SchemaMode::production) {}
  Fixture fixture;
};

TYPED_TEST_SUITE(ProductionSchemaContractTests, Implementations, FixtureNames);

TYPED_TEST(ProductionSchemaContractTests, UnknownTypesAndFieldsAreRefusedAndClearingThemSucceeds) {
  auto device = this->fixture.device();
  auto identity = makeRecord("QuarnParticipantIdentity", "identity-1");
  identity->setValue("keyID", FieldValue(std::string("1")));
  auto error = saveError(device, identity);
  ASSERT_TRUE(hasCode(error, CKErrorCode::invalidArguments));
  EXPECT_EQ(error->localizedDescription(), "Cannot create new type QuarnParticipantIdentity in production schema");
  EXPECT_TRUE(hasCode(thrown([&] { (void)query(device, Query{"QuarnParticipantIdentity"}, std::nullopt); }),
                      CKErrorCode::unknownItem));

  auto sample = makeRecord("QuarnPeer", "sample");
  sample->setValue("deviceID", FieldValue(std::string("D")));
  sample->setValue("name", FieldValue(std::string("N")));
  this->fixture.deploy(sample);

  auto peer = makeRecord("QuarnPeer", "P1");
  peer->setValue("deviceID", FieldValue(std::string("P1")));
  peer->setValue("overlayHintsBlob", FieldValue(Bytes{1}));
  auto refused = saveError(device, peer);
  ASSERT_TRUE(hasCode(refused, CKErrorCode::invalidArguments));
  EXPECT_EQ(refused->localizedDescription(),
            "Cannot create or modify field 'overlayHintsBlob' in record 'QuarnPeer' in production schema");

  // The same record with the unknown field cleared saves: clearing a field the schema lacks succeeds.
  peer->setValue("overlayHintsBlob", std::nullopt);
  auto back = saved(device, peer);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->allKeys(), std::vector<std::string>{"deviceID"});
  EXPECT_TRUE(hasCode(thrown([&] {
                        (void)query(device, Query{"QuarnPeer", Predicate::keyEquals("relaySessionID",
                                                                                    FieldValue(std::string("x")))},
                                    std::nullopt);
                      }),
                      CKErrorCode::invalidArguments));
  EXPECT_EQ(query(device, Query{"QuarnPeer"}, std::nullopt).matchResults.size(), 1u);
}

}  // namespace
}  // namespace platform::cloudkit::testing
