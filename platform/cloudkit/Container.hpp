// A container of the cloud database, named by its identifier: the account
// status of the signed-in user, that user's record identifier and the
// user's private database. Containers are made by a ContainerFactory; the
// process-wide one serves containers from the database files under one
// directory (SqliteCloudKit), and tests hand their own to the code they
// test.
//
//   auto container = defaultContainerFactory()("com.example.app");
//   auto status = co_await container->accountStatus();
//   auto records = co_await container->privateCloudDatabase()->records(query, zone, std::nullopt, maximumResults);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/cloudkit/Database.hpp"
#include "platform/cloudkit/Record.hpp"

namespace platform::cloudkit {

/// The account status values, with the platform's raw values; any other raw value is possible.
enum class AccountStatus : std::int64_t {
  couldNotDetermine = 0,
  available = 1,
  restricted = 2,
  noAccount = 3,
  temporarilyUnavailable = 4,
};

class Container {
 public:
  virtual ~Container() = default;
  [[nodiscard]] virtual const std::string& containerIdentifier() const = 0;
  /// Completes once with the status, or throws CloudKitError.
  virtual boost::asio::awaitable<AccountStatus> accountStatus() = 0;
  /// The signed-in user's record identifier; throws CloudKitError (notAuthenticated without an account).
  virtual boost::asio::awaitable<RecordID> userRecordID() = 0;
  /// The same database object on every call.
  [[nodiscard]] virtual std::shared_ptr<Database> privateCloudDatabase() = 0;
};

/// Makes the container of an identifier; null when there can be none.
using ContainerFactory = std::function<std::shared_ptr<Container>(const std::string& containerIdentifier)>;

/// The process-wide factory: SqliteCloudKit over the directory named by the
/// environment variable QUARN_CLOUDKIT_DIRECTORY, else
/// $XDG_DATA_HOME/quarn/cloudkit, else ~/.local/share/quarn/cloudkit, in
/// development schema mode.
[[nodiscard]] ContainerFactory defaultContainerFactory();

}  // namespace platform::cloudkit
