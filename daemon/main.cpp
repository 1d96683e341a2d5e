// TavrinHostBootstrapDaemon: the pre-login bootstrap daemon. It takes no
// arguments; see TavrinHostBootstrapDaemonSettings for what it reads.
#include <cstdio>
#include <cstdlib>

#include "daemon/TavrinHostBootstrapDaemonProcess.hpp"

int main() {
  tavrin::daemon::TavrinHostBootstrapDaemonProcess::blockTerminationSignals();
  int status = tavrin::daemon::TavrinHostBootstrapDaemonProcess::run();
  // Work may still run on the pool; leave without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
