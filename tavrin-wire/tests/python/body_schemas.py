"""The JSON bodies of the control messages, written from the text of their
records alone: for each record its keys in field order, each with a type and
a presence rule.

Presence: "req" must be present and not null, always written; "dflt" may be
missing or null on reading (a fixed default), always written; "opt" may be
missing or null on reading, written only when present.

Types: "bool", "string", "i64", "i32", "u16", "u32", "u64", "double",
"float", "uuid", "bytes", ("enum", [raw values]), ("obj", record name),
("array", type), "stringmap", "rect", "cursor" (0 to 22)."""

PATH_KINDS = ["awdl", "wifi", "wired", "cellular", "vpn", "loopback", "other", "unknown"]
PATH_PROFILES = ["awdlRadio", "localWiFi", "wired", "proximityWiredLike", "vpnOrOverlay", "other", "unknown"]
CODECS = ["hvc1", "avc1", "ap4h", "pyrw"]
LATENCY = ["lowestLatency", "balanced", "smoothest"]
BUFFERING = ["stability", "freshestFrame"]
DEPTH = ["minimal", "standard", "high", "maximum"]
PRIORITY = ["preserveResolutionAndBitrate", "balanced", "prioritizeSmoothness"]
UPSCALING = ["off", "spatial"]
COLOR_DEPTH = ["standard", "pro", "ultra"]
BLOCK_REASONS = ["clientUpdatesDisabled", "hostUpdaterBusy", "unattendedInstallUnsupported",
                 "insufficientPermissions", "authorizationRequired", "serviceUnavailable", "policyDenied", "unknown"]
RESULT_CODES = ["started", "alreadyInProgress", "noUpdateAvailable", "denied", "blocked", "failed", "unavailable"]


def enum(*values):
    return ("enum", tuple(values[0]) if len(values) == 1 and isinstance(values[0], list) else tuple(values))


def obj(name):
    return ("obj", name)


def array(t):
    return ("array", t)


SCHEMAS = {
    # Records of other modules that the bodies nest.
    "TavrinApplication": [("id", "i32", "req"), ("bundleIdentifier", "string", "opt"), ("name", "string", "req"),
                          ("iconData", "bytes", "opt")],
    "TavrinWindow": [("id", "u32", "req"), ("title", "string", "opt"), ("application", obj("TavrinApplication"), "opt"),
                     ("frame", "rect", "req"), ("isOnScreen", "bool", "req"), ("windowLayer", "i64", "req"),
                     ("tabCount", "i64", "req")],
    "TavrinAudioConfiguration": [("enabled", "bool", "req"), ("channelLayout", enum("mono", "stereo", "surround51"), "req"),
                                 ("quality", enum("low", "high", "lossless"), "req"),
                                 ("compressedBitrateBps", "i64", "opt"), ("compressedBitrateCeilingBps", "i64", "opt"),
                                 ("adaptiveCompressionEnabled", "bool", "opt")],
    "TavrinCustomStreamDescriptor": [("kind", "string", "req"), ("displayName", "string", "req"),
                                     ("metadata", "stringmap", "req"), ("defaultWidth", "i64", "req"),
                                     ("defaultHeight", "i64", "req"), ("defaultFrameRate", "i64", "req"),
                                     ("supportsInput", "bool", "req")],
    "ControlMessage": [("type", "kindbyte", "req"), ("payload", "bytes", "req")],
    # Session bootstrap.
    "TavrinSessionBootstrapRequest": [
        ("protocolVersion", "i64", "req"), ("minimumProtocolVersion", "i64", "dflt"),
        ("clientRequiresMediaEncryption", "bool", "req"), ("requestTakeoverIfBusy", "bool", "dflt"),
        ("connectionAttemptID", "uuid", "opt"), ("adaptiveGovernorRevision", "i64", "opt"),
        ("hostOwnedRuntimeSupport", "bool", "opt"), ("adaptiveFeedbackClassesSupported", array("string"), "opt"),
        ("adaptiveLegacyFallbackMode", "string", "opt"), ("clientCapabilities", "caps", "opt")],
    "TavrinSessionBootstrapResponse": [
        ("accepted", "bool", "req"), ("hostID", "uuid", "req"), ("hostName", "string", "req"),
        ("mediaEncryptionEnabled", "bool", "req"), ("datagramRegistrationToken", "bytes", "req"),
        ("autoTrustGranted", "bool", "dflt"), ("remoteAccessAllowed", "bool", "dflt"),
        ("hostCapabilities", "caps", "opt"),
        ("rejectionReason", enum("protocolVersionMismatch", "hostBusy", "hostUpdateInProgress", "rejected",
                                 "unauthorized", "takeoverRequiresTrustedRequester"), "opt"),
        ("protocolMismatchHostVersion", "i64", "opt"), ("protocolMismatchClientVersion", "i64", "opt"),
        ("authorizationFailureReason", enum("remoteAccessDisabled"), "opt"),
        ("adaptiveGovernorRevision", "i64", "opt"), ("hostOwnedRuntimeSupport", "bool", "opt"),
        ("adaptiveFeedbackClassesSupported", array("string"), "opt"), ("adaptiveLegacyFallbackMode", "string", "opt"),
        ("activeStreamingClientID", "uuid", "opt")],
    # Session lifecycle and errors.
    "DisconnectMessage": [("reason", enum("userRequested", "timeout", "error", "hostShutdown", "hostUpdateInProgress",
                                          "authFailed", "takenOver", "backgroundLeaseExpired"), "req")],
    "TransportRefreshRequestMessage": [("streamID", "u16", "opt"), ("reason", "string", "req")],
    "ClientBackgroundLeaseMessage": [("leaseID", "uuid", "req"), ("durationSeconds", "double", "req"),
                                     ("mode", enum("timed", "suspendedUntilForeground"), "req")],
    "ErrorMessage": [("code", enum("unknown", "invalidMessage", "streamNotFound", "windowNotFound",
                                   "appStreamStartupFailed", "encodingError", "decodingError", "networkError",
                                   "authRequired", "permissionDenied", "virtualDisplayStartFailed",
                                   "virtualDisplayResizeFailed", "sessionLocked", "waitingForHostApproval"), "req"),
                     ("message", "string", "req"), ("bundleIdentifier", "string", "opt")],
    "HostCaptureRecoveryStatusMessage": [("streamID", "u16", "req"), ("phase", enum("began", "completed", "failed"), "req"),
                                         ("kind", enum("restartCapture", "recreateDisplay", "rebuildPipeline"), "req"),
                                         ("expectedDisruptionMs", "i64", "dflt")],
    "HostPowerStatusMessage": [("hostID", "uuid", "req"), ("hasBattery", "bool", "req"), ("batteryLevel", "i64", "opt"),
                               ("isPluggedIn", "bool", "req")],
    "TavrinRuntimeCapabilities": "caps",
    "TavrinFeatureEnvelope": [("feature", "string", "req"), ("schemaVersion", "u16", "req"), ("messageID", "uuid", "req"),
                              ("payload", "bytes", "req")],
    "CursorUpdateMessage": [("streamID", "u16", "req"), ("cursorType", "cursor", "req"), ("isVisible", "bool", "req")],
    "CursorPositionUpdateMessage": [("streamID", "u16", "req"), ("normalizedX", "float", "req"),
                                    ("normalizedY", "float", "req"), ("isVisible", "bool", "req")],
    # Custom streams.
    "StartCustomStreamMessage": [
        ("startupRequestID", "uuid", "req"), ("kind", "string", "req"), ("metadata", "stringmap", "req"),
        ("displayWidth", "i64", "req"), ("displayHeight", "i64", "req"), ("targetFrameRate", "i64", "req"),
        ("keyFrameInterval", "i64", "opt"), ("bitrate", "i64", "opt"), ("latencyMode", enum(LATENCY), "opt"),
        ("hostBufferingPolicy", enum(BUFFERING), "opt"), ("hostBufferDepth", enum(DEPTH), "opt"),
        ("allowRuntimeQualityAdjustment", "bool", "opt"), ("adaptiveStreamPriority", enum(PRIORITY), "opt"),
        ("lowLatencyHighResolutionCompressionBoost", "bool", "opt"), ("disableResolutionCap", "bool", "opt"),
        ("streamScale", "double", "opt"), ("bitrateAdaptationCeiling", "i64", "opt"),
        ("compressionQualityCeiling", "float", "opt"), ("encoderMaxWidth", "i64", "opt"),
        ("encoderMaxHeight", "i64", "opt"), ("mediaMaxPacketSize", "i64", "opt"),
        ("clientTransportPathKind", enum(PATH_KINDS), "opt"), ("clientMediaPathProfile", enum(PATH_PROFILES), "opt"),
        ("clientPathSignature", "string", "opt"), ("clientPolicyPathKind", enum(PATH_KINDS), "opt"),
        ("clientPolicyMediaPathProfile", enum(PATH_PROFILES), "opt"), ("upscalingMode", enum(UPSCALING), "opt"),
        ("codec", enum(CODECS), "opt")],
    "StopCustomStreamMessage": [("streamID", "u16", "req")],
    "TavrinCustomStreamStartedMessage": [
        ("startupRequestID", "uuid", "req"), ("streamID", "u16", "req"),
        ("descriptor", obj("TavrinCustomStreamDescriptor"), "req"), ("width", "i64", "req"), ("height", "i64", "req"),
        ("frameRate", "i64", "req"), ("codec", enum(CODECS), "req"), ("startupAttemptID", "uuid", "opt"),
        ("dimensionToken", "u16", "opt"), ("acceptedMediaMaxPacketSize", "i64", "opt")],
    "TavrinCustomStreamStoppedMessage": [("streamID", "u16", "req"),
                                         ("reason", enum("clientRequested", "sourceStopped", "hostShutdown", "error",
                                                         "streamTakenOverByAnotherClient"), "req")],
    "CustomStreamFailedMessage": [("startupRequestID", "uuid", "req"), ("reason", "string", "req")],
    # Host assets.
    "HostHardwareIconRequestMessage": [("preferredMaxPixelSize", "i64", "req")],
    "HostHardwareIconMessage": [("pngData", "bytes", "req"), ("iconName", "string", "opt"),
                                ("hardwareModelIdentifier", "string", "opt"), ("hardwareMachineFamily", "string", "opt")],
    "HostWallpaperRequestMessage": [("requestID", "uuid", "req"), ("preferredMaxPixelWidth", "i64", "req"),
                                    ("preferredMaxPixelHeight", "i64", "req")],
    "HostWallpaperMessage": [("requestID", "uuid", "opt"), ("imageData", "bytes", "opt"), ("pixelWidth", "i64", "req"),
                             ("pixelHeight", "i64", "req"), ("errorMessage", "string", "opt")],
    "HostApplicationRestartResultMessage": [("accepted", "bool", "req"), ("message", "string", "req")],
    # Stream options and cursor presentation.
    "TavrinDesktopCursorPresentation": [("source", enum("client", "simulated", "host"), "req"),
                                        ("lockClientCursorWhenUsingTavrinCursor", "bool", "req"),
                                        ("lockClientCursorWhenUsingHostCursor", "bool", "req")],
    "RemoteClientStreamOptionsStateMessage": [
        ("displayMode", enum("inStream", "hostMenuBar"), "req"), ("statusOverlayEnabled", "bool", "req"),
        ("desktopCursorLockAvailable", "bool", "req"),
        ("desktopCursorLockMode", enum("on", "secondary_only", "off"), "req")],
    "RemoteClientStreamOptionsCommandMessage": [
        ("displayMode", enum("inStream", "hostMenuBar"), "opt"), ("statusOverlayEnabled", "bool", "opt"),
        ("desktopCursorPresentation", obj("TavrinDesktopCursorPresentation"), "opt"),
        ("desktopCursorLockMode", enum("on", "secondary_only", "off"), "opt"),
        ("stopAppBundleIdentifier", "string", "opt"), ("stopDesktopStream", "bool", "opt")],
    # Window streams.
    "StartStreamMessage": [
        ("windowID", "u32", "req"), ("targetFrameRate", "i64", "req"), ("scaleFactor", "double", "opt"),
        ("displayWidth", "i64", "opt"), ("displayHeight", "i64", "opt"), ("keyFrameInterval", "i64", "opt"),
        ("captureQueueDepth", "i64", "opt"), ("colorDepth", enum(COLOR_DEPTH), "opt"), ("bitrate", "i64", "opt"),
        ("latencyMode", enum(LATENCY), "opt"), ("hostBufferingPolicy", enum(BUFFERING), "opt"),
        ("hostBufferDepth", enum(DEPTH), "opt"), ("allowRuntimeQualityAdjustment", "bool", "opt"),
        ("adaptiveStreamPriority", enum(PRIORITY), "opt"), ("lowLatencyHighResolutionCompressionBoost", "bool", "opt"),
        ("disableResolutionCap", "bool", "opt"), ("streamScale", "double", "opt"),
        ("audioConfiguration", obj("TavrinAudioConfiguration"), "opt"), ("bitrateAdaptationCeiling", "i64", "opt"),
        ("compressionQualityCeiling", "float", "opt"), ("encoderMaxWidth", "i64", "opt"),
        ("encoderMaxHeight", "i64", "opt"), ("mediaMaxPacketSize", "i64", "opt"),
        ("clientTransportPathKind", enum(PATH_KINDS), "opt"), ("clientMediaPathProfile", enum(PATH_PROFILES), "opt"),
        ("clientPathSignature", "string", "opt"), ("clientPolicyPathKind", enum(PATH_KINDS), "opt"),
        ("clientPolicyMediaPathProfile", enum(PATH_PROFILES), "opt"), ("upscalingMode", enum(UPSCALING), "opt"),
        ("codec", enum(CODECS), "opt")],
    "WindowListMessage": [("windows", array(obj("TavrinWindow")), "req")],
    "WindowUpdateMessage": [("added", array(obj("TavrinWindow")), "req"), ("removed", array("u32"), "req"),
                            ("updated", array(obj("TavrinWindow")), "req")],
    "StreamStartedMessage": [
        ("streamID", "u16", "req"), ("windowID", "u32", "req"), ("width", "i64", "req"), ("height", "i64", "req"),
        ("frameRate", "i64", "req"), ("codec", enum(CODECS), "req"), ("startupAttemptID", "uuid", "opt"),
        ("minWidth", "i64", "opt"), ("minHeight", "i64", "opt"), ("dimensionToken", "u16", "opt"),
        ("acceptedMediaMaxPacketSize", "i64", "opt")],
    "StreamReadyDesktopGeometryContract": [
        ("contractID", "uuid", "req"), ("sceneIdentity", "string", "opt"), ("logicalWidth", "i64", "req"),
        ("logicalHeight", "i64", "req"), ("displayPixelWidth", "i64", "req"), ("displayPixelHeight", "i64", "req"),
        ("encodedPixelWidth", "i64", "req"), ("encodedPixelHeight", "i64", "req"), ("refreshTargetHz", "i64", "opt")],
    "StreamReadyMessage": [("streamID", "u16", "req"), ("startupAttemptID", "uuid", "req"),
                           ("kind", enum("window", "desktop", "custom", "appAtlas"), "req"),
                           ("desktopGeometryContract", obj("StreamReadyDesktopGeometryContract"), "opt")],
    "StopStreamMessage": [("streamID", "u16", "req"), ("minimizeWindow", "bool", "req"),
                          ("origin", enum("clientWindowClosed", "remoteCommand"), "opt")],
    # Host services.
    "SessionStateUpdateMessage": [
        ("state", enum("ready", "credentialsRequired", "credentialsAndUserIdentifierRequired", "unavailable"), "req"),
        ("sessionToken", "string", "req"), ("requiresUserIdentifier", "bool", "req")],
    "SharedClipboardStatusMessage": [("enabled", "bool", "req")],
    "SharedClipboardRepresentation": [("kind", enum("text", "image", "file", "unsupported"), "req"),
                                      ("contentType", "string", "opt"), ("filename", "string", "opt"),
                                      ("byteCount", "i64", "req")],
    "SharedClipboardUpdateMessage": [
        ("changeID", "uuid", "req"), ("logicalVersion", "u64", "req"), ("sentAtMs", "i64", "req"),
        ("representation", obj("SharedClipboardRepresentation"), "req"), ("encryptedPayload", "bytes", "opt"),
        ("chunkIndex", "i64", "req"), ("chunkCount", "i64", "req")],
    "HostSoftwareUpdateStatusRequestMessage": [("forceRefresh", "bool", "req")],
    "HostSoftwareUpdateStatusMessage": [
        ("isSparkleAvailable", "bool", "req"), ("isCheckingForUpdates", "bool", "req"),
        ("isInstallInProgress", "bool", "req"), ("channel", "channel", "req"),
        ("automationMode", enum("metadataOnly", "autoDownload", "autoInstall"), "req"),
        ("installDisposition", enum("idle", "checking", "updateAvailable", "downloading", "installing", "completed",
                                    "blocked", "failed"), "req"),
        ("lastBlockReason", enum(BLOCK_REASONS), "opt"), ("lastInstallResultCode", enum(RESULT_CODES), "opt"),
        ("canCancelUpdate", "bool", "req"), ("downloadExpectedBytes", "u64", "opt"),
        ("downloadReceivedBytes", "u64", "req"), ("extractionProgress", "double", "opt"),
        ("lastErrorSummary", "string", "opt"), ("lastErrorDetails", "string", "opt"),
        ("currentVersion", "string", "req"), ("currentBuild", "string", "opt"), ("availableVersion", "string", "opt"),
        ("availableVersionTitle", "string", "opt"), ("releaseNotesSummary", "string", "opt"),
        ("releaseNotesBody", "string", "opt"), ("releaseNotesFormat", enum("plainText", "html"), "opt"),
        ("lastCheckedAtMs", "i64", "opt")],
    "HostSoftwareUpdateInstallResultMessage": [
        ("message", "string", "req"), ("resultCode", enum(RESULT_CODES), "req"),
        ("blockReason", enum(BLOCK_REASONS), "opt"), ("remediationHint", "string", "opt"),
        ("status", obj("HostSoftwareUpdateStatusMessage"), "req")],
    "HostSupportLogArchiveRequestMessage": [("requestID", "uuid", "req")],
    "HostSupportLogArchiveMessage": [("requestID", "uuid", "opt"), ("fileName", "string", "opt"),
                                     ("errorMessage", "string", "opt")],
    "WakeProxyRequestMessage": [("requestID", "uuid", "req"), ("targetHostID", "uuid", "opt"),
                                ("targetHostName", "string", "req"), ("macAddress", "string", "req"),
                                ("broadcastAddresses", array("string"), "req")],
    "WakeProxyResultMessage": [("requestID", "uuid", "req"), ("accepted", "bool", "req"), ("message", "string", "req"),
                               ("broadcastCount", "i64", "req")],
}

# The records that travel as bodies, with nested-only records left out of the round trip lists.
NESTED_ONLY = {"TavrinApplication", "TavrinWindow", "TavrinAudioConfiguration", "TavrinCustomStreamDescriptor"}

CAPS_KEYS = ["protocolVersions", "controlFeatures", "mediaPacketFamilies", "mediaTopologies", "codecs",
             "featureGatedCodecs", "inputFeatures", "diagnosticsFeatures"]
TOPOLOGIES = ["singleUnit", "atlas", "multiUnit", "mosaic", "replay"]

# The app and desktop streaming bodies.
from streaming_schemas import RECURSIVE, STREAMING_SCHEMAS  # noqa: E402

SCHEMAS.update(STREAMING_SCHEMAS)
