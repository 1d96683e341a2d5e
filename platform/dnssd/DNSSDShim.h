/* The DNS-SD shim: seven C entry points through which the platform adapter
 * browses, resolves and registers services. Statuses are Win32 system error
 * codes (0 success). Texts are NUL-terminated UTF-8, valid only during the
 * call unless said otherwise. A context passed to a start carries one
 * reference for the shim, given back exactly once through the release
 * callback when no further callback for it will come (also when the start
 * fails). Callbacks may come on any thread, also during a start call.
 *
 * The process has one implementation in force: the avahi-client one by
 * default; tests install another (platform/dnssd/DNSSDShim.hpp). */
#ifndef PLATFORM_DNSSD_DNSSDSHIM_H
#define PLATFORM_DNSSD_DNSSDSHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quarn_dnssd_service_record {
  const char* instance_name; /* fully qualified; required for kinds 2, 3, 4 */
  const char* host_name;     /* may be NULL */
  uint64_t event_sequence;   /* increasing per browse */
  uint16_t port;
  uint32_t interface_index; /* 0: none */
  uint32_t ttl;             /* seconds */
  const char* ipv4_address; /* may be NULL */
  const char* ipv6_address; /* may be NULL */
  size_t txt_count;
  const char* const* txt_keys;   /* may be NULL; entries may be NULL */
  const char* const* txt_values; /* may be NULL; entries may be NULL */
} quarn_dnssd_service_record;

/* kind: 1 running, 2 resolved, 3 resolved again, 4 removed, 5 failed (status), 6 cancelled. */
typedef void (*quarn_dnssd_browse_callback)(uint32_t kind, uint32_t status, const quarn_dnssd_service_record* record,
                                            void* context);
typedef void (*quarn_dnssd_status_callback)(uint32_t status, void* context);
typedef void (*quarn_dnssd_release_callback)(void* context);

void* quarn_dnssd_browser_start(const char* query_name, uint32_t interface_index,
                                quarn_dnssd_browse_callback callback, void* context,
                                quarn_dnssd_release_callback release, uint32_t* status);
void quarn_dnssd_browser_cancel(void* browser);
void quarn_dnssd_browser_release(void* browser);

/* The key and value texts stay valid until the first status report has been
 * handled, or until the start fails. The first report confirms (0) or fails
 * the registration. After a confirmation, a non-zero report means that the
 * registration is gone (it failed, or the daemon was lost) and nothing more
 * is reported for it; a name that collides is renamed by the implementation,
 * which reports nothing for it. */
void* quarn_dnssd_advertiser_start(const char* instance_name, const char* host_name, uint16_t port,
                                   uint32_t interface_index, size_t txt_count, const char* const* txt_keys,
                                   const char* const* txt_values, quarn_dnssd_status_callback callback,
                                   void* context, quarn_dnssd_release_callback release, uint32_t* status);
/* Not 0: the stop is pending and its outcome comes through the status
 * callback. 0: the stop is complete and its status is in `status`. */
int32_t quarn_dnssd_advertiser_stop(void* advertiser, uint32_t* status);
void quarn_dnssd_advertiser_release(void* advertiser);
/* Replaces the TXT record of a live registration in place; returns a status
 * (0 success). The texts are read during the call only. */
uint32_t quarn_dnssd_advertiser_update_txt(void* advertiser, size_t txt_count, const char* const* txt_keys,
                                           const char* const* txt_values);

#ifdef __cplusplus
}
#endif

#endif
