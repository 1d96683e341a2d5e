// The C++ side of the DNS-SD shim: the table of the seven entry points that an
// implementation provides, the implementations this layer has (avahi-client,
// the default; the inert one), the one in force, and the Win32 statuses the
// shim speaks.
//
//   platform::dnssd::ScopedShim scoped(myScriptedShim.table());   // in a test
#pragma once

#include <cstdint>

#include "platform/dnssd/DNSSDShim.h"

namespace platform::dnssd {

/// Win32 system error codes used across the shim.
namespace status {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalidData = 13;
inline constexpr std::uint32_t generalFailure = 31;
inline constexpr std::uint32_t notSupported = 50;
inline constexpr std::uint32_t duplicateName = 52;
inline constexpr std::uint32_t invalidParameter = 87;
inline constexpr std::uint32_t operationAborted = 995;
inline constexpr std::uint32_t serviceNotActive = 1062;
inline constexpr std::uint32_t cancelled = 1223;
inline constexpr std::uint32_t nameError = 9003;
inline constexpr std::uint32_t refused = 9005;
inline constexpr std::uint32_t yxDomain = 9006;
inline constexpr std::uint32_t yxRRSet = 9007;
inline constexpr std::uint32_t recordAlreadyExists = 9711;
}  // namespace status

struct ShimImplementation {
  decltype(&quarn_dnssd_browser_start) browserStart;
  decltype(&quarn_dnssd_browser_cancel) browserCancel;
  decltype(&quarn_dnssd_browser_release) browserRelease;
  decltype(&quarn_dnssd_advertiser_start) advertiserStart;
  decltype(&quarn_dnssd_advertiser_stop) advertiserStop;
  decltype(&quarn_dnssd_advertiser_release) advertiserRelease;
  decltype(&quarn_dnssd_advertiser_update_txt) advertiserUpdateTXT;
};

/// The implementation over avahi-client (a running avahi-daemon reached over
/// the system D-Bus; DBUS_SYSTEM_BUS_ADDRESS picks the bus).
[[nodiscard]] const ShimImplementation& avahiShim();
/// Reports 50 (not supported) for every start; the others do nothing.
[[nodiscard]] const ShimImplementation& inertShim();

/// The implementation in force (the avahi one unless another is installed).
[[nodiscard]] const ShimImplementation& currentShim();
/// Installs `implementation` (kept by reference) and returns the previous one.
const ShimImplementation& installShim(const ShimImplementation& implementation);

/// Installs an implementation for its lifetime.
class ScopedShim {
 public:
  explicit ScopedShim(const ShimImplementation& implementation) : previous_(&installShim(implementation)) {}
  ~ScopedShim() { installShim(*previous_); }
  ScopedShim(const ScopedShim&) = delete;
  ScopedShim& operator=(const ScopedShim&) = delete;

 private:
  const ShimImplementation* previous_;
};

}  // namespace platform::dnssd
