/*
 * Pure functions that compute the texts, grid and colours of the conference screens from their
 * arguments alone.
 */
#include "screens/conference/conference_rules.h"

#include "screens/call_texts.h"

namespace ConferenceRules {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QColor hsl(int hue, double saturation, double lightness)
{
    return QColor::fromHslF(float(hue) / 360.0f, float(saturation), float(lightness));
}

} // namespace

QString videoDuration(int seconds)
{
    return CallTexts::duration(seconds);
}

QString voiceDuration(int seconds)
{
    const int s = seconds < 0 ? 0 : seconds;
    if (s < 3600)
        return videoDuration(s);
    // For 7509 seconds: 7509 / 3600 is 2, 7509 / 60 is 125 and leaves 5 modulo 60, 7509 % 60 is 9,
    // giving "02:05:09".
    return twoDigits(s / 3600) + QLatin1Char(':') + twoDigits(s / 60 % 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString title(const QString &groupName, bool video)
{
    if (!groupName.isEmpty())
        return groupName;
    return video ? QStringLiteral("视频会议") : QStringLiteral("语音会议");
}

Grid grid(int members, bool video)
{
    // Also takes a count of zero or less, so there is at least one column.
    if (members <= 1)
        return {QStringLiteral("single"), 1, 0};
    if (members == 2)
        return {QStringLiteral("pair"), video ? 1 : 2, 0};
    if (members <= 4)
        return {QStringLiteral("grid"), 2, 0.75};
    return {QStringLiteral("grid"), 3, video ? 0.65 : 0.75};
}

int hue(const QString &name)
{
    // "A" is 65, and 65 * 37 = 2405 leaves 245. The result stays below 360, as hsl() needs for a
    // fraction under 1.
    return name.isEmpty() ? 200 : name.at(0).unicode() * 37 % 360;
}

QColor fillColor(int hue)
{
    return hsl(hue, 0.6, 0.35);
}

QColor accentColor(int hue)
{
    return hsl(hue, 0.7, 0.55);
}

} // namespace ConferenceRules
