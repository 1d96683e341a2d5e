#!/usr/bin/python3
"""Independent encoder of the JSON control message bodies of the media layer
(audio stream announcements, keyframe recovery, receiver media feedback,
stream metrics), written from the field tables alone. Prints one fixture per
line: "<name> <hex of the UTF-8 JSON text>"."""
import json

out = []


def emit(name, body):
    out.append(f"{name} {json.dumps(body, separators=(',', ':')).encode('utf-8').hex()}")


emit("audio.started", {"streamID": 3, "codec": 2, "sampleRate": 48000, "channelCount": 2})
emit("audio.stopped", {"streamID": 3, "reason": "sourceStopped"})

emit("keyframe.request.minimal", {"streamID": 5})
emit("keyframe.request.full", {"streamID": 5, "recoveryCause": "manual",
                               "mosaicUnit": {"tilePlanEpoch": 7, "mediaUnitIndex": 65535, "codecUnitFingerprint": 4294967295,
                                              "tileVersion": 3, "trigger": "decoder-reset"},
                               "futureKey": [1, 2]})
emit("keyframe.ack.minimal", {"streamID": 1, "deadlineMilliseconds": -5})
emit("keyframe.ack.refused", {"streamID": 1, "deadlineMilliseconds": 250, "accepted": False})

emit("feedback.minimal", {"streamID": 2, "sequence": 18446744073709551615, "sentAtUptime": 1234.5, "targetFPS": 1000})
emit("feedback.full", {
    "streamID": 2, "sequence": 9, "sentAtUptime": -1.0, "targetFPS": 0,
    "ackRanges": [{"startFrame": 10, "endFrame": 4}],
    "pFrameTimingSamples": [{"frameNumber": 3, "packetSpanMs": -2.0, "completionGapMs": 1.5,
                             "completionAgeAtFeedbackMs": 0.25, "firstPacketGapMs": 0.0}],
    "lostFrameCount": 4, "jitterP95Ms": -3.0, "decodeBacklogFrames": -2,
    "recoveryState": "keyframeRecovery", "recoveryCause": "frameLoss",
    "frameCompletionLatencyP50Ms": -1.0, "latePFrameCount": 0, "playoutDelayFrames": -7,
    "reliabilityCauses": ["memoryPressure", "memoryPressure"],
    "mosaicTileAcks": [
        {"laneID": "b", "tilePlanEpoch": 1, "mediaUnitIndex": 0, "tileID": "t1", "codecUnitFingerprint": 1, "retainedVersion": 1},
        {"laneID": "a", "tilePlanEpoch": 2, "mediaUnitIndex": 0, "tileID": "t1", "codecUnitFingerprint": 2, "retainedVersion": 2},
        {"tilePlanEpoch": 2, "mediaUnitIndex": 0, "tileID": "t2", "codecUnitFingerprint": 3, "retainedVersion": 3},
        {"laneID": "", "tilePlanEpoch": 2, "mediaUnitIndex": 0, "tileID": "t1", "codecUnitFingerprint": 4, "retainedVersion": 4}],
    "decodeQueueDepth": -1, "audioGateActive": True, "unknownKey": "ignored"})

cadence = {"wallClockGapWorstMs": 41.5, "wallClockGapP95Ms": 17.0, "wallClockGapP99Ms": 33.25,
           "displayTimeGapWorstMs": 40.0, "displayTimeGapP95Ms": 16.5, "displayTimeGapP99Ms": 20.0,
           "deliveredFrameGapWorstMs": 42.0, "deliveredFrameGapP95Ms": 16.75, "deliveredFrameGapP99Ms": 21.0,
           "callbackDurationP95Ms": 0.5, "callbackDurationP99Ms": 0.75, "longFrameGapCount": 2,
           "displayTimeDriftCount": 0, "blankFrameStatusCount": 1, "suspendedFrameStatusCount": 0,
           "stoppedFrameStatusCount": 0, "cadenceDropCount": 3}
emit("metrics.cadence.required", cadence)
emit("metrics.minimal", {"streamID": 65535, "encodedFPS": 59.5, "idleEncodedFPS": 0.0,
                         "droppedFrames": 18446744073709551615, "activeQuality": 0.1, "targetFrameRate": 60})
emit("metrics.full", {"streamID": 1, "encodedFPS": 60.0, "idleEncodedFPS": 1.5, "droppedFrames": 2, "activeQuality": 0.75,
                      "latestAppliedFrameQuality": 0.5, "targetFrameRate": 120, "currentBitrate": 20000000,
                      "encoderRateControlStrategy": "averageBitRateDataRateLimits", "realtimePressureState": "steady",
                      "awdlQualityReductionAllowed": False, "captureCadence": dict(cadence, virtualDisplayID=4294967295),
                      "runtimeQualityFloor": 0.25, "queuedUnreliableDeadlineExpiredDrops": 18446744073709551615,
                      "queuedUnreliableQueueLimitDrops": 1, "stalePacketDrops": 5,
                      "displayP3CoverageStatus": "sRGBFallback", "ultra444Validated": True, "newerPeerKey": 1,
                      "mediaSendProfile": None})

print("\n".join(out))
