#pragma once

#include "services/calls/conference_types.h"

#include <QString>

#include <optional>

// The texts of the conference entry points (the invitation dialog, the joined conference's
// name) and of the call banner while it shows a conference, kept apart from the views.
namespace ConferenceEntryTexts {

// "语音会议" or "视频会议": a conference's name when its group name is absent.
QString fallbackName(ConferenceMode mode);
// The group name, or the fallback name when it is absent or empty.
QString nameOr(const std::optional<QString> &groupName, ConferenceMode mode);
// The invitation dialog's title: "语音会议邀请" or "视频会议邀请"; its icon "mic" or "videocam".
QString inviteTitle(ConferenceMode mode);
QString modeIcon(ConferenceMode mode);
// <inviter> 邀请你加入 "<group>" 的语音会议 (or 视频会议).
QString inviteBody(const QString &inviterName, const QString &groupName, ConferenceMode mode);
// The banner's state label while a conference runs: "会议中 · " and the duration.
QString bannerLabel(int seconds);

} // namespace ConferenceEntryTexts
