// The two control message bodies that announce an audio stream: started
// (codec, sample rate, channel count; type audioStreamStarted) and stopped
// (why; type audioStreamStopped). JSON objects with every key required.
//
//   auto message = ControlMessage::withContent(ControlMessageType::audioStreamStarted,
//                                              AudioStreamStartedMessage{3, TavrinAudioCodec::pcm16LE, 48000, 2});
//   auto started = message.decode<AudioStreamStartedMessage>();
#pragma once

#include <cstdint>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"

namespace tavrin::wire {

enum class AudioStreamStopReason { clientRequested, sourceStopped, disabled, error };
PLATFORM_RAW_VALUES(AudioStreamStopReason, {AudioStreamStopReason::clientRequested, "clientRequested"},
                  {AudioStreamStopReason::sourceStopped, "sourceStopped"},
                  {AudioStreamStopReason::disabled, "disabled"}, {AudioStreamStopReason::error, "error"})

struct AudioStreamStartedMessage {
  std::uint16_t streamID = 0;
  media::TavrinAudioCodec codec = media::TavrinAudioCodec::aacLC;
  std::int64_t sampleRate = 0;
  std::int64_t channelCount = 0;

  /// Keys "streamID", "codec" (1 or 2), "sampleRate", "channelCount".
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key required; throws JsonDecodingError.
  [[nodiscard]] static AudioStreamStartedMessage fromJson(const platform::foundation::Json& json);
  friend bool operator==(const AudioStreamStartedMessage&, const AudioStreamStartedMessage&) = default;
};

struct AudioStreamStoppedMessage {
  std::uint16_t streamID = 0;
  AudioStreamStopReason reason = AudioStreamStopReason::clientRequested;

  /// Keys "streamID" and "reason" (its raw value).
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static AudioStreamStoppedMessage fromJson(const platform::foundation::Json& json);
  friend bool operator==(const AudioStreamStoppedMessage&, const AudioStreamStoppedMessage&) = default;
};

}  // namespace tavrin::wire
