// The details of connection failures that the connectivity layer raises and
// the diagnostics classify. They live here, below both, so that each reads
// the one sentence:
//
//   quarn::QuarnConnectionFailure(reason, std::nullopt,
//                                 TavrinConnectionFailureDetails::authenticatedSessionClosedBeforeControlStreamOpened);
#pragma once

namespace tavrin {

struct TavrinConnectionFailureDetails {
  TavrinConnectionFailureDetails() = delete;
  /// A session that ended before its peer opened the control stream.
  static constexpr const char* authenticatedSessionClosedBeforeControlStreamOpened =
      "Authenticated Quarn session closed before Tavrin control stream opened";
};

}  // namespace tavrin
