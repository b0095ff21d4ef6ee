#include "platform/webrtc/sdp_info.h"

#include <QStringList>

SdpInfo SdpInfo::parse(const QString &sdp)
{
    SdpInfo info;
    const QStringList lines = sdp.split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            Section section;
            section.media = line.mid(2).section(u' ', 0, 0);
            info.sections.append(section);
            continue;
        }
        if (info.sections.isEmpty())
            continue;
        Section &section = info.sections.last();
        if (line.startsWith(QLatin1String("a=mid:"))) {
            section.mid = line.mid(6);
        } else if (line.startsWith(QLatin1String("a=msid:")) && section.streamId.isEmpty()) {
            section.streamId = line.mid(7).section(u' ', 0, 0);
        } else if (line.startsWith(QLatin1String("a=ssrc:")) && line.contains(QLatin1String(" msid:"))
                   && section.streamId.isEmpty()) {
            section.streamId = line.section(QLatin1String(" msid:"), 1).section(u' ', 0, 0);
        } else if (line.startsWith(QLatin1String("a=rtpmap:"))) {
            // a=rtpmap:<type> <encoding>/<clock rate>[/<channels>]
            const QString rest = line.mid(9);
            bool ok = false;
            const int type = rest.section(u' ', 0, 0).toInt(&ok);
            const QString encoding = rest.section(u' ', 1, 1).section(u'/', 0, 0).toUpper();
            if (ok && !encoding.isEmpty())
                section.payloads.append(Payload{type, encoding});
        }
    }
    return info;
}

std::optional<QString> SdpInfo::midAt(int index) const
{
    if (index < 0 || index >= sections.size() || sections.at(index).mid.isEmpty())
        return std::nullopt;
    return sections.at(index).mid;
}

std::optional<int> SdpInfo::indexOf(const QString &mid) const
{
    for (int i = 0; i < sections.size(); ++i)
        if (!mid.isEmpty() && sections.at(i).mid == mid)
            return i;
    return std::nullopt;
}

std::optional<int> SdpInfo::payloadType(const QString &media, const QString &encoding) const
{
    for (const Section &section : sections) {
        if (section.media != media)
            continue;
        for (const Payload &payload : section.payloads)
            if (payload.encoding == encoding.toUpper())
                return payload.type;
    }
    return std::nullopt;
}
