#include "platform/log/Signpost.hpp"

#include <string>

// The probes' semaphores: a tracer that attaches to a probe raises its
// counter, so a zero counter means that no one listens.
#define _SDT_HAS_SEMAPHORES 1
#include <sys/sdt.h>

extern "C" {
__extension__ volatile unsigned short signpost_event_semaphore __attribute__((unused, section(".probes")));
__extension__ volatile unsigned short signpost_interval_begin_semaphore __attribute__((unused, section(".probes")));
__extension__ volatile unsigned short signpost_interval_end_semaphore __attribute__((unused, section(".probes")));
}

namespace platform::log {
namespace {

std::atomic<bool> backendInstalled{false};
std::mutex backendMutex;
std::shared_ptr<SignpostBackend>& backendSlot() {
  static std::shared_ptr<SignpostBackend> slot;
  return slot;
}

std::shared_ptr<SignpostBackend> installedBackend() {
  if (!backendInstalled.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard guard(backendMutex);
  return backendSlot();
}

bool probeEnabled(SignpostType type) {
  switch (type) {
    case SignpostType::event: return signpost_event_semaphore != 0;
    case SignpostType::intervalBegin: return signpost_interval_begin_semaphore != 0;
    case SignpostType::intervalEnd: return signpost_interval_end_semaphore != 0;
  }
  return false;
}

void fireProbe(const SignpostLog& log, SignpostType type, SignpostName name, SignpostID id, std::string_view text) {
  const std::string body(text);
  const char* subsystem = log.subsystem().c_str();
  const char* category = log.category().c_str();
  const char* signpost = name.c_str();
  const unsigned long long identifier = id.rawValue;
  const char* message = body.c_str();
  switch (type) {
    case SignpostType::event:
      STAP_PROBE5(signpost, event, subsystem, category, signpost, identifier, message);
      break;
    case SignpostType::intervalBegin:
      STAP_PROBE5(signpost, interval_begin, subsystem, category, signpost, identifier, message);
      break;
    case SignpostType::intervalEnd:
      STAP_PROBE5(signpost, interval_end, subsystem, category, signpost, identifier, message);
      break;
  }
}

}  // namespace

const char* signpostTypeName(SignpostType type) {
  switch (type) {
    case SignpostType::event: return "event";
    case SignpostType::intervalBegin: return "begin";
    case SignpostType::intervalEnd: return "end";
  }
  return "event";
}

SignpostLog::SignpostLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SignpostLog::signpostsEnabled(SignpostType type) const {
  if (auto backend = installedBackend()) return backend->isEnabled(*this, type);
  return probeEnabled(type);
}

SignpostID SignpostLog::makeSignpostID() const noexcept {
  static std::atomic<std::uint64_t> next{1};
  for (;;) {
    const auto value = next.fetch_add(1, std::memory_order_relaxed);
    if (value != 0 && value != SignpostID::exclusiveRawValue) return SignpostID{value};
  }
}

void SignpostLog::emit(SignpostType type, SignpostName name, SignpostID id, std::string_view text) const {
  if (auto backend = installedBackend()) {
    if (backend->isEnabled(*this, type)) backend->emit(*this, type, name, id, text);
    return;
  }
  if (probeEnabled(type)) fireProbe(*this, type, name, id, text);
}

std::shared_ptr<SignpostBackend> setSignpostBackend(std::shared_ptr<SignpostBackend> backend) {
  std::lock_guard guard(backendMutex);
  auto previous = std::move(backendSlot());
  backendInstalled.store(backend != nullptr, std::memory_order_release);
  backendSlot() = std::move(backend);
  return previous;
}

bool RecordingSignpostBackend::isEnabled(const SignpostLog&, SignpostType) const { return enabled_.load(); }

void RecordingSignpostBackend::emit(const SignpostLog& log, SignpostType type, SignpostName name, SignpostID id,
                                    std::string_view text) {
  std::lock_guard guard(mutex_);
  marks_.push_back({log.subsystem(), log.category(), type, std::string(name.view()), id, std::string(text)});
}

std::vector<RecordingSignpostBackend::Mark> RecordingSignpostBackend::marks() const {
  std::lock_guard guard(mutex_);
  return marks_;
}

void RecordingSignpostBackend::clear() {
  std::lock_guard guard(mutex_);
  marks_.clear();
}

}  // namespace platform::log
