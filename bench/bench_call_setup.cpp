// Call set-up time between two clients through the real server (in-process, loopback): the
// caller's offer leaving until the caller's ICE connection is connected, and the whole set-up
// from startCall until both sides are connected, with the callee answering as soon as it rings.
// Voice and video calls on test media, host candidates on 127.0.0.1 only, no ICE servers. One
// call first warms the DTLS certificate and the pipelines; the median, minimum and maximum of the
// next ones are printed. Goal for offer to connected: at most 250 ms.
//
//   bench_call_setup [calls]      (default 10 per kind)

#include "client_harness.h"
#include "fake_call_parts.h"

#include "core/clock.h"
#include "core/logging.h"
#include "platform/system_call_screen.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "services/calls/call_signaling.h"
#include "services/calls/callkit_service.h"
#include "services/calls/webrtc_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The real signalling of a chat service, noting when the offer leaves.
class TimedSignaling final : public CallSignaling
{
public:
    TimedSignaling(ChatService &chat, const QElapsedTimer &clock)
        : m_inner(chat)
        , m_clock(clock)
    {
        connect(&m_inner, &CallSignaling::webrtcSignal, this, &CallSignaling::webrtcSignal);
        connect(&m_inner, &CallSignaling::callSignal, this, &CallSignaling::callSignal);
    }

    qint64 offerSentNs = -1;

    bool sendOffer(const QString &to, const Json &description) override
    {
        offerSentNs = m_clock.nsecsElapsed();
        return m_inner.sendOffer(to, description);
    }
    bool sendAnswer(const QString &to, const Json &d) override { return m_inner.sendAnswer(to, d); }
    bool sendIceCandidate(const QString &to, const Json &c) override { return m_inner.sendIceCandidate(to, c); }
    bool sendCallInvite(const QString &to, bool video) override { return m_inner.sendCallInvite(to, video); }
    bool sendCallAccept(const QString &to) override { return m_inner.sendCallAccept(to); }
    bool sendCallReject(const QString &to) override { return m_inner.sendCallReject(to); }
    bool sendCallEnd(const QString &to) override { return m_inner.sendCallEnd(to); }
    const ChatUser *contact(const QString &id) const override { return m_inner.contact(id); }

private:
    ChatCallSignaling m_inner;
    const QElapsedTimer &m_clock;
};

// One client's call engine on GStreamer, noting when its calls connect.
struct Side
{
    GstWebRtcPlatform platform;
    QtTimerSource timers;
    DesktopCallScreen screen;
    CallKitService callKit{screen, timers};
    FakeWakeLock wakeLock;
    TimedSignaling signaling;
    WebRTCService engine{platform, callKit, wakeLock, timers};
    qint64 connectedNs = -1;

    Side(TestClient &client, const QElapsedTimer &clock)
        : platform(loopback())
        , signaling(client.chat(), clock)
    {
        await(engine.initialize(signaling));
        QObject::connect(&engine, &WebRTCService::changed, &engine, [this, &clock] {
            if (engine.callState() == CallState::Connected && connectedNs < 0)
                connectedNs = clock.nsecsElapsed();
        });
    }

    static GstPipelineHost::Options loopback()
    {
        GstPipelineHost::Options options;
        options.fakeDevices = true;
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        return options;
    }
};

struct Sample
{
    double offerToConnectedMs;
    double setupMs;
};

std::optional<Sample> oneCall(Side &caller, Side &callee, const QString &calleeId, bool video,
                              const QElapsedTimer &clock)
{
    caller.connectedNs = callee.connectedNs = -1;
    caller.signaling.offerSentNs = -1;
    const qint64 start = clock.nsecsElapsed();
    caller.engine.startCall(calleeId, QStringLiteral("bob"), video);
    if (!waitFor([&] { return caller.connectedNs >= 0 && callee.connectedNs >= 0; }, 60'000))
        return std::nullopt;
    Sample sample{double(caller.connectedNs - caller.signaling.offerSentNs) / 1e6,
                  double(std::max(caller.connectedNs, callee.connectedNs) - start) / 1e6};
    caller.engine.endCall();
    if (!waitFor([&] {
            return caller.engine.callState() == CallState::Idle && callee.engine.callState() == CallState::Idle;
        }, 30'000))
        return std::nullopt;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char *what, const std::vector<double> &values)
{
    std::printf("  %-34s median %7.1f ms   min %7.1f ms   max %7.1f ms\n", what, median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(false);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    TestServer server;
    TestClient alice(server.port()), bob(server.port());
    if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob"))) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    Side caller(alice, clock);
    Side callee(bob, clock);
    // The callee answers as soon as it rings.
    QObject::connect(&callee.engine, &WebRTCService::changed, &callee.engine, [&callee] {
        WebRTCService &e = callee.engine;
        if (e.callState() == CallState::Ringing && !e.isCaller() && e.remoteUserId())
            e.answerCall(*e.remoteUserId(), e.callType() == CallType::Video);
    });

    std::printf("Call set-up through oskel-server on loopback, %d calls per kind after one warm-up call\n", calls);
    for (const bool video : {false, true}) {
        if (!oneCall(caller, callee, bob.id(), video, clock)) {
            std::fprintf(stderr, "the warm-up call did not connect\n");
            return 1;
        }
        std::vector<double> offerToConnected, setup;
        for (int i = 0; i < calls; ++i) {
            const std::optional<Sample> sample = oneCall(caller, callee, bob.id(), video, clock);
            if (!sample) {
                std::fprintf(stderr, "call %d did not connect or end\n", i + 1);
                return 1;
            }
            offerToConnected.push_back(sample->offerToConnectedMs);
            setup.push_back(sample->setupMs);
        }
        std::printf("%s call:\n", video ? "video" : "voice");
        print("offer sent -> ICE connected", offerToConnected);
        print("startCall -> both connected", setup);
    }
    std::printf("goal: offer to ICE connected at most 250 ms\n");
    return 0;
}
