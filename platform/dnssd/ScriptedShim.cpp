#include "platform/dnssd/ScriptedShim.hpp"

#include <thread>

namespace platform::dnssd {

ScriptedShim& ScriptedShim::shared() {
  static ScriptedShim* shim = new ScriptedShim;
  return *shim;
}

const ShimImplementation& ScriptedShim::table() const {
  static const ShimImplementation table{&ScriptedShim::browserStart,       &ScriptedShim::browserCancel,
                                        &ScriptedShim::browserRelease,     &ScriptedShim::advertiserStart,
                                        &ScriptedShim::advertiserStop,     &ScriptedShim::advertiserRelease,
                                        &ScriptedShim::advertiserUpdateTXT};
  return table;
}

void ScriptedShim::reset() {
  std::lock_guard guard(lock_);
  browseFailure_ = advertiserFailure_ = 0;
  reportDuringStart_.reset();
  readyDuringStart_ = stopsPending_ = false;
  stopStatus_ = txtUpdateStatus_ = 0;
  txtUpdates_.clear();
  browseStarts_.clear();
  advertiserStarts_.clear();
  browseCancels_ = browseReleases_ = advertiserStops_ = advertiserReleases_ = contextReleases_ = 0;
  retired_.insert(retired_.end(), browses_.begin(), browses_.end());
  retired_.insert(retired_.end(), registrations_.begin(), registrations_.end());
  browses_.clear();
  registrations_.clear();
}

void ScriptedShim::failBrowseStarts(std::uint32_t status) {
  std::lock_guard guard(lock_);
  browseFailure_ = status;
}
void ScriptedShim::failAdvertiserStarts(std::uint32_t status) {
  std::lock_guard guard(lock_);
  advertiserFailure_ = status;
}
void ScriptedShim::reportDuringAdvertiserStart(std::optional<std::uint32_t> status) {
  std::lock_guard guard(lock_);
  reportDuringStart_ = status;
}
void ScriptedShim::reportReadyDuringBrowseStart(bool on) {
  std::lock_guard guard(lock_);
  readyDuringStart_ = on;
}
void ScriptedShim::makeStopsPending(bool on) {
  std::lock_guard guard(lock_);
  stopsPending_ = on;
}
void ScriptedShim::completeStopsWith(std::uint32_t status) {
  std::lock_guard guard(lock_);
  stopStatus_ = status;
}
void ScriptedShim::answerTXTUpdatesWith(std::uint32_t status) {
  std::lock_guard guard(lock_);
  txtUpdateStatus_ = status;
}

uint32_t ScriptedShim::advertiserUpdateTXT(void*, size_t count, const char* const* keys, const char* const* values) {
  auto& self = shared();
  std::lock_guard guard(self.lock_);
  std::vector<std::pair<std::string, std::string>> record;
  for (size_t i = 0; i < count; ++i) record.emplace_back(keys[i], values[i]);
  self.txtUpdates_.push_back(std::move(record));
  return self.txtUpdateStatus_;
}

void* ScriptedShim::browserStart(const char* query, uint32_t interfaceIndex, quarn_dnssd_browse_callback callback,
                                 void* context, quarn_dnssd_release_callback release, uint32_t* statusOut) {
  auto& self = shared();
  std::unique_lock guard(self.lock_);
  self.browseStarts_.emplace_back(query ? query : "", interfaceIndex);
  if (self.browseFailure_ != 0) {
    auto failure = self.browseFailure_;
    self.contextReleases_ += 1;
    guard.unlock();
    if (release) release(context);
    if (statusOut) *statusOut = failure;
    return nullptr;
  }
  auto* handle = new Handle{callback, nullptr, context, release, false};
  self.browses_.push_back(handle);
  bool ready = self.readyDuringStart_;
  guard.unlock();
  if (ready) callback(1, 0, nullptr, context);
  if (statusOut) *statusOut = 0;
  return handle;
}

void ScriptedShim::browserCancel(void*) {
  std::lock_guard guard(shared().lock_);
  shared().browseCancels_ += 1;
}

void ScriptedShim::browserRelease(void* raw) {
  auto& self = shared();
  auto* handle = static_cast<Handle*>(raw);
  {
    std::lock_guard guard(self.lock_);
    self.browseReleases_ += 1;
    self.contextReleases_ += 1;
    handle->released = true;
  }
  if (handle->release) handle->release(handle->context);
}

void* ScriptedShim::advertiserStart(const char* instanceName, const char* hostName, uint16_t port,
                                    uint32_t interfaceIndex, size_t count, const char* const* keys,
                                    const char* const* values, quarn_dnssd_status_callback callback, void* context,
                                    quarn_dnssd_release_callback release, uint32_t* statusOut) {
  auto& self = shared();
  std::unique_lock guard(self.lock_);
  Registration registration{instanceName ? instanceName : "",
                            hostName ? std::optional<std::string>(hostName) : std::nullopt, port, interfaceIndex, {}};
  for (size_t i = 0; i < count; ++i) registration.txt.emplace_back(keys[i], values[i]);
  self.advertiserStarts_.push_back(std::move(registration));
  if (self.advertiserFailure_ != 0) {
    auto failure = self.advertiserFailure_;
    self.contextReleases_ += 1;
    guard.unlock();
    if (release) release(context);
    if (statusOut) *statusOut = failure;
    return nullptr;
  }
  auto* handle = new Handle{nullptr, callback, context, release, false};
  self.registrations_.push_back(handle);
  auto during = self.reportDuringStart_;
  guard.unlock();
  if (during) callback(*during, context);
  if (statusOut) *statusOut = 0;
  return handle;
}

int32_t ScriptedShim::advertiserStop(void*, uint32_t* statusOut) {
  auto& self = shared();
  std::lock_guard guard(self.lock_);
  self.advertiserStops_ += 1;
  if (self.stopsPending_) return 1;
  if (statusOut) *statusOut = self.stopStatus_;
  return 0;
}

void ScriptedShim::advertiserRelease(void* raw) {
  auto& self = shared();
  auto* handle = static_cast<Handle*>(raw);
  bool pending = false;
  {
    std::lock_guard guard(self.lock_);
    self.advertiserReleases_ += 1;
    pending = self.stopsPending_;
  }
  // A pending stop still reports through the handle; its context goes back
  // when the test has made that report (reportStatus releases it).
  if (pending) return;
  {
    std::lock_guard guard(self.lock_);
    self.contextReleases_ += 1;
    handle->released = true;
  }
  if (handle->release) handle->release(handle->context);
}

void ScriptedShim::emitBrowse(std::uint32_t kind, std::uint32_t status, const std::optional<Record>& record) {
  Handle* handle = nullptr;
  {
    std::lock_guard guard(lock_);
    if (browses_.empty()) return;
    handle = browses_.back();
  }
  emitBrowseTo(handle, kind, status, record);
}

void ScriptedShim::emitBrowseToEach(std::uint32_t kind, std::uint32_t status, const std::optional<Record>& record) {
  std::vector<Handle*> live;
  {
    std::lock_guard guard(lock_);
    for (auto* handle : browses_)
      if (!handle->released) live.push_back(handle);
  }
  for (auto* handle : live) emitBrowseTo(handle, kind, status, record);
}

void ScriptedShim::emitBrowseTo(Handle* handle, std::uint32_t kind, std::uint32_t status,
                                const std::optional<Record>& record) {
  std::thread([&] {
    if (!record) {
      handle->browse(kind, status, nullptr, handle->context);
      return;
    }
    std::vector<const char*> keys, values;
    for (auto& [k, v] : record->txt) {
      keys.push_back(k ? k->c_str() : nullptr);
      values.push_back(v ? v->c_str() : nullptr);
    }
    quarn_dnssd_service_record raw{};
    raw.instance_name = record->instanceName ? record->instanceName->c_str() : nullptr;
    raw.host_name = record->hostName ? record->hostName->c_str() : nullptr;
    raw.event_sequence = record->eventSequence;
    raw.port = record->port;
    raw.interface_index = record->interfaceIndex;
    raw.ttl = record->ttl;
    raw.ipv4_address = record->ipv4 ? record->ipv4->c_str() : nullptr;
    raw.ipv6_address = record->ipv6 ? record->ipv6->c_str() : nullptr;
    raw.txt_count = keys.size();
    raw.txt_keys = record->nullTXTArrays ? nullptr : keys.data();
    raw.txt_values = record->nullTXTArrays ? nullptr : values.data();
    handle->browse(kind, status, &raw, handle->context);
  }).join();
}

void ScriptedShim::reportStatus(std::uint32_t status) {
  Handle* handle = nullptr;
  bool releaseAfter = false;
  {
    std::lock_guard guard(lock_);
    if (registrations_.empty()) return;
    handle = registrations_.back();
    releaseAfter = advertiserReleases_ > 0 && stopsPending_ && !handle->released;
  }
  std::thread([&] { handle->status(status, handle->context); }).join();
  if (releaseAfter) {
    {
      std::lock_guard guard(lock_);
      contextReleases_ += 1;
      handle->released = true;
    }
    if (handle->release) handle->release(handle->context);
  }
}

std::vector<std::pair<std::string, std::uint32_t>> ScriptedShim::browseStarts() const {
  std::lock_guard guard(lock_);
  return browseStarts_;
}
int ScriptedShim::browseCancels() const {
  std::lock_guard guard(lock_);
  return browseCancels_;
}
int ScriptedShim::browseReleases() const {
  std::lock_guard guard(lock_);
  return browseReleases_;
}
std::vector<ScriptedShim::Registration> ScriptedShim::advertiserStarts() const {
  std::lock_guard guard(lock_);
  return advertiserStarts_;
}
int ScriptedShim::advertiserStops() const {
  std::lock_guard guard(lock_);
  return advertiserStops_;
}
int ScriptedShim::advertiserReleases() const {
  std::lock_guard guard(lock_);
  return advertiserReleases_;
}
std::vector<std::vector<std::pair<std::string, std::string>>> ScriptedShim::txtUpdates() const {
  std::lock_guard guard(lock_);
  return txtUpdates_;
}
int ScriptedShim::contextReleases() const {
  std::lock_guard guard(lock_);
  return contextReleases_;
}

}  // namespace platform::dnssd
