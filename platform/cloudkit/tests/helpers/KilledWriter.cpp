// The writer that the killed-writer test starts and kills: it commits a
// small batch of records ("committed-0" to "committed-9"), then saves a
// batch large enough to spill into the write-ahead log before the commit,
// and inside that write transaction, just before the commit, it prints
// "writing" and waits to be killed.
//
//   platform_cloudkit_killed_writer DIRECTORY CONTAINER
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cloudkit/SqliteCloudKit.hpp"
#include "platform/concurrency/Task.hpp"

int main(int argc, char** argv) {
  using namespace platform::cloudkit;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY CONTAINER\n", argv[0]);
    return 2;
  }
  SqliteCloudKitOptions options;
  options.directory = argv[1];
  bool armed = false;
  options.beforeCommit = [&armed] {
    if (!armed) return;
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause();
  };
  auto device = SqliteCloudKit::makeContainer(options, argv[2]);
  if (!device) return 2;
  auto db = device->privateCloudDatabase();
  auto saveAll = [&db](std::vector<RecordRef> records) {
    auto save = [&]() -> boost::asio::awaitable<ModifyRecordsResult> {
      co_return co_await db->modifyRecords(records, {}, SavePolicy::changedKeys, true);
    };
    return platform::concurrency::runBlocking(std::move(save));
  };

  std::vector<RecordRef> committed;
  for (int i = 0; i < 10; ++i) {
    auto record = std::make_shared<Record>("Thing", RecordID("committed-" + std::to_string(i)));
    record->setValue("n", FieldValue(std::int64_t{i}));
    committed.push_back(record);
  }
  auto result = saveAll(std::move(committed));
  for (const auto& [id, entry] : result.saveResults) {
    if (entry.error) return 2;
  }

  armed = true;
  std::vector<RecordRef> batch;
  for (int i = 0; i < 400; ++i) {
    auto record = std::make_shared<Record>("Thing", RecordID("killed-" + std::to_string(i)));
    record->setValue("payload", FieldValue(platform::foundation::Bytes(16 * 1024, static_cast<std::uint8_t>(i))));
    batch.push_back(record);
  }
  (void)saveAll(std::move(batch));
  std::fputs("committed\n", stdout);  // the test fails on this line
  return 1;
}
