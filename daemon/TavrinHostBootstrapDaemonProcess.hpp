// The daemon process around its one start-up task: settings, platform
// wiring, the task, and the main thread parked in the main loop until the
// task ends or a termination signal arrives.
//
//   int main() {
//     TavrinHostBootstrapDaemonProcess::blockTerminationSignals();   // before any thread starts
//     return TavrinHostBootstrapDaemonProcess::run();
//   }
#pragma once

namespace tavrin::daemon {

struct TavrinHostBootstrapDaemonProcess {
  /// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every
  /// thread it starts later, and starts a thread that ends the main loop with
  /// status 0 when one of them arrives.
  static void blockTerminationSignals();
  /// Reads the settings, wires the platform, starts the start-up task and
  /// waits in the main loop. Returns the exit status: 0 for a disabled
  /// record or a termination signal, 1 for bad settings or a failed start.
  static int run();
};

}  // namespace tavrin::daemon
