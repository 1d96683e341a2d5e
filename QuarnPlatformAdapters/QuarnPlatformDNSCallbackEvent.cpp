#include "QuarnPlatformAdapters/QuarnPlatformDNSCallbackEvent.hpp"

#include <algorithm>
#include <cctype>

namespace quarn::adapters {

using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using Event = QuarnPlatformDNSCallbackEvent;

namespace {
constexpr std::size_t kMaximumTXTPositions = 256;

std::optional<std::uint32_t> interfaceOf(std::uint32_t index) {
  return index == 0 ? std::nullopt : std::optional<std::uint32_t>(index);
}
}  // namespace

QuarnPlatformDNSCallbackEvent makeDNSCallbackEvent(std::uint32_t kind, std::uint32_t status,
                                                   const quarn_dnssd_service_record* record) {
  if (kind == 1) return {Event::Ready{}};
  if (kind == 6) return {Event::Cancelled{}};
  if (kind < 2 || kind > 4) return {Event::Failed{status}};
  if (record == nullptr || record->instance_name == nullptr) return {Event::Failed{13}};
  if (kind == 4)
    return {Event::Removed{record->instance_name, interfaceOf(record->interface_index), record->event_sequence}};
  QuarnPlatformDNSServiceSnapshot snapshot;
  snapshot.instanceName = record->instance_name;
  if (record->host_name) snapshot.hostName = std::string(record->host_name);
  snapshot.eventSequence = record->event_sequence;
  snapshot.port = record->port;
  snapshot.interfaceIndex = interfaceOf(record->interface_index);
  snapshot.ttl = record->ttl;
  if (record->ipv4_address) snapshot.addresses.emplace_back(std::string(record->ipv4_address));
  if (record->ipv6_address) {
    std::string text(record->ipv6_address);
    std::string lower(text.substr(0, 5));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "fe80:" && record->interface_index != 0) text += "%" + std::to_string(record->interface_index);
    snapshot.addresses.emplace_back(std::move(text));
  }
  if (record->txt_keys && record->txt_values) {
    auto count = std::min(record->txt_count, kMaximumTXTPositions);
    for (std::size_t i = 0; i < count; ++i) {
      if (!record->txt_keys[i] || !record->txt_values[i]) continue;
      snapshot.properties.emplace_back(record->txt_keys[i], record->txt_values[i]);
    }
  }
  return {Event::Resolved{std::move(snapshot)}};
}

QuarnNetworkError platformStatusError(const std::string& operation, std::uint32_t status) {
  QuarnNetworkErrorCode code = QuarnNetworkErrorCode::other;
  if (status == 995 || status == 1223) code = QuarnNetworkErrorCode::cancelled;
  if (status == 9003) code = QuarnNetworkErrorCode::unreachable;
  if (status == 9005) code = QuarnNetworkErrorCode::networkDown;
  return {code, "Could not " + operation + " (status " + std::to_string(status) + ")."};
}

QuarnNetworkError registrationError(std::uint32_t status) {
  if (status == 52 || status == 9006 || status == 9007 || status == 9711)
    return {QuarnNetworkErrorCode::invalidConfiguration,
            "DNS-SD service name collides with an existing registration (status " + std::to_string(status) + ")."};
  return {QuarnNetworkErrorCode::other, "DNS-SD service registration failed (status " + std::to_string(status) + ")."};
}

namespace detail {

void browseCallback(std::uint32_t kind, std::uint32_t status, const quarn_dnssd_service_record* record,
                    void* context) {
  if (context == nullptr) return;
  auto box = *static_cast<std::shared_ptr<QuarnPlatformDNSBrowserCallbackBox>*>(context);
  auto event = makeDNSCallbackEvent(kind, status, record);
  box->queue->enqueue([box, event]() { return box->handler(event); });
}

void statusCallback(std::uint32_t status, void* context) {
  if (context == nullptr) return;
  auto box = *static_cast<std::shared_ptr<QuarnPlatformDNSAdvertiserCallbackBox>*>(context);
  box->queue->enqueue([box, status]() { return box->handler(status); });
}

void releaseBrowserBox(void* context) {
  delete static_cast<std::shared_ptr<QuarnPlatformDNSBrowserCallbackBox>*>(context);
}

void releaseAdvertiserBox(void* context) {
  delete static_cast<std::shared_ptr<QuarnPlatformDNSAdvertiserCallbackBox>*>(context);
}

}  // namespace detail

}  // namespace quarn::adapters
