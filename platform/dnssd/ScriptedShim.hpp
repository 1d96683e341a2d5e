// A scripted DNS-SD shim for ordering tests: it records every call, answers
// starts as configured, and lets the test make the callbacks, from a foreign
// thread or during a start, or withhold them. One per process (the C entry
// points carry no object); install it with ScopedShim(ScriptedShim::shared().table()).
//
//   auto& shim = ScriptedShim::shared();
//   shim.reset();
//   ScopedShim installed(shim.table());
//   ... start a browser ...
//   shim.emitBrowse(2, 0, record);            // on a thread of its own
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dnssd/DNSSDShim.hpp"

namespace platform::dnssd {

class ScriptedShim {
 public:
  /// One browse record to report; absent texts are passed as NULL.
  struct Record {
    std::optional<std::string> instanceName;
    std::optional<std::string> hostName;
    std::uint64_t eventSequence = 0;
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;
    std::uint32_t ttl = 0;
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> txt;
    /// Pass NULL arrays instead of the TXT entries.
    bool nullTXTArrays = false;
  };
  struct Registration {
    std::string instanceName;
    std::optional<std::string> hostName;
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;
    std::vector<std::pair<std::string, std::string>> txt;
  };

  [[nodiscard]] static ScriptedShim& shared();
  [[nodiscard]] const ShimImplementation& table() const;
  /// Forgets every call and answer; starts succeed again.
  void reset();

  // Answers.
  /// Non-zero: browse starts fail with this status.
  void failBrowseStarts(std::uint32_t status);
  /// Non-zero: registration starts fail with this status.
  void failAdvertiserStarts(std::uint32_t status);
  /// Report this status from inside each registration start, before it returns.
  void reportDuringAdvertiserStart(std::optional<std::uint32_t> status);
  /// Report "running" from inside each browse start.
  void reportReadyDuringBrowseStart(bool on);
  /// Stops answer "pending"; their outcome comes from reportStatus().
  void makeStopsPending(bool on);
  /// The status a completed stop reports.
  void completeStopsWith(std::uint32_t status);
  /// The status TXT updates return.
  void answerTXTUpdatesWith(std::uint32_t status);

  // Callbacks, each from a new thread that is joined before returning.
  void emitBrowse(std::uint32_t kind, std::uint32_t status, const std::optional<Record>& record);
  /// The same report to every browse not yet released, oldest first.
  void emitBrowseToEach(std::uint32_t kind, std::uint32_t status, const std::optional<Record>& record);
  /// A status report for the newest registration.
  void reportStatus(std::uint32_t status);

  // What happened.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint32_t>> browseStarts() const;
  [[nodiscard]] int browseCancels() const;
  [[nodiscard]] int browseReleases() const;
  [[nodiscard]] std::vector<Registration> advertiserStarts() const;
  [[nodiscard]] int advertiserStops() const;
  [[nodiscard]] int advertiserReleases() const;
  /// The records given to TXT updates, in order.
  [[nodiscard]] std::vector<std::vector<std::pair<std::string, std::string>>> txtUpdates() const;
  /// Contexts given back through the release callback.
  [[nodiscard]] int contextReleases() const;

 private:
  ScriptedShim() = default;
  static void* browserStart(const char*, uint32_t, quarn_dnssd_browse_callback, void*, quarn_dnssd_release_callback,
                            uint32_t*);
  static void browserCancel(void*);
  static void browserRelease(void*);
  static void* advertiserStart(const char*, const char*, uint16_t, uint32_t, size_t, const char* const*,
                               const char* const*, quarn_dnssd_status_callback, void*, quarn_dnssd_release_callback,
                               uint32_t*);
  static int32_t advertiserStop(void*, uint32_t*);
  static void advertiserRelease(void*);
  static uint32_t advertiserUpdateTXT(void*, size_t, const char* const*, const char* const*);

  struct Handle {
    quarn_dnssd_browse_callback browse = nullptr;
    quarn_dnssd_status_callback status = nullptr;
    void* context = nullptr;
    quarn_dnssd_release_callback release = nullptr;
    bool released = false;
  };
  void emitBrowseTo(Handle* handle, std::uint32_t kind, std::uint32_t status, const std::optional<Record>& record);

  mutable std::mutex lock_;
  std::uint32_t browseFailure_ = 0;
  std::uint32_t advertiserFailure_ = 0;
  std::optional<std::uint32_t> reportDuringStart_;
  bool readyDuringStart_ = false;
  bool stopsPending_ = false;
  std::uint32_t stopStatus_ = 0;
  std::uint32_t txtUpdateStatus_ = 0;
  std::vector<std::vector<std::pair<std::string, std::string>>> txtUpdates_;
  std::vector<std::pair<std::string, std::uint32_t>> browseStarts_;
  std::vector<Registration> advertiserStarts_;
  int browseCancels_ = 0, browseReleases_ = 0, advertiserStops_ = 0, advertiserReleases_ = 0, contextReleases_ = 0;
  std::vector<Handle*> browses_;
  std::vector<Handle*> registrations_;
  // Handles of earlier runs stay reachable: adapters may still hold them.
  std::vector<Handle*> retired_;
};

}  // namespace platform::dnssd
