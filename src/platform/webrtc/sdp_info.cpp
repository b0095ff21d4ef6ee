/*
 * Scans a session description line by line into a list of m-sections, which the lookup functions
 * then search from the front. Each "m=" line opens a section, and the attribute lines after it
 * fill in that section until the next "m=" line. A section's position in the list is therefore its
 * m-line index, which is what midAt() and indexOf() translate to and from.
 */
#include "platform/webrtc/sdp_info.h"

#include <QStringList>

namespace {

// The text before the first c (all of it when it has none).
QStringView before(QStringView text, char16_t c)
{
    const qsizetype at = text.indexOf(c);
    return at < 0 ? text : text.first(at);
}

// The text after the first c (none when it has none).
QStringView after(QStringView text, char16_t c)
{
    const qsizetype at = text.indexOf(c);
    return at < 0 ? QStringView() : text.sliced(at + 1);
}

} // namespace

SdpInfo SdpInfo::parse(const QString &sdp)
{
    // Lines and words are views into sdp: only what is kept is copied.
    SdpInfo info;
    // The last line needs no newline: its end is taken as the text's size, and from then passes
    // the size, which ends the loop. trimmed() also drops the carriage return of a CRLF line end.
    for (qsizetype from = 0; from <= sdp.size();) {
        qsizetype newline = sdp.indexOf(u'\n', from);
        if (newline < 0)
            newline = sdp.size();
        const QStringView line = QStringView(sdp).sliced(from, newline - from).trimmed();
        from = newline + 1;
        if (line.startsWith(QLatin1String("m="))) {
            info.sections.append(Section{before(line.sliced(2), u' ').toString(), {}, {}, {}});
            continue;
        }
        // Attributes before the first m-line belong to the whole session and are not kept.
        if (info.sections.isEmpty())
            continue;
        Section &section = info.sections.last();
        if (line.startsWith(QLatin1String("a=mid:"))) {
            section.mid = line.sliced(6).toString();
        } else if (line.startsWith(QLatin1String("a=msid:")) && section.streamId.isEmpty()) {
            // The first stream id found wins: "a=msid:s1 t1" gives "s1", and later msid or ssrc
            // lines of the section leave it alone.
            section.streamId = before(line.sliced(7), u' ').toString();
        } else if (line.startsWith(QLatin1String("a=ssrc:")) && section.streamId.isEmpty()) {
            const qsizetype msid = line.indexOf(QLatin1String(" msid:"));
            if (msid >= 0)
                section.streamId = before(line.sliced(msid + 6), u' ').toString();
        } else if (line.startsWith(QLatin1String("a=rtpmap:"))) {
            // a=rtpmap:<type> <encoding>/<clock rate>[/<channels>]
            const QStringView rest = line.sliced(9);
            // "a=rtpmap:111 opus/48000/2" gives type 111 and encoding "OPUS"; a line without a
            // number or an encoding adds nothing.
            bool ok = false;
            const int type = before(rest, u' ').toInt(&ok);
            const QString encoding = before(before(after(rest, u' '), u' '), u'/').toString().toUpper();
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
    // Sections without a mid hold an empty one, so an empty argument must not match them.
    for (int i = 0; i < sections.size(); ++i)
        if (!mid.isEmpty() && sections.at(i).mid == mid)
            return i;
    return std::nullopt;
}

std::optional<int> SdpInfo::payloadType(const QString &media, const QString &encoding) const
{
    // Encodings are stored in upper case, so "opus" finds "OPUS"; media is compared exactly as
    // written.
    const QString upper = encoding.toUpper();
    for (const Section &section : sections) {
        if (section.media != media)
            continue;
        for (const Payload &payload : section.payloads)
            if (payload.encoding == upper)
                return payload.type;
    }
    return std::nullopt;
}
