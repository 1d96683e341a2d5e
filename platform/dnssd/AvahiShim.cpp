// The DNS-SD shim over avahi-client. One client and one threaded poll serve
// the process; every call into avahi holds the poll's lock, and avahi's
// callbacks (on the poll thread, lock held) only convert and hand over.
//
// Avahi reports no record time-to-live: each resolved instance is reported
// with a fixed one and reported again before it runs out, while it lives.
// IPv4 and IPv6 results of one instance on one interface are merged into one
// record; the instance is removed when both are gone.
//
// A registration whose name collides is renamed (avahi's alternative name)
// and published again, as the platform renames by itself. Once confirmed, a
// registration whose entry group fails, or whose daemon is lost (the client
// fails), is reported gone with one non-zero status.
//
// What the network announces is bounded: a browse follows at most 1,024
// instances; newer ones are ignored, with one error line per burst (until
// the browse is below the bound again). The daemon's objects are bounded
// too: see the resolve queue below. A lost daemon fails every browse.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dnssd/DNSSDShim.hpp"
#include "platform/log/SystemLogger.hpp"

namespace platform::dnssd {

namespace {

/// The most instances one browse follows.
constexpr std::size_t kMaximumInstances = 1'024;

/// The time to live reported for every resolved instance, and the refresh period.
constexpr std::uint32_t kReportedTTL = 120;
constexpr int kRefreshSeconds = 60;

struct Registration;
struct Browse;

struct Daemon {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  /// What belongs to `client` (entry groups; browsers, resolvers, timers); under the poll's lock.
  std::set<Registration*> registrations;
  std::set<Browse*> browses;
  /// Resolves waiting for room: browse, instance key, protocol slot.
  std::deque<std::tuple<Browse*, std::tuple<int, std::string, std::string, std::string>, int>> resolveQueue;
  std::size_t resolvesInFlight = 0;
  std::size_t liveResolvers = 0;
  AvahiTimeout* retry = nullptr;
  bool retryPending = false;
};

// Never destroyed: the poll thread can still report on the client while
// the process exits, after static objects are gone.
std::mutex& daemonLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
Daemon& daemon() {
  static auto* d = new Daemon;
  return *d;
}

void reportRegistrationsLost(Daemon& d);
void reportBrowsesFailed(Daemon& d);
void forgetBrowses(Daemon& d);

void onClientState(AvahiClient*, AvahiClientState state, void*) {
  // The daemon went away (or the bus): every registration and browse of this client is gone.
  if (state != AVAHI_CLIENT_FAILURE) return;
  reportRegistrationsLost(daemon());
  reportBrowsesFailed(daemon());
}

/// The shared client, made on first use (and again after a failure). Returns
/// it with the poll locked, or nothing with `status` set.
AvahiClient* lockedClient(std::uint32_t& statusOut) {
  std::lock_guard guard(daemonLock());
  auto& d = daemon();
  if (d.client && avahi_client_get_state(d.client) == AVAHI_CLIENT_FAILURE) {
    avahi_threaded_poll_stop(d.poll);
    // Freeing the client frees its entry groups, browsers and resolvers (and
    // the poll its timers): their registrations and browses keep none.
    reportRegistrationsLost(d);
    reportBrowsesFailed(d);
    forgetBrowses(d);
    avahi_client_free(d.client);
    avahi_threaded_poll_free(d.poll);
    d = Daemon{};
  }
  if (!d.client) {
    d.poll = avahi_threaded_poll_new();
    if (!d.poll) {
      statusOut = status::generalFailure;
      return nullptr;
    }
    int error = 0;
    d.client = avahi_client_new(avahi_threaded_poll_get(d.poll), static_cast<AvahiClientFlags>(0), &onClientState,
                                nullptr, &error);
    if (!d.client) {
      avahi_threaded_poll_free(d.poll);
      d = Daemon{};
      statusOut = status::serviceNotActive;
      return nullptr;
    }
    avahi_threaded_poll_start(d.poll);
  }
  avahi_threaded_poll_lock(d.poll);
  return d.client;
}

void unlockClient() { avahi_threaded_poll_unlock(daemon().poll); }

std::string joinedName(const char* name, const char* type, const char* domain) {
  char buffer[AVAHI_DOMAIN_NAME_MAX] = {};
  if (avahi_service_name_join(buffer, sizeof buffer, name, type, domain) < 0) return {};
  return buffer;
}

// ---- Browse --------------------------------------------------------------------------------
//
// Every avahi resolver is an object of the daemon, which allows a client
// `objects-per-client-max` of them (1,024 by default), and making one is a
// blocking D-Bus call. So resolvers are made at most kResolvesInFlight at a
// time for the whole process, in the order the instances appeared; a
// resolver that has answered is kept, to follow the instance's changes (a TXT
// update), only while the process keeps fewer than kLiveResolvers, and is
// freed otherwise: such an instance is resolved again at each refresh. A
// resolver the daemon refuses is queued again and retried when another one
// ends (or after kRetryMilliseconds).

using InstanceKey = std::tuple<int, std::string, std::string, std::string>;  // interface, name, type, domain

/// Resolvers waiting for an answer, for the whole process.
constexpr std::size_t kResolvesInFlight = 256;
/// Resolvers kept after their answer, for the whole process.
constexpr std::size_t kLiveResolvers = 512;
constexpr int kRetryMilliseconds = 1'000;

struct Browse;
struct ResolverContext {
  Browse* browse;
  InstanceKey key;
  int slot;
};

/// One protocol (IPv4, IPv6) of an instance, as its browser reported it.
struct ResolveSlot {
  bool present = false;  // reported by the browser and not removed
  bool queued = false;   // waiting for a resolver
  bool inQueue = false;  // has an entry in the daemon's resolve queue (at most one)
  bool live = false;     // its resolver has answered and is kept
  AvahiServiceResolver* resolver = nullptr;
  std::unique_ptr<ResolverContext> context;  // the resolver's userdata
  std::optional<std::string> address;
};

struct Instance {
  ResolveSlot slot[2];  // IPv4, IPv6
  std::optional<std::string> hostName;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;
  bool reported = false;
};

struct Browse {
  quarn_dnssd_browse_callback callback = nullptr;
  void* context = nullptr;
  quarn_dnssd_release_callback release = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  AvahiTimeout* refresh = nullptr;
  std::uint64_t sequence = 0;
  bool cancelled = false;
  bool failed = false;
  bool loggedInstanceCap = false;
  std::map<InstanceKey, Instance> instances;
};

AvahiProtocol protocolOf(int slot) { return slot == 1 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET; }
int slotOf(AvahiProtocol protocol) { return protocol == AVAHI_PROTO_INET6 ? 1 : 0; }

void report(Browse& browse, const InstanceKey& key, Instance& instance) {
  auto& [interface, name, type, domain] = key;
  auto full = joinedName(name.c_str(), type.c_str(), domain.c_str());
  std::vector<const char*> keys, values;
  for (auto& [k, v] : instance.txt) {
    keys.push_back(k.c_str());
    values.push_back(v ? v->c_str() : nullptr);
  }
  quarn_dnssd_service_record record{};
  record.instance_name = full.c_str();
  record.host_name = instance.hostName ? instance.hostName->c_str() : nullptr;
  record.event_sequence = ++browse.sequence;
  record.port = instance.port;
  record.interface_index = interface > 0 ? static_cast<std::uint32_t>(interface) : 0;
  record.ttl = kReportedTTL;
  record.ipv4_address = instance.slot[0].address ? instance.slot[0].address->c_str() : nullptr;
  record.ipv6_address = instance.slot[1].address ? instance.slot[1].address->c_str() : nullptr;
  record.txt_count = keys.size();
  record.txt_keys = keys.empty() ? nullptr : keys.data();
  record.txt_values = values.empty() ? nullptr : values.data();
  browse.callback(instance.reported ? 3 : 2, status::success, &record, browse.context);
  instance.reported = true;
}

/// Frees the slot's resolver, if any, and gives back what it counted. Poll lock held.
void freeResolver(Daemon& d, ResolveSlot& slot) {
  if (!slot.resolver) return;
  avahi_service_resolver_free(slot.resolver);
  slot.resolver = nullptr;
  slot.context.reset();
  if (slot.live) {
    --d.liveResolvers;
    slot.live = false;
  } else {
    --d.resolvesInFlight;
  }
}

void onResolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent, const char*, const char*,
                const char*, const char*, const AvahiAddress*, uint16_t, AvahiStringList*, AvahiLookupResultFlags,
                void*);

void scheduleResolveRetry(Daemon& d);

/// Makes resolvers for queued slots while fewer than kResolvesInFlight wait. Poll lock held.
void pumpResolves(Daemon& d) {
  while (d.resolvesInFlight < kResolvesInFlight && !d.resolveQueue.empty()) {
    auto [browse, key, slotIndex] = d.resolveQueue.front();
    // An entry whose browse or instance went away, or whose slot no longer waits, is dropped.
    if (!d.browses.contains(browse) || browse->cancelled) {
      d.resolveQueue.pop_front();
      continue;
    }
    auto found = browse->instances.find(key);
    if (found == browse->instances.end()) {
      d.resolveQueue.pop_front();
      continue;
    }
    auto& slot = found->second.slot[slotIndex];
    if (!slot.queued || slot.resolver) {
      slot.inQueue = false;
      d.resolveQueue.pop_front();
      continue;
    }
    auto context = std::make_unique<ResolverContext>(ResolverContext{browse, key, slotIndex});
    const auto& [interface, name, type, domain] = key;
    auto* resolver = avahi_service_resolver_new(d.client, interface, protocolOf(slotIndex), name.c_str(), type.c_str(),
                                                domain.c_str(), protocolOf(slotIndex), static_cast<AvahiLookupFlags>(0),
                                                &onResolved, context.get());
    if (!resolver) {
      if (avahi_client_errno(d.client) == AVAHI_ERR_TOO_MANY_OBJECTS) {
        // The daemon holds as many of our objects as it allows: try again once one ends.
        scheduleResolveRetry(d);
        return;
      }
      // Another refusal: the instance is tried again at the next refresh.
      slot.queued = slot.inQueue = false;
      d.resolveQueue.pop_front();
      continue;
    }
    d.resolveQueue.pop_front();
    slot.queued = slot.inQueue = false;
    slot.resolver = resolver;
    slot.context = std::move(context);
    ++d.resolvesInFlight;
  }
}

void onResolveRetry(AvahiTimeout*, void*) {
  auto& d = daemon();
  d.retryPending = false;
  pumpResolves(d);
}

void scheduleResolveRetry(Daemon& d) {
  if (d.retryPending) return;
  d.retryPending = true;
  timeval next{};
  avahi_elapse_time(&next, kRetryMilliseconds, 0);
  const auto* api = avahi_threaded_poll_get(d.poll);
  if (d.retry)
    api->timeout_update(d.retry, &next);
  else
    d.retry = api->timeout_new(api, &next, &onResolveRetry, nullptr);
}

/// Queues a resolve of the slot unless one is queued or running. Poll lock held.
void requestResolve(Daemon& d, Browse& browse, const InstanceKey& key, int slotIndex) {
  auto& slot = browse.instances.at(key).slot[slotIndex];
  if (slot.queued || slot.resolver) return;
  slot.queued = true;
  if (!std::exchange(slot.inQueue, true)) d.resolveQueue.emplace_back(&browse, key, slotIndex);
  pumpResolves(d);
}

/// Takes what a resolver answered for one protocol of the instance.
void takeAnswer(Instance& instance, int slotIndex, const std::string& address, const char* hostName, std::uint16_t port,
                AvahiStringList* txt) {
  instance.slot[slotIndex].address = address;
  if (hostName) instance.hostName = hostName;
  instance.port = port;
  instance.txt.clear();
  for (auto* item = txt; item; item = avahi_string_list_get_next(item)) {
    char* itemKey = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(item, &itemKey, &value, nullptr) != 0) continue;
    instance.txt.emplace_back(itemKey, value ? std::optional<std::string>(value) : std::nullopt);
    avahi_free(itemKey);
    avahi_free(value);
  }
}

void onResolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
                AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto& d = daemon();
  auto* context = static_cast<ResolverContext*>(userdata);
  auto& browse = *context->browse;
  if (browse.cancelled) return;
  auto found = browse.instances.find(context->key);
  if (found == browse.instances.end()) return;
  auto& instance = found->second;
  auto& slot = instance.slot[context->slot];
  const auto key = context->key;  // the context goes with its resolver
  if (event != AVAHI_RESOLVER_FOUND) {
    // Unanswered (or gone): the next refresh asks again.
    freeResolver(d, slot);
    pumpResolves(d);
    return;
  }
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  if (address) avahi_address_snprint(text, sizeof text, address);
  const int slotIndex = context->slot;
  takeAnswer(instance, slotIndex, text, hostName, port, txt);
  if (!slot.live) {
    // The first answer: keep the resolver to follow changes while there is room.
    --d.resolvesInFlight;
    if (d.liveResolvers < kLiveResolvers) {
      slot.live = true;
      ++d.liveResolvers;
    } else {
      avahi_service_resolver_free(slot.resolver);
      slot.resolver = nullptr;
      slot.context.reset();
    }
    pumpResolves(d);
  }
  report(browse, key, instance);
  // The process's other browses of the same instance that wait for it take
  // the answer too (both discoveries browse the same type), rather than ask again.
  for (auto* other : d.browses) {
    if (other == &browse || other->cancelled || other->failed) continue;
    auto same = other->instances.find(key);
    if (same == other->instances.end()) continue;
    auto& otherSlot = same->second.slot[slotIndex];
    if (!otherSlot.present || otherSlot.resolver) continue;
    otherSlot.queued = false;  // its queue entry, if any, is dropped when it comes up
    takeAnswer(same->second, slotIndex, text, hostName, port, txt);
    report(*other, key, same->second);
  }
}

void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto& d = daemon();
  auto& browse = *static_cast<Browse*>(userdata);
  if (browse.cancelled || browse.failed) return;
  if (event == AVAHI_BROWSER_FAILURE) {
    browse.failed = true;
    browse.callback(5, status::generalFailure, nullptr, browse.context);
    return;
  }
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  auto key = std::make_tuple(static_cast<int>(interface), std::string(name), std::string(type), std::string(domain));
  int slotIndex = slotOf(protocol);
  auto known = browse.instances.find(key);
  if (known == browse.instances.end()) {
    if (event == AVAHI_BROWSER_REMOVE) return;
    if (browse.instances.size() >= kMaximumInstances) {
      if (!browse.loggedInstanceCap) {
        browse.loggedInstanceCap = true;
        static const platform::log::SystemLogger logger("com.quarn", "discovery");
        logger.write(platform::log::Level::error, "DNS-SD browse of " + std::string(type) + " follows " +
                                                      std::to_string(kMaximumInstances) +
                                                      " instances already; ignoring newer ones");
      }
      return;
    }
    known = browse.instances.emplace(key, Instance{}).first;
  }
  auto& instance = known->second;
  auto& slot = instance.slot[slotIndex];
  if (event == AVAHI_BROWSER_NEW) {
    slot.present = true;
    requestResolve(d, browse, key, slotIndex);
    return;
  }
  slot.present = false;
  slot.queued = false;
  if (std::exchange(slot.inQueue, false)) {
    // Dropped from the queue now, so that a flood of announcements and removals cannot grow it.
    auto entry = std::find(d.resolveQueue.begin(), d.resolveQueue.end(), std::make_tuple(&browse, key, slotIndex));
    if (entry != d.resolveQueue.end()) d.resolveQueue.erase(entry);
  }
  freeResolver(d, slot);
  slot.address.reset();
  pumpResolves(d);
  if (instance.slot[0].present || instance.slot[1].present) {
    if (instance.reported && (instance.slot[0].address || instance.slot[1].address)) report(browse, key, instance);
    return;
  }
  bool reported = instance.reported;
  browse.instances.erase(key);
  if (browse.instances.size() < kMaximumInstances) browse.loggedInstanceCap = false;
  if (!reported) return;
  auto full = joinedName(name, type, domain);
  quarn_dnssd_service_record record{};
  record.instance_name = full.c_str();
  record.event_sequence = ++browse.sequence;
  record.interface_index = interface > 0 ? static_cast<std::uint32_t>(interface) : 0;
  browse.callback(4, status::success, &record, browse.context);
}

void onRefresh(AvahiTimeout* timeout, void* userdata) {
  auto& d = daemon();
  auto& browse = *static_cast<Browse*>(userdata);
  if (browse.cancelled) return;
  for (auto& [key, instance] : browse.instances) {
    if (instance.reported) report(browse, key, instance);
    // Instances without a kept resolver are asked again, for what changed.
    for (int slotIndex : {0, 1})
      if (instance.slot[slotIndex].present && !instance.slot[slotIndex].resolver)
        requestResolve(d, browse, key, slotIndex);
  }
  timeval next{};
  avahi_elapse_time(&next, kRefreshSeconds * 1000, 0);
  avahi_threaded_poll_get(d.poll)->timeout_update(timeout, &next);
}

void stopBrowse(Browse& browse) {
  if (browse.cancelled) return;
  auto& d = daemon();
  browse.cancelled = true;
  d.browses.erase(&browse);
  for (auto& [key, instance] : browse.instances)
    for (auto& slot : instance.slot) freeResolver(d, slot);
  browse.instances.clear();
  if (browse.browser) avahi_service_browser_free(browse.browser);
  browse.browser = nullptr;
  if (browse.refresh) avahi_threaded_poll_get(d.poll)->timeout_free(browse.refresh);
  browse.refresh = nullptr;
  std::erase_if(d.resolveQueue, [&](const auto& entry) { return std::get<0>(entry) == &browse; });
  pumpResolves(d);  // its resolvers made room
}

void reportBrowsesFailed(Daemon& d) {
  for (auto* browse : d.browses)
    if (!browse->cancelled && !browse->failed) {
      browse->failed = true;
      browse->callback(5, status::serviceNotActive, nullptr, browse->context);
    }
}

void forgetBrowses(Daemon& d) {
  for (auto* browse : d.browses) {
    // Freed with the client and the poll: nothing of it may be freed again.
    for (auto& [key, instance] : browse->instances)
      for (auto& slot : instance.slot) slot.resolver = nullptr, slot.context.reset();
    browse->instances.clear();
    browse->browser = nullptr;
    browse->refresh = nullptr;
  }
  d.browses.clear();
}

void* browserStart(const char* queryName, uint32_t interfaceIndex, quarn_dnssd_browse_callback callback,
                   void* context, quarn_dnssd_release_callback release, uint32_t* statusOut) {
  std::uint32_t failure = status::success;
  auto fail = [&](std::uint32_t code) -> void* {
    if (release) release(context);
    if (statusOut) *statusOut = code;
    return nullptr;
  };
  if (!queryName || !callback) return fail(status::invalidParameter);
  // "_type._proto.domain": the type is the first two labels.
  std::string query(queryName);
  auto first = query.find('.');
  auto second = first == std::string::npos ? first : query.find('.', first + 1);
  if (second == std::string::npos) return fail(status::invalidParameter);
  std::string type = query.substr(0, second), domain = query.substr(second + 1);
  AvahiClient* client = lockedClient(failure);
  if (!client) return fail(failure);
  auto& d = daemon();
  auto* browse = new Browse;
  browse->callback = callback;
  browse->context = context;
  browse->release = release;
  AvahiIfIndex interface = interfaceIndex == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(interfaceIndex);
  browse->browser = avahi_service_browser_new(client, interface, AVAHI_PROTO_UNSPEC, type.c_str(),
                                              domain.empty() ? nullptr : domain.c_str(),
                                              static_cast<AvahiLookupFlags>(0), &onBrowse, browse);
  if (!browse->browser) {
    unlockClient();
    delete browse;
    return fail(status::generalFailure);
  }
  d.browses.insert(browse);
  timeval next{};
  avahi_elapse_time(&next, kRefreshSeconds * 1000, 0);
  const auto* api = avahi_threaded_poll_get(d.poll);
  browse->refresh = api->timeout_new(api, &next, &onRefresh, browse);
  browse->callback(1, status::success, nullptr, browse->context);
  unlockClient();
  if (statusOut) *statusOut = status::success;
  return browse;
}

void browserCancel(void* handle) {
  if (!handle) return;
  std::uint32_t ignored = 0;
  if (!lockedClient(ignored)) {
    static_cast<Browse*>(handle)->cancelled = true;
    return;
  }
  stopBrowse(*static_cast<Browse*>(handle));
  unlockClient();
}

void browserRelease(void* handle) {
  if (!handle) return;
  auto* browse = static_cast<Browse*>(handle);
  browserCancel(browse);
  if (browse->release) browse->release(browse->context);
  delete browse;
}

// ---- Registration --------------------------------------------------------------------------

/// Renames tried for one collision before the registration gives up.
constexpr int kMaximumRenames = 32;

struct Registration {
  quarn_dnssd_status_callback callback = nullptr;
  void* context = nullptr;
  quarn_dnssd_release_callback release = nullptr;
  AvahiEntryGroup* group = nullptr;
  // What is published, for renames and TXT updates.
  std::string name, type, domain;
  std::optional<std::string> hostName;
  std::uint16_t port = 0;
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiStringList* txt = nullptr;
  bool confirmed = false;
  /// Reported gone; nothing more is reported.
  bool lost = false;
  bool stopped = false;
};

std::uint32_t statusOfAvahiError(int error) {
  switch (error) {
    case AVAHI_ERR_COLLISION:
      return status::duplicateName;
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT:
      return status::invalidParameter;
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_NO_DAEMON: return status::serviceNotActive;
    default:
      return status::generalFailure;
  }
}

/// Reports the registration gone once, unless it was stopped. Poll lock held (or the poll stopped).
void reportLost(Registration& registration, std::uint32_t code) {
  if (registration.stopped || registration.lost) return;
  registration.lost = true;
  registration.callback(code, registration.context);
}

void reportRegistrationsLost(Daemon& d) {
  for (auto* registration : d.registrations) {
    reportLost(*registration, status::serviceNotActive);
    registration->group = nullptr;  // freed with the client
  }
  d.registrations.clear();
}

AvahiStringList* stringList(size_t count, const char* const* keys, const char* const* values) {
  AvahiStringList* txt = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!keys || !keys[i]) continue;
    txt =
        values && values[i] ? avahi_string_list_add_pair(txt, keys[i], values[i]) : avahi_string_list_add(txt, keys[i]);
  }
  return avahi_string_list_reverse(txt);
}

/// Adds the service to the (empty) group and commits it; on a collision the
/// name is replaced by its alternative and the group tried again.
int publish(Registration& registration) {
  for (int attempt = 0;; ++attempt) {
    int error = avahi_entry_group_add_service_strlst(
        registration.group, registration.interface, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        registration.name.c_str(), registration.type.c_str(),
        registration.domain.empty() ? nullptr : registration.domain.c_str(),
        registration.hostName ? registration.hostName->c_str() : nullptr, registration.port, registration.txt);
    if (error == AVAHI_ERR_COLLISION && attempt < kMaximumRenames) {
      char* alternative = avahi_alternative_service_name(registration.name.c_str());
      registration.name = alternative;
      avahi_free(alternative);
      avahi_entry_group_reset(registration.group);
      continue;
    }
    if (error) return error;
    return avahi_entry_group_commit(registration.group);
  }
}

void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
  auto* registration = static_cast<Registration*>(userdata);
  if (registration->stopped || registration->lost) return;
  // During avahi_entry_group_new the group is not stored yet.
  if (!registration->group) registration->group = group;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      if (registration->confirmed) break;  // established again after a rename
      registration->confirmed = true;
      registration->callback(status::success, registration->context);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Another host holds the name: take the alternative one.
      char* alternative = avahi_alternative_service_name(registration->name.c_str());
      registration->name = alternative;
      avahi_free(alternative);
      avahi_entry_group_reset(registration->group);
      if (int error = publish(*registration)) reportLost(*registration, statusOfAvahiError(error));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE: reportLost(*registration, status::generalFailure); break;
    default:
      break;
  }
}

void* advertiserStart(const char* instanceName, const char* hostName, uint16_t port, uint32_t interfaceIndex,
                      size_t txtCount, const char* const* txtKeys, const char* const* txtValues,
                      quarn_dnssd_status_callback callback, void* context, quarn_dnssd_release_callback release,
                      uint32_t* statusOut) {
  auto fail = [&](std::uint32_t code) -> void* {
    if (release) release(context);
    if (statusOut) *statusOut = code;
    return nullptr;
  };
  char name[AVAHI_LABEL_MAX] = {}, type[AVAHI_DOMAIN_NAME_MAX] = {}, domain[AVAHI_DOMAIN_NAME_MAX] = {};
  if (!instanceName || !callback ||
      avahi_service_name_split(instanceName, name, sizeof name, type, sizeof type, domain, sizeof domain) < 0)
    return fail(status::invalidParameter);
  auto* registration = new Registration;
  registration->callback = callback;
  registration->context = context;
  registration->release = release;
  registration->name = name;
  registration->type = type;
  registration->domain = domain;
  if (hostName) registration->hostName = hostName;
  registration->port = port;
  registration->interface = interfaceIndex == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(interfaceIndex);
  registration->txt = stringList(txtCount, txtKeys, txtValues);
  std::uint32_t failure = status::success;
  AvahiClient* client = lockedClient(failure);
  if (!client) {
    avahi_string_list_free(registration->txt);
    delete registration;
    return fail(failure);
  }
  registration->group = avahi_entry_group_new(client, &onGroupState, registration);
  int error = registration->group ? publish(*registration) : avahi_client_errno(client);
  if (error) {
    registration->stopped = true;
    if (registration->group) avahi_entry_group_free(registration->group);
    unlockClient();
    avahi_string_list_free(registration->txt);
    delete registration;
    return fail(statusOfAvahiError(error));
  }
  daemon().registrations.insert(registration);
  unlockClient();
  if (statusOut) *statusOut = status::success;
  return registration;
}

uint32_t advertiserUpdateTXT(void* handle, size_t txtCount, const char* const* txtKeys, const char* const* txtValues) {
  if (!handle) return status::invalidParameter;
  auto* registration = static_cast<Registration*>(handle);
  AvahiStringList* txt = stringList(txtCount, txtKeys, txtValues);
  std::uint32_t failure = status::success;
  if (!lockedClient(failure)) {
    avahi_string_list_free(txt);
    return failure;
  }
  std::uint32_t result = status::success;
  if (registration->stopped || registration->lost || !registration->group) {
    result = status::serviceNotActive;
  } else if (int error = avahi_entry_group_update_service_txt_strlst(
                 registration->group, registration->interface, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                 registration->name.c_str(), registration->type.c_str(),
                 registration->domain.empty() ? nullptr : registration->domain.c_str(), txt)) {
    result = statusOfAvahiError(error);
  }
  if (result == status::success) {
    std::swap(registration->txt, txt);  // a later rename publishes the new record
  }
  unlockClient();
  avahi_string_list_free(txt);
  return result;
}

int32_t advertiserStop(void* handle, uint32_t* statusOut) {
  if (statusOut) *statusOut = status::success;
  if (!handle) return 0;
  auto* registration = static_cast<Registration*>(handle);
  std::uint32_t ignored = 0;
  if (lockedClient(ignored)) {
    registration->stopped = true;
    daemon().registrations.erase(registration);
    if (registration->group) avahi_entry_group_free(registration->group);
    registration->group = nullptr;
    unlockClient();
  }
  registration->stopped = true;
  return 0;
}

void advertiserRelease(void* handle) {
  if (!handle) return;
  auto* registration = static_cast<Registration*>(handle);
  if (!registration->stopped) advertiserStop(handle, nullptr);
  if (registration->release) registration->release(registration->context);
  avahi_string_list_free(registration->txt);
  delete registration;
}

}  // namespace

const ShimImplementation& avahiShim() {
  static const ShimImplementation table{browserStart,   browserCancel,     browserRelease,     advertiserStart,
                                        advertiserStop, advertiserRelease, advertiserUpdateTXT};
  return table;
}

}  // namespace platform::dnssd
