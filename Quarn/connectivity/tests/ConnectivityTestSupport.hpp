// Real STUN peers for the connectivity tests: the stdlib Python responder
// of python/stun_responder.py, and coturn's turnserver in its STUN-only
// mode, run unprivileged and ended by its process id. Both bind loopback
// addresses of the test's own, 127.77.X.N with X from the process id, so
// that tests running at once never share a fixed STUN port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Quarn/connectivity/QuarnSTUNProbe.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
/// "reachable 127.0.0.1:40000" or "failed timeout", in test failures.
void PrintTo(const QuarnSTUNProbeResult& result, std::ostream* out);
}  // namespace quarn

namespace quarn::testing {

/// "127.77.X.N": a loopback address of this test process.
std::string stunTestAddress(int n);

/// A UDP port that was free a moment ago (bound to port 0, then let go).
std::uint16_t freeUdpPort();

/// python/stun_responder.py on `address`:`port` (0: a free port), answering with `modes` in turn.
class StunResponder {
 public:
  StunResponder(const std::string& address, std::uint16_t port, const std::string& modes);
  ~StunResponder();
  /// The next "request PORT" line's port; 0 when none comes within `limit`
  /// (or the request was malformed: "bad-request").
  std::uint16_t nextRequestPort(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  /// Requests seen so far, counting those read by nextRequestPort() too.
  int requestCount(std::chrono::milliseconds settle = std::chrono::milliseconds(0));

  std::string address;
  std::uint16_t port = 0;

 private:
  testsupport::ChildProcess process_;
  int seen_ = 0;
};

/// turnserver --stun-only on `address`:`port`, ready once it answers a binding request.
class CoturnServer {
 public:
  CoturnServer(const std::string& address, std::uint16_t port);
  ~CoturnServer();
  /// Ends the server and waits for its end.
  void stop();
  [[nodiscard]] bool isReady() const { return ready_; }

  std::string address;
  std::uint16_t port = 0;

 private:
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace quarn::testing
