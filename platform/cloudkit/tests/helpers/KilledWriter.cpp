// The writer that the killed-writer test starts and kills: it saves one
// batch of records large enough to spill into the write-ahead log before
// the commit, and inside the write transaction, just before the commit, it
// prints "writing" and waits to be killed.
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
  options.beforeCommit = [] {
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause();
  };
  auto device = SqliteCloudKit::makeContainer(options, argv[2]);
  if (!device) return 2;
  std::vector<RecordRef> batch;
  for (int i = 0; i < 400; ++i) {
    auto record = std::make_shared<Record>("Thing", RecordID("killed-" + std::to_string(i)));
    record->setValue("payload", FieldValue(platform::foundation::Bytes(16 * 1024, static_cast<std::uint8_t>(i))));
    batch.push_back(record);
  }
  auto db = device->privateCloudDatabase();
  auto save = [&]() -> boost::asio::awaitable<ModifyRecordsResult> {
    co_return co_await db->modifyRecords(batch, {}, SavePolicy::changedKeys, true);
  };
  (void)platform::concurrency::runBlocking(std::move(save));
  std::fputs("committed\n", stdout);  // the test fails on this line
  return 1;
}
