#pragma once

#include <QList>
#include <QString>

#include <optional>

// What the layer reads from a session description: its m-sections in order, with their mid and
// payload types. Unknown lines are skipped; a text without m-lines has no sections.
struct SdpInfo
{
    struct Payload
    {
        int type = 0;
        QString encoding; // upper case: "OPUS", "VP8"
    };
    struct Section
    {
        QString media; // "audio", "video", "application"
        QString mid;   // empty when the section has none
        QString streamId; // of "a=msid:" or "a=ssrc:<n> msid:"; empty when none
        QList<Payload> payloads;
    };

    QList<Section> sections;

    static SdpInfo parse(const QString &sdp);

    // The mid of the m-line at index, if any.
    std::optional<QString> midAt(int index) const;
    // The index of the m-line with that mid.
    std::optional<int> indexOf(const QString &mid) const;
    // The payload type of the first m-line of that media offering that encoding.
    std::optional<int> payloadType(const QString &media, const QString &encoding) const;
};
