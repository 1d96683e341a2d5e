// Running coroutines and waiting for callbacks in the network tests, each
// wait bounded so that a fault fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "test-support/TestSupport.hpp"

namespace platform::network::test_support {

using testsupport::Collector;
using testsupport::runAwaitable;

}  // namespace platform::network::test_support
