// One input-latency record operation beside an uncontended mutex lock and
// unlock, with their ratio beside its limit (at most 20). The switch is on,
// the callers' clock advances 1 ms per call, so a summary is built (message
// included) every 2,000 calls of a side and its cost is spread over them.
// links: TavrinKit
#include <chrono>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "TavrinKit/TavrinInputLatencyTelemetry.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/InputEventMessage.hpp"

namespace {

using tavrin::input::TavrinInputEvent;
using tavrin::kit::TavrinInputLatencyClientRoute;
using tavrin::kit::TavrinInputLatencyEventClass;
using Telemetry = tavrin::kit::TavrinInputLatencyTelemetry;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 2'000'000;

double mutexNanoseconds() {
  std::mutex mutex;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
}

template <typename Operation>
double operationNanoseconds(Operation operation) {
  std::size_t characters = 0;
  Telemetry telemetry({.isEnabled = [] { return true; },
                       .writeSummary = [&](Telemetry::Side, const std::function<std::string()>& message) {
                         characters += message().size();
                       }});
  double now = 1'000'000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    now += 0.001;
    operation(telemetry, now);
  }
  const double perCall = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
  benchmark::DoNotOptimize(characters);
  return perCall;
}

void report(benchmark::State& state, double operation, double mutex) {
  state.counters["operation_ns"] = operation;
  state.counters["mutex_lock_unlock_ns"] = mutex;
  state.counters["ratio"] = operation / mutex;
  state.counters["ratio_limit_max"] = 20;
}

TavrinInputEvent mouseMoved() {
  tavrin::input::TavrinMouseEvent mouse;
  mouse.timestamp = 999'999.5;
  return TavrinInputEvent::mouseMoved(mouse);
}

void BM_ClientSend(benchmark::State& state) {
  const auto event = mouseMoved();
  for (auto _ : state) {
    const double mutex = mutexNanoseconds();
    report(state, operationNanoseconds([&](Telemetry& t, double now) { t.recordClientSend(event, 1, now); }), mutex);
  }
}
BENCHMARK(BM_ClientSend)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClientRoute(benchmark::State& state) {
  const auto event = mouseMoved();
  for (auto _ : state) {
    const double mutex = mutexNanoseconds();
    report(state, operationNanoseconds([&](Telemetry& t, double now) {
             t.recordClientRoute(event, 1, TavrinInputLatencyClientRoute::priorityRealtimeLatest, std::nullopt, 4.0, now);
           }),
           mutex);
  }
}
BENCHMARK(BM_ClientRoute)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClientSource(benchmark::State& state) {
  for (auto _ : state) {
    const double mutex = mutexNanoseconds();
    report(state, operationNanoseconds([&](Telemetry& t, double now) {
             t.recordClientSource(TavrinInputLatencyEventClass::pointer, 1, "trackpad", now, now);
           }),
           mutex);
  }
}
BENCHMARK(BM_ClientSource)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HostInjection(benchmark::State& state) {
  for (auto _ : state) {
    const double mutex = mutexNanoseconds();
    report(state, operationNanoseconds([&](Telemetry& t, double now) {
             t.recordHostInjection(TavrinInputLatencyEventClass::pointer, now - 0.004, 0.3, now);
           }),
           mutex);
  }
}
BENCHMARK(BM_HostInjection)->Iterations(1)->Unit(benchmark::kMillisecond);

// Decodes the message's payload first, outside the lock.
void BM_HostPostWithDecoding(benchmark::State& state) {
  const tavrin::wire::ControlMessage message(tavrin::wire::ControlMessageType::inputEvent,
                                             tavrin::wire::InputEventMessage{1, mouseMoved()}.serializePayload());
  for (auto _ : state) {
    const double mutex = mutexNanoseconds();
    report(state, operationNanoseconds([&](Telemetry& t, double now) { t.recordHostPost(message, now - 0.002, 3, now); }),
           mutex);
  }
}
BENCHMARK(BM_HostPostWithDecoding)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
