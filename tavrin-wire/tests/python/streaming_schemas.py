"""The JSON bodies of the app and desktop streaming messages, written from the
text of their records alone, in the form of body_schemas.py: for each record
its keys in field order, each with a type and a presence rule."""

PATH_KINDS = ["awdl", "wifi", "wired", "cellular", "vpn", "loopback", "other", "unknown"]
PATH_PROFILES = ["awdlRadio", "localWiFi", "wired", "proximityWiredLike", "vpnOrOverlay", "other", "unknown"]
CODECS = ["hvc1", "avc1", "ap4h", "pyrw"]
LATENCY = ["lowestLatency", "balanced", "smoothest"]
BUFFERING = ["stability", "freshestFrame"]
DEPTH = ["minimal", "standard", "high", "maximum"]
PRIORITY = ["preserveResolutionAndBitrate", "balanced", "prioritizeSmoothness"]
UPSCALING = ["off", "spatial"]
COLOR_DEPTH = ["standard", "pro", "ultra"]


def enum(values):
    return ("enum", tuple(values))


def obj(name):
    return ("obj", name)


def array(t):
    return ("array", t)


# The fields shared by the desktop start request and the app selection, in the
# start request's order; each record lists its own order below.
def start_field(key):
    return {
        "scaleFactor": "double", "displayWidth": "i64", "displayHeight": "i64", "targetFrameRate": "i64",
        "keyFrameInterval": "i64", "captureQueueDepth": "i64", "colorDepth": enum(COLOR_DEPTH),
        "enteredBitrate": "i64", "bitrate": "i64", "latencyMode": enum(LATENCY),
        "hostBufferingPolicy": enum(BUFFERING), "hostBufferDepth": enum(DEPTH),
        "allowRuntimeQualityAdjustment": "bool", "allowEncoderCatchUpQualityAdjustment": "bool",
        "adaptiveStreamPriority": enum(PRIORITY), "lowLatencyHighResolutionCompressionBoost": "bool",
        "disableResolutionCap": "bool", "streamScale": "double", "audioConfiguration": obj("TavrinAudioConfiguration"),
        "dataPort": "u16", "bitrateAdaptationCeiling": "i64", "compressionQualityCeiling": "float",
        "encoderMaxWidth": "i64", "encoderMaxHeight": "i64", "mediaMaxPacketSize": "i64",
        "mediaPacketFamily": "string", "clientTransportPathKind": enum(PATH_KINDS),
        "clientMediaPathProfile": enum(PATH_PROFILES), "clientPathSignature": "string",
        "clientPolicyPathKind": enum(PATH_KINDS), "clientPolicyMediaPathProfile": enum(PATH_PROFILES),
        "upscalingMode": enum(UPSCALING), "codec": enum(CODECS), "useHostResolution": "bool",
        "desktopGeometryContractID": "uuid", "desktopGeometrySceneIdentity": "string",
        "desktopGeometryDisplayPixelWidth": "i64", "desktopGeometryDisplayPixelHeight": "i64",
        "desktopGeometryEncodedPixelWidth": "i64", "desktopGeometryEncodedPixelHeight": "i64",
        "desktopGeometryRefreshTargetHz": "i64", "sizePreset": enum(["standard", "medium", "large"]),
        "cursorPresentation": obj("TavrinDesktopCursorPresentation"),
        "mode": enum(["unified", "secondary"]),
    }[key]


def fields(spec):
    """'key' is optional with the shared type; 'key!' is required with it."""
    out = []
    for key in spec.split():
        required = key.endswith("!")
        key = key.rstrip("!")
        out.append((key, start_field(key), "req" if required else "opt"))
    return out


REGION = obj("TavrinAppAtlasRegion")
LAYOUTS = array(obj("TavrinAppAtlasLayout"))

STREAMING_SCHEMAS = {
    # Media model records the bodies nest.
    "TavrinAppAtlasRegion": [("windowID", "u32", "req"), ("x", "i64", "req"), ("y", "i64", "req"),
                             ("width", "i64", "req"), ("height", "i64", "req"), ("zIndex", "i64", "req"),
                             ("isFocused", "bool", "req"), ("isVisible", "bool", "req")],
    "TavrinAppAtlasLayout": [("mediaStreamID", "u16", "req"), ("layoutEpoch", "u64", "req"), ("width", "i64", "req"),
                             ("height", "i64", "req"), ("regions", array(REGION), "req")],
    # Desktop streams.
    "StartDesktopStreamMessage": [("startupRequestID", "uuid", "req")] + fields(
        "scaleFactor displayWidth! displayHeight! targetFrameRate! keyFrameInterval captureQueueDepth colorDepth mode "
        "cursorPresentation enteredBitrate bitrate latencyMode hostBufferingPolicy hostBufferDepth "
        "allowRuntimeQualityAdjustment allowEncoderCatchUpQualityAdjustment adaptiveStreamPriority "
        "lowLatencyHighResolutionCompressionBoost disableResolutionCap streamScale audioConfiguration dataPort "
        "bitrateAdaptationCeiling compressionQualityCeiling encoderMaxWidth encoderMaxHeight mediaMaxPacketSize "
        "mediaPacketFamily clientTransportPathKind clientMediaPathProfile clientPathSignature clientPolicyPathKind "
        "clientPolicyMediaPathProfile upscalingMode codec useHostResolution desktopGeometryContractID "
        "desktopGeometrySceneIdentity desktopGeometryDisplayPixelWidth desktopGeometryDisplayPixelHeight "
        "desktopGeometryEncodedPixelWidth desktopGeometryEncodedPixelHeight desktopGeometryRefreshTargetHz"),
    "DesktopStreamStartedMessage": [
        ("streamID", "u16", "req"), ("desktopSessionID", "uuid", "req"), ("width", "i64", "req"),
        ("height", "i64", "req"), ("frameRate", "i64", "req"), ("codec", enum(CODECS), "req"),
        ("startupAttemptID", "uuid", "opt"), ("displayCount", "i64", "req"), ("dimensionToken", "u16", "opt"),
        ("acceptedMediaMaxPacketSize", "i64", "opt"), ("mediaPacketFamily", "string", "opt"),
        ("transitionID", "uuid", "opt"), ("transitionPhase", enum(["startup", "resize"]), "opt"),
        ("transitionOutcome", enum(["noChange", "resized", "rolledBack"]), "opt"),
        ("desktopPresentationGeneration", "u64", "opt"),
        ("captureSource", enum(["virtualDisplay", "mainDisplayFallback"]), "req"),
        ("allowsClientResize", "bool", "req"), ("acceptedDisplayScaleFactor", "double", "opt"),
        ("presentationWidth", "i64", "opt"), ("presentationHeight", "i64", "opt")] + fields(
        "desktopGeometryContractID desktopGeometrySceneIdentity desktopGeometryDisplayPixelWidth "
        "desktopGeometryDisplayPixelHeight desktopGeometryEncodedPixelWidth desktopGeometryEncodedPixelHeight "
        "desktopGeometryRefreshTargetHz") + [
        ("desktopVisibleBoundsX", "double", "opt"), ("desktopVisibleBoundsY", "double", "opt"),
        ("desktopVisibleBoundsWidth", "double", "opt"), ("desktopVisibleBoundsHeight", "double", "opt"),
        ("desktopVisibleBoundsReferenceWidth", "double", "opt"),
        ("desktopVisibleBoundsReferenceHeight", "double", "opt"),
        ("presentationRole", enum(["desktop", "appStreamPlaceholder"]), "opt"),
        ("associatedAppSessionID", "uuid", "opt"), ("associatedAppStartupRequestID", "uuid", "opt"),
        ("associatedBundleIdentifier", "string", "opt")],
    "DesktopCursorPresentationChangeMessage": [("streamID", "u16", "req"),
                                               ("cursorPresentation", obj("TavrinDesktopCursorPresentation"), "req")],
    "StopDesktopStreamMessage": [("streamID", "u16", "req"), ("desktopSessionID", "uuid", "req")],
    "CancelStreamSetupMessage": [("startupRequestID", "uuid", "opt"), ("kind", enum(["app", "desktop", "custom"]), "opt"),
                                 ("appSessionID", "uuid", "opt")],
    "DesktopStreamStoppedMessage": [
        ("streamID", "u16", "req"), ("desktopSessionID", "uuid", "req"),
        ("reason", enum(["clientRequested", "appStreamStarted", "hostShutdown", "error",
                         "streamTakenOverByAnotherClient"]), "req")],
    "DesktopStreamFailedMessage": [("reason", "string", "req")],
    "DisplayResolutionChangeMessage": [
        ("streamID", "u16", "req"), ("displayWidth", "i64", "req"), ("displayHeight", "i64", "req"),
        ("transitionID", "uuid", "opt"), ("requestedDisplayScaleFactor", "double", "opt"),
        ("requestedStreamScale", "double", "opt"), ("encoderMaxWidth", "i64", "opt"),
        ("encoderMaxHeight", "i64", "opt"), ("desktopGeometryContractID", "uuid", "opt"),
        ("desktopGeometrySceneIdentity", "string", "opt"), ("desktopGeometryRefreshTargetHz", "i64", "opt")],
    "StreamScaleChangeMessage": [("streamID", "u16", "req"), ("streamScale", "double", "req")],
    "StreamRefreshRateChangeMessage": [("streamID", "u16", "req"), ("maxRefreshRate", "i64", "req"),
                                       ("forceDisplayRefresh", "bool", "req")],
    "StreamEncoderSettingsChangeMessage": [
        ("streamID", "u16", "req"), ("colorDepth", enum(COLOR_DEPTH), "opt"), ("bitrate", "i64", "opt"),
        ("bitrateAdaptationCeiling", "i64", "opt"), ("streamScale", "double", "opt"),
        ("targetFrameRate", "i64", "opt")],
    # Menu bar.
    "TavrinKeyboardShortcut": [("key", "string", "req"), ("modifiers", "u64", "req")],
    "TavrinMenuItem": [("id", "uuid", "req"), ("title", "string", "req"), ("isEnabled", "bool", "req"),
                       ("isSeparator", "bool", "req"), ("keyboardShortcut", obj("TavrinKeyboardShortcut"), "opt"),
                       ("submenu", array(obj("TavrinMenuItem")), "opt"), ("actionPath", array("i64"), "req"),
                       ("isChecked", "bool", "req"), ("isMixed", "bool", "req")],
    "TavrinMenu": [("id", "uuid", "req"), ("title", "string", "req"), ("items", array(obj("TavrinMenuItem")), "req"),
                   ("menuIndex", "i64", "req")],
    "TavrinMenuBar": [("bundleIdentifier", "string", "req"), ("menus", array(obj("TavrinMenu")), "req"),
                      ("version", "u64", "req")],
    "MenuBarUpdateMessage": [("streamID", "u16", "req"), ("menuBar", obj("TavrinMenuBar"), "opt")],
    "MenuActionRequestMessage": [("streamID", "u16", "req"), ("actionPath", array("i64"), "req")],
    # App list.
    "TavrinInstalledApp": [("bundleIdentifier", "string", "req"), ("name", "string", "req"), ("path", "string", "req"),
                           ("iconData", "bytes", "opt"), ("lightIconData", "bytes", "opt"),
                           ("darkIconData", "bytes", "opt"), ("version", "string", "opt"),
                           ("isRunning", "bool", "req"), ("isBeingStreamed", "bool", "req")],
    "AppListRequestMessage": [("forceRefresh", "bool", "req"), ("forceIconReset", "bool", "req"),
                              ("priorityBundleIdentifiers", array("string"), "req"),
                              ("knownIconBundleIdentifiers", array("string"), "req"), ("requestID", "uuid", "req")],
    "AppListProgressMessage": [("requestID", "uuid", "req"), ("apps", array(obj("TavrinInstalledApp")), "req")],
    "AppListCompleteMessage": [("requestID", "uuid", "req"), ("totalAppCount", "i64", "req")],
    # App streams.
    "SelectAppMessage": [("startupRequestID", "uuid", "req"), ("appSessionID", "uuid", "req"),
                         ("bundleIdentifier", "string", "req")] + fields(
        "targetFrameRate! scaleFactor displayWidth displayHeight keyFrameInterval captureQueueDepth colorDepth bitrate "
        "enteredBitrate latencyMode hostBufferingPolicy hostBufferDepth allowRuntimeQualityAdjustment "
        "allowEncoderCatchUpQualityAdjustment adaptiveStreamPriority lowLatencyHighResolutionCompressionBoost "
        "disableResolutionCap audioConfiguration bitrateAdaptationCeiling compressionQualityCeiling encoderMaxWidth "
        "encoderMaxHeight mediaMaxPacketSize clientTransportPathKind clientMediaPathProfile clientPathSignature "
        "clientPolicyPathKind clientPolicyMediaPathProfile upscalingMode codec") + [
        ("maxConcurrentVisibleWindows", "i64", "req"), ("sizePreset", start_field("sizePreset"), "opt")],
    "AppStreamStartedMessage.AppStreamWindow": [
        ("streamID", "u16", "req"), ("mediaStreamID", "u16", "req"), ("windowID", "u32", "req"),
        ("title", "string", "opt"), ("width", "i64", "req"), ("height", "i64", "req"), ("isResizable", "bool", "req"),
        ("atlasRegion", REGION, "opt")],
    "AppStreamStartedMessage": [
        ("appSessionID", "uuid", "req"), ("startupRequestID", "uuid", "opt"), ("bundleIdentifier", "string", "req"),
        ("appName", "string", "req"), ("windows", array(obj("AppStreamStartedMessage.AppStreamWindow")), "req"),
        ("atlasLayouts", LAYOUTS, "opt")],
    "AppAtlasMediaUpdateMessage": [
        ("mediaStreamID", "u16", "req"), ("width", "i64", "req"), ("height", "i64", "req"),
        ("codec", enum(CODECS), "req"), ("frameRate", "i64", "req"), ("dimensionToken", "u16", "opt"),
        ("layoutEpoch", "u64", "req"), ("acceptedPacketSize", "i64", "opt"),
        ("layout", obj("TavrinAppAtlasLayout"), "req"), ("startupAttemptID", "uuid", "req")],
    "TavrinStreamPolicy": [("streamID", "u16", "req"), ("tier", enum(["activeLive", "passiveSnapshot"]), "req"),
                           ("targetFPS", "i64", "req"), ("targetBitrateBps", "i64", "opt")],
    "StreamPolicyUpdateMessage": [("epoch", "u64", "req"), ("policies", array(obj("TavrinStreamPolicy")), "req")],
    "AppWindowCloseBlockedAlertMessage.Action": [("id", "string", "req"), ("title", "string", "req"),
                                                 ("isDestructive", "bool", "req")],
    "AppWindowCloseBlockedAlertMessage": [
        ("bundleIdentifier", "string", "req"), ("sourceWindowID", "u32", "req"), ("presentingStreamID", "u16", "req"),
        ("alertToken", "string", "req"), ("title", "string", "opt"), ("message", "string", "opt"),
        ("actions", array(obj("AppWindowCloseBlockedAlertMessage.Action")), "req")],
    "AppWindowCloseAlertActionRequestMessage": [("alertToken", "string", "req"), ("actionID", "string", "req"),
                                                ("presentingStreamID", "u16", "req")],
    "AppWindowCloseAlertActionResultMessage": [("alertToken", "string", "req"), ("actionID", "string", "req"),
                                               ("success", "bool", "req"), ("reason", "string", "opt")],
    "AppWindowInventoryMessage.WindowMetadata": [("windowID", "u32", "req"), ("title", "string", "opt"),
                                                 ("width", "i64", "req"), ("height", "i64", "req"),
                                                 ("isResizable", "bool", "req")],
    "AppWindowInventoryMessage.Slot": [("slotIndex", "i64", "req"), ("streamID", "u16", "req"),
                                       ("mediaStreamID", "u16", "req"),
                                       ("window", obj("AppWindowInventoryMessage.WindowMetadata"), "req"),
                                       ("atlasRegion", REGION, "opt")],
    "AppWindowInventoryMessage": [
        ("bundleIdentifier", "string", "req"), ("appSessionID", "uuid", "opt"), ("maxVisibleSlots", "i64", "req"),
        ("slots", array(obj("AppWindowInventoryMessage.Slot")), "req"),
        ("hiddenWindows", array(obj("AppWindowInventoryMessage.WindowMetadata")), "req"),
        ("atlasLayouts", LAYOUTS, "opt")],
    "AppWindowResizeResultMessage": [
        ("streamID", "u16", "req"), ("mediaStreamID", "u16", "req"), ("windowID", "u32", "req"),
        ("outcome", enum(["applied", "notResizable", "noChange", "failed"]), "req"),
        ("requestedWidth", "i64", "req"), ("requestedHeight", "i64", "req"), ("observedWidth", "i64", "opt"),
        ("observedHeight", "i64", "opt"), ("minWidth", "i64", "opt"), ("minHeight", "i64", "opt"),
        ("reason", "string", "opt")],
    "AppWindowSwapRequestMessage": [("bundleIdentifier", "string", "req"), ("targetSlotStreamID", "u16", "req"),
                                    ("targetWindowID", "u32", "req")],
    "AppWindowSwapResultMessage": [
        ("bundleIdentifier", "string", "req"), ("targetSlotStreamID", "u16", "req"), ("mediaStreamID", "u16", "req"),
        ("windowID", "u32", "req"), ("success", "bool", "req"), ("reason", "string", "opt"),
        ("atlasRegion", REGION, "opt"), ("atlasLayouts", LAYOUTS, "opt")],
    "WindowAddedToStreamMessage": [
        ("bundleIdentifier", "string", "req"), ("appSessionID", "uuid", "opt"), ("streamID", "u16", "req"),
        ("mediaStreamID", "u16", "req"), ("windowID", "u32", "req"), ("title", "string", "opt"),
        ("width", "i64", "req"), ("height", "i64", "req"), ("isResizable", "bool", "req"),
        ("atlasRegion", REGION, "opt"), ("atlasLayouts", LAYOUTS, "opt")],
    "WindowRemovedFromStreamMessage": [
        ("bundleIdentifier", "string", "req"), ("appSessionID", "uuid", "opt"), ("streamID", "u16", "opt"),
        ("windowID", "u32", "req"),
        ("reason", enum(["hostClosed", "noLongerEligible", "appTerminated", "streamTakenOverByAnotherClient"]), "req")],
    "WindowStreamFailedMessage": [
        ("bundleIdentifier", "string", "req"), ("windowID", "u32", "req"), ("title", "string", "opt"),
        ("reason", "string", "req"),
        ("failureCode", enum(["unknown", "windowNotFound", "windowAlreadyBound", "virtualDisplayUnavailable",
                              "virtualDisplayCreationFailed", "windowPlacementFailed",
                              "runtimeConditionBlocked"]), "req"),
        ("userMessage", "string", "req")],
    "AppTerminatedMessage": [("bundleIdentifier", "string", "req"), ("closedWindowIDs", array("u32"), "req"),
                             ("hasRemainingWindows", "bool", "req")],
}

# Records that refer to themselves: a generated value stops nesting them
# below this many levels.
RECURSIVE = {"TavrinMenuItem": 3}
