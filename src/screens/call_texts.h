#pragma once

#include "services/calls/call_types.h"

#include <QString>

#include <optional>

// The texts of the call screen and the call banner, kept apart from the views.
namespace CallTexts {

// Whole minutes (not wrapped at 60) and the remaining seconds, two digits at least: 75 → "01:15",
// 3725 → "62:05".
QString duration(int seconds);
// The voice view's status line: "呼叫中...", "连接中...", "通话中"; empty for other states.
QString statusLine(CallState state);
// The banner's state label: as the status line, with "通话中 · " and the duration while connected.
QString bannerLabel(CallState state, int seconds);
// The other party's name on the call screen: "未知用户" when absent.
QString displayName(const std::optional<QString> &remoteName);
// The banner's title: "通话中" when the name is absent or empty.
QString bannerTitle(const std::optional<QString> &remoteName);

// The mute and camera controls' labels (also on the conference screens).
QString muteLabel(bool muted);
QString cameraLabel(bool cameraOff);

// The chat screen's refused permissions (no usable device on the desktop).
QString microphoneRefused();
QString cameraRefused();

} // namespace CallTexts
