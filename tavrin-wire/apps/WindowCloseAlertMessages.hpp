// A streamed window that cannot close because its application raises an
// alert first: the host describes the alert (appWindowCloseBlockedAlert), the
// client asks for one of its actions (appWindowCloseAlertActionRequest) and
// the host reports the outcome (appWindowCloseAlertActionResult). The alert
// token and action identifiers are the host's texts; the client echoes them.
//
//   AppWindowCloseBlockedAlertMessage alert{.bundleIdentifier = "com.example.editor", .sourceWindowID = 812,
//                                           .presentingStreamID = 3, .alertToken = token,
//                                           .actions = {{.id = "save", .title = "Save"},
//                                                       {.id = "discard", .title = "Don't Save", .isDestructive = true}}};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

#define TAVRIN_WIRE_CLOSE_ALERT_ACTION_FIELDS(X) \
  X(REQ, id, std::string, , none)                \
  X(REQ, title, std::string, , none)             \
  X(RQD, isDestructive, bool, false, none)
#define TAVRIN_WIRE_CLOSE_BLOCKED_ALERT_FIELDS(X)   \
  X(REQ, bundleIdentifier, std::string, , none)     \
  X(REQ, sourceWindowID, std::uint32_t, , none)     \
  X(REQ, presentingStreamID, std::uint16_t, , none) \
  X(REQ, alertToken, std::string, , none)           \
  X(OPT, title, std::string, , none)                \
  X(OPT, message, std::string, , none)              \
  X(REQ, actions, std::vector<::tavrin::wire::AppWindowCloseBlockedAlertMessage::Action>, , none)
#define TAVRIN_WIRE_CLOSE_ALERT_ACTION_REQUEST_FIELDS(X) \
  X(REQ, alertToken, std::string, , none)                \
  X(REQ, actionID, std::string, , none)                  \
  X(REQ, presentingStreamID, std::uint16_t, , none)
#define TAVRIN_WIRE_CLOSE_ALERT_ACTION_RESULT_FIELDS(X) \
  X(REQ, alertToken, std::string, , none)               \
  X(REQ, actionID, std::string, , none)                 \
  X(REQ, success, bool, , none)                         \
  X(OPT, reason, std::string, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: required keys always, optional ones only when present; fromJson throws
// JsonDecodingError, and one bad action fails the whole alert.

struct AppWindowCloseBlockedAlertMessage {
  /// One button of the alert; isDestructive starts as false when built, but is required on decoding.
  struct Action {
    TAVRIN_WIRE_CLOSE_ALERT_ACTION_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Action fromJson(const Json& json);
    friend bool operator==(const Action&, const Action&) = default;
  };

  TAVRIN_WIRE_CLOSE_BLOCKED_ALERT_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppWindowCloseBlockedAlertMessage fromJson(const Json& json);
  friend bool operator==(const AppWindowCloseBlockedAlertMessage&, const AppWindowCloseBlockedAlertMessage&) = default;
};

struct AppWindowCloseAlertActionRequestMessage {
  TAVRIN_WIRE_CLOSE_ALERT_ACTION_REQUEST_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppWindowCloseAlertActionRequestMessage fromJson(const Json& json);
};

struct AppWindowCloseAlertActionResultMessage {
  TAVRIN_WIRE_CLOSE_ALERT_ACTION_RESULT_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppWindowCloseAlertActionResultMessage fromJson(const Json& json);
  friend bool operator==(const AppWindowCloseAlertActionResultMessage&,
                         const AppWindowCloseAlertActionResultMessage&) = default;
};

}  // namespace tavrin::wire
