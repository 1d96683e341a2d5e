"""The control-channel kinds and payload caps, written out independently of
the C++ tables: kind byte -> case name, and the four caps."""

KINDS = {
    0x01: "sessionBootstrapRequest", 0x02: "sessionBootstrapResponse", 0x03: "disconnect",
    0x04: "ping", 0x05: "pong", 0x20: "windowListRequest", 0x21: "windowList",
    0x22: "windowUpdate", 0x23: "startStream", 0x24: "stopStream", 0x25: "streamStarted",
    0x27: "streamMetricsUpdate", 0x28: "streamReady", 0x30: "inputEvent",
    0x31: "priorityInputEvent", 0x42: "keyframeRequest", 0x43: "keyframeRecoveryAck",
    0x44: "hostCaptureRecoveryStatus", 0x50: "cursorUpdate", 0x51: "cursorPositionUpdate",
    0x61: "displayResolutionChange", 0x62: "streamScaleChange", 0x63: "streamRefreshRateChange",
    0x64: "streamEncoderSettingsChange", 0x65: "receiverMediaFeedback",
    0x66: "streamEncoderSettingsChangeAck", 0x70: "sessionStateUpdate", 0x80: "appListRequest",
    0x81: "appListComplete", 0x82: "selectApp", 0x83: "appStreamStarted",
    0x84: "windowAddedToStream", 0x85: "windowRemovedFromStream", 0x86: "windowStreamFailed",
    0x87: "appWindowInventory", 0x88: "appWindowSwapRequest", 0x89: "appWindowCloseBlockedAlert",
    0x8A: "appWindowCloseAlertActionRequest", 0x8B: "appWindowCloseAlertActionResult",
    0x8C: "appWindowSwapResult", 0x8D: "appWindowResizeResult", 0x8E: "appTerminated",
    0x8F: "streamPolicyUpdate", 0x90: "menuBarUpdate", 0x91: "menuActionRequest",
    0x93: "hostHardwareIconRequest", 0x94: "hostHardwareIcon",
    0x97: "hostSupportLogArchiveRequest", 0x98: "hostSupportLogArchive",
    0x9A: "hostWallpaperRequest", 0x9B: "hostWallpaper", 0x9C: "remoteClientStreamOptionsState",
    0x9D: "remoteClientStreamOptionsCommand", 0x9E: "appListProgress", 0x9F: "appAtlasMediaUpdate",
    0xA0: "startDesktopStream", 0xA1: "stopDesktopStream", 0xA2: "desktopStreamStarted",
    0xA3: "desktopStreamStopped", 0xA6: "desktopStreamFailed", 0xA7: "desktopCursorPresentationChange",
    0xA4: "qualityTestRequest", 0xA5: "qualityTestResult", 0xA8: "qualityTestStageComplete",
    0xA9: "qualityTestCancel", 0xB0: "audioStreamStarted", 0xB1: "audioStreamStopped",
    0xB2: "hostSoftwareUpdateStatusRequest", 0xB3: "hostSoftwareUpdateStatus",
    0xB4: "hostSoftwareUpdateInstallRequest", 0xB5: "hostSoftwareUpdateInstallResult",
    0xB6: "transportRefreshRequest", 0xB7: "sharedClipboardStatus", 0xB8: "sharedClipboardUpdate",
    0xB9: "hostApplicationRestartRequest", 0xBA: "hostApplicationRestartResult",
    0xBB: "wakeProxyRequest", 0xBC: "wakeProxyResult", 0xBD: "hostPowerStatus",
    0xC0: "streamPauseAll", 0xC1: "streamResumeAll", 0xC2: "cancelStreamSetup",
    0xD0: "startCustomStream", 0xD1: "stopCustomStream", 0xD2: "customStreamStarted",
    0xD3: "customStreamStopped", 0xD4: "customStreamFailed", 0xE0: "featureEnvelope", 0xFF: "error",
}
assert len(KINDS) == 89

MAX_PAYLOAD = 8 * 1024 * 1024
SPECIAL_CAPS = {
    "appListProgress": 32 * 1024 * 1024,
    "hostHardwareIcon": 4 * 1024 * 1024,
    "hostWallpaper": 96 * 1024 * 1024,
}


def cap(byte):
    return SPECIAL_CAPS.get(KINDS[byte], MAX_PAYLOAD)
