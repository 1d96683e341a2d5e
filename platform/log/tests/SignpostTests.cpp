#include "platform/log/Signpost.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

extern "C" volatile unsigned short signpost_event_semaphore;
extern "C" volatile unsigned short signpost_interval_end_semaphore;

namespace platform::log {
namespace {

std::string commandOutput(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  return output;
}

// The three probes must be in the linked program, each with a semaphore, so
// that a tracer can find and enable them.
TEST(SignpostTests, TheBinaryCarriesOneProbeNoteWithASemaphorePerMarkType) {
  const std::string notes = commandOutput("readelf -n /proc/" + std::to_string(::getpid()) + "/exe");
  ASSERT_NE(notes.find("NT_STAPSDT"), std::string::npos) << "no SystemTap probe notes";
  for (const char* probe : {"event", "interval_begin", "interval_end"}) {
    SCOPED_TRACE(probe);
    const auto at = notes.find(std::string("Provider: signpost\n    Name: ") + probe + "\n");
    ASSERT_NE(at, std::string::npos);
    const auto semaphore = notes.find("Semaphore: ", at);
    ASSERT_NE(semaphore, std::string::npos);
    EXPECT_NE(notes.substr(semaphore, 29), "Semaphore: 0x0000000000000000");
  }
}

// The semaphore is the enabled test: a tracer attaching raises it.
TEST(SignpostTests, ProbesAreEnabledExactlyWhileTheirSemaphoreIsRaised) {
  SignpostLog log("com.example", "timing");
  EXPECT_FALSE(log.signpostsEnabled(SignpostType::event));
  EXPECT_FALSE(log.signpostsEnabled(SignpostType::intervalEnd));
  signpost_event_semaphore = 1;
  EXPECT_TRUE(log.signpostsEnabled(SignpostType::event));
  EXPECT_FALSE(log.signpostsEnabled(SignpostType::intervalBegin));
  log.emit(SignpostType::event, "Probe", SignpostID::exclusive(), "fired with no tracer attached");
  signpost_event_semaphore = 0;
  signpost_interval_end_semaphore = 2;
  EXPECT_TRUE(log.signpostsEnabled(SignpostType::intervalEnd));
  signpost_interval_end_semaphore = 0;
  EXPECT_FALSE(log.signpostsEnabled(SignpostType::event));
}

TEST(SignpostTests, AnInstalledBackendTakesEveryMarkInOrderUntilRemoved) {
  auto recording = std::make_shared<RecordingSignpostBackend>();
  EXPECT_EQ(setSignpostBackend(recording), nullptr);
  SignpostLog log("com.example", "stream");
  EXPECT_TRUE(log.signpostsEnabled());
  const auto id = log.makeSignpostID();
  log.emit(SignpostType::intervalBegin, "Decode", id, "[M/F:1 f()] frame=3");
  log.emit(SignpostType::intervalEnd, "Decode", id, "[M/F:2 f()]");
  log.emit(SignpostType::event, "Tick", SignpostID::exclusive(), "");
  recording->setEnabled(false);
  EXPECT_FALSE(log.signpostsEnabled());
  log.emit(SignpostType::event, "Dropped", SignpostID::exclusive(), "x");
  using Mark = RecordingSignpostBackend::Mark;
  EXPECT_EQ(recording->marks(), (std::vector<Mark>{
                                    {"com.example", "stream", SignpostType::intervalBegin, "Decode", id, "[M/F:1 f()] frame=3"},
                                    {"com.example", "stream", SignpostType::intervalEnd, "Decode", id, "[M/F:2 f()]"},
                                    {"com.example", "stream", SignpostType::event, "Tick", SignpostID::exclusive(), ""},
                                }));
  EXPECT_EQ(setSignpostBackend(nullptr), recording);
  EXPECT_FALSE(log.signpostsEnabled());
}

TEST(SignpostTests, IdentifiersAreFreshAndNeverZeroOrExclusive) {
  SignpostLog a("s", "a");
  SignpostLog b("s", "b");
  const auto first = a.makeSignpostID();
  const auto second = b.makeSignpostID();
  const auto third = a.makeSignpostID();
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_NE(first, third);
  for (auto id : {first, second, third}) {
    EXPECT_NE(id.rawValue, 0u);
    EXPECT_NE(id, SignpostID::exclusive());
  }
}

}  // namespace
}  // namespace platform::log
