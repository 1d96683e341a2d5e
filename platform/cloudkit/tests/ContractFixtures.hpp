// The two implementations of the cloud database, behind one fixture shape,
// for the contract suite: each gives devices (containers of one account),
// the account switch and the schema mode.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/cloudkit/Container.hpp"
#include "platform/cloudkit/InMemoryCloudKit.hpp"
#include "platform/cloudkit/SqliteCloudKit.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace platform::cloudkit::testing {

/// Runs an awaitable to its end from the test's thread.
template <typename F>
auto run(F body) {
  return platform::concurrency::runBlocking(std::move(body));
}

inline constexpr const char* containerIdentifier = "com.quarn.tests.cloud";

inline void saveAndDelete(const std::shared_ptr<Container>& device, const RecordRef& sample) {
  auto db = device->privateCloudDatabase();
  run([&]() -> boost::asio::awaitable<void> {
    std::vector<RecordRef> saving;
    saving.push_back(sample);
    std::vector<RecordID> deleting;
    deleting.push_back(sample->recordID());
    auto saved = co_await db->modifyRecords(saving, {}, SavePolicy::changedKeys, true);
    if (auto error = saved.saveResults.at(sample->recordID()).error) throw CloudKitError(error);
    (void)co_await db->modifyRecords({}, deleting, SavePolicy::changedKeys, true);
  });
}

class InMemoryFixture {
 public:
  static constexpr const char* name = "InMemory";
  explicit InMemoryFixture(SchemaMode mode = SchemaMode::development) {
    InMemoryCloudKitServer::Settings settings;
    settings.schemaMode = mode;
    settings.maximumResultsPerQuery = 50;
    server_ = InMemoryCloudKitServer::make(settings);
  }
  std::shared_ptr<Container> device() { return server_->makeContainer(containerIdentifier); }
  void setAccount(AccountStatus status) { server_->setAccountStatus(status); }
  /// Deploys the sample's type and fields as a developer would: saved in development mode, then deleted.
  void deploy(const RecordRef& sample) {
    auto mode = server_->schemaMode();
    server_->setSchemaMode(SchemaMode::development);
    saveAndDelete(device(), sample);
    server_->setSchemaMode(mode);
  }
  InMemoryCloudKitServer& server() { return *server_; }

 private:
  std::shared_ptr<InMemoryCloudKitServer> server_;
};

class SqliteFixture {
 public:
  static constexpr const char* name = "Sqlite";
  explicit SqliteFixture(SchemaMode mode = SchemaMode::development) {
    options_.directory = directory_.path();
    options_.schemaMode = mode;
    options_.maximumResultsPerQuery = 50;
    options_.busyTimeout = std::chrono::milliseconds(100);
    SqliteCloudKit::writeAccount(directory_.path(), AccountStatus::available, "_contract-user");
  }
  /// A device of its own: its own container object and database connection.
  std::shared_ptr<Container> device() { return SqliteCloudKit::makeContainer(options_, containerIdentifier); }
  void setAccount(AccountStatus status) {
    SqliteCloudKit::writeAccount(directory_.path(), status, "_contract-user");
  }
  void deploy(const RecordRef& sample) {
    auto development = options_;
    development.schemaMode = SchemaMode::development;
    saveAndDelete(SqliteCloudKit::makeContainer(development, containerIdentifier), sample);
  }
  SqliteCloudKitOptions& options() { return options_; }
  std::filesystem::path databaseFile() const {
    return SqliteCloudKit::databaseFile(directory_.path(), containerIdentifier, "_contract-user");
  }

 private:
  testsupport::TemporaryDirectory directory_{"cloudkit-contract"};
  SqliteCloudKitOptions options_;
};

}  // namespace platform::cloudkit::testing
