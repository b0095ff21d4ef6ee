#pragma once

#include "models/chat_message.h"
#include "platform/media/voice_devices.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class ChatService;
class Clock;
class Timer;
class TimerSource;

// The voice messages of one conversation screen: recording (the recording bar's flag and second
// counter, then upload and send with the duration), and playback of one voice message at a
// time with the screen's voice file cache. Owned by the ChatController; destroying it (closing
// the screen) cancels the tick timer and drops a running recording without sending it.
class VoiceController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat controller")
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString playingId READ playingId NOTIFY changed)

public:
    // The attachment's bytes, as ChatActions::downloadAttachment gives them.
    using Downloader = std::function<QCoro::Task<std::optional<QByteArray>>(ChatMessage)>;

    struct Options
    {
        QString tempDir;               // recordings and downloaded voice files
        Clock *clock = nullptr;        // null: the system clock
        TimerSource *timers = nullptr; // null: Qt timers
        Downloader download;           // null: ChatActions::downloadAttachment
        QString fileBaseUrl;           // AppConstants::fileBaseUrl, for playing a plain file from its address
    };

    VoiceController(ChatService &chat, QString chatId, bool isGroup, const VoiceDevices &devices, Options options,
                    QObject *parent = nullptr);
    ~VoiceController() override;

    bool recording() const { return m_recording; }
    int seconds() const { return m_seconds; }
    QString playingId() const { return m_playingId; }

    // Start of the long press on the microphone.
    Q_INVOKABLE void startRecording();
    // End of the long press, or "发送" in the recording bar.
    Q_INVOKABLE void stopRecording();
    // A tap on a voice bubble.
    Q_INVOKABLE void playVoice(const QString &messageId);

    // The same, to be waited for: true once recording runs; the sent message.
    QCoro::Task<bool> startRecordingTask();
    QCoro::Task<std::optional<ChatMessage>> stopRecordingTask();
    QCoro::Task<> playVoiceTask(QString messageId);

    // The file ending a downloaded voice message is written with, from its file name (or its
    // address without one) less a trailing ".enc": ".wav", ".mp3", ".ogg", else ".m4a".
    static QString fileEnding(const ChatMessage &message);
    // The local file a voice message is written to.
    QString voiceFilePath(const ChatMessage &message) const;

signals:
    void changed();
    void notice(const QString &text, int durationMs);

private:
    bool alive(const QPointer<VoiceController> &self) const;
    std::optional<ChatMessage> findMessage(const QString &id) const;
    QCoro::Task<> pause(qint64 ms);
    // Steps 10 to 13 of playing: the local file, else the address for a plain file.
    void playFile(const ChatMessage &message, const QString &path);
    void localFailed(const QString &error);
    void playFailed(const QString &error);
    void clearPlaying();

    ChatService &m_chat;
    QString m_chatId;
    bool m_isGroup;
    Options m_options;
    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<TimerSource> m_ownTimers;
    std::unique_ptr<AudioRecorder> m_recorder;
    std::unique_ptr<AudioPlayer> m_player;
    std::unique_ptr<Timer> m_tick;
    bool m_recording = false;
    bool m_closing = false;
    bool m_starting = false;
    bool m_stopAfterStart = false; // released before the recorder had started
    int m_seconds = 0;
    QString m_playingId;
    bool m_localAttempt = false;          // the local file is what plays now
    std::optional<QUrl> m_remoteFallback; // the address to try when the local file will not play
    QHash<QString, QString> m_voiceFiles; // message id → local file
};
