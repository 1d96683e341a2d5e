#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinLogger.hpp"
#include "TavrinKit/TavrinSignpost.hpp"
#include "platform/log/Signpost.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

using platform::log::RecordingSignpostBackend;
using platform::log::SignpostID;
using platform::log::SignpostType;
using Category = TavrinLogger::Category;

// The category switch is read once per process: each case runs in a child
// with TAVRIN_LOG=host, so host marks are on and timing marks off.
template <typename Body>
void inChildWithHostLogging(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("TAVRIN_LOG", "host", 1);
        auto recording = std::make_shared<RecordingSignpostBackend>();
        platform::log::setSignpostBackend(recording);
        std::exit(body(*recording) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TavrinLoggerSignposts, EventsCarryTheCallSiteAndTheMessageOnlyWhenNotEmpty) {
  inChildWithHostLogging([](RecordingSignpostBackend& recording) {
    TavrinLogger::signpostEvent(Category::host, "Unlock", [] { return "granted"; }, "TavrinKit/Unlock", 12, "run()");
    TavrinLogger::signpostEvent(Category::host, "Unlock", "", "TavrinKit/Unlock", 13, "run()");
    bool ran = false;
    TavrinLogger::signpostEvent(Category::timing, "Off", [&] { ran = true; return "x"; }, "TavrinKit/Unlock", 14, "run()");
    const auto marks = recording.marks();
    return !ran && marks.size() == 2 &&
           marks[0] == RecordingSignpostBackend::Mark{"com.tavrin", "host", SignpostType::event, "Unlock",
                                                      SignpostID::exclusive(), "[TavrinKit/Unlock:12 run()] granted"} &&
           marks[1].text == "[TavrinKit/Unlock:13 run()]";
  });
}

TEST(TavrinLoggerSignposts, IntervalsPairByIdentifierAndEndEvenWhenTheOperationThrows) {
  inChildWithHostLogging([](RecordingSignpostBackend& recording) {
    bool ran = false;
    const auto off = TavrinLogger::beginInterval(Category::timing, "Decode", [&] { ran = true; return ""; }, "F", 1, "f()");
    TavrinLogger::endInterval(off, [&] { ran = true; return ""; }, "F", 2, "f()");
    TavrinLogger::endInterval(std::nullopt, "nothing", "F", 3, "f()");
    if (ran || !recording.marks().empty() || off.id == SignpostID{} || off.id == SignpostID::exclusive()) return false;

    const int value = TavrinLogger::withInterval(Category::host, "Work", "go", "TavrinKit/Work", 20, "work()", [] { return 42; });
    bool rethrown = false;
    try {
      TavrinLogger::withInterval(Category::host, "Fail", "", "TavrinKit/Work", 21, "work()",
                                 []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      // The end mark is written before the error reaches the caller.
      rethrown = std::string(e.what()) == "boom" && recording.marks().size() == 4;
    }
    const auto marks = recording.marks();
    return value == 42 && rethrown && marks.size() == 4 && marks[0].type == SignpostType::intervalBegin &&
           marks[0].text == "[TavrinKit/Work:20 work()] go" && marks[1].type == SignpostType::intervalEnd &&
           marks[1].id == marks[0].id && marks[1].name == "Work" && marks[1].text == "[TavrinKit/Work:20 work()]" &&
           marks[2].name == "Fail" && marks[3].id == marks[2].id && marks[2].id != marks[0].id;
  });
}

TEST(TavrinLoggerSignposts, AnAwaitedIntervalEndsAfterItsOperation) {
  inChildWithHostLogging([](RecordingSignpostBackend& recording) {
    auto operation = []() -> boost::asio::awaitable<int> { co_return 5; };
    const int value = testsupport::runAwaitable(
        TavrinLogger::withIntervalAsync<int>(Category::host, "Async", "", "TavrinKit/A", 3, "a()", operation));
    const auto marks = recording.marks();
    return value == 5 && marks.size() == 2 && marks[1].type == SignpostType::intervalEnd && marks[1].id == marks[0].id;
  });
}

// TAVRIN_SIGNPOST is read at the first event and kept.
TEST(TavrinSignpost, EmitsPerformanceEventsOnlyWhenSwitchedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    std::optional<const char*> value;
    bool on;
  } rows[] = {{std::nullopt, false}, {" YES ", true}, {"1", true}, {"2", false}, {"off", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    EXPECT_EXIT(
        {
          if (row.value) ::setenv("TAVRIN_SIGNPOST", *row.value, 1);
          else ::unsetenv("TAVRIN_SIGNPOST");
          auto recording = std::make_shared<RecordingSignpostBackend>();
          platform::log::setSignpostBackend(recording);
          TavrinSignpost::emitEvent("FirstFrame");
          ::setenv("TAVRIN_SIGNPOST", row.on ? "0" : "1", 1);
          TavrinSignpost::emitEvent("SecondFrame");
          const auto marks = recording->marks();
          bool ok = TavrinSignpost::hasMadeLogHandle() == row.on;
          if (row.on) {
            ok = ok && marks.size() == 2 && marks[0].category == "performance" && marks[0].name == "FirstFrame" &&
                 marks[0].id == SignpostID::exclusive() && marks[0].text.empty();
          } else {
            ok = ok && marks.empty();
          }
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tavrin::kit
