// The DNS-SD service backend of the platform adapter: it hands out new, idle
// browsers and advertisers over the platform shim. Stateless, any thread;
// making an object does not call the shim.
//
//   auto discovery = std::make_shared<QuarnPortableDiscovery>(type, true, false, policy, ownID,
//                                                              &makePlatformDNSServiceBackend);
#pragma once

#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceAdvertiser.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBrowser.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"

namespace quarn::adapters {

class QuarnPlatformDNSServiceBackend final : public networking::QuarnDNSServiceBackend {
 public:
  [[nodiscard]] std::shared_ptr<networking::QuarnDNSServiceBrowser> makeBrowser(
      const networking::QuarnDNSServiceConfiguration& configuration) override {
    return std::make_shared<QuarnPlatformDNSServiceBrowser>(configuration);
  }
  [[nodiscard]] std::shared_ptr<networking::QuarnDNSServiceAdvertiser> makeAdvertiser(
      const networking::QuarnDNSServiceIdentity& identity, const std::optional<std::string>& hostName,
      std::uint16_t port, const networking::QuarnTXTRecord& txtRecord) override {
    return std::make_shared<QuarnPlatformDNSServiceAdvertiser>(identity, hostName, port, txtRecord);
  }
};

/// A new backend, as the portable discovery's and the node's factories make them.
[[nodiscard]] inline std::shared_ptr<networking::QuarnDNSServiceBackend> makePlatformDNSServiceBackend() {
  return std::make_shared<QuarnPlatformDNSServiceBackend>();
}

}  // namespace quarn::adapters
