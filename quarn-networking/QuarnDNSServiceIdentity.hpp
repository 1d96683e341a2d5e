// The name, type and domain of one DNS-SD service instance, with the parser
// and writer of fully qualified service names and their escapes (RFC 6763
// section 4.3): in the instance part a backslash escapes the next character,
// and a backslash followed by three decimal digits stands for one byte.
//
//   QuarnDNSServiceIdentity id("My Mac", "_quarn._tcp", "local.");
//   id.fullyQualifiedName();   // "My Mac._quarn._tcp.local"
//   id.queryName();            // "_quarn._tcp.local"
//   auto parsed = QuarnDNSServiceIdentity::parse("a\\.b._quarn._tcp.local.");   // name "a.b"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

class QuarnDNSServiceIdentity {
 public:
  /// Keeps the name as given; trims the type and domain and drops their
  /// trailing dots (an empty domain becomes "local"); an interface index of 0
  /// is stored as none.
  QuarnDNSServiceIdentity(std::string name, std::string_view type, std::string_view domain = "local",
                          std::optional<std::uint32_t> interfaceIndex = std::nullopt);

  /// Parses a fully qualified service name; no value for malformed input
  /// (no unescaped dot, fewer than three labels after it, a trailing
  /// backslash, a decimal escape of 256 or more, bytes that are not UTF-8).
  [[nodiscard]] static std::optional<QuarnDNSServiceIdentity> parse(
      std::string_view fullyQualifiedName, std::optional<std::uint32_t> interfaceIndex = std::nullopt);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::string& type() const noexcept { return type_; }
  [[nodiscard]] const std::string& domain() const noexcept { return domain_; }
  [[nodiscard]] const std::optional<std::uint32_t>& interfaceIndex() const noexcept { return interfaceIndex_; }

  /// type + "." + domain.
  [[nodiscard]] std::string queryName() const;
  /// The escaped name + "." + type + "." + domain, without a trailing dot.
  [[nodiscard]] std::string fullyQualifiedName() const;

  /// Keys "name", "type", "domain" and, when present, "interfaceIndex".
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Stores the values as read, without the initialiser's normalisation.
  [[nodiscard]] static QuarnDNSServiceIdentity fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnDNSServiceIdentity&, const QuarnDNSServiceIdentity&) = default;

  // The name rules, exposed for the backends and for tests.

  /// Trim white space and line breaks, drop trailing dots; empty gives `fallback`.
  [[nodiscard]] static std::string normalizedLabel(std::string_view label, std::string_view fallback);
  /// A backslash before every "." and every backslash.
  [[nodiscard]] static std::string escapedInstanceName(std::string_view name);
  /// The byte offset of the first "." not escaped by a backslash, if any.
  [[nodiscard]] static std::optional<std::size_t> firstUnescapedDot(std::string_view text);
  /// Undoes the escapes of an instance part; no value when malformed.
  [[nodiscard]] static std::optional<std::string> unescapedInstanceName(std::string_view text);

 private:
  struct Raw {};
  QuarnDNSServiceIdentity(Raw, std::string name, std::string type, std::string domain,
                          std::optional<std::uint32_t> interfaceIndex)
      : name_(std::move(name)), type_(std::move(type)), domain_(std::move(domain)), interfaceIndex_(interfaceIndex) {}

  std::string name_;
  std::string type_;
  std::string domain_;
  std::optional<std::uint32_t> interfaceIndex_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnDNSServiceIdentity> {
  std::size_t operator()(const quarn::networking::QuarnDNSServiceIdentity& id) const noexcept;
};
