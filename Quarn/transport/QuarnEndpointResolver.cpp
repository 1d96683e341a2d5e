#include "Quarn/transport/QuarnEndpointResolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/transport/QuarnSocketAddressConverter.hpp"
#include "Quarn/transport/detail/ErrorDescription.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn::QuarnEndpointResolver {
namespace {

using platform::network::EndpointHost;
using platform::network::HostPortEndpoint;

double systemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A bounded, thread-safe cache of resolved hosts, least recently used first out.
class HostCache {
 public:
  struct Entry {
    EndpointHost host;
    double timestamp;
  };

  std::optional<Entry> lookup(const std::string& key) {
    std::lock_guard guard(lock_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }

  void store(const std::string& key, Entry entry) {
    std::lock_guard guard(lock_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(entry);
      order_.splice(order_.begin(), order_, found->second);
      return;
    }
    order_.emplace_front(key, std::move(entry));
    index_.emplace(key, order_.begin());
    while (order_.size() > cacheCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  void clear() {
    std::lock_guard guard(lock_);
    index_.clear();
    order_.clear();
  }

  std::size_t count() {
    std::lock_guard guard(lock_);
    return order_.size();
  }

  double now() {
    std::function<double()> clock;
    {
      std::lock_guard guard(lock_);
      clock = clock_;
    }
    return clock ? clock() : systemSeconds();
  }

  void setClock(std::function<double()> clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
  }

 private:
  std::mutex lock_;
  std::list<std::pair<std::string, Entry>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> index_;
  std::function<double()> clock_;
};

HostCache& cache() {
  static auto* instance = new HostCache();
  return *instance;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isLocalName(std::string_view host) {
  const auto lowered = platform::foundation::lowercased(host);
  return endsWith(lowered, ".local") || endsWith(lowered, ".local.");
}


bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::foundation::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

struct AddrInfoList {
  addrinfo* head = nullptr;
  ~AddrInfoList() {
    if (head) freeaddrinfo(head);
  }
};

}  // namespace

bool shouldPreResolveLocalHost(std::string_view host, bool enablePeerToPeer) {
  return !enablePeerToPeer && isLocalName(host);
}

void clearCache() { cache().clear(); }

void setCacheClockForTesting(std::function<double()> now) { cache().setClock(std::move(now)); }

std::size_t cacheCountForTesting() { return cache().count(); }

std::string durationDescription(Duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
  std::string out(text, ec == std::errc() ? end : text);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out + " seconds";
}

boost::asio::awaitable<HostPortEndpoint> resolveHostPort(std::string host, std::uint16_t port, Duration timeout,
                                                         Resolver resolver) {
  // Every 16-bit value is a port the connection layer accepts.
  if (!isLocalName(host)) co_return HostPortEndpoint{EndpointHost::name(host), port};
  const bool cacheOn = !platform::foundation::environmentValue("QRAN_SKIP_ENDPOINT_CACHE").has_value();
  if (cacheOn) {
    if (auto entry = cache().lookup(host); entry && cache().now() - entry->timestamp < cacheLifetimeSeconds) {
      QuarnLogger::transport([&] { return "Resolved " + host + " → " + entry->host.description() + " (cached)"; },
                             PLATFORM_CALL_SITE_NAMED("resolveHostPort(host:port:timeout:resolver:)"));
      co_return HostPortEndpoint{entry->host, port};
    }
  }
  std::exception_ptr failure;
  std::optional<EndpointHost> resolved;
  try {
    // The awaitables are made in statements of their own: g++ 12 mishandles
    // temporaries of a call inside a co_await expression.
    if (resolver) {
      auto work = resolver(host, port, timeout);
      resolved.emplace(co_await std::move(work));
    } else {
      BlockingLookup lookup;
      std::shared_ptr<platform::concurrency::SleepClock> clock;
      auto work = resolveWithTimeout(host, timeout, lookup, clock);
      resolved.emplace(co_await std::move(work));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (resolved) {
    if (cacheOn) cache().store(host, HostCache::Entry{*resolved, cache().now()});
    co_return HostPortEndpoint{*resolved, port};
  }
  if (isCancellation(failure)) std::rethrow_exception(failure);
  QuarnLogger::transport(
      [&] {
        return "Failed to pre-resolve " + host + ": " + detail::errorDescription(failure) +
               "; falling back to Network.framework resolution";
      },
      PLATFORM_CALL_SITE_NAMED("resolveHostPort(host:port:timeout:resolver:)"));
  co_return HostPortEndpoint{EndpointHost::name(host), port};
}

boost::asio::awaitable<EndpointHost> resolveWithTimeout(std::string host, Duration timeout, BlockingLookup lookup,
                                                        std::shared_ptr<platform::concurrency::SleepClock> clock) {
  if (!lookup) lookup = resolveViaGetaddrinfo;
  auto operation = [host, lookup]() -> boost::asio::awaitable<EndpointHost> {
    auto body = [host, lookup] { return lookup(host); };
    auto work = platform::concurrency::runBlockingWork(std::move(body));
    co_return co_await std::move(work);
  };
  QuarnTimeoutOptions options;
  options.clock = std::move(clock);
  options.timeoutError = [host, timeout] {
    return std::make_exception_ptr(
        QuarnError::protocolError("Timed out resolving " + host + " after " + durationDescription(timeout)));
  };
  auto race = makeQuarnThrowingTimeout(timeout, operation, options);
  co_return co_await std::move(race);
}

EndpointHost resolveViaGetaddrinfo(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  AddrInfoList list;
  PLATFORM_ASSERT_MAY_BLOCK("getaddrinfo");
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list.head);
  if (status != 0 || list.head == nullptr) {
    throw QuarnError::protocolError("Failed to resolve " + host + ": " + gai_strerror(status));
  }
  std::optional<platform::network::IPv6Address> candidate;
  for (const addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      if (auto v4 = QuarnSocketAddressConverter::host(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr))) {
        QuarnLogger::transport([&] { return "Resolved " + host + " → " + v4->description(); },
                               PLATFORM_CALL_SITE_NAMED("resolveViaGetaddrinfo(_:)"));
        return *v4;
      }
    } else if (entry->ai_family == AF_INET6 && !candidate && entry->ai_addr &&
               entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      candidate = QuarnSocketAddressConverter::ipv6Address(*reinterpret_cast<const sockaddr_in6*>(entry->ai_addr));
    }
  }
  if (candidate) {
    auto v6 = EndpointHost::ipv6(*candidate);
    QuarnLogger::transport([&] { return "Resolved " + host + " → " + v6.description() + " (IPv6)"; },
                           PLATFORM_CALL_SITE_NAMED("resolveViaGetaddrinfo(_:)"));
    return v6;
  }
  throw QuarnError::protocolError("No usable address found for " + host);
}

}  // namespace quarn::QuarnEndpointResolver
