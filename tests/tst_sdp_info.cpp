// The WebRTC layer's reading of a remote session description (SdpInfo): what it keeps of each
// m-section, and the lookups made on it.
#include "platform/webrtc/sdp_info.h"

#include <QTest>

namespace {

// "media mid=… stream=… type:ENCODING…" per section, sections joined by " | ".
QString summary(const SdpInfo &info)
{
    QStringList sections;
    for (const SdpInfo::Section &s : info.sections) {
        QString text = s.media + QStringLiteral(" mid=") + s.mid + QStringLiteral(" stream=") + s.streamId;
        for (const SdpInfo::Payload &p : s.payloads)
            text += QStringLiteral(" %1:%2").arg(p.type).arg(p.encoding);
        // A section without payloads still adds its text, so "video mid= stream=" means the
        // section was found but its fields stayed empty.
        sections << text;
    }
    return sections.join(QStringLiteral(" | "));
}

// The stream id comes in two forms: audio has a=msid, video only the msid attribute of its ssrc
// line. From both, just the first word is expected, without the track.
const QString offer = QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"
                                     "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\na=mid:0\r\na=msid:stream1 track1\r\n"
                                     "a=rtpmap:111 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n"
                                     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n"
                                     "a=ssrc:123 cname:x\r\na=ssrc:123 msid:stream2 track2\r\na=rtpmap:96 VP8/90000\r\n");

} // namespace

class TstSdpInfo : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("expected");
        // "opus/48000/2" comes out as OPUS: the encoding ends at the first slash and is put in
        // upper case.
        QTest::newRow("offer, CRLF lines") << offer
            << "audio mid=0 stream=stream1 111:OPUS 0:PCMU | video mid=1 stream=stream2 96:VP8";
        // The early mid and rtpmap lines must not be carried into the section that follows, so its
        // mid stays empty.
        QTest::newRow("nothing before the first m-line counts")
            << "a=mid:x\na=rtpmap:1 VP8/1\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
            << "application mid= stream=";
        QTest::newRow("the first stream id is kept")
            << "m=audio 9\na=msid:first t\na=ssrc:1 msid:second t\na=msid:third t\n" << "audio mid= stream=first";
        QTest::newRow("stream id of an ssrc line")
            << "m=video 9\na=ssrc:7 msid:s-7 t\n" << "video mid= stream=s-7";
        // Three entries are dropped: x is no number, 97 has no encoding and 98 has an empty one.
        // 99 stays although it names no clock rate.
        QTest::newRow("rtpmap without a number or an encoding")
            << "m=audio 9\na=rtpmap:x OPUS/48000\na=rtpmap:97\na=rtpmap:98 /90000\na=rtpmap:99 h264\n"
            << "audio mid= stream= 99:H264";
        QTest::newRow("lines trimmed") << "  m=audio 9 RTP\t\r\n\ta=mid:7  \r\n" << "audio mid=7 stream=";
        QTest::newRow("m-line of one word") << "m=video" << "video mid= stream=";
        QTest::newRow("no m-line") << "v=0\r\na=mid:0\r\n" << "";
        QTest::newRow("empty") << "" << "";
    }
    void parse()
    {
        QFETCH(QString, sdp);
        QFETCH(QString, expected);
        QCOMPARE(summary(SdpInfo::parse(sdp)), expected);
    }

    void lookups()
    {
        const SdpInfo info = SdpInfo::parse(offer);
        QCOMPARE(info.midAt(1), std::optional<QString>(QStringLiteral("1")));
        QVERIFY(!info.midAt(2));
        // An index below zero gives an empty optional, just like one past the end.
        QVERIFY(!info.midAt(-1));
        QCOMPARE(info.indexOf(QStringLiteral("1")), std::optional<int>(1));
        // Both sections of the offer have a mid, so an empty one matches neither.
        QVERIFY(!info.indexOf(QString()));
        // The lookup ignores case: "opus" finds the payload kept as OPUS.
        QCOMPARE(info.payloadType(QStringLiteral("audio"), QStringLiteral("opus")), std::optional<int>(111));
        QCOMPARE(info.payloadType(QStringLiteral("video"), QStringLiteral("VP8")), std::optional<int>(96));
        // OPUS exists, but only under audio; the search stays within the requested media.
        QVERIFY(!info.payloadType(QStringLiteral("video"), QStringLiteral("OPUS")));
    }
};

QTEST_GUILESS_MAIN(TstSdpInfo)
#include "tst_sdp_info.moc"
