#include "platform/cloudkit/InMemoryCloudKit.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::cloudkit {

using detail::StoredRecord;

struct InMemoryCloudKitServer::State {
  std::set<RecordZoneID> zones;
  struct Entry {
    std::uint64_t sequence = 0;
    StoredRecord record;
  };
  std::map<RecordID, Entry> records;
  std::set<std::string> schemaTypes;
  std::map<std::pair<std::string, std::string>, FieldType> schemaFields;
  std::uint64_t changeNumber = 0;
  std::uint64_t nextSequence = 0;
};

namespace {

using State = InMemoryCloudKitServer::State;

class MemoryStore final : public detail::Store {
 public:
  explicit MemoryStore(State& state) : state_(state) {}

  bool zoneExists(const RecordZoneID& zone) override { return state_.zones.count(zone) != 0; }
  void saveZone(const RecordZoneID& zone) override { state_.zones.insert(zone); }
  void deleteZone(const RecordZoneID& zone) override {
    state_.zones.erase(zone);
    for (auto it = state_.records.begin(); it != state_.records.end();)
      it = it->first.zoneID == zone ? state_.records.erase(it) : std::next(it);
  }
  std::optional<StoredRecord> load(const RecordID& id) override {
    auto it = state_.records.find(id);
    if (it == state_.records.end()) return std::nullopt;
    return it->second.record;
  }
  void put(const StoredRecord& record) override {
    auto it = state_.records.find(record.recordID);
    if (it != state_.records.end()) {
      it->second.record = record;
    } else {
      state_.records.emplace(record.recordID, State::Entry{state_.nextSequence++, record});
    }
  }
  void remove(const RecordID& id) override { state_.records.erase(id); }
  std::optional<FieldType> schemaField(const std::string& type, const std::string& field) override {
    auto it = state_.schemaFields.find({type, field});
    if (it == state_.schemaFields.end()) return std::nullopt;
    return it->second;
  }
  bool schemaHasType(const std::string& type) override { return state_.schemaTypes.count(type) != 0; }
  void addSchemaType(const std::string& type) override { state_.schemaTypes.insert(type); }
  void addSchemaField(const std::string& type, const std::string& field, FieldType kind) override {
    state_.schemaFields.emplace(std::make_pair(type, field), kind);
  }
  std::uint64_t nextChangeNumber() override { return ++state_.changeNumber; }
  Page query(const RecordZoneID& zone, const Query& query, std::size_t limit, std::size_t byteBudget) override {
    std::vector<const State::Entry*> matching;
    for (const auto& [id, entry] : state_.records)
      if (id.zoneID == zone && entry.record.recordType == query.recordType &&
          query.predicate.matches(entry.record.fields))
        matching.push_back(&entry);
    std::sort(matching.begin(), matching.end(),
              [](const State::Entry* a, const State::Entry* b) { return a->sequence < b->sequence; });
    Page page;
    std::size_t bytes = 0;
    for (const auto* entry : matching) {
      if (page.records.size() == limit || (!page.records.empty() && bytes >= byteBudget)) {
        page.more = true;
        break;
      }
      for (const auto& [name, value] : entry->record.fields) bytes += name.size() + fieldValueSize(value);
      page.records.push_back(entry->record);
    }
    return page;
  }

 private:
  State& state_;
};

// Takes one use of the first scripted error in the queue, if any.
ErrorRef takeScripted(std::vector<std::pair<std::size_t, ErrorRef>>& queue) {
  if (queue.empty()) return nullptr;
  auto error = queue.front().second;
  if (--queue.front().first == 0) queue.erase(queue.begin());
  return error;
}

boost::asio::awaitable<void> suspendOnce() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace

class InMemoryDatabase final : public Database {
 public:
  InMemoryDatabase(std::shared_ptr<InMemoryCloudKitServer> server, std::string identifier)
      : server_(std::move(server)), identifier_(std::move(identifier)) {}

  boost::asio::awaitable<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                                    std::vector<RecordZoneID> deleting) override {
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->enter(InMemoryCloudKitServer::Operation::modifyRecordZones, true);
    MemoryStore store(state());
    co_return detail::modifyRecordZones(store, saving, deleting);
  }

  boost::asio::awaitable<QueryResult> records(Query query, std::optional<RecordZoneID> zoneID,
                                              std::optional<std::vector<std::string>> desiredKeys,
                                              std::size_t resultsLimit) override {
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->queries_.push_back(query);
    server_->enter(InMemoryCloudKitServer::Operation::records, true);
    MemoryStore store(state());
    co_return detail::queryRecords(store, server_->rules_, query, zoneID, desiredKeys, resultsLimit);
  }

  boost::asio::awaitable<RecordRef> record(RecordID recordID) override {
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->fetches_.push_back(recordID);
    server_->enter(InMemoryCloudKitServer::Operation::record, true);
    MemoryStore store(state());
    co_return detail::fetchRecord(store, recordID);
  }

  boost::asio::awaitable<ModifyRecordsResult> modifyRecords(std::vector<RecordRef> saving,
                                                            std::vector<RecordID> deleting, SavePolicy savePolicy,
                                                            bool atomically) override {
    std::vector<SentRecord> outgoing;
    outgoing.reserve(saving.size());
    for (const auto& record : saving) outgoing.push_back(SentRecord::of(*record));
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->modifyCalls_.push_back({identifier_, outgoing, deleting, savePolicy, atomically});
    server_->enter(InMemoryCloudKitServer::Operation::modifyRecords, true);
    detail::checkModifyCall(outgoing, deleting);

    // Scripted record errors first; the rules decide the rest.
    std::map<RecordID, ErrorRef> scripted;
    auto script = [&](const RecordID& id) {
      auto it = server_->recordFaults_.find(id.recordName);
      if (it == server_->recordFaults_.end()) return;
      if (auto error = takeScripted(it->second)) scripted[id] = error;
      if (it->second.empty()) server_->recordFaults_.erase(it);
    };
    for (const auto& record : outgoing) script(record.recordID);
    for (const auto& id : deleting) script(id);

    ModifyRecordsResult result;
    if (atomically && !scripted.empty()) {
      auto batch = makeCloudKitError(CKErrorCode::batchRequestFailed,
                                     "The item was not saved because another item of the atomic call failed.");
      for (const auto& record : outgoing) {
        auto it = scripted.find(record.recordID);
        result.saveResults[record.recordID] = RecordResult{nullptr, it != scripted.end() ? it->second : batch};
      }
      for (const auto& id : deleting) {
        auto it = scripted.find(id);
        result.deleteResults[id] = it != scripted.end() ? it->second : batch;
      }
      co_return result;
    }
    std::vector<SentRecord> remainingSaves;
    std::vector<RecordID> remainingDeletes;
    for (const auto& record : outgoing) {
      if (auto it = scripted.find(record.recordID); it != scripted.end())
        result.saveResults[record.recordID] = RecordResult{nullptr, it->second};
      else
        remainingSaves.push_back(record);
    }
    for (const auto& id : deleting) {
      if (auto it = scripted.find(id); it != scripted.end())
        result.deleteResults[id] = it->second;
      else
        remainingDeletes.push_back(id);
    }
    MemoryStore store(state());
    auto decided = detail::modifyRecords(store, server_->rules_, remainingSaves, remainingDeletes, savePolicy,
                                         atomically, platform::foundation::Date::now());
    result.saveResults.merge(decided.saveResults);
    result.deleteResults.merge(decided.deleteResults);
    co_return result;
  }

 private:
  State& state() {
    auto& slot = server_->databases_[identifier_];
    if (!slot) slot = std::make_shared<State>();
    return *slot;
  }

  std::shared_ptr<InMemoryCloudKitServer> server_;
  std::string identifier_;
};

class InMemoryContainer final : public Container {
 public:
  InMemoryContainer(std::shared_ptr<InMemoryCloudKitServer> server, std::string identifier)
      : server_(server), identifier_(identifier), database_(std::make_shared<InMemoryDatabase>(server, identifier)) {}

  const std::string& containerIdentifier() const override { return identifier_; }

  boost::asio::awaitable<AccountStatus> accountStatus() override {
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->enter(InMemoryCloudKitServer::Operation::accountStatus, false);
    co_return server_->accountStatus_;
  }

  boost::asio::awaitable<RecordID> userRecordID() override {
    co_await suspendOnce();
    std::lock_guard guard(server_->lock_);
    server_->enter(InMemoryCloudKitServer::Operation::userRecordID, false);
    if (server_->accountStatus_ != AccountStatus::available || !server_->userRecordName_)
      detail::throwError(CKErrorCode::notAuthenticated, "No account is signed in.");
    co_return RecordID(*server_->userRecordName_);
  }

  std::shared_ptr<Database> privateCloudDatabase() override { return database_; }

 private:
  std::shared_ptr<InMemoryCloudKitServer> server_;
  std::string identifier_;
  std::shared_ptr<InMemoryDatabase> database_;
};

InMemoryCloudKitServer::InMemoryCloudKitServer(Settings settings) {
  rules_.schemaMode = settings.schemaMode;
  rules_.maximumResultsPerQuery = settings.maximumResultsPerQuery;
  rules_.maximumQueryPageBytes = settings.maximumQueryPageBytes;
}

std::shared_ptr<InMemoryCloudKitServer> InMemoryCloudKitServer::make(Settings settings) {
  return std::shared_ptr<InMemoryCloudKitServer>(new InMemoryCloudKitServer(settings));
}

void InMemoryCloudKitServer::setAccountStatus(AccountStatus status) {
  std::lock_guard guard(lock_);
  accountStatus_ = status;
}

void InMemoryCloudKitServer::setSchemaMode(SchemaMode mode) {
  std::lock_guard guard(lock_);
  rules_.schemaMode = mode;
}

SchemaMode InMemoryCloudKitServer::schemaMode() const {
  std::lock_guard guard(lock_);
  return rules_.schemaMode;
}

void InMemoryCloudKitServer::setUserRecordName(std::optional<std::string> name) {
  std::lock_guard guard(lock_);
  userRecordName_ = std::move(name);
}

std::shared_ptr<Container> InMemoryCloudKitServer::makeContainer(const std::string& containerIdentifier) {
  return std::make_shared<InMemoryContainer>(shared_from_this(), containerIdentifier);
}

ContainerFactory InMemoryCloudKitServer::containerFactory() {
  std::weak_ptr<InMemoryCloudKitServer> weak = shared_from_this();
  return [weak](const std::string& identifier) -> std::shared_ptr<Container> {
    auto server = weak.lock();
    return server ? server->makeContainer(identifier) : nullptr;
  };
}

void InMemoryCloudKitServer::failNext(Operation operation, std::size_t count, ErrorRef error) {
  if (count == 0) return;
  std::lock_guard guard(lock_);
  faults_[operation].emplace_back(count, std::move(error));
}

void InMemoryCloudKitServer::failRecordNext(const std::string& recordName, std::size_t count, ErrorRef error) {
  if (count == 0) return;
  std::lock_guard guard(lock_);
  recordFaults_[recordName].emplace_back(count, std::move(error));
}

std::size_t InMemoryCloudKitServer::callCount(Operation operation) const {
  std::lock_guard guard(lock_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<InMemoryCloudKitServer::ModifyCall> InMemoryCloudKitServer::modifyCalls() const {
  std::lock_guard guard(lock_);
  return modifyCalls_;
}

std::vector<Query> InMemoryCloudKitServer::queries() const {
  std::lock_guard guard(lock_);
  return queries_;
}

std::vector<RecordID> InMemoryCloudKitServer::fetches() const {
  std::lock_guard guard(lock_);
  return fetches_;
}

void InMemoryCloudKitServer::clearCalls() {
  std::lock_guard guard(lock_);
  calls_.clear();
  modifyCalls_.clear();
  queries_.clear();
  fetches_.clear();
}

void InMemoryCloudKitServer::enter(Operation operation, bool needsAccount) {
  ++calls_[operation];
  auto it = faults_.find(operation);
  if (it != faults_.end()) {
    auto error = takeScripted(it->second);
    if (it->second.empty()) faults_.erase(it);
    if (error) throw CloudKitError(error);
  }
  if (!needsAccount) return;
  if (accountStatus_ == AccountStatus::temporarilyUnavailable)
    detail::throwError(CKErrorCode::accountTemporarilyUnavailable, "The account is temporarily unavailable.");
  if (accountStatus_ != AccountStatus::available || !userRecordName_)
    detail::throwError(CKErrorCode::notAuthenticated, "No account is signed in.");
}

}  // namespace platform::cloudkit
