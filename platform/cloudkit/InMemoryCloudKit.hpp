// The cloud database inside one process, for tests: one server object holds
// the account and the private database of each container, with the same
// rules as the SQLite implementation, and lets a test script faults and see
// the calls made. Containers made from one server are devices of one
// account.
//
//   auto server = InMemoryCloudKitServer::make();
//   server->failNext(InMemoryCloudKitServer::Operation::modifyRecords, 2,
//                    makeCloudKitError(CKErrorCode::networkFailure, "offline"));
//   server->failRecordNext("E621E1F8-...", 1, makeCloudKitError(CKErrorCode::invalidArguments, "no field"));
//   auto container = server->makeContainer("com.example.app");
//   ... server->callCount(InMemoryCloudKitServer::Operation::record) ...
//
// Every operation suspends once (it resumes through the caller's executor)
// before it takes effect, as a call to a server would.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Container.hpp"
#include "platform/cloudkit/SchemaMode.hpp"
#include "platform/cloudkit/detail/ServerRules.hpp"

namespace platform::cloudkit {

/// What a client sent of one record.
using SentRecord = detail::OutgoingRecord;

class InMemoryCloudKitServer : public std::enable_shared_from_this<InMemoryCloudKitServer> {
 public:
  enum class Operation { accountStatus, userRecordID, modifyRecordZones, records, record, modifyRecords };

  struct Settings {
    SchemaMode schemaMode = SchemaMode::development;
    std::size_t maximumResultsPerQuery = 200;
    std::size_t maximumQueryPageBytes = 16 * 1024 * 1024;
  };

  /// One modify call as it arrived.
  struct ModifyCall {
    std::string containerIdentifier;
    std::vector<SentRecord> saving;
    std::vector<RecordID> deleting;
    SavePolicy savePolicy = SavePolicy::ifServerRecordUnchanged;
    bool atomically = false;
  };

  [[nodiscard]] static std::shared_ptr<InMemoryCloudKitServer> make(Settings settings);
  [[nodiscard]] static std::shared_ptr<InMemoryCloudKitServer> make() { return make(Settings{}); }

  /// Available, with the user record name "_inmemory-user", until changed.
  void setAccountStatus(AccountStatus status);
  void setUserRecordName(std::optional<std::string> name);
  /// Switches the schema mode, as a deployment does; the schema itself stays.
  void setSchemaMode(SchemaMode mode);
  [[nodiscard]] SchemaMode schemaMode() const;

  /// A device's container; its database is shared with every other container of that identifier.
  [[nodiscard]] std::shared_ptr<Container> makeContainer(const std::string& containerIdentifier);
  /// Makes a container for any identifier.
  [[nodiscard]] ContainerFactory containerFactory();

  /// The next `count` calls of the operation throw `error` (queued after earlier scripts).
  void failNext(Operation operation, std::size_t count, ErrorRef error);
  /// In the next `count` modify calls that save or delete the record of that
  /// name, its result is `error` and it is not written (with atomically, the
  /// other records then fail with batchRequestFailed).
  void failRecordNext(const std::string& recordName, std::size_t count, ErrorRef error);

  /// Calls made so far, failed ones included.
  [[nodiscard]] std::size_t callCount(Operation operation) const;
  [[nodiscard]] std::vector<ModifyCall> modifyCalls() const;
  [[nodiscard]] std::vector<Query> queries() const;
  [[nodiscard]] std::vector<RecordID> fetches() const;
  void clearCalls();

  struct State;

 private:
  friend class InMemoryContainer;
  friend class InMemoryDatabase;
  explicit InMemoryCloudKitServer(Settings settings);

  /// Counts the call and throws a scripted error, or the account's error for database calls.
  void enter(Operation operation, bool needsAccount);

  detail::ServerSettings rules_;
  mutable std::mutex lock_;
  AccountStatus accountStatus_ = AccountStatus::available;
  std::optional<std::string> userRecordName_ = "_inmemory-user";
  std::map<std::string, std::shared_ptr<State>> databases_;
  std::map<Operation, std::vector<std::pair<std::size_t, ErrorRef>>> faults_;
  std::map<std::string, std::vector<std::pair<std::size_t, ErrorRef>>> recordFaults_;
  std::map<Operation, std::size_t> calls_;
  std::vector<ModifyCall> modifyCalls_;
  std::vector<Query> queries_;
  std::vector<RecordID> fetches_;
};

}  // namespace platform::cloudkit
