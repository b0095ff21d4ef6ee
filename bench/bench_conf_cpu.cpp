// CPU of the sending member of a 640x480 video conference (a full mesh: one peer connection per
// other member) with one remote member against three. The sender is this process: one capture
// (test sources: the fake camera's 640x480 at 30 frames a second and a tone), sent over every
// connection; each remote member is a child process of its own that only receives, so this
// process's user and system time are the sender's alone. Signalling goes over the children's
// standard input and output; host candidates on 127.0.0.1 only, no ICE servers. Once every
// remote decodes video, the time is read over the span and printed as a share of one core, for
// the capture alone, one remote and three, with the three-to-one ratio (one encoder per source
// is shared by every connection, so it should stay near 1). Not a test: figures only.
//
//   bench_conf_cpu [seconds]      (default 10)
#include "platform/webrtc/gst_webrtc_platform.h"

#include "await_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

constexpr auto kReceiveRole = "--receive";
constexpr int kSetupMs = 60'000;

GstPipelineHost::Options loopbackOptions()
{
    GstPipelineHost::Options options;
    options.fakeDevices = true;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

Json candidateJson(const IceCandidate &c)
{
    return Json{{"candidate", c.candidate.toStdString()}, {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}};
}

IceCandidate candidateFrom(const Json &j)
{
    IceCandidate c;
    c.candidate = QString::fromStdString(j.value("candidate", std::string()));
    c.sdpMLineIndex = j.value("sdpMLineIndex", 0);
    return c;
}

// User plus system time of this process so far, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// --- a remote member: receives audio and video and reports what it decoded ---

void writeLine(const Json &message)
{
    std::printf("%s\n", message.dump().c_str());
    std::fflush(stdout);
}

// The remote member's connection; candidates that come before the offer is applied wait for it.
struct Receiver
{
    PeerConnectionPtr pc;
    bool remoteSet = false;
    QList<IceCandidate> early;

    QCoro::Task<> answer(SessionDescription offer)
    {
        co_await pc->setRemoteDescription(offer);
        remoteSet = true;
        for (const IceCandidate &c : std::exchange(early, {}))
            co_await pc->addIceCandidate(c);
        const SessionDescription description = co_await pc->createAnswer();
        co_await pc->setLocalDescription(description);
        writeLine(Json{{"answer", description.sdp.toStdString()}});
    }

    void add(const IceCandidate &c)
    {
        if (remoteSet)
            pc->addIceCandidate(c);
        else
            early.append(c);
    }
};

int receive(QCoreApplication &app)
{
    GstWebRtcPlatform platform(loopbackOptions());
    Receiver receiver{platform.createPeerConnection(Json::object(), Json::object())};
    const PeerConnectionPtr &pc = receiver.pc;
    pc->addTransceiver(TrackKind::Audio, TransceiverDirection::RecvOnly);
    pc->addTransceiver(TrackKind::Video, TransceiverDirection::RecvOnly);
    QList<MediaStreamTrackPtr> tracks;
    QObject::connect(pc.get(), &PeerConnection::track, pc.get(),
                     [&tracks](MediaStreamTrackPtr track, QList<MediaStreamPtr>) { tracks.append(track); });
    QObject::connect(pc.get(), &PeerConnection::iceCandidate, pc.get(),
                     [](const IceCandidate &c) { writeLine(Json{{"ice", candidateJson(c)}}); });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &report, [&tracks] {
        quint64 audio = 0, video = 0;
        for (const MediaStreamTrackPtr &track : std::as_const(tracks))
            (track->kind() == TrackKind::Audio ? audio : video) += track->mediaReceived();
        writeLine(Json{{"audio", audio}, {"video", video}});
    });
    report.start(500);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit(); // the sender has gone
            return;
        }
        pending.append(chunk, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const Json message = Json::parse(pending.left(end).toStdString(), nullptr, false);
            if (message.contains("offer"))
                receiver.answer({QString::fromStdString(message["offer"].get<std::string>()), QStringLiteral("offer")});
            else if (message.contains("ice"))
                receiver.add(candidateFrom(message["ice"]));
        }
    });
    const int result = app.exec();
    pc->close();
    return result;
}

// --- the sender: this process ---

// One remote member in its own process, with this side's connection to it.
class RemoteMember
{
public:
    RemoteMember(GstWebRtcPlatform &platform, const MediaStreamPtr &local)
        : pc(platform.createPeerConnection(Json::object(), Json::object()))
    {
        for (const MediaStreamTrackPtr &track : local->getTracks())
            pc->addTrack(track, local);
        QObject::connect(pc.get(), &PeerConnection::iceCandidate, pc.get(),
                         [this](const IceCandidate &c) { send(Json{{"ice", candidateJson(c)}}); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { read(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kReceiveRole)});
    }
    ~RemoteMember()
    {
        pc->close();
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }

    QCoro::Task<> connect()
    {
        Json constraints{{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}};
        const SessionDescription offer = co_await pc->createOffer(constraints);
        co_await pc->setLocalDescription(offer);
        send(Json{{"offer", offer.sdp.toStdString()}});
    }

    PeerConnectionPtr pc;
    QProcess process;
    quint64 video = 0;
    quint64 audio = 0;

private:
    void send(const Json &message) { process.write(QByteArray::fromStdString(message.dump() + "\n")); }

    void read()
    {
        while (process.canReadLine()) {
            const Json message = Json::parse(process.readLine().trimmed().toStdString(), nullptr, false);
            if (message.contains("answer"))
                answered(QString::fromStdString(message["answer"].get<std::string>()));
            else if (message.contains("ice"))
                pc->addIceCandidate(candidateFrom(message["ice"]));
            else if (message.contains("video")) {
                video = message.value("video", quint64(0));
                audio = message.value("audio", quint64(0));
            }
        }
    }

    // (GCC 12 destroys a braced temporary in a co_await operand twice: the description is named.)
    QCoro::Task<> answered(QString sdp)
    {
        const SessionDescription description{std::move(sdp), QStringLiteral("answer")};
        co_await pc->setRemoteDescription(description);
    }
};

struct Figure
{
    double cpuPercent = 0;
    double framesPerRemote = 0; // the fewest any remote decoded, per second
};

std::optional<Figure> measure(GstWebRtcPlatform &platform, int remotes, int seconds)
{
    Json video = Json::object();
    video["width"] = Json{{"ideal", 640}};
    video["height"] = Json{{"ideal", 480}};
    const MediaStreamPtr local = awaitTask(platform.getUserMedia(Json{{"audio", true}, {"video", video}}));
    std::vector<std::unique_ptr<RemoteMember>> members;
    for (int i = 0; i < remotes; ++i) {
        members.push_back(std::make_unique<RemoteMember>(platform, local));
        awaitTask(members.back()->connect());
    }
    const auto everyRemoteAbove = [&members](quint64 frames) {
        for (const auto &member : members)
            if (member->video <= frames || member->audio == 0)
                return false;
        return true;
    };
    std::optional<Figure> figure;
    if (waitUntil([&] { return everyRemoteAbove(30); }, kSetupMs)) {
        std::vector<quint64> before;
        for (const auto &member : members)
            before.push_back(member->video);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        waitUntil([] { return false; }, seconds * 1000);
        const double span = double(wall.nsecsElapsed()) / 1e9;
        Figure f;
        f.cpuPercent = 100.0 * (cpuSeconds() - cpuBefore) / span;
        f.framesPerRemote = remotes ? 1e9 : 0;
        for (size_t i = 0; i < members.size(); ++i)
            f.framesPerRemote = std::min(f.framesPerRemote, double(members.at(i)->video - before.at(i)) / span);
        figure = f;
    }
    members.clear();
    for (const MediaStreamTrackPtr &track : local->getTracks())
        track->stop();
    return figure;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], kReceiveRole) == 0)
        return receive(app);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    GstWebRtcPlatform platform(loopbackOptions());
    std::printf("640x480 video conference sender (one capture, full mesh, loopback), this process over %d s each:\n",
                seconds);
    std::optional<double> one;
    for (const int remotes : {0, 1, 3}) {
        const std::optional<Figure> figure = measure(platform, remotes, seconds);
        if (!figure) {
            std::fprintf(stderr, "the remote members did not all receive video with %d of them\n", remotes);
            return 1;
        }
        if (remotes == 0)
            std::printf("  capture alone       %5.1f %% of one core (user + system)\n", figure->cpuPercent);
        else
            std::printf("  %d remote member%s   %5.1f %% of one core, each remote decoding >= %.1f frames/s\n", remotes,
                        remotes == 1 ? " " : "s", figure->cpuPercent, figure->framesPerRemote);
        if (remotes == 1)
            one = figure->cpuPercent;
        if (remotes == 3 && one && *one > 0)
            std::printf("  three against one   %5.2f x (goal <= 1.3 x)\n", figure->cpuPercent / *one);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0) : QByteArray("?");
    std::printf("  machine             %ld online cores, load average %s (shared with whatever else runs)\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage.constData());
    return 0;
}
