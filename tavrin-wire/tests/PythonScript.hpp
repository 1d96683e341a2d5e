// Runs one of the Python scripts beside these tests with Debian's python3 and
// returns what it wrote to standard output.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tavrin::wire::testing {

inline std::string pythonScriptPath(const std::string& script) {
  return std::string(TAVRIN_WIRE_PYTHON_DIR) + "/" + script;
}

/// Runs `/usr/bin/python3 <script> <arguments>`; throws when it exits non-zero.
inline std::string runPythonScript(const std::string& script, const std::string& arguments = "") {
  const std::string command = "PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 '" + pythonScriptPath(script) + "' " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  std::string output;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed with status " + std::to_string(status));
  return output;
}

}  // namespace tavrin::wire::testing
