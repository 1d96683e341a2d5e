// A private D-Bus system bus for one test, with python-dbusmock services on
// it (/usr/bin/python3, Debian's, which has dbusmock). Every process it
// starts is stopped by its id when it is destroyed; nothing touches the
// machine's own bus.
//
//   testsupport::PrivateSystemBus bus;
//   if (!bus.problem().empty()) GTEST_SKIP() << bus.problem();
//   bus.startMock({"--template", "power_profiles_daemon"});
//   Client client({.busAddress = bus.address()});   // then wait for the name
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test-support/TestSupport.hpp"

namespace testsupport {

class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  /// Empty when the bus runs; else why it does not.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  /// "unix:path=..." of the bus.
  [[nodiscard]] const std::string& address() const { return address_; }

  /// Starts `python3 -m dbusmock --system <arguments>` against this bus and
  /// returns its id (0 when it could not start). It owns its name a moment later.
  pid_t startMock(const std::vector<std::string>& arguments);
  /// Stops one mock started here (SIGTERM, then waits for it).
  void stopMock(pid_t pid);

 private:
  TemporaryDirectory directory_{"tavrin-bus"};
  std::string problem_;
  std::string address_;
  pid_t busPid_ = 0;
  std::vector<pid_t> mocks_;
};

}  // namespace testsupport
