#include "platform/dnssd/DNSSDShim.hpp"

#include <atomic>

namespace platform::dnssd {

namespace {
std::atomic<const ShimImplementation*>& installed() {
  static std::atomic<const ShimImplementation*> current{nullptr};
  return current;
}

// The inert shim.
void* inertBrowserStart(const char*, uint32_t, quarn_dnssd_browse_callback, void* context,
                        quarn_dnssd_release_callback release, uint32_t* statusOut) {
  if (release) release(context);
  if (statusOut) *statusOut = status::notSupported;
  return nullptr;
}
void inertNothing(void*) {}
void* inertAdvertiserStart(const char*, const char*, uint16_t, uint32_t, size_t, const char* const*,
                           const char* const*, quarn_dnssd_status_callback, void* context,
                           quarn_dnssd_release_callback release, uint32_t* statusOut) {
  if (release) release(context);
  if (statusOut) *statusOut = status::notSupported;
  return nullptr;
}
int32_t inertAdvertiserStop(void*, uint32_t* statusOut) {
  if (statusOut) *statusOut = status::notSupported;
  return 0;
}
uint32_t inertAdvertiserUpdateTXT(void*, size_t, const char* const*, const char* const*) {
  return status::notSupported;
}
}  // namespace

const ShimImplementation& inertShim() {
  static const ShimImplementation table{inertBrowserStart,       inertNothing,        inertNothing,
                                        inertAdvertiserStart,    inertAdvertiserStop, inertNothing,
                                        inertAdvertiserUpdateTXT};
  return table;
}

const ShimImplementation& currentShim() {
  const auto* current = installed().load();
  return current ? *current : avahiShim();
}

const ShimImplementation& installShim(const ShimImplementation& implementation) {
  const auto* previous = installed().exchange(&implementation);
  return previous ? *previous : avahiShim();
}

}  // namespace platform::dnssd

using platform::dnssd::currentShim;

extern "C" {

void* quarn_dnssd_browser_start(const char* query_name, uint32_t interface_index,
                                quarn_dnssd_browse_callback callback, void* context,
                                quarn_dnssd_release_callback release, uint32_t* status) {
  return currentShim().browserStart(query_name, interface_index, callback, context, release, status);
}
void quarn_dnssd_browser_cancel(void* browser) { currentShim().browserCancel(browser); }
void quarn_dnssd_browser_release(void* browser) { currentShim().browserRelease(browser); }
void* quarn_dnssd_advertiser_start(const char* instance_name, const char* host_name, uint16_t port,
                                   uint32_t interface_index, size_t txt_count, const char* const* txt_keys,
                                   const char* const* txt_values, quarn_dnssd_status_callback callback,
                                   void* context, quarn_dnssd_release_callback release, uint32_t* status) {
  return currentShim().advertiserStart(instance_name, host_name, port, interface_index, txt_count, txt_keys,
                                       txt_values, callback, context, release, status);
}
int32_t quarn_dnssd_advertiser_stop(void* advertiser, uint32_t* status) {
  return currentShim().advertiserStop(advertiser, status);
}
void quarn_dnssd_advertiser_release(void* advertiser) { currentShim().advertiserRelease(advertiser); }
uint32_t quarn_dnssd_advertiser_update_txt(void* advertiser, size_t txt_count, const char* const* txt_keys,
                                           const char* const* txt_values) {
  return currentShim().advertiserUpdateTXT(advertiser, txt_count, txt_keys, txt_values);
}

}  // extern "C"
