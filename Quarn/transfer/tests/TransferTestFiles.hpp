// Files for the transfer tests: patterned contents, and their SHA-256 worked
// out by Python's hashlib rather than by the project's own code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/foundation/Bytes.hpp"

namespace quarn::transfertesting {

/// The hexadecimal SHA-256 of `file` by Python's hashlib.
inline std::string pythonSha256(const std::filesystem::path& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' '" +
      file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[128] = {};
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// `size` bytes of a xorshift sequence seeded by `seed`.
inline platform::foundation::Bytes patterned(std::size_t size, std::uint8_t seed) {
  platform::foundation::Bytes out(size);
  std::uint32_t x = 2'463'534'242u + seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace quarn::transfertesting
