#pragma once

#include <QColor>
#include <QString>

// The rules of the conference screens that a view only draws: the durations, the title, the
// layout of the member grid and the colours of a voice card.
namespace ConferenceRules {

// The video screen: whole minutes (not wrapped at 60) and seconds, "62:05".
QString videoDuration(int seconds);
// The voice screen: minutes and seconds below an hour, hours, minutes and seconds from an hour
// on, two digits each: 3599 → "59:59", 3600 → "01:00:00", 3725 → "01:02:05".
QString voiceDuration(int seconds);
// The top bar's title: the group's name, else "视频会议" or "语音会议".
QString title(const QString &groupName, bool video);

// How the member grid is laid out for a member count.
struct Grid
{
    // "single": the one tile fills the area (video) or sits in a 160 by 200 box (voice);
    // "pair": two tiles stacked (video) or side by side, 140 wide (voice);
    // "grid": columns of tiles of width to height aspect.
    QString kind;
    int columns = 1;
    double aspect = 0;
    bool operator==(const Grid &) const = default;
};
Grid grid(int members, bool video);

// A voice card's hue: the first UTF-16 unit of the name times 37 modulo 360, 200 for an empty
// name; its fill (saturation 0.6, lightness 0.35) and accent (0.7, 0.55).
int hue(const QString &name);
QColor fillColor(int hue);
QColor accentColor(int hue);

} // namespace ConferenceRules
