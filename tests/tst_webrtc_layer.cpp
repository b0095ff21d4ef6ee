// The WebRTC layer on GStreamer with real peers in one process: fake devices, host candidates
// on 127.0.0.1 only, no ICE servers.
#include <gst/gst.h> // before Qt: GLib uses the word "signals"

#include "core/logging.h"
#include "platform/webrtc/gst_local_track.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "platform/webrtc/video_frame_source.h"
#include "platform/webrtc/video_renderer.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QVideoSink>
#include "await_task.h"
#include "fake_webrtc.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace QTest {
template<>
char *toString(const IceConnectionState &state)
{
    return qstrdup(qPrintable(nameOf(state)));
}
template<>
char *toString(const SignalingState &state)
{
    return qstrdup(qPrintable(nameOf(state)));
}
template<>
char *toString(const QList<SignalingState> &states)
{
    QStringList names;
    for (SignalingState state : states)
        names.append(nameOf(state));
    return qstrdup(qPrintable(names.join(QStringLiteral(", "))));
}
} // namespace QTest

// Media crosses threads and encoders on a busy machine: wait generously.
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 30'000)
#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 30'000)

namespace {

// How long a vanished peer may go unnoticed: the silence limit and a margin for a busy machine.
constexpr qint64 kPeerLossBudgetMs = GstPipelineHost::kDefaultPeerSilenceMs + 4000;

GstPipelineHost::Options loopbackOptions()
{
    GstPipelineHost::Options options;
    options.fakeDevices = true;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

Json mediaFor(bool audio, bool video)
{
    Json constraints = Json::object();
    constraints["audio"] = audio;
    if (video) {
        Json size = Json::object();
        size["width"] = Json{{"ideal", 320}};
        size["height"] = Json{{"ideal", 240}};
        constraints["video"] = size;
    } else {
        constraints["video"] = false;
    }
    return constraints;
}

// One side of a connection and everything it has seen.
struct Side
{
    PeerConnectionPtr pc;
    MediaStreamPtr local;
    QList<IceConnectionState> iceStates;
    QList<PeerConnectionState> connectionStates;
    QList<SignalingState> signalingStates;
    QList<MediaStreamTrackPtr> remoteTracks;
    QList<MediaStreamPtr> remoteStreams;

    explicit Side(PeerConnectionPtr connection)
        : pc(std::move(connection))
    {
        QObject::connect(pc.get(), &PeerConnection::iceConnectionStateChanged, pc.get(),
                         [this](IceConnectionState s) { iceStates.append(s); });
        QObject::connect(pc.get(), &PeerConnection::connectionStateChanged, pc.get(),
                         [this](PeerConnectionState s) { connectionStates.append(s); });
        QObject::connect(pc.get(), &PeerConnection::signalingStateChanged, pc.get(),
                         [this](SignalingState s) { signalingStates.append(s); });
        QObject::connect(pc.get(), &PeerConnection::track, pc.get(),
                         [this](MediaStreamTrackPtr track, QList<MediaStreamPtr> streams) {
                             remoteTracks.append(track);
                             QVERIFY(!streams.isEmpty());
                         });
        QObject::connect(pc.get(), &PeerConnection::addStream, pc.get(),
                         [this](MediaStreamPtr stream) { remoteStreams.append(stream); });
    }

    // A member without a capture: it asks for the kinds it wants to receive.
    void receiveOnly(QList<TrackKind> kinds)
    {
        for (TrackKind kind : kinds)
            pc->addTransceiver(kind, TransceiverDirection::RecvOnly);
    }

    void send(const MediaStreamPtr &stream)
    {
        local = stream;
        for (const MediaStreamTrackPtr &track : stream->getTracks())
            pc->addTrack(track, stream);
    }

    bool connected() const
    {
        const auto s = pc->iceConnectionState();
        return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
    }

    quint64 received(TrackKind kind) const
    {
        quint64 n = 0;
        for (const MediaStreamTrackPtr &track : remoteTracks)
            if (track->kind() == kind)
                n += track->mediaReceived();
        return n;
    }

    // Both kinds keep arriving from now on (a failure is the test's: check currentTestFailed).
    void keepsReceiving() const
    {
        const quint64 audio = received(TrackKind::Audio);
        const quint64 video = received(TrackKind::Video);
        QTRY_VERIFY_WITH_TIMEOUT(received(TrackKind::Audio) > audio + 20 && received(TrackKind::Video) > video + 10,
                                 30'000);
    }

    void close()
    {
        pc->close();
        if (local)
            stopTracks(local);
    }

    static void stopTracks(const MediaStreamPtr &stream)
    {
        for (const MediaStreamTrackPtr &track : stream->getTracks())
            track->stop();
    }
};

// Elements of the pipeline (at any depth) made by the factory.
int elementsMadeBy(GstPipelineHost &host, const char *factory)
{
    int count = 0;
    g_autoptr(GstIterator) it = gst_bin_iterate_recurse(GST_BIN(host.pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *made = gst_element_get_factory(element);
        if (made && qstrcmp(GST_OBJECT_NAME(made), factory) == 0)
            ++count;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    return count;
}

// The picture's brightness plane (empty when it cannot be read).
QByteArray lumaPlane(QVideoFrame frame)
{
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    QByteArray plane(reinterpret_cast<const char *>(frame.bits(0)), frame.mappedBytes(0));
    frame.unmap();
    return plane;
}

// The stream's picture changes (the fake camera's ball moves): a frame unlike the first shown
// (a failure is the test's).
void pictureMoves(const MediaStreamPtr &stream)
{
    QVideoSink sink;
    VideoRenderer renderer;
    renderer.initialize();
    renderer.setSrcObject(stream);
    renderer.setVideoSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(renderer.framesRendered() > 0 && sink.videoFrame().isValid(), 30'000);
    const QByteArray first = lumaPlane(sink.videoFrame());
    QVERIFY(!first.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(lumaPlane(sink.videoFrame()) != first, 30'000);
    renderer.dispose();
}

// Every local candidate of one side is added on the other, as a signalling channel would.
void trickle(Side &from, Side &to)
{
    QObject::connect(from.pc.get(), &PeerConnection::iceCandidate, to.pc.get(),
                     [pc = to.pc](const IceCandidate &c) { pc->addIceCandidate(c); });
}

QCoro::Task<> negotiate(Side &offerer, Side &answerer, Json offerConstraints,
                        std::function<SessionDescription(SessionDescription)> alterOffer = {})
{
    trickle(offerer, answerer);
    trickle(answerer, offerer);
    SessionDescription offer = co_await offerer.pc->createOffer(offerConstraints);
    co_await offerer.pc->setLocalDescription(offer);
    if (alterOffer)
        offer = alterOffer(offer);
    co_await answerer.pc->setRemoteDescription(offer);
    const SessionDescription answer = co_await answerer.pc->createAnswer();
    co_await answerer.pc->setLocalDescription(answer);
    co_await offerer.pc->setRemoteDescription(answer);
}

Json receiveBoth()
{
    Json c = Json::object();
    c["offerToReceiveAudio"] = true;
    c["offerToReceiveVideo"] = true;
    return c;
}

// The luma of the picture's middle.
int centreLuma(QVideoFrame frame)
{
    if (!frame.map(QVideoFrame::ReadOnly))
        return -1;
    const int value = frame.bits(0)[(frame.height() / 2) * frame.bytesPerLine(0) + frame.width() / 2];
    frame.unmap();
    return value;
}

// A consumer of an encoded stream in the shared pipeline, as a connection's sender is, whose
// sink answers every buffer after the first few with the given flow result (what a payloader or
// webrtcbin refusing the stream would return; GST_FLOW_OK: one that takes everything). It notes
// where the first key frame came.
class FailingConsumer
{
public:
    FailingConsumer(GstPipelineHost &host, GstFlowReturn flow)
        : m_host(host)
        , m_state(std::make_shared<State>())
    {
        m_state->flow = flow;
        m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(GstPipelineHost::uniqueName("failing-consumer").constData())));
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(m_bin), sink);
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &probe, new std::shared_ptr<State>(m_state), &freeState);
        m_entry = gst_ghost_pad_new("sink", pad);
        gst_element_add_pad(m_bin, m_entry);
        gst_object_unref(pad);
        m_host.add(m_bin);
    }
    ~FailingConsumer()
    {
        m_host.remove(m_bin);
        gst_object_unref(m_bin);
    }

    GstPad *entry() const { return m_entry; }
    QByteArray name() const { return GST_OBJECT_NAME(m_bin); }
    // Buffers answered with the failure so far.
    int failures() const { return m_state->failures.load(); }
    int buffersSeen() const { return m_state->seen.load(); }
    // The position of the first key frame among the buffers seen (-1: none yet).
    int firstKeyFrame() const { return m_state->firstKey.load(); }

private:
    struct State
    {
        GstFlowReturn flow = GST_FLOW_OK;
        std::atomic<int> seen{0};
        std::atomic<int> failures{0};
        std::atomic<int> firstKey{-1};
    };

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        State &state = **static_cast<std::shared_ptr<State> *>(data);
        const int position = state.seen.fetch_add(1);
        int none = -1;
        if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT))
            state.firstKey.compare_exchange_strong(none, position);
        if (position < 3 || state.flow == GST_FLOW_OK)
            return GST_PAD_PROBE_OK;
        state.failures.fetch_add(1);
        gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info)); // handled here: the buffer is ours
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = state.flow;
        return GST_PAD_PROBE_HANDLED;
    }
    static void freeState(gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); }

    GstPipelineHost &m_host;
    std::shared_ptr<State> m_state;
    GstElement *m_bin = nullptr;
    GstPad *m_entry = nullptr;
};

int linesContaining(const LogCapture &log, const QString &text)
{
    return int(log.lines().filter(text).size());
}

} // namespace

class TstWebRtcLayer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GstWebRtcPlatform> m_platform;

    PeerConnectionPtr newConnection() { return m_platform->createPeerConnection(Json::object(), Json::object()); }
    MediaStreamPtr capture(bool audio, bool video) { return awaitTask(m_platform->getUserMedia(mediaFor(audio, video))); }

private slots:
    void initTestCase()
    {
        m_platform = std::make_unique<GstWebRtcPlatform>(loopbackOptions());
    }

    void cleanupTestCase()
    {
        m_platform.reset();
    }

    // Audio and video decoded both ways; states in W3C order; renderers show both pictures.
    void mediaBothWays_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("voice") << false;
        QTest::newRow("video") << true;
    }
    void mediaBothWays()
    {
        QFETCH(bool, video);
        Side a(newConnection()), b(newConnection());
        a.send(capture(true, video));
        b.send(capture(true, video));
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(a.connected() && b.connected());
        for (const Side *side : {&a, &b}) {
            QCOMPARE(side->iceStates.first(), IceConnectionState::Checking);
            const qsizetype connected = side->iceStates.indexOf(IceConnectionState::Connected);
            QVERIFY(connected > 0);
            const qsizetype completed = side->iceStates.indexOf(IceConnectionState::Completed);
            QVERIFY(completed == -1 || completed > connected);
        }
        const int kinds = video ? 2 : 1;
        TRY_COMPARE(a.remoteTracks.size(), kinds);
        TRY_COMPARE(b.remoteTracks.size(), kinds);
        // One remote stream per side, holding every track the other sends.
        QCOMPARE(a.remoteStreams.size(), 1);
        QCOMPARE(a.remoteStreams.first()->getTracks().size(), kinds);
        TRY_VERIFY(a.received(TrackKind::Audio) > 20 && b.received(TrackKind::Audio) > 20);
        if (video) {
            TRY_VERIFY(a.received(TrackKind::Video) > 10 && b.received(TrackKind::Video) > 10);
            QVideoSink remoteSink, localSink;
            VideoRenderer remote, local;
            remote.initialize();
            local.initialize();
            remote.setSrcObject(b.remoteStreams.first());
            local.setSrcObject(b.local);
            remote.setVideoSink(&remoteSink);
            local.setVideoSink(&localSink);
            QVERIFY(remote.hasVideo() && local.hasVideo());
            TRY_VERIFY(remote.framesRendered() > 3 && local.framesRendered() > 3);
            QCOMPARE(remoteSink.videoFrame().size(), QSize(320, 240));
            QCOMPARE(localSink.videoFrame().size(), QSize(320, 240));
            // A disabled camera shows black, here and at the other end.
            b.local->getVideoTracks().first()->setEnabled(false);
            a.local->getVideoTracks().first()->setEnabled(false);
            TRY_COMPARE(centreLuma(localSink.videoFrame()), 16);
            TRY_VERIFY(qAbs(centreLuma(remoteSink.videoFrame()) - 16) <= 4);
            remote.dispose();
            QVERIFY(!remote.hasVideo());
        }
        a.pc->close();
        b.pc->close();
        QCOMPARE(a.pc->iceConnectionState(), IceConnectionState::Closed);
        for (const MediaStreamTrackPtr &track : a.remoteTracks)
            QVERIFY(track->isEnded());
        for (const MediaStreamPtr &stream : {a.local, b.local})
            for (const MediaStreamTrackPtr &track : stream->getTracks())
                track->stop();
    }

    // The answering side sends nothing: it only receives.
    void receiveOnlySide()
    {
        Side a(newConnection()), b(newConnection());
        a.send(capture(true, true));
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(a.connected() && b.connected());
        TRY_VERIFY(b.received(TrackKind::Audio) > 20 && b.received(TrackKind::Video) > 10);
        QVERIFY(a.remoteTracks.isEmpty());
        a.pc->close();
        b.pc->close();
        for (const MediaStreamTrackPtr &track : a.local->getTracks())
            track->stop();
    }

    // An offerer that sends nothing still receives what it asked for.
    void receiveOnlyOfferer()
    {
        Side a(newConnection()), b(newConnection());
        b.send(capture(true, true));
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(a.received(TrackKind::Audio) > 20 && a.received(TrackKind::Video) > 10);
        a.pc->close();
        b.pc->close();
        for (const MediaStreamTrackPtr &track : b.local->getTracks())
            track->stop();
    }

    // The answerer sends with the payload types the offer chose (here a receive-only offerer
    // whose offer is renumbered as another implementation might number it).
    void answererTakesOfferPayloadTypes()
    {
        Side a(newConnection()), b(newConnection());
        b.send(capture(true, true));
        // Payload type numbers appear on m-lines and on rtpmap, rtcp-fb and fmtp lines only.
        const auto renumber = [](SessionDescription offer) {
            QStringList lines = offer.sdp.split(QStringLiteral("\r\n"));
            for (QString &line : lines) {
                if (line.startsWith(QLatin1String("m=")))
                    line.replace(QRegularExpression(QStringLiteral(" 111\\b")), QStringLiteral(" 109"))
                        .replace(QRegularExpression(QStringLiteral(" 96\\b")), QStringLiteral(" 100"));
                for (const char *attribute : {"a=rtpmap:", "a=rtcp-fb:", "a=fmtp:"}) {
                    const QString prefix = QString::fromLatin1(attribute);
                    if (line.startsWith(prefix + QStringLiteral("111 ")))
                        line = prefix + QStringLiteral("109") + line.mid(prefix.size() + 3);
                    else if (line.startsWith(prefix + QStringLiteral("96 ")))
                        line = prefix + QStringLiteral("100") + line.mid(prefix.size() + 2);
                }
            }
            offer.sdp = lines.join(QStringLiteral("\r\n"));
            return offer;
        };
        trickle(a, b);
        trickle(b, a);
        const SessionDescription offer = renumber(awaitTask(a.pc->createOffer(receiveBoth())));
        QVERIFY2(offer.sdp.contains(QStringLiteral("a=rtpmap:109 OPUS")), qPrintable(offer.sdp));
        awaitTask(a.pc->setLocalDescription(offer));
        awaitTask(b.pc->setRemoteDescription(offer));
        const SessionDescription answer = awaitTask(b.pc->createAnswer());
        // Both m-lines accepted (a rejected one has port 0), sending with the offer's numbers.
        QVERIFY2(answer.sdp.contains(QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 109\r\n")), qPrintable(answer.sdp));
        QVERIFY2(answer.sdp.contains(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 100\r\n")), qPrintable(answer.sdp));
        QVERIFY2(!answer.sdp.contains(QStringLiteral("a=inactive")) && !answer.sdp.contains(QStringLiteral("a=recvonly")),
                 qPrintable(answer.sdp));
        awaitTask(b.pc->setLocalDescription(answer));
        awaitTask(a.pc->setRemoteDescription(answer));
        // (webrtcbin as the offerer maps received payload types from its own transceivers, not
        // from an edited offer, so the media itself is checked in the tests above.)
        TRY_VERIFY(a.connected() && b.connected());
        a.pc->close();
        b.pc->close();
        for (const MediaStreamTrackPtr &track : b.local->getTracks())
            track->stop();
    }

    // One capture feeds two connections; closing one leaves the other flowing.
    void oneCaptureForTwoConnections()
    {
        const MediaStreamPtr shared = capture(true, true);
        Side a1(newConnection()), b(newConnection()), a2(newConnection()), c(newConnection());
        a1.send(shared);
        a2.send(shared);
        awaitTask(negotiate(a1, b, receiveBoth()));
        awaitTask(negotiate(a2, c, receiveBoth()));
        TRY_VERIFY(b.received(TrackKind::Video) > 10 && c.received(TrackKind::Video) > 10);
        a1.pc->close();
        b.pc->close();
        const quint64 before = c.received(TrackKind::Video);
        TRY_VERIFY(c.received(TrackKind::Video) > before + 10);
        QVERIFY(c.received(TrackKind::Audio) > 0);
        a2.pc->close();
        c.pc->close();
        for (const MediaStreamTrackPtr &track : shared->getTracks())
            track->stop();
    }

    // A conference member's capture sent to every other member of a full mesh: each remote
    // member receives moving pictures and sound, while the pipeline holds one capture and one
    // encoder per source however many connections send it (each connection payloads the shared
    // encoded stream with its own numbers). A member leaving stops only its branch; a member
    // joining later adds a branch, not an encoder.
    void meshSharesOneEncoderPerSource()
    {
        GstPipelineHost &host = m_platform->host();
        const MediaStreamPtr shared = capture(true, true);
        std::vector<std::unique_ptr<Side>> senders, remotes;
        const auto join = [&] {
            senders.push_back(std::make_unique<Side>(newConnection()));
            remotes.push_back(std::make_unique<Side>(newConnection()));
            senders.back()->send(shared);
            remotes.back()->receiveOnly({TrackKind::Audio, TrackKind::Video});
            awaitTask(negotiate(*senders.back(), *remotes.back(), receiveBoth()));
        };
        const auto sourcesAndEncoders = [&host] {
            return QList<int>{elementsMadeBy(host, "audiotestsrc"), elementsMadeBy(host, "videotestsrc"),
                              elementsMadeBy(host, "opusenc"), elementsMadeBy(host, "vp8enc")};
        };
        const QList<int> one{1, 1, 1, 1};
        for (int i = 0; i < 3; ++i)
            join();
        for (const auto &remote : remotes) {
            TRY_VERIFY(remote->received(TrackKind::Audio) > 20 && remote->received(TrackKind::Video) > 10);
            QCOMPARE(remote->remoteStreams.size(), 1);
            pictureMoves(remote->remoteStreams.first());
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(sourcesAndEncoders(), one);
        QCOMPARE(elementsMadeBy(host, "rtpvp8pay"), 3);
        QCOMPARE(elementsMadeBy(host, "rtpopuspay"), 3);

        // The first member leaves: the two others go on receiving.
        senders.front()->pc->close();
        remotes.front()->close();
        for (size_t i = 1; i < remotes.size(); ++i) {
            remotes.at(i)->keepsReceiving();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(elementsMadeBy(host, "rtpvp8pay"), 2);

        // A fourth member: still one encoder per source, and its picture starts.
        join();
        TRY_VERIFY(remotes.back()->received(TrackKind::Video) > 10);
        QCOMPARE(sourcesAndEncoders(), one);
        QCOMPARE(elementsMadeBy(host, "rtpvp8pay"), 3);

        for (size_t i = 0; i < senders.size(); ++i) {
            senders.at(i)->pc->close();
            remotes.at(i)->close();
        }
        Side::stopTracks(shared);
        QCOMPARE(elementsMadeBy(host, "vp8enc"), 0);
        QCOMPARE(elementsMadeBy(host, "rtpvp8pay"), 0);
    }

    // A connection that starts sending an encoded stream already running for others gets a key
    // frame within a few frames instead of waiting for the encoder's next periodic one (here up
    // to 60 frames away), so a member joining a conference sees the picture at once.
    void joiningBranchGetsKeyFrame()
    {
        const MediaStreamPtr shared = capture(false, true);
        auto track = std::dynamic_pointer_cast<GstLocalTrack>(shared->getVideoTracks().first());
        QVERIFY(track);
        FailingConsumer early(m_platform->host(), GST_FLOW_OK);
        GstLocalTrack::Branch earlyBranch = track->attach(early.entry());
        // Well past the key frame the start made and the one the first branch asked for.
        TRY_VERIFY(early.buffersSeen() > 20);
        FailingConsumer late(m_platform->host(), GST_FLOW_OK);
        GstLocalTrack::Branch lateBranch = track->attach(late.entry());
        TRY_VERIFY(late.firstKeyFrame() >= 0);
        QVERIFY2(late.firstKeyFrame() <= 5, qPrintable(QString::number(late.firstKeyFrame())));
        track->detach(lateBranch);
        track->detach(earlyBranch);
        track->stop();
    }

    // Receive-only transceivers (a member without a capture) receive what the other side sends,
    // whether the member offers or answers.
    void receiveOnlyTransceivers_data()
    {
        QTest::addColumn<bool>("offers");
        QTest::newRow("receive-only offerer") << true;
        QTest::newRow("receive-only answerer") << false;
    }
    void receiveOnlyTransceivers()
    {
        QFETCH(bool, offers);
        Side listener(newConnection()), sender(newConnection());
        listener.receiveOnly({TrackKind::Audio, TrackKind::Video});
        sender.send(capture(true, true));
        if (offers)
            awaitTask(negotiate(listener, sender, Json::object()));
        else
            awaitTask(negotiate(sender, listener, receiveBoth()));
        TRY_VERIFY(listener.received(TrackKind::Audio) > 20 && listener.received(TrackKind::Video) > 10);
        QCOMPARE(listener.remoteStreams.size(), 1);
        QCOMPARE(listener.remoteStreams.first()->getTracks().size(), 2);
        QVERIFY(sender.remoteTracks.isEmpty());
        listener.close();
        sender.close();
    }

    // The signalling state follows the W3C order, is readable as soon as each step finishes (the
    // conference's glare rule reads it on an incoming offer) and each change is an event; the
    // connection state goes from connecting to connected; close sends no more events. The
    // engines' scripted fake follows the same order.
    void signalingAndConnectionStates_data()
    {
        QTest::addColumn<bool>("fake");
        QTest::newRow("gstreamer") << false;
        QTest::newRow("scripted fake") << true;
    }
    void signalingAndConnectionStates()
    {
        using S = SignalingState;
        QFETCH(bool, fake);
        FakePlatform fakePlatform;
        WebRtcPlatform &platform = fake ? static_cast<WebRtcPlatform &>(fakePlatform) : *m_platform;
        Side a(platform.createPeerConnection(Json::object(), Json::object()));
        Side b(platform.createPeerConnection(Json::object(), Json::object()));
        a.send(awaitTask(platform.getUserMedia(mediaFor(true, false))));
        b.receiveOnly({TrackKind::Audio});
        trickle(a, b);
        trickle(b, a);
        QCOMPARE(a.pc->signalingState(), S::Stable);
        const SessionDescription offer = awaitTask(a.pc->createOffer(receiveBoth()));
        QCOMPARE(a.pc->signalingState(), S::Stable);
        awaitTask(a.pc->setLocalDescription(offer));
        QCOMPARE(a.pc->signalingState(), S::HaveLocalOffer);
        awaitTask(b.pc->setRemoteDescription(offer));
        QCOMPARE(b.pc->signalingState(), S::HaveRemoteOffer);
        const SessionDescription answer = awaitTask(b.pc->createAnswer());
        awaitTask(b.pc->setLocalDescription(answer));
        QCOMPARE(b.pc->signalingState(), S::Stable);
        awaitTask(a.pc->setRemoteDescription(answer));
        QCOMPARE(a.pc->signalingState(), S::Stable);
        QCOMPARE(a.signalingStates, (QList<S>{S::HaveLocalOffer, S::Stable}));
        QCOMPARE(b.signalingStates, (QList<S>{S::HaveRemoteOffer, S::Stable}));

        if (!fake) {
            TRY_COMPARE(a.pc->connectionState(), PeerConnectionState::Connected);
            TRY_COMPARE(b.pc->connectionState(), PeerConnectionState::Connected);
            for (const Side *side : {&a, &b}) {
                QVERIFY(!side->connectionStates.isEmpty());
                QCOMPARE(side->connectionStates.first(), PeerConnectionState::Connecting);
                QCOMPARE(side->connectionStates.last(), PeerConnectionState::Connected);
            }
            TRY_VERIFY(b.received(TrackKind::Audio) > 20);
        }

        const auto seen = a.signalingStates.size() + a.connectionStates.size() + a.iceStates.size();
        a.close();
        QCOMPARE(a.pc->signalingState(), S::Closed);
        QCOMPARE(a.pc->connectionState(), PeerConnectionState::Closed);
        QCoreApplication::processEvents();
        QCOMPARE(a.signalingStates.size() + a.connectionStates.size() + a.iceStates.size(), seen);
        b.close();
    }

    // One consumer of a shared capture failing stays alone: the connection beside it keeps
    // receiving, the capture posts no error, a fatal failure is reported once naming the
    // consumer and cuts that branch off (no more media is pushed into it), while a flushing
    // consumer only loses buffers.
    void failingBranchIsCutOff_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>("reason"); // in the report; empty: no report, branch kept
        QTest::newRow("audio not-negotiated") << false << int(GST_FLOW_NOT_NEGOTIATED) << QStringLiteral("not-negotiated");
        QTest::newRow("audio error") << false << int(GST_FLOW_ERROR) << QStringLiteral("error");
        QTest::newRow("audio eos") << false << int(GST_FLOW_EOS) << QStringLiteral("eos");
        QTest::newRow("audio flushing") << false << int(GST_FLOW_FLUSHING) << QString();
        QTest::newRow("video not-negotiated") << true << int(GST_FLOW_NOT_NEGOTIATED) << QStringLiteral("not-negotiated");
    }
    void failingBranchIsCutOff()
    {
        QFETCH(bool, video);
        QFETCH(int, flow);
        QFETCH(QString, reason);
        const TrackKind kind = video ? TrackKind::Video : TrackKind::Audio;
        LogCapture log;
        const MediaStreamPtr shared = capture(!video, video);
        Side a(newConnection()), b(newConnection());
        a.send(shared);
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(b.received(kind) > 10);

        auto track = std::dynamic_pointer_cast<GstLocalTrack>(shared->getTracks().first());
        QVERIFY(track);
        FailingConsumer consumer(m_platform->host(), GstFlowReturn(flow));
        GstLocalTrack::Branch branch = track->attach(consumer.entry());
        TRY_VERIFY(consumer.failures() >= 1);
        const quint64 before = b.received(kind);
        TRY_VERIFY(b.received(kind) > before + 20);
        const QString report = QStringLiteral("cut off from the capture");
        if (reason.isEmpty()) {
            TRY_VERIFY(consumer.failures() > 5);
            QCOMPARE(linesContaining(log, report), 0);
        } else {
            TRY_COMPARE(linesContaining(log, report), 1);
            const QString line = log.lines().filter(report).first();
            QVERIFY2(line.contains(QString::fromUtf8(consumer.name())) && line.contains(track->id())
                         && line.contains(QStringLiteral("reason ") + reason),
                     qPrintable(line));
            QCOMPARE(consumer.failures(), 1);
        }
        QVERIFY2(log.linesStartingWith(QStringLiteral("[WebRTC] GStreamer error")).isEmpty(),
                 qPrintable(log.lines().join(u'\n')));

        track->detach(branch);
        a.pc->close();
        b.pc->close();
        track->stop();
    }

    // A peer that vanishes without a word (its pipeline torn down, as when its process is
    // killed) is reported by the other side as disconnected or failed within seconds: the ICE
    // agent keeps checking that the peer still answers.
    void vanishedPeerIsReported()
    {
        Side a(newConnection()), b(newConnection());
        a.send(capture(true, false));
        b.send(capture(true, false));
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(a.connected() && b.connected());
        TRY_VERIFY(a.received(TrackKind::Audio) > 20);
        QElapsedTimer gone;
        gone.start();
        b.pc->close();
        const auto lost = [&a] {
            const IceConnectionState s = a.pc->iceConnectionState();
            return s == IceConnectionState::Disconnected || s == IceConnectionState::Failed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lost(), 60'000);
        qInfo() << "reported after" << gone.elapsed() << "ms";
        QVERIFY2(gone.elapsed() < kPeerLossBudgetMs, qPrintable(QString::number(gone.elapsed())));
        a.pc->close();
        for (const MediaStreamPtr &stream : {a.local, b.local})
            for (const MediaStreamTrackPtr &track : stream->getTracks())
                track->stop();
    }

    // Operations on a closed connection, or cut short by close, fail with RtcError.
    void closeFailsOperations()
    {
        auto pc = newConnection();
        const MediaStreamPtr stream = capture(true, false);
        pc->addTrack(stream->getTracks().first(), stream);
        auto offer = pc->createOffer(receiveBoth());
        pc->close();
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(std::move(offer)));
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(pc->createAnswer()));
        QVERIFY_THROWS_EXCEPTION(RtcError, pc->addTrack(stream->getTracks().first(), stream));
        pc->close(); // twice is fine
        stream->getTracks().first()->stop();
        QVERIFY_THROWS_EXCEPTION(RtcError, newConnection()->addTrack(stream->getTracks().first(), stream));
    }

    // Bad input to the layer is refused with RtcError and leaves the connection usable.
    void badInputIsRefused()
    {
        Side a(newConnection()), b(newConnection());
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(a.pc->setRemoteDescription({QStringLiteral("garbage"), QStringLiteral("offer")})));
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(a.pc->setRemoteDescription({QString(), QStringLiteral("rollback")})));
        IceCandidate unknown;
        unknown.candidate = QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host");
        unknown.sdpMid = QStringLiteral("nope");
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(a.pc->addIceCandidate(unknown)));
        awaitTask(a.pc->addIceCandidate(IceCandidate{})); // end of candidates: ignored
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(m_platform->getUserMedia(Json::object())));
        QVERIFY_THROWS_EXCEPTION(RtcError, awaitTask(m_platform->getUserMedia(Json{{"audio", "yes"}})));
        // Still usable.
        a.send(capture(true, false));
        awaitTask(negotiate(a, b, receiveBoth()));
        TRY_VERIFY(b.received(TrackKind::Audio) > 20);
        a.pc->close();
        b.pc->close();
        a.local->getTracks().first()->stop();
    }
};

QTEST_GUILESS_MAIN(TstWebRtcLayer)
#include "tst_webrtc_layer.moc"
