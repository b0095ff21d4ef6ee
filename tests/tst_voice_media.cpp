// The GStreamer voice recorder, player and file reader: the recorded file is AAC-LC, one
// channel, 44,100 Hz in MPEG-4 (checked with GStreamer's discoverer), from the microphone of a
// headless PulseAudio server (tests/support/with-pulseaudio) and from the test source; the
// player's end, stop and failure; durations read from files.
#include "platform/media/audio_file_info.h"
#include "platform/media/gst_voice_player.h"
#include "platform/media/gst_voice_recorder.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

class TstVoiceMedia : public QObject
{
    Q_OBJECT

private slots:
    void recordedFileFormat_data()
    {
        QTest::addColumn<bool>("fakeSource");
        QTest::newRow("microphone (PulseAudio)") << false;
        QTest::newRow("test source") << true;
    }
    void recordedFileFormat()
    {
        QFETCH(bool, fakeSource);
        if (!fakeSource && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            QSKIP("runs under tests/support/with-pulseaudio");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("voice_1.m4a"));
        GstVoiceRecorder recorder(fakeSource);
        QVERIFY(recorder.hasAudioSource());
        QVERIFY(QCoro::waitFor(recorder.start(path)));
        QVERIFY(!QCoro::waitFor(recorder.start(path))); // one recording at a time
        // Some sound must have reached the file before it is finished.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 10'000);
        QCOMPARE(QCoro::waitFor(recorder.stop()), std::optional<QString>(path));
        QCOMPARE(QCoro::waitFor(recorder.stop()), std::nullopt); // nothing is being recorded

        QString error;
        const std::optional<AudioFileInfo> info = AudioFileInfo::read(path, &error);
        QVERIFY2(info, qPrintable(error));
        QCOMPARE(info->container, QStringLiteral("video/quicktime"));
        QCOMPARE(info->codec, QStringLiteral("audio/mpeg"));
        QCOMPARE(info->profile, QStringLiteral("lc"));
        QCOMPARE(info->channels, 1);
        QCOMPARE(info->sampleRate, 44100);
        QVERIFY(info->durationMs > 0);
    }

    // Released while recording: the pipeline stops, nothing is waited for.
    void releasedWhileRecording()
    {
        QTemporaryDir dir;
        auto recorder = std::make_unique<GstVoiceRecorder>(true);
        QVERIFY(QCoro::waitFor(recorder->start(dir.filePath(QStringLiteral("dropped.m4a")))));
        recorder.reset();
    }

    void stopBeforeStart()
    {
        GstVoiceRecorder recorder(true);
        QCOMPARE(QCoro::waitFor(recorder.stop()), std::nullopt);
    }

    void durationOfFiles_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("2.4 s") << 2400 << qint64(2);
        QTest::newRow("2.6 s") << 2600 << qint64(3);
        QTest::newRow("0.3 s") << 300 << qint64(0);
    }
    void durationOfFiles()
    {
        QFETCH(int, milliseconds);
        QFETCH(qint64, seconds);
        QTemporaryDir dir;
        const QString path = writeTone(dir.filePath(QStringLiteral("tone.wav")), milliseconds);
        const std::optional<AudioFileInfo> info = AudioFileInfo::read(path);
        QVERIFY(info);
        QCOMPARE(info->seconds(), seconds);
    }

    void unreadableFiles()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a sound");
        text.close();
        for (const QString &path : {text.fileName(), dir.filePath(QStringLiteral("missing.m4a"))}) {
            QString error;
            QVERIFY(!AudioFileInfo::read(path, &error));
            QVERIFY(!error.isEmpty());
        }
    }

    // The player reports the end of a file, a stop, and a file it cannot play; only the current
    // playback speaks.
    void playerEvents()
    {
        QTemporaryDir dir;
        const QUrl tone = QUrl::fromLocalFile(writeTone(dir.filePath(QStringLiteral("tone.wav")), 300));
        GstVoicePlayer player(true);
        QSignalSpy finished(&player, &AudioPlayer::finished);
        QSignalSpy stopped(&player, &AudioPlayer::stopped);
        QSignalSpy failed(&player, &AudioPlayer::failed);
        QString error;

        QVERIFY2(player.play(tone, error), qPrintable(error));
        QVERIFY(player.isPlaying());
        QVERIFY(finished.wait(10'000));
        QVERIFY(!player.isPlaying());

        QVERIFY(player.play(QUrl::fromLocalFile(writeTone(dir.filePath(QStringLiteral("long.wav")), 20'000)), error));
        player.stop();
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!player.isPlaying());
        player.stop(); // nothing plays: no second stopped()
        QCOMPARE(stopped.size(), 1);

        // A missing file fails at once; a file that is no sound once GStreamer has looked at it.
        QVERIFY(!player.play(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.m4a"))), error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!player.isPlaying());
        QFile garbage(dir.filePath(QStringLiteral("garbage.m4a")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        QVERIFY(player.play(QUrl::fromLocalFile(garbage.fileName()), error));
        QVERIFY(failed.wait(10'000));
        QVERIFY(!failed.first().first().toString().isEmpty());
        QVERIFY(!player.isPlaying());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(stopped.size(), 1);
    }

    // An address on loopback plays to its end, as the fallback for a local file that will not.
    void playsAnAddress()
    {
        QTemporaryDir dir;
        QFile tone(writeTone(dir.filePath(QStringLiteral("tone.wav")), 300));
        QVERIFY(tone.open(QIODevice::ReadOnly));
        const QByteArray body = tone.readAll();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int requests = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        GstVoicePlayer player(true);
        QSignalSpy finished(&player, &AudioPlayer::finished);
        QSignalSpy failed(&player, &AudioPlayer::failed);
        QString error;
        QVERIFY2(player.play(QUrl(QStringLiteral("http://127.0.0.1:%1/files/tone.wav").arg(server.serverPort())), error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 10'000);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QVERIFY(requests >= 1);
    }

private:
    // A 16-bit mono WAV file with a 440 Hz tone.
    static QString writeTone(const QString &path, int milliseconds)
    {
        const quint32 rate = 8000;
        const quint32 samples = rate * quint32(milliseconds) / 1000;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("RIFF", 4);
        out << quint32(36 + samples * 2);
        out.writeRawData("WAVEfmt ", 8);
        out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
        out.writeRawData("data", 4);
        out << quint32(samples * 2);
        for (quint32 i = 0; i < samples; ++i)
            out << qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }
};

QTEST_GUILESS_MAIN(TstVoiceMedia)
#include "tst_voice_media.moc"
