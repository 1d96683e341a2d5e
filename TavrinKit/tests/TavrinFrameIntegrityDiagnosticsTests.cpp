#include <atomic>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinFrameIntegrityDiagnostics.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

using Diagnostics = TavrinFrameIntegrityDiagnostics;
using Source = Diagnostics::SampleSource;
using DiagnosticsConfiguration = Diagnostics::Configuration;

TEST(TavrinFrameIntegrityDiagnostics, LinesCarryCrcNumbersSizeAndAtMostSixteenHeaderBytes) {
  platform::foundation::Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Diagnostics::diagnosticLine(Source::encodedPFrame, 3, 42, digits, std::nullopt),
            "Encoded P-frame CRC=CBF43926, stream=3, frame=42, size=9, header: 31 32 33 34 35 36 37 38 39");
  EXPECT_EQ(Diagnostics::diagnosticLine(Source::reassembledPFrame, 0, 0, {}, 12),
            "Reassembled P-frame CRC=00000000, stream=0, frame=0, size=0, expected=12, header: ");
  platform::foundation::Bytes hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i + 0xF0);
  const auto line = Diagnostics::diagnosticLine(Source::encodedPFrame, 65'535, 4'294'967'295u, hundred, std::nullopt);
  EXPECT_TRUE(line.ends_with(", size=100, header: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF")) << line;
  EXPECT_NE(line.find("stream=65535, frame=4294967295"), std::string::npos);
  EXPECT_EQ(platform::foundation::fromRawValue<Source>("Reassembled P-frame"), Source::reassembledPFrame);
  EXPECT_EQ(platform::foundation::fromRawValue<Source>("reassembled P-frame"), std::nullopt);
}

TEST(TavrinFrameIntegrityDiagnostics, ReadsItsConfigurationFromTheEnvironmentWithDefaultsAndClamps) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> environment;
    DiagnosticsConfiguration expected;
  } rows[] = {
      {"unset", {}, DiagnosticsConfiguration(false)},
      {"upper case with blanks", {{"TAVRIN_FRAME_INTEGRITY_DIAGNOSTICS", " YES "}}, DiagnosticsConfiguration(true)},
      {"second word", {{"TAVRIN_FRAME_INTEGRITY_DIAGNOSTICS", "maybe yes"}}, DiagnosticsConfiguration(false)},
      {"plus sign", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", "+5"}}, DiagnosticsConfiguration(false, 5)},
      {"negative limit", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", "-5"}}, DiagnosticsConfiguration(false, 0)},
      {"trailing letters", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", "5x"}}, DiagnosticsConfiguration(false, 120)},
      {"fraction", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", "5.0"}}, DiagnosticsConfiguration(false, 120)},
      {"leading space", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", " 5"}}, DiagnosticsConfiguration(false, 120)},
      {"empty", {{"TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", ""}}, DiagnosticsConfiguration(false, 120)},
      {"pending 0", {{"TAVRIN_FRAME_INTEGRITY_PENDING_LIMIT", "0"}}, DiagnosticsConfiguration(false, 120, 30, 1)},
      {"timeout", {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", "2.5"}}, DiagnosticsConfiguration(false, 120, 2.5)},
      {"negative timeout", {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", "-1"}}, DiagnosticsConfiguration(false, 120, 0)},
      {"timeout with space", {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", " 2"}}, DiagnosticsConfiguration(false, 120, 30)},
      {"timeout with text", {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", "2s"}}, DiagnosticsConfiguration(false, 120, 30)},
      {"infinite timeout",
       {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", "inf"}},
       DiagnosticsConfiguration(false, 120, std::numeric_limits<double>::infinity())},
      {"nan timeout", {{"TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS", "nan"}}, DiagnosticsConfiguration(false, 120, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DiagnosticsConfiguration::from(row.environment), row.expected);
  }
}

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  Diagnostics::Sink sink() {
    return [this](const std::string& line) {
      std::lock_guard guard(mutex);
      lines.push_back(line);
    };
  }
  std::size_t size() {
    std::lock_guard guard(mutex);
    return lines.size();
  }
};

TEST(TavrinFrameIntegrityDiagnostics, SamplesOnlyWithinTheWindowAndUpToTheLifetimeLimit) {
  Lines out;
  auto diagnostics = Diagnostics::create(DiagnosticsConfiguration(true, 3, 10), 1000.0, out.sink());
  const platform::foundation::Bytes frame{1, 2, 3};
  diagnostics->recordPFrame(Source::encodedPFrame, 1, 1, frame, std::nullopt, 1011.0);  // after the window
  EXPECT_EQ(diagnostics->counts(), (Diagnostics::Counts{0, 0, 0}));
  for (std::uint32_t n = 1; n <= 5; ++n) diagnostics->recordPFrame(Source::encodedPFrame, 1, n, frame, std::nullopt, 990.0 + n);
  ASSERT_TRUE(testsupport::eventually([&] { return out.size(); }, 3));
  EXPECT_EQ(diagnostics->counts(), (Diagnostics::Counts{3, 3, 2}));
  std::lock_guard guard(out.mutex);
  EXPECT_NE(out.lines[0].find("frame=1,"), std::string::npos);  // in recording order
  EXPECT_NE(out.lines[2].find("frame=3,"), std::string::npos);

  auto off = Diagnostics::create(DiagnosticsConfiguration(false), 1000.0, out.sink());
  off->recordPFrame(Source::encodedPFrame, 1, 1, frame, std::nullopt, 1000.0);
  auto zero = Diagnostics::create(DiagnosticsConfiguration(true, 0), 1000.0, out.sink());
  zero->recordPFrame(Source::encodedPFrame, 1, 1, frame, std::nullopt, 1000.0);
  EXPECT_EQ(off->counts(), (Diagnostics::Counts{}));
  EXPECT_EQ(zero->counts(), (Diagnostics::Counts{}));
}

TEST(TavrinFrameIntegrityDiagnostics, DropsFramesWhileThePendingCopiesAreFull) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  auto diagnostics = Diagnostics::create(DiagnosticsConfiguration(true), 0.0, [&](const std::string&) {
    if (calls.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
  });
  const platform::foundation::Bytes frame(64, 7);
  diagnostics->recordPFrame(Source::encodedPFrame, 1, 0, frame, std::nullopt, 0.0);
  entered.get_future().wait();  // the first sample is taken; its line is being written
  for (std::uint32_t n = 1; n <= 17; ++n) diagnostics->recordPFrame(Source::encodedPFrame, 1, n, frame, std::nullopt, 0.0);
  EXPECT_EQ(diagnostics->counts().accepted, 17u);
  EXPECT_EQ(diagnostics->counts().dropped, 1u);
  release.set_value();
  EXPECT_TRUE(testsupport::eventually([&] { return diagnostics->counts().processed; }, 17));
}

}  // namespace
}  // namespace tavrin::kit
