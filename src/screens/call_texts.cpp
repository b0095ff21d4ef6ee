/*
 * Turns call states, seconds and names into the texts shown to the user. The functions keep no
 * state; the banner label is composed from the status line and the duration, so a change to either
 * shows there too.
 */
#include "screens/call_texts.h"

namespace CallTexts {

QString duration(int seconds)
{
    // A negative count shows as 00:00. The width of 2 is a minimum, so 6000 seconds give 100:00.
    const int s = seconds < 0 ? 0 : seconds;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString muteLabel(bool muted)
{
    return muted ? QStringLiteral("取消静音") : QStringLiteral("静音");
}

QString cameraLabel(bool cameraOff)
{
    return cameraOff ? QStringLiteral("开启摄像头") : QStringLiteral("关闭摄像头");
}

QString statusLine(CallState state)
{
    switch (state) {
    case CallState::Ringing:
        return QStringLiteral("呼叫中...");
    case CallState::Connecting:
        return QStringLiteral("连接中...");
    case CallState::Connected:
        return QStringLiteral("通话中");
    case CallState::Idle:
    case CallState::Ended:
        break;
    }
    return {};
}

QString bannerLabel(CallState state, int seconds)
{
    if (state == CallState::Connected)
        return statusLine(state) + QStringLiteral(" · ") + duration(seconds);
    return statusLine(state);
}

QString displayName(const std::optional<QString> &remoteName)
{
    // Only an absent name is replaced; a present but empty one is returned empty, unlike in
    // bannerTitle.
    return remoteName.value_or(QStringLiteral("未知用户"));
}

QString bannerTitle(const std::optional<QString> &remoteName)
{
    return remoteName && !remoteName->isEmpty() ? *remoteName : QStringLiteral("通话中");
}

QString microphoneRefused()
{
    return QStringLiteral("需要麦克风权限进行通话");
}

QString cameraRefused()
{
    return QStringLiteral("需要摄像头权限进行视频通话");
}

} // namespace CallTexts
