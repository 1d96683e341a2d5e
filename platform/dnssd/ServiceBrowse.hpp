// One DNS-SD browse over the shim in force, as C++ values: every resolved
// instance is reported with its interface, host, port, addresses and TXT
// items, and the browse's running, failed and cancelled states too. The
// sink runs on the shim's thread (avahi's poll thread, its lock held): it
// must only copy and hand over, never call back into the browse.
//
// BrowseResults turns those reports into the result set of a browser: one
// result per interface, name, type and domain, added when first resolved and
// removed when it goes away. A later report of the same result (a TXT or
// address change) changes nothing here; whoever follows TXT records watches
// the reports themselves.
//
//   ServiceBrowse browse([weak](ServiceBrowseEvent event) { ...hand over... });
//   if (auto status = browse.start("_quarn-default._tcp.local"); status != 0) ...
//   browse.cancel();   // no callback comes after it returns
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::dnssd {

/// One resolved instance as the shim reported it.
struct ServiceRecord {
  /// The instance name unescaped, and the type and domain without trailing dots.
  std::string name;
  std::string type;
  std::string domain;
  std::uint32_t interfaceIndex = 0;
  /// The interface's system name ("eth0"); empty when unknown.
  std::string interfaceName;
  std::optional<std::string> hostName;
  std::uint16_t port = 0;
  /// IPv4 first; a link-local IPv6 address carries its interface as "%name".
  std::vector<std::string> addresses;
  /// Items in record order; a boolean attribute has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;

  using Key = std::tuple<std::uint32_t, std::string, std::string, std::string>;
  [[nodiscard]] Key key() const { return {interfaceIndex, name, type, domain}; }
  friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

struct ServiceBrowseEvent {
  enum class Kind { running, resolved, removed, failed, cancelled };
  Kind kind = Kind::running;
  /// The shim's status of a failure (a Win32 code).
  std::uint32_t status = 0;
  /// The instance of resolved and removed (a removal carries its key fields only).
  ServiceRecord record;
};

class ServiceBrowse {
 public:
  using Sink = std::function<void(ServiceBrowseEvent)>;

  explicit ServiceBrowse(Sink sink);
  /// Cancels and releases the browse (never on the shim's own thread).
  ~ServiceBrowse();
  ServiceBrowse(const ServiceBrowse&) = delete;
  ServiceBrowse& operator=(const ServiceBrowse&) = delete;

  /// Starts browsing "_type._proto.domain" on every interface; the shim's
  /// status, 0 on success. Called once.
  std::uint32_t start(const std::string& queryName);
  /// Stops the browse; no event reaches the sink once this returns. Repeatable.
  void cancel();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  void* handle_ = nullptr;
};

/// The result set of a browser, keyed by interface, name, type and domain.
class BrowseResults {
 public:
  struct Change {
    enum class Kind { added, removed };
    Kind kind;
    ServiceRecord result;
  };

  /// The change a report makes, if any: a new key adds its result, a
  /// removal of a known key removes it, anything else changes nothing.
  std::optional<Change> apply(const ServiceBrowseEvent& event);
  void clear() { results_.clear(); }
  [[nodiscard]] std::size_t size() const noexcept { return results_.size(); }

 private:
  std::map<ServiceRecord::Key, ServiceRecord> results_;
};

}  // namespace platform::dnssd
