/*
 * Builds the conference texts from the mode, the names and the duration. The mode's word is chosen
 * in one place and reused by the name, title and body, so they agree.
 */
#include "screens/conference/conference_entry_texts.h"

#include "screens/call_texts.h"

namespace ConferenceEntryTexts {

namespace {

QString modeWord(ConferenceMode mode)
{
    // Any mode other than Audio is worded as video.
    return mode == ConferenceMode::Audio ? QStringLiteral("语音") : QStringLiteral("视频");
}

} // namespace

QString fallbackName(ConferenceMode mode)
{
    return modeWord(mode) + QStringLiteral("会议");
}

QString nameOr(const std::optional<QString> &groupName, ConferenceMode mode)
{
    return groupName && !groupName->isEmpty() ? *groupName : fallbackName(mode);
}

QString inviteTitle(ConferenceMode mode)
{
    return fallbackName(mode) + QStringLiteral("邀请");
}

QString modeIcon(ConferenceMode mode)
{
    return mode == ConferenceMode::Audio ? QStringLiteral("mic") : QStringLiteral("videocam");
}

QString inviteBody(const QString &inviterName, const QString &groupName, ConferenceMode mode)
{
    // Joined with + rather than arg(), so a name containing "%1" appears unchanged.
    return inviterName + QStringLiteral(" 邀请你加入 \"") + groupName + QStringLiteral("\" 的") + modeWord(mode)
        + QStringLiteral("会议");
}

QString bannerLabel(int seconds)
{
    // For 75 seconds this gives "会议中 · 01:15".
    return QStringLiteral("会议中 · ") + CallTexts::duration(seconds);
}

} // namespace ConferenceEntryTexts
