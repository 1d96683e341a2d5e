#include "platform/dnssd/ServiceBrowse.hpp"

#include <avahi-common/domain.h>
#include <net/if.h>

#include <mutex>
#include <string_view>

#include "platform/dnssd/DNSSDShim.hpp"

namespace platform::dnssd {

namespace {

std::string withoutTrailingDots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string interfaceNameOf(std::uint32_t index) {
  char buffer[IF_NAMESIZE] = {};
  if (index == 0 || ::if_indextoname(index, buffer) == nullptr) return {};
  return buffer;
}

/// The record's fields, or none when its instance name does not split.
std::optional<ServiceRecord> convertedRecord(const quarn_dnssd_service_record& raw) {
  if (!raw.instance_name) return std::nullopt;
  char name[AVAHI_LABEL_MAX] = {}, type[AVAHI_DOMAIN_NAME_MAX] = {}, domain[AVAHI_DOMAIN_NAME_MAX] = {};
  if (avahi_service_name_split(raw.instance_name, name, sizeof name, type, sizeof type, domain, sizeof domain) < 0)
    return std::nullopt;
  ServiceRecord record;
  record.name = name;
  record.type = withoutTrailingDots(type);
  record.domain = withoutTrailingDots(domain);
  record.interfaceIndex = raw.interface_index;
  record.interfaceName = interfaceNameOf(raw.interface_index);
  if (raw.host_name) record.hostName = withoutTrailingDots(raw.host_name);
  record.port = raw.port;
  if (raw.ipv4_address && *raw.ipv4_address) record.addresses.emplace_back(raw.ipv4_address);
  if (raw.ipv6_address && *raw.ipv6_address) {
    std::string address = raw.ipv6_address;
    const bool linkLocal =
        std::string_view(address).substr(0, 4) == "fe80" || std::string_view(address).substr(0, 4) == "FE80";
    if (linkLocal && address.find('%') == std::string::npos && !record.interfaceName.empty())
      address += "%" + record.interfaceName;
    record.addresses.push_back(std::move(address));
  }
  for (std::size_t i = 0; i < raw.txt_count && raw.txt_keys; ++i) {
    if (!raw.txt_keys[i] || !*raw.txt_keys[i]) continue;
    const char* value = raw.txt_values ? raw.txt_values[i] : nullptr;
    record.txt.emplace_back(raw.txt_keys[i], value ? std::optional<std::string>(value) : std::nullopt);
  }
  return record;
}

}  // namespace

struct ServiceBrowse::Shared {
  std::mutex lock;
  Sink sink;  // lock; emptied by cancel()

  static void onEvent(uint32_t kind, uint32_t status, const quarn_dnssd_service_record* raw, void* context) {
    auto& shared = *static_cast<std::shared_ptr<Shared>*>(context);
    ServiceBrowseEvent event;
    switch (kind) {
      case 1: event.kind = ServiceBrowseEvent::Kind::running; break;
      case 2:
      case 3:
      case 4: {
        if (!raw) return;
        auto record = convertedRecord(*raw);
        if (!record) return;
        event.kind = kind == 4 ? ServiceBrowseEvent::Kind::removed : ServiceBrowseEvent::Kind::resolved;
        event.record = std::move(*record);
        break;
      }
      case 5:
        event.kind = ServiceBrowseEvent::Kind::failed;
        event.status = status;
        break;
      case 6: event.kind = ServiceBrowseEvent::Kind::cancelled; break;
      default: return;
    }
    std::lock_guard guard(shared->lock);
    if (shared->sink) shared->sink(std::move(event));
  }
  static void onRelease(void* context) { delete static_cast<std::shared_ptr<Shared>*>(context); }
};

ServiceBrowse::ServiceBrowse(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

ServiceBrowse::~ServiceBrowse() {
  cancel();
  if (handle_) quarn_dnssd_browser_release(handle_);
}

std::uint32_t ServiceBrowse::start(const std::string& queryName) {
  std::uint32_t status = status::success;
  auto* context = new std::shared_ptr<Shared>(shared_);
  handle_ = quarn_dnssd_browser_start(queryName.c_str(), 0, &Shared::onEvent, context, &Shared::onRelease, &status);
  if (!handle_ && status == status::success) status = status::generalFailure;
  return status;
}

void ServiceBrowse::cancel() {
  if (handle_) quarn_dnssd_browser_cancel(handle_);
  // The sink is taken under the lock a running callback holds, so no
  // callback is inside it once this returns.
  Sink taken;
  {
    std::lock_guard guard(shared_->lock);
    taken = std::move(shared_->sink);
    shared_->sink = nullptr;
  }
}

std::optional<BrowseResults::Change> BrowseResults::apply(const ServiceBrowseEvent& event) {
  if (event.kind == ServiceBrowseEvent::Kind::resolved) {
    auto [position, inserted] = results_.try_emplace(event.record.key(), event.record);
    if (!inserted) return std::nullopt;
    return Change{Change::Kind::added, position->second};
  }
  if (event.kind == ServiceBrowseEvent::Kind::removed) {
    auto found = results_.find(event.record.key());
    if (found == results_.end()) return std::nullopt;
    Change change{Change::Kind::removed, std::move(found->second)};
    results_.erase(found);
    return change;
  }
  return std::nullopt;
}

}  // namespace platform::dnssd
