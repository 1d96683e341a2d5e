#include "TavrinKit/TavrinFrameIntegrityDiagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "TavrinKit/TavrinEnvironmentValue.hpp"
#include "TavrinKit/TavrinLogger.hpp"
#include "platform/foundation/Crc32.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/NumberParsing.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;

namespace {

double absoluteTimeNow() { return pf::Date::now().timeIntervalSinceReferenceDate(); }

std::optional<std::string_view> lookUp(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

TavrinFrameIntegrityDiagnostics::Configuration::Configuration(bool isEnabled, std::int64_t sampleLimit,
                                                              double timeoutSeconds, std::int64_t maxPendingSamples)
    : isEnabled(isEnabled),
      sampleLimit(std::max<std::int64_t>(sampleLimit, 0)),
      timeoutSeconds(timeoutSeconds >= 0 ? timeoutSeconds : 0),
      maxPendingSamples(std::max<std::int64_t>(maxPendingSamples, 1)) {}

TavrinFrameIntegrityDiagnostics::Configuration TavrinFrameIntegrityDiagnostics::Configuration::from(
    const std::map<std::string, std::string>& environment) {
  const bool enabled = TavrinEnvironmentValue::isTruthy(lookUp(environment, "TAVRIN_FRAME_INTEGRITY_DIAGNOSTICS"));
  auto integer = [&](const char* name, std::int64_t fallback) {
    const auto value = lookUp(environment, name);
    if (!value) return fallback;
    return pf::parseDecimalInteger(*value).value_or(fallback);
  };
  const auto timeoutText = lookUp(environment, "TAVRIN_FRAME_INTEGRITY_TIMEOUT_SECONDS");
  const double timeout = timeoutText ? pf::parseCLocaleDouble(*timeoutText).value_or(30.0) : 30.0;
  return Configuration(enabled, integer("TAVRIN_FRAME_INTEGRITY_SAMPLE_LIMIT", 120), timeout,
                       integer("TAVRIN_FRAME_INTEGRITY_PENDING_LIMIT", 16));
}

const TavrinFrameIntegrityDiagnostics::Configuration& TavrinFrameIntegrityDiagnostics::Configuration::processEnvironment() {
  static const Configuration configuration = [] {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return from(environment);
  }();
  return configuration;
}

std::shared_ptr<TavrinFrameIntegrityDiagnostics> TavrinFrameIntegrityDiagnostics::create(
    Configuration configuration, std::optional<double> startTime, Sink sink) {
  if (!sink) {
    sink = [](const std::string& line) {
      TavrinLogger::log(TavrinLogger::Category::frameAssembly, line, "TavrinKit/TavrinFrameIntegrityDiagnostics", 0,
                        "init(configuration:startTime:sink:)");
    };
  }
  return std::shared_ptr<TavrinFrameIntegrityDiagnostics>(new TavrinFrameIntegrityDiagnostics(
      std::move(configuration), startTime.value_or(absoluteTimeNow()), std::move(sink)));
}

TavrinFrameIntegrityDiagnostics& TavrinFrameIntegrityDiagnostics::shared() {
  static const std::shared_ptr<TavrinFrameIntegrityDiagnostics> instance = create();
  return *instance;
}

TavrinFrameIntegrityDiagnostics::TavrinFrameIntegrityDiagnostics(Configuration configuration, double startTime,
                                                                 Sink sink)
    : configuration_(std::move(configuration)),
      startTime_(startTime),
      queue_(platform::concurrency::makeStrand()),
      state_(State{}),
      sink_(std::move(sink)) {}

void TavrinFrameIntegrityDiagnostics::recordPFrame(SampleSource source, std::uint16_t streamID,
                                                   std::uint32_t frameNumber, pf::ByteView frameBytes,
                                                   std::optional<std::int64_t> expectedBytes,
                                                   std::optional<double> now) {
  if (!configuration_.isEnabled || configuration_.sampleLimit <= 0) return;
  const double t = now.value_or(absoluteTimeNow());
  if (!(t - startTime_ <= configuration_.timeoutSeconds)) return;
  const bool reserved = state_.withLock([&](State& state) {
    if (state.acceptedSamples < static_cast<std::uint64_t>(configuration_.sampleLimit) &&
        state.reservedSamples < configuration_.maxPendingSamples) {
      ++state.acceptedSamples;
      ++state.reservedSamples;
      return true;
    }
    ++state.droppedSamples;
    return false;
  });
  if (!reserved) return;
  Sample sample{source, streamID, frameNumber, pf::Bytes(frameBytes.begin(), frameBytes.end()), expectedBytes};
  const bool schedule = state_.withLock([&](State& state) {
    state.pendingSamples.push_back(std::move(sample));
    if (state.isWorkerScheduled) return false;
    state.isWorkerScheduled = true;
    return true;
  });
  if (!schedule) return;
  boost::asio::post(queue_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void TavrinFrameIntegrityDiagnostics::drain() {
  for (;;) {
    auto next = state_.withLock([](State& state) -> std::optional<Sample> {
      if (state.pendingSamples.empty()) {
        state.isWorkerScheduled = false;
        return std::nullopt;
      }
      state.reservedSamples = std::max<std::int64_t>(state.reservedSamples - 1, 0);
      Sample sample = std::move(state.pendingSamples.front());
      state.pendingSamples.erase(state.pendingSamples.begin());
      return sample;
    });
    if (!next) return;
    sink_(diagnosticLine(next->source, next->streamID, next->frameNumber, next->frameBytes, next->expectedBytes));
    state_.withLock([](State& state) { ++state.processedSamples; });
  }
}

std::string TavrinFrameIntegrityDiagnostics::diagnosticLine(SampleSource source, std::uint16_t streamID,
                                                            std::uint32_t frameNumber, pf::ByteView frameBytes,
                                                            std::optional<std::int64_t> expectedBytes) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", pf::crc32(frameBytes));
  std::string line(pf::rawValue(source));
  line += " CRC=";
  line += crc;
  line += ", stream=" + std::to_string(streamID);
  line += ", frame=" + std::to_string(frameNumber);
  line += ", size=" + std::to_string(frameBytes.size());
  if (expectedBytes) line += ", expected=" + std::to_string(*expectedBytes);
  line += ", header: ";
  const std::size_t shown = std::min<std::size_t>(frameBytes.size(), 16);
  for (std::size_t i = 0; i < shown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", frameBytes[i]);
    line += hex;
  }
  return line;
}

TavrinFrameIntegrityDiagnostics::Counts TavrinFrameIntegrityDiagnostics::counts() {
  return state_.withLock([](State& state) {
    return Counts{state.acceptedSamples, state.processedSamples, state.droppedSamples};
  });
}

}  // namespace tavrin::kit
