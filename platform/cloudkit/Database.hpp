// The contract of the signed-in account's private database: record zones,
// queries of one page, record fetch by identifier, and record modification
// with a save policy and per-record results. Two implementations keep it:
// SqliteCloudKit (a database file that several processes share, one device
// each) and InMemoryCloudKit (one process, with scripted faults); the
// contract suite in tests/ runs on both.
//
// What every implementation promises:
// - Every operation may suspend. Operations of the whole call that fail
//   throw CloudKitError; nothing is thrown for a problem of one record.
// - The account must be available: otherwise every call throws
//   notAuthenticated (9).
// - The default zone always exists. A record of another zone needs its
//   zone saved first: a fetch or query in a missing zone throws
//   zoneNotFound (26); a save or delete there gets zoneNotFound as that
//   record's result. Saving a zone that exists succeeds and keeps its
//   records; deleting a zone deletes its records.
// - Fetching a record that does not exist throws unknownItem (11).
// - A query answers its first page only: the records of the type in the
//   zone that match, in the order in which they were first saved, at most
//   the smaller of the limit asked for and the server's own limit per page
//   (maximumResults asks for the server's limit), and no more field bytes
//   than the server's page budget. A cursor says that more records match;
//   this layer has no call that follows it. A query with desired keys
//   answers only those fields.
// - modifyRecords answers one result per record to save (the server's new
//   record, clean, with all its fields and a new change tag, or that
//   record's error) and per identifier to delete (deleting a record that
//   does not exist succeeds). The local record objects are not changed.
// - Save policies. A record never saved (no change tag) creates the record,
//   or, under changedKeys and allKeys, overwrites the keys it sends on the
//   server's record of that identifier. A record with a change tag whose
//   server copy is gone gets unknownItem (11). Under
//   ifServerRecordUnchanged a record that exists on the server is saved
//   only from the server's current change tag; otherwise, and for a new
//   record whose identifier exists, the result is serverRecordChanged (14).
//   changedKeys sends only the keys changed on the record object: keys
//   another writer saved stay as they are. allKeys sends every key the
//   object holds and the keys it cleared.
// - The schema: each record type has fields of one kind each. Writing a
//   value of another kind than the field's is invalidArguments (12). In
//   production mode an unknown record type ("Cannot create new type <T> in
//   production schema") or an unknown field is invalidArguments; in
//   development mode saving extends the schema. Clearing a field the schema
//   lacks succeeds.
// - A record with more than 1 MiB of field values gets limitExceeded (27).
// - With atomically true, one failed record fails them all: nothing is
//   written, and every other record gets batchRequestFailed (22).
// - A call that fails as a whole (a busy database: zoneBusy (23); more than
//   400 records in one call: limitExceeded (27)) is thrown, with the error
//   of each item nested under partialErrorsByItemIDKey.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/cloudkit/CloudKitError.hpp"
#include "platform/cloudkit/Query.hpp"
#include "platform/cloudkit/Record.hpp"

namespace platform::cloudkit {

enum class SavePolicy : int { ifServerRecordUnchanged = 0, changedKeys = 1, allKeys = 2 };

/// Ask for the server's own page limit.
inline constexpr std::size_t maximumResults = 0;
/// The most records and identifiers one modify call may carry.
inline constexpr std::size_t maximumItemsPerModify = 400;
/// The most field bytes one record may hold.
inline constexpr std::size_t maximumRecordBytes = 1024 * 1024;

/// A record, or that record's error.
struct RecordResult {
  RecordRef record;
  ErrorRef error;
};

/// Where a query page ended; opaque to callers.
struct QueryCursor {
  std::string position;
};

struct QueryResult {
  std::vector<std::pair<RecordID, RecordResult>> matchResults;
  std::optional<QueryCursor> cursor;
};

struct ModifyRecordsResult {
  std::map<RecordID, RecordResult> saveResults;
  /// No error: deleted.
  std::map<RecordID, ErrorRef> deleteResults;
};

struct ModifyRecordZonesResult {
  std::map<RecordZoneID, ErrorRef> saveResults;
  std::map<RecordZoneID, ErrorRef> deleteResults;
};

class Database {
 public:
  virtual ~Database() = default;

  virtual boost::asio::awaitable<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                                            std::vector<RecordZoneID> deleting) = 0;
  /// The zone is the default zone when none is given; no desired keys means every field.
  virtual boost::asio::awaitable<QueryResult> records(Query query, std::optional<RecordZoneID> zoneID,
                                                      std::optional<std::vector<std::string>> desiredKeys,
                                                      std::size_t resultsLimit) = 0;
  virtual boost::asio::awaitable<RecordRef> record(RecordID recordID) = 0;
  virtual boost::asio::awaitable<ModifyRecordsResult> modifyRecords(std::vector<RecordRef> saving,
                                                                    std::vector<RecordID> deleting,
                                                                    SavePolicy savePolicy, bool atomically) = 0;
};

}  // namespace platform::cloudkit
