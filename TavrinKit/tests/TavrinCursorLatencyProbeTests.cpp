#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinCursorLatencyProbe.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/log/Signpost.hpp"

namespace tavrin::kit {
namespace {

namespace probe = TavrinCursorLatencyProbe;
using platform::log::RecordingSignpostBackend;
using wire::TavrinCursorType;

void emitEveryStep() {
  probe::hostCursorSample(7, TavrinCursorType::iBeam, true, false, "timer", 0.125);
  probe::hostControlSend("cursorUpdate", 7, true, std::nullopt, 1.5);
  probe::hostControlSend("cursorPositionUpdate", 7, false, 2.0, 0);
  probe::clientControlReceive("cursorUpdate", 65535, true, 0.333, 12.0);
  probe::routerFlush(3, 0, 0.5);
  probe::updateCursorImage(std::nullopt, TavrinCursorType::resizeNESW, 4.0);
  probe::updateCursorImage(2, TavrinCursorType::arrow, 0.004);
  probe::pointerInteractionInvalidate("typeChanged", std::nullopt, TavrinCursorType::pointingHand, 10.0);
}

// The category switch is read once per process, so each case runs in a child.
template <typename Body>
void inChild(const char* tavrinLog, Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (tavrinLog) ::setenv("TAVRIN_LOG", tavrinLog, 1);
        else ::unsetenv("TAVRIN_LOG");
        auto recording = std::make_shared<RecordingSignpostBackend>();
        platform::log::setSignpostBackend(recording);
        std::exit(body(*recording) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TavrinCursorLatencyProbe, WritesOneTimingEventPerStepWithItsFields) {
  inChild("timing", [](RecordingSignpostBackend& recording) {
    if (!probe::isEnabled()) return false;
    emitEveryStep();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Cursor.HostSample", "stream=7 type=iBeam visible=true changed=false source=timer sampleMs=0.12"},
        {"Cursor.ControlSend", "kind=cursorUpdate stream=7 sent=true sampleToSendMs=n/a sendMs=1.50"},
        {"Cursor.ControlSend", "kind=cursorPositionUpdate stream=7 sent=false sampleToSendMs=2.00 sendMs=0.00"},
        {"Cursor.ClientReceive", "kind=cursorUpdate stream=65535 changed=true decodeMs=0.33 storeMs=12.00"},
        {"Cursor.RouterFlush", "refreshes=3 forced=0 flushMs=0.50"},
        {"Cursor.UpdateImage", "stream=none type=resizeNESW durationMs=4.00"},
        {"Cursor.UpdateImage", "stream=2 type=arrow durationMs=0.00"},
        {"Cursor.PointerInvalidate", "reason=typeChanged stream=none type=pointingHand durationMs=10.00"},
    };
    const auto marks = recording.marks();
    if (marks.size() != expected.size()) return false;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const auto& mark = marks[i];
      const std::string prefix = "[TavrinKit/TavrinCursorLatencyProbe:";
      const auto close = mark.text.find(" emit(_:_:)] ");
      if (mark.subsystem != "com.tavrin" || mark.category != "timing" ||
          mark.type != platform::log::SignpostType::event || mark.id != platform::log::SignpostID::exclusive() ||
          mark.name != expected[i].first || !mark.text.starts_with(prefix) || close == std::string::npos ||
          mark.text.substr(close + 13) != expected[i].second) {
        std::fprintf(stderr, "mark %zu: %s %s\n", i, mark.name.c_str(), mark.text.c_str());
        return false;
      }
    }
    return true;
  });
}

TEST(TavrinCursorLatencyProbe, StaysSilentUnlessTimingIsNamed) {
  for (const char* value : {static_cast<const char*>(nullptr), "host,network", "none"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    inChild(value, [](RecordingSignpostBackend& recording) {
      emitEveryStep();
      return !probe::isEnabled() && recording.marks().empty();
    });
  }
  inChild("all", [](RecordingSignpostBackend& recording) {
    emitEveryStep();
    return recording.marks().size() == 8;
  });
}

TEST(TavrinCursorLatencyProbe, ElapsedTimeIsNeverNegative) {
  const double now = platform::foundation::Date::now().timeIntervalSinceReferenceDate();
  EXPECT_EQ(probe::elapsedMilliseconds(now + 60), 0);
  EXPECT_EQ(probe::elapsedMilliseconds(std::nan("")), 0);
  const double elapsed = probe::elapsedMilliseconds(now - 1);
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 60'000);
  EXPECT_EQ(probe::formattedMilliseconds(1e20), "100000000000000000000.00");
  EXPECT_EQ(probe::formattedMilliseconds(2.675), "2.67");  // as printf rounds the binary value
}

}  // namespace
}  // namespace tavrin::kit
