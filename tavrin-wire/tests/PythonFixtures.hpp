// Runs one of the independent Python encoders kept beside these tests and
// reads its "<name> <hex>" lines, so the C++ coders are held to bytes that
// code written apart from them produced.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-wire/tests/PythonScript.hpp"

namespace tavrin::wire::testing {

/// The fixtures of tests/python/<script>, by name; throws when the script cannot run.
inline const std::map<std::string, platform::foundation::Bytes>& pythonFixtures(const std::string& script) {
  static std::map<std::string, std::map<std::string, platform::foundation::Bytes>> cache;
  if (auto it = cache.find(script); it != cache.end()) return it->second;
  const std::string output = runPythonScript(script);
  std::map<std::string, platform::foundation::Bytes> fixtures;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    auto bytes = platform::foundation::parseHex(line.substr(space + 1));
    if (!bytes) throw std::runtime_error("bad fixture line: " + line);
    fixtures[line.substr(0, space)] = *bytes;
  }
  return cache[script] = std::move(fixtures);
}

/// One fixture; throws when the script printed none of that name.
inline const platform::foundation::Bytes& pythonFixture(const std::string& script, const std::string& name) {
  const auto& all = pythonFixtures(script);
  auto it = all.find(name);
  if (it == all.end()) throw std::runtime_error("no fixture " + name + " from " + script);
  return it->second;
}

}  // namespace tavrin::wire::testing
