// Runs one of the Python scripts beside these tests with Debian's python3 and
// returns what it wrote to standard output.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace tavrin::wire::testing {

inline std::string pythonScriptPath(const std::string& script) {
  return std::string(TAVRIN_WIRE_PYTHON_DIR) + "/" + script;
}

struct PythonRun {
  int exitStatus = -1;
  std::string output;
};

/// Runs `/usr/bin/python3 <script> <arguments>` and collects its standard output.
inline PythonRun runPython(const std::string& script, const std::string& arguments = "") {
  const std::string command =
      "PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 '" + pythonScriptPath(script) + "' " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  PythonRun run;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  const int status = ::pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

/// As runPython(); throws when the script exits non-zero.
inline std::string runPythonScript(const std::string& script, const std::string& arguments = "") {
  auto run = runPython(script, arguments);
  if (run.exitStatus != 0)
    throw std::runtime_error(script + " failed with status " + std::to_string(run.exitStatus) + ": " + run.output);
  return std::move(run.output);
}

}  // namespace tavrin::wire::testing
