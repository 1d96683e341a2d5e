// The stream envelope that every session frame carries after the handshake
// (open a stream, deliver a payload on it, close it), and the session frame
// around it: one kind byte (0 plaintext, else the traffic class of the
// sealed record that follows) and the encoded or sealed envelope.
//
// Envelope, little-endian, 9-byte header: kind (1), streamID (2), label
// length L (2), payload length P (4), then L label bytes (UTF-8) and P
// payload bytes; exactly 9 + L + P bytes.
//
//   QuarnSessionStreamEnvelope open{QuarnSessionStreamEnvelopeKind::open, 3, "ctrl", std::nullopt};
//   Bytes frame = encodeSessionFrame(open, /*encryptionEnabled=*/true, securityContext);   // starts 01
//   QuarnSessionStreamEnvelope back = decodeSessionFrame(frame, true, peerContext);
//
// Pure functions; the security context's counters and windows are its own
// (lock-guarded). Every codec failure is QuarnError::protocolError with a
// fixed sentence; the security context's failures keep their own type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

enum class QuarnSessionStreamEnvelopeKind : std::uint8_t { open = 0, data = 1, close = 2 };

struct QuarnSessionStreamEnvelope {
  static constexpr std::size_t headerSize = 9;
  static constexpr std::size_t maximumLabelBytes = 4096;

  QuarnSessionStreamEnvelopeKind kind = QuarnSessionStreamEnvelopeKind::data;
  std::uint16_t streamID = 0;
  /// Set on open envelopes; written for any kind. Absent and empty encode alike.
  std::optional<std::string> label;
  /// Set on data envelopes. Absent and empty encode alike.
  std::optional<platform::foundation::Bytes> payload;

  /// Throws for a label over 4,096 UTF-8 bytes or a payload of 4 GiB or more.
  [[nodiscard]] platform::foundation::Bytes encode() const;
  /// The size of encode(); throws as encode().
  [[nodiscard]] std::size_t encodedSize() const;
  /// encode() into `out`, which holds exactly encodedSize() bytes.
  void encodeInto(std::span<std::uint8_t> out) const;
  /// Throws for a short or unknown header or lengths that do not add up. A
  /// label that is not UTF-8 decodes as absent; empty fields decode as absent.
  [[nodiscard]] static QuarnSessionStreamEnvelope decode(platform::foundation::ByteView bytes);

  friend bool operator==(const QuarnSessionStreamEnvelope&, const QuarnSessionStreamEnvelope&) = default;
};

/// The session frame of an envelope: 0 and the envelope on an unencrypted
/// session; on an encrypted one the envelope sealed under `data` (data
/// envelopes) or `control` (open and close), after that class's byte.
[[nodiscard]] platform::foundation::Bytes encodeSessionFrame(
    const QuarnSessionStreamEnvelope& envelope, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext);
/// encodeSessionFrame() behind `headroom` free bytes that a transport fills
/// with its own header. A sealed frame's payload is encrypted from where it
/// lies straight into this buffer (read once, never copied first); a plain
/// one is copied into it once.
[[nodiscard]] platform::foundation::Bytes encodeSessionFrame(
    const QuarnSessionStreamEnvelope& envelope, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext, std::size_t headroom);

/// encodeSessionFrame() of a data envelope on stream `streamID`, without a
/// label, whose payload is read where it lies and not kept.
[[nodiscard]] platform::foundation::Bytes encodeSessionDataFrame(
    std::uint16_t streamID, platform::foundation::ByteView payload, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext, std::size_t headroom = 0);

/// The frames of encoded data envelopes, in order, as encodeSessionFrame()
/// makes each one; sealed ones take consecutive sequence numbers, reserved
/// in one step.
[[nodiscard]] std::vector<platform::foundation::Bytes> encodeSessionDataBatch(
    std::vector<platform::foundation::Bytes> envelopes, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext);

/// The envelope of a received session frame; checks the kind byte against
/// the session's encryption and opens sealed frames under their class.
/// Sealed frames are checked against the replay window of the lane they
/// arrived on, and opened from where they lie into the payload's own buffer.
[[nodiscard]] QuarnSessionStreamEnvelope decodeSessionFrame(
    platform::foundation::ByteView frame, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext,
    QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable);

/// decodeSessionFrame() of a frame the caller gives up: a sealed frame opens
/// in place and its buffer becomes the payload, unless the buffer exceeds the
/// payload by more than 1/64 of its size (small payloads): such a payload is
/// copied into a buffer of its own size, so that it holds no more than its
/// size, the figure that budgets count.
[[nodiscard]] QuarnSessionStreamEnvelope decodeOwnedSessionFrame(
    platform::foundation::Bytes frame, bool encryptionEnabled,
    const std::optional<QuarnSessionSecurityContext>& securityContext,
    QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable);

}  // namespace quarn
