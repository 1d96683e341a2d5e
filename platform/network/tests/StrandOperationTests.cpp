#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/concurrency/Task.hpp"
#include "platform/network/detail/StrandOperation.hpp"

namespace {

namespace pc = platform::concurrency;
using platform::network::detail::Done;
using platform::network::detail::onStrand;
using boost::asio::awaitable;

struct Seen {
  std::vector<std::string> order;
  bool resumedOnWaiterStrand = false;
  int value = 0;
};

/// Awaits an operation on `operationStrand` that succeeds inside its own start.
awaitable<Seen> awaitOperationEndingInItsStart(pc::Strand waiterStrand, pc::Strand operationStrand) {
  Seen seen;
  auto start = [&seen](Done<int> done) {
    done.succeed(5);
    seen.order.push_back("start returned");
  };
  seen.value = co_await onStrand<int>(operationStrand, std::move(start));
  seen.order.push_back("waiter resumed");
  seen.resumedOnWaiterStrand = waiterStrand.running_in_this_thread();
  co_return seen;
}

TEST(StrandOperationTests, AnOperationEndingInsideItsStartResumesItsWaiterAfterTheStartOnTheWaitersStrand) {
  auto waiter = pc::makeStrand();
  auto other = pc::makeStrand();
  struct Row {
    const char* name;
    pc::Strand operationStrand;
  };
  for (const auto& row : {Row{"same strand", waiter}, Row{"another strand", other}}) {
    SCOPED_TRACE(row.name);
    auto body = [waiter, strand = row.operationStrand]() { return awaitOperationEndingInItsStart(waiter, strand); };
    auto seen = pc::Task<Seen>::spawnOnStrand(waiter, std::move(body)).get();
    EXPECT_EQ(seen.order, (std::vector<std::string>{"start returned", "waiter resumed"}));
    EXPECT_TRUE(seen.resumedOnWaiterStrand);
    EXPECT_EQ(seen.value, 5);
  }
}

}  // namespace
