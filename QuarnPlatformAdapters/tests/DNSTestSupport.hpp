// The scripted shim installed for one test, and helpers for its streams.
#pragma once

#include <gtest/gtest.h>

#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/dnssd/ScriptedShim.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"

namespace dnstest {

using namespace quarn::networking;
using namespace quarn::adapters;
using boost::asio::awaitable;
using platform::dnssd::ScriptedShim;
using quarn::networking::testing::require;
using quarn::networking::testing::runCheck;

class ScriptedShimTest : public ::testing::Test {
 protected:
  ScriptedShimTest() : shim(ScriptedShim::shared()), installed_((shim.reset(), shim.table())) {}
  ScriptedShim& shim;

 private:
  platform::dnssd::ScopedShim installed_;
};

inline ScriptedShim::Record record(const std::string& name, std::uint64_t sequence, std::uint32_t interface,
                                   std::uint32_t ttl = 120, std::uint16_t port = 4242) {
  ScriptedShim::Record r;
  r.instanceName = name + "._quarn._tcp.local.";
  r.hostName = "host.local.";
  r.eventSequence = sequence;
  r.port = port;
  r.interfaceIndex = interface;
  r.ttl = ttl;
  r.ipv4 = "10.0.0.2";
  return r;
}

inline ScriptedShim::Record removal(const std::string& name, std::uint64_t sequence, std::uint32_t interface) {
  ScriptedShim::Record r;
  r.instanceName = name + "._quarn._tcp.local.";
  r.eventSequence = sequence;
  r.interfaceIndex = interface;
  return r;
}

/// Events already waiting in the stream (up to `count`), waiting at most a second for each.
inline awaitable<std::vector<QuarnDNSServiceBrowserEvent>> take(
    platform::concurrency::AsyncStream<QuarnDNSServiceBrowserEvent>& stream, std::size_t count) {
  std::vector<QuarnDNSServiceBrowserEvent> out;
  while (out.size() < count) {
    auto next = co_await stream.next();
    if (!next) break;
    out.push_back(*next);
  }
  co_return out;
}

/// The events before the next ready event, which a test emits as a marker
/// after its script: every event before it has been handled by then.
inline awaitable<std::vector<QuarnDNSServiceBrowserEvent>> untilMarker(
    platform::concurrency::AsyncStream<QuarnDNSServiceBrowserEvent>& stream) {
  std::vector<QuarnDNSServiceBrowserEvent> out;
  for (;;) {
    auto next = co_await stream.next();
    if (!next || next->kind() == QuarnDNSServiceBrowserEvent::Case::ready) break;
    out.push_back(*next);
  }
  co_return out;
}

inline std::string kinds(const std::vector<QuarnDNSServiceBrowserEvent>& events) {
  std::string out;
  const char* names[] = {"added", "changed", "removed", "failed", "ready", "cancelled"};
  for (auto& e : events) {
    if (!out.empty()) out += " ";
    out += names[static_cast<int>(e.kind())];
    if (auto* instance = e.instance()) out += "(" + instance->identity.name() + "@" +
                                               std::to_string(instance->identity.interfaceIndex().value_or(0)) + ")";
    if (auto* identity = e.removedIdentity())
      out += "(" + identity->name() + "@" + std::to_string(identity->interfaceIndex().value_or(0)) + ")";
  }
  return out;
}

}  // namespace dnstest
