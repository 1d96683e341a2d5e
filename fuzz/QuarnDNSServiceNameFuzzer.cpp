// Feeds arbitrary text to the parser of fully qualified DNS-SD service names
// and checks the escape rules: any name that parses escapes and unescapes
// back to itself, and its escaped form ends at the first unescaped dot.
// links: fuzz_quarn_networking
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn-networking/QuarnDNSServiceIdentity.hpp"

using quarn::networking::QuarnDNSServiceIdentity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto identity = QuarnDNSServiceIdentity::parse(text, size % 3 == 0 ? std::nullopt : std::optional<std::uint32_t>(size));
  (void)QuarnDNSServiceIdentity::unescapedInstanceName(text);
  (void)QuarnDNSServiceIdentity::firstUnescapedDot(text);
  if (!identity) return 0;
  if (identity->interfaceIndex() && *identity->interfaceIndex() == 0) std::abort();
  const std::string escaped = QuarnDNSServiceIdentity::escapedInstanceName(identity->name());
  auto unescaped = QuarnDNSServiceIdentity::unescapedInstanceName(escaped);
  if (!unescaped || *unescaped != identity->name()) std::abort();
  auto dot = QuarnDNSServiceIdentity::firstUnescapedDot(escaped + "." + identity->queryName());
  if (!dot || *dot != escaped.size()) std::abort();
  // A type or domain whose labels normalise away may not parse again, but
  // whatever parses again names the same instance.
  auto again = QuarnDNSServiceIdentity::parse(identity->fullyQualifiedName(), identity->interfaceIndex());
  if (again && again->name() != identity->name()) std::abort();
  return 0;
}
