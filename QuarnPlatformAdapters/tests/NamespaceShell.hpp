// The output of a shell command (stdout and stderr), for the tests that set
// up and read test-made network namespaces.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace dnstest {

inline std::string shellOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    std::array<char, 1024> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    ::pclose(pipe);
  }
  return output;
}

}  // namespace dnstest
