#include "platform/concurrency/BlockingWork.hpp"

namespace platform::concurrency {

boost::asio::thread_pool& blockingWorkPool() {
  // Never destroyed: work may still run while static destructors do.
  static auto* pool = new boost::asio::thread_pool(blockingWorkThreadCount);
  return *pool;
}

}  // namespace platform::concurrency
