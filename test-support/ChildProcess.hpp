// A program the test runs beside itself (a Python peer, a server daemon),
// with its standard input and output on pipes. It is ended by its own
// process id when the object goes, also when the test fails.
//
//   testsupport::ChildProcess peer({"/usr/bin/python3", script, "127.0.0.1", "0"});
//   auto port = std::stoi(peer.readLine());      // waits at most 10 s
//   peer.closeInput();                           // many peers end on that
//   int status = peer.finish();
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class ChildProcess {
 public:
  /// Starts `arguments[0]` (a path) with the rest; its standard error stays
  /// the test's, or goes to /dev/null when not `keepStandardError` (a
  /// daemon's chatter). Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& arguments, bool keepStandardError = true);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The next line it prints, without the newline; none at its end or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  /// Writes text to its standard input.
  void write(const std::string& text);
  void closeInput();
  /// Its exit status once it has ended, waiting at most `limit` (then it
  /// is killed and -1 is returned); -1 also for an end by a signal.
  int finish(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
  /// Sends SIGTERM and waits for the end.
  void terminate();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace testsupport
