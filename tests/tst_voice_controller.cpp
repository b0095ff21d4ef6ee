// The chat screen's voice messages with scripted devices: the file ending rule (table), the
// recording (start refused, the second counter on a manual clock, upload and send with the
// duration, closing the screen while recording), and playback against the real server: one
// message at a time, a second tap stops, the voice file cache (a second play downloads
// nothing), and every notice and fallback of the failure table.
#include "client_harness.h"

#include "core/logging.h"
#include "core/manual_clock.h"
#include "screens/voice_controller.h"
#include "services/chat/attachment_message.h"
#include "services/chat/chat_actions.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// What the scripted devices were asked and how they answer.
struct DeviceLog
{
    bool hasSource = true;
    bool starts = true;
    int recordersReleased = 0;
    QStringList recordedPaths;
    QList<QUrl> played;
    int stops = 0;
    bool localPlayFails = false; // play() of a file refuses at once
    bool playing = false;
    class ScriptedPlayer *player = nullptr;
};

class ScriptedRecorder final : public AudioRecorder
{
public:
    explicit ScriptedRecorder(std::shared_ptr<DeviceLog> log) : m_log(std::move(log)) {}
    ~ScriptedRecorder() override { ++m_log->recordersReleased; }
    bool hasAudioSource() override { return m_log->hasSource; }
    QCoro::Task<bool> start(QString path) override
    {
        if (!m_log->starts)
            co_return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            co_return false;
        file.write("a recorded voice");
        m_path = path;
        m_log->recordedPaths.append(path);
        co_return true;
    }
    QCoro::Task<std::optional<QString>> stop() override
    {
        if (m_path.isEmpty())
            co_return std::nullopt;
        co_return std::exchange(m_path, QString());
    }

private:
    std::shared_ptr<DeviceLog> m_log;
    QString m_path;
};

class ScriptedPlayer final : public AudioPlayer
{
public:
    explicit ScriptedPlayer(std::shared_ptr<DeviceLog> log) : m_log(std::move(log)) { m_log->player = this; }
    ~ScriptedPlayer() override { m_log->player = nullptr; }
    bool play(const QUrl &source, QString &error) override
    {
        m_log->played.append(source);
        if (source.isLocalFile() && m_log->localPlayFails) {
            error = QStringLiteral("no decoder");
            return false;
        }
        m_log->playing = true;
        return true;
    }
    void stop() override
    {
        ++m_log->stops;
        if (std::exchange(m_log->playing, false))
            emit stopped();
    }
    bool isPlaying() const override { return m_log->playing; }
    void end()
    {
        m_log->playing = false;
        emit finished();
    }
    void breakOff(const QString &error)
    {
        m_log->playing = false;
        emit failed(error);
    }

private:
    std::shared_ptr<DeviceLog> m_log;
};

VoiceDevices scripted(const std::shared_ptr<DeviceLog> &log)
{
    return VoiceDevices{[log] { return std::make_unique<ScriptedRecorder>(log); },
                        [log] { return std::make_unique<ScriptedPlayer>(log); }};
}

ChatMessage voiceMessage(std::optional<QString> fileName, std::optional<QString> fileUrl, QString id = QStringLiteral("m1"))
{
    ChatMessage m;
    m.id = std::move(id);
    m.type = MessageType::voice;
    m.file = MessageFile{.fileName = std::move(fileName), .fileUrl = std::move(fileUrl)};
    return m;
}

// Bob's conversation with Alice, who has sent a plain voice message (before any key was
// exchanged) and an encrypted one, and a text.
struct Conversation
{
    TestServer server;
    TestClient alice{server.port()};
    TestClient bob{server.port()};
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<DeviceLog> devices = std::make_shared<DeviceLog>();
    enum class Download { Real, None, Empty } download = Download::Real;
    int downloads = 0;
    ChatMessage plain, encrypted, text;

    bool setUp()
    {
        if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob")))
            return false;
        const QString voice = dir.filePath(QStringLiteral("hello.m4a"));
        QFile file(voice);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("some voice bytes");
        file.close();
        auto sent = await(AttachmentMessage::send(alice.chat(), voice, AttachmentMessage::Kind::Voice, bob.id(), false, 2));
        if (!sent.message)
            return false;
        plain = *sent.message;
        if (!befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")))
            return false;
        sent = await(AttachmentMessage::send(alice.chat(), voice, AttachmentMessage::Kind::Voice, bob.id(), false, 2));
        if (!sent.message)
            return false;
        encrypted = *sent.message;
        text = await(alice.chat().postMessage(OutgoingMessage{.to = bob.id(), .content = QStringLiteral("hi")}));
        return waitFor([&] { return bob.chat().getMessages(alice.id()).size() == 3; });
    }

    std::unique_ptr<VoiceController> controller()
    {
        VoiceController::Options options{
            .tempDir = dir.filePath(QStringLiteral("tmp")),
            .clock = &clock,
            .timers = &clock,
            .download = [this](ChatMessage m) -> QCoro::Task<std::optional<QByteArray>> {
                ++downloads;
                if (download == Download::None)
                    co_return std::nullopt;
                if (download == Download::Empty)
                    co_return QByteArray();
                co_return co_await ChatActions::downloadAttachment(bob.chat(), std::move(m));
            },
            .fileBaseUrl = bob.auth().constants().fileBaseUrl(),
        };
        return std::make_unique<VoiceController>(bob.chat(), alice.id(), false, scripted(devices), std::move(options));
    }
};

} // namespace

class TstVoiceController : public QObject
{
    Q_OBJECT

private slots:
    void fileEnding_data()
    {
        QTest::addColumn<QString>("fileName"); // null: absent
        QTest::addColumn<QString>("fileUrl");  // null: absent
        QTest::addColumn<QString>("ending");
        QTest::newRow("wav") << "note.wav" << "/uploads/1.wav" << ".wav";
        QTest::newRow("mp3 encrypted") << "note.mp3.enc" << "/uploads/1.enc" << ".mp3";
        QTest::newRow("ogg") << "note.ogg" << QString() << ".ogg";
        QTest::newRow("aac is m4a") << "note.aac" << QString() << ".m4a";
        QTest::newRow("m4a") << "voice_message.m4a" << QString() << ".m4a";
        QTest::newRow("unknown") << "note.flac" << QString() << ".m4a";
        QTest::newRow("wav before mp3") << "a.mp3.wav" << QString() << ".wav";
        QTest::newRow("address without a name") << QString() << "/uploads/x.ogg.enc" << ".ogg";
        QTest::newRow("name wins over address") << "a.m4a" << "/uploads/x.wav" << ".m4a";
        QTest::newRow("nothing") << QString() << QString() << ".m4a";
        QTest::newRow("enc only at the end") << "a.enc.mp3" << QString() << ".mp3";
    }
    void fileEnding()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, fileUrl);
        QFETCH(QString, ending);
        const auto optional = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(VoiceController::fileEnding(voiceMessage(optional(fileName), optional(fileUrl))), ending);
    }

    // The message id is one component of the local file name.
    void voiceFilePath()
    {
        ChatService chat(QDir::tempPath() + QStringLiteral("/unused"));
        VoiceController voice(chat, QStringLiteral("peer"), false, VoiceDevices{}, {.tempDir = QStringLiteral("/t")});
        QCOMPARE(voice.voiceFilePath(voiceMessage(QStringLiteral("a.ogg"), QString(), QStringLiteral("../../id"))),
                 QStringLiteral("/t/voice_id.ogg"));
        QCOMPARE(voice.voiceFilePath(voiceMessage(QStringLiteral("a.ogg"), QString(), QStringLiteral(".."))),
                 QStringLiteral("/t/voice_file.ogg"));
    }

    void recording()
    {
        Conversation c;
        QVERIFY(c.setUp());
        const int before = c.bob.chat().getMessages(c.alice.id()).size();
        auto voice = c.controller();
        QSignalSpy notices(voice.get(), &VoiceController::notice);

        // No audio source (the microphone refused) or a recorder that does not start: no bar.
        for (const auto &[source, starts] : {std::pair{false, true}, std::pair{true, false}}) {
            c.devices->hasSource = source;
            c.devices->starts = starts;
            QVERIFY(!await(voice->startRecordingTask()));
            QVERIFY(!voice->recording());
        }
        c.devices->hasSource = c.devices->starts = true;

        QVERIFY(await(voice->startRecordingTask()));
        QVERIFY(voice->recording());
        QCOMPARE(voice->seconds(), 0);
        QCOMPARE(c.devices->recordedPaths,
                 QStringList{c.dir.filePath(QStringLiteral("tmp/voice_%1.m4a").arg(ManualClock::kDefaultStartMs))});
        QVERIFY(!await(voice->startRecordingTask())); // one recording at a time
        c.clock.advance(3'400);
        QCOMPARE(voice->seconds(), 3);

        const std::optional<ChatMessage> sent = await(voice->stopRecordingTask());
        QVERIFY(!voice->recording());
        QCOMPARE(voice->seconds(), 3); // stays until the next start
        QVERIFY(sent);
        QCOMPARE(sent->type, MessageType::voice);
        QCOMPARE(sent->content, QStringLiteral("🎤 语音消息"));
        QCOMPARE(sent->file->fileName, std::optional<QString>(QStringLiteral("voice_message.m4a")));
        QCOMPARE(sent->file->mimeType, std::optional<QString>(QStringLiteral("audio/mp4")));
        QCOMPARE(sent->file->audioDuration, std::optional<qint64>(3));
        c.clock.advance(5'000);
        QCOMPARE(voice->seconds(), 3); // the tick timer is cancelled
        const auto aliceHasIt = [&] {
            const QList<ChatMessage> held = c.alice.chat().getMessages(c.bob.id());
            return std::any_of(held.begin(), held.end(), [&](const ChatMessage &m) { return m.id == sent->id; });
        };
        TRY_VERIFY(aliceHasIt());

        // Stopping when nothing records sends nothing; nothing of this shows a notice.
        QCOMPARE(await(voice->stopRecordingTask()), std::nullopt);
        QCOMPARE(c.bob.chat().getMessages(c.alice.id()).size(), before + 1);
        QCOMPARE(notices.size(), 0);
    }

    // Closing the screen while recording cancels the timer and drops the recording unsent.
    void closingWhileRecording()
    {
        Conversation c;
        QVERIFY(c.setUp());
        const int before = c.bob.chat().getMessages(c.alice.id()).size();
        auto voice = c.controller();
        QVERIFY(await(voice->startRecordingTask()));
        QCOMPARE(c.clock.activeTimers(), 1);
        voice.reset();
        QCOMPARE(c.devices->recordersReleased, 1);
        QCOMPARE(c.clock.activeTimers(), 0);
        c.clock.advance(2'000);
        QTest::qWait(0);
        QCOMPARE(c.bob.chat().getMessages(c.alice.id()).size(), before);
    }

    // One message at a time, a second tap stops, and the cache spares the second download.
    void playback()
    {
        Conversation c;
        QVERIFY(c.setUp());
        auto voice = c.controller();
        LogCapture log;
        QSignalSpy notices(voice.get(), &VoiceController::notice);

        await(voice->playVoiceTask(c.text.id)); // no file: nothing happens
        QCOMPARE(c.downloads, 0);
        QVERIFY(voice->playingId().isEmpty());

        await(voice->playVoiceTask(c.encrypted.id));
        QCOMPARE(voice->playingId(), c.encrypted.id);
        QCOMPARE(c.downloads, 1);
        const QString path = c.dir.filePath(QStringLiteral("tmp/voice_%1.m4a").arg(c.encrypted.id));
        QCOMPARE(c.devices->played, QList<QUrl>{QUrl::fromLocalFile(path)});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("some voice bytes")); // decrypted
        QCOMPARE(log.count(QStringLiteral("[Audio] Playing: %1 (16 bytes)").arg(path)), 1);

        await(voice->playVoiceTask(c.encrypted.id)); // the second tap stops
        QVERIFY(voice->playingId().isEmpty());
        QVERIFY(!c.devices->playing);

        await(voice->playVoiceTask(c.encrypted.id)); // from the cache
        QCOMPARE(c.downloads, 1);
        QCOMPARE(c.devices->played.size(), 2);
        QCOMPARE(voice->playingId(), c.encrypted.id);

        // Another message while one plays: stopped, a pause of 100 ms, then the other.
        TaskProbe<> other(voice->playVoiceTask(c.plain.id));
        QVERIFY(voice->playingId().isEmpty());
        c.clock.advance(99);
        QVERIFY(voice->playingId().isEmpty());
        c.clock.advance(1);
        TRY_VERIFY(other.done());
        QCOMPARE(voice->playingId(), c.plain.id);
        QCOMPARE(c.downloads, 2);

        c.devices->player->end(); // completion clears the playing message
        QVERIFY(voice->playingId().isEmpty());
        QCOMPARE(notices.size(), 0);
    }

    void playbackFailures_data()
    {
        QTest::addColumn<bool>("encryptedMessage");
        QTest::addColumn<int>("download");    // Conversation::Download
        QTest::addColumn<bool>("localFails"); // play() of the local file refuses
        QTest::addColumn<QString>("asyncError"); // the player breaks off later with this error
        QTest::addColumn<bool>("emptyCache");    // the cached file is emptied before a second play
        QTest::addColumn<QString>("notice");     // empty: none
        QTest::addColumn<bool>("remotePlayed");  // the server address was tried
        QTest::addColumn<QString>("logLine");    // a line that must have been logged
        const int real = int(Conversation::Download::Real);
        QTest::newRow("download failed") << false << int(Conversation::Download::None) << false << QString() << false
                                         << "下载语音失败" << false << QString();
        QTest::newRow("download empty") << false << int(Conversation::Download::Empty) << false << QString() << false
                                        << "下载语音失败" << false << QString();
        QTest::newRow("plain: local refused, address played") << false << real << true << QString() << false << QString()
                                                              << true << "[Audio] Local file failed: no decoder";
        QTest::newRow("encrypted: local refused") << true << real << true << QString() << false
                                                  << "无法播放语音: no decoder" << false << "[Audio] Play error: no decoder";
        QTest::newRow("plain: broke off, address played") << false << real << false << "bad stream" << false << QString()
                                                          << true << "[Audio] Local file failed: bad stream";
        QTest::newRow("encrypted: broke off") << true << real << false << "bad stream" << false
                                              << "无法播放语音: bad stream" << false << "[Audio] Play error: bad stream";
        QTest::newRow("cached file emptied") << false << real << false << QString() << true << "语音文件无效" << false
                                             << "[Audio] File empty or missing: ";
    }
    void playbackFailures()
    {
        QFETCH(bool, encryptedMessage);
        QFETCH(int, download);
        QFETCH(bool, localFails);
        QFETCH(QString, asyncError);
        QFETCH(bool, emptyCache);
        QFETCH(QString, notice);
        QFETCH(bool, remotePlayed);
        QFETCH(QString, logLine);
        Conversation c;
        QVERIFY(c.setUp());
        c.download = Conversation::Download(download);
        c.devices->localPlayFails = localFails;
        auto voice = c.controller();
        LogCapture log;
        QSignalSpy notices(voice.get(), &VoiceController::notice);
        const ChatMessage &message = encryptedMessage ? c.encrypted : c.plain;

        await(voice->playVoiceTask(message.id));
        if (!asyncError.isEmpty())
            c.devices->player->breakOff(asyncError);
        if (emptyCache) {
            c.devices->player->end();
            QFile cached(voice->voiceFilePath(message));
            QVERIFY(cached.open(QIODevice::WriteOnly | QIODevice::Truncate));
            cached.close();
            await(voice->playVoiceTask(message.id));
            QCOMPARE(c.downloads, 1); // an existing, empty file is not fetched again
        }
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty()) {
            QCOMPARE(notices.first().at(0).toString(), notice);
            QCOMPARE(notices.first().at(1).toInt(), 4000);
        }
        QCOMPARE(voice->playingId().isEmpty(), !notice.isEmpty());
        const QUrl remote(c.bob.auth().constants().fileBaseUrl() + *message.file->fileUrl);
        QCOMPARE(c.devices->played.contains(remote), remotePlayed);
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TstVoiceController)
#include "tst_voice_controller.moc"
