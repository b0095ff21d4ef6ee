/*
 * Runs the recording and the playback of voice messages as coroutines over a recorder and a
 * player. A recording goes from startRecordingTask to stopRecordingTask, which sends the file;
 * m_starting and m_stopAfterStart connect the two when the stop comes early. Playback finds the
 * message, downloads it unless a local copy exists, and tries that copy before the remote address.
 * m_playingId says which message is active, and a change of it during a download ends that
 * attempt. After a wait, alive() must be checked before members are used.
 */
#include "screens/voice_controller.h"

#include "core/clock.h"
#include "core/logging.h"
#include "services/chat/attachment_message.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <coroutine>

namespace {

constexpr int kNoticeMs = 4000;
constexpr qint64 kTickMs = 1000;
constexpr qint64 kSwitchPauseMs = 100; // between stopping one voice message and playing the next

// Resumes the awaiting coroutine when the timer fires. The timer belongs to the coroutine's
// frame, so that it lives exactly as long as the wait.
struct TimerAwaiter
{
    Timer &timer;
    qint64 ms;
    // Even a wait of 0 ms goes through the timer.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        timer.setCallback([handle] { handle.resume(); });
        timer.start(ms);
    }
    void await_resume() const noexcept {}
};

} // namespace

VoiceController::VoiceController(ChatService &chat, QString chatId, bool isGroup, const VoiceDevices &devices,
                                 Options options, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_chatId(std::move(chatId))
    , m_isGroup(isGroup)
    , m_options(std::move(options))
{
    // m_options holds plain pointers: a default made here is owned by its m_own member, while a
    // clock or timer source passed in must outlive this object.
    if (!m_options.clock)
        m_options.clock = (m_ownClock = std::make_unique<SystemClock>()).get();
    if (!m_options.timers)
        m_options.timers = (m_ownTimers = std::make_unique<QtTimerSource>()).get();
    if (!m_options.download)
        m_options.download = [&chat](ChatMessage message) { return ChatActions::downloadAttachment(chat, std::move(message)); };
    // Either device may be absent; its pointer then stays null and the tasks that need it return
    // early.
    if (devices.makeRecorder)
        m_recorder = devices.makeRecorder();
    if (devices.makePlayer)
        m_player = devices.makePlayer();
    m_tick = m_options.timers->create();
    m_tick->setCallback([this] {
        // Counts ticks, not clock time; this number is later sent as the duration.
        ++m_seconds;
        emit changed();
    });
    if (m_player) {
        connect(m_player.get(), &AudioPlayer::finished, this, &VoiceController::clearPlaying);
        connect(m_player.get(), &AudioPlayer::stopped, this, &VoiceController::clearPlaying);
        connect(m_player.get(), &AudioPlayer::failed, this, [this](const QString &error) {
            // A failure that arrives after playback was cleared concerns nothing on show.
            if (m_playingId.isEmpty())
                return;
            // Reading the flag also clears it, so a later failure of the remote address goes to
            // playFailed instead of trying the fallback again.
            if (std::exchange(m_localAttempt, false))
                localFailed(error);
            else
                playFailed(error);
        });
    }
}

VoiceController::~VoiceController()
{
    // Waits still under way end now (the recorder says it was released) and find the screen gone.
    m_closing = true;
    m_tick.reset();
    m_recorder.reset();
    m_player.reset();
}

// A QPointer becomes null only in the QObject destructor. m_closing covers the time before that,
// when releasing the recorder or player can resume a waiting coroutine while this object is half
// torn down.
bool VoiceController::alive(const QPointer<VoiceController> &self) const
{
    return self && !self->m_closing;
}

std::optional<ChatMessage> VoiceController::findMessage(const QString &id) const
{
    for (const ChatMessage &m : m_chat.getMessages(m_chatId))
        if (m.id == id)
            return m;
    return std::nullopt;
}

// The returned task is dropped, here and in the two methods below: a QCoro task starts at once and
// runs on without its handle.
void VoiceController::startRecording()
{
    startRecordingTask();
}

void VoiceController::stopRecording()
{
    stopRecordingTask();
}

void VoiceController::playVoice(const QString &messageId)
{
    playVoiceTask(messageId);
}

QCoro::Task<bool> VoiceController::startRecordingTask()
{
    // m_recording is still false while the recorder starts up, so m_starting is what turns away a
    // second press in that time.
    if (m_recording || m_starting || !m_recorder)
        co_return false;
    // No audio source stands for a refused microphone permission: nothing is shown.
    if (!m_recorder->hasAudioSource())
        co_return false;
    QDir().mkpath(m_options.tempDir);
    const QString path = m_options.tempDir + QStringLiteral("/voice_") + QString::number(m_options.clock->nowMs())
                       + QStringLiteral(".m4a");
    QPointer<VoiceController> self(this);
    m_starting = true;
    // An early stop followed by a failed start leaves this flag set; without the reset it would
    // end the next recording at once.
    m_stopAfterStart = false;
    const bool started = co_await m_recorder->start(path);
    if (!alive(self))
        co_return false;
    m_starting = false;
    if (!started)
        co_return false;
    m_recording = true;
    m_seconds = 0;
    emit changed();
    // Started only now, so the time the recorder took to start is not counted.
    m_tick->start(kTickMs, Timer::Mode::Periodic);
    // Must come after m_starting was cleared, or stopRecordingTask would only set the flag again
    // and the recording would run on.
    if (std::exchange(m_stopAfterStart, false))
        stopRecordingTask();
    co_return true;
}

QCoro::Task<std::optional<ChatMessage>> VoiceController::stopRecordingTask()
{
    if (m_starting) {
        m_stopAfterStart = true; // the press ended before the recorder ran
        co_return std::nullopt;
    }
    // Stopped before the wait, so m_seconds keeps the value that is sent with the message.
    m_tick->stop();
    if (!m_recorder)
        co_return std::nullopt;
    QPointer<VoiceController> self(this);
    const std::optional<QString> path = co_await m_recorder->stop();
    if (!alive(self))
        co_return std::nullopt;
    m_recording = false;
    emit changed();
    if (!path)
        co_return std::nullopt;
    // The upload and the message go on in the background of the screen; a failed upload is
    // logged by the upload itself and shows nothing here.
    const AttachmentMessage::Outcome outcome = co_await AttachmentMessage::send(
        m_chat, *path, AttachmentMessage::Kind::Voice, m_chatId, m_isGroup, m_seconds);
    co_return outcome.message;
}

QString VoiceController::fileEnding(const ChatMessage &message)
{
    // For example "a.wav.enc" is cut to "a.wav" and gives ".wav". The ending is looked for
    // anywhere in the name, so "a.mp3?x=1" still gives ".mp3".
    QString name = message.file->fileName.value_or(message.file->fileUrl.value_or(QString()));
    if (name.endsWith(QLatin1String(".enc")))
        name.chop(4);
    for (const char *ending : {".wav", ".mp3", ".ogg"})
        if (name.contains(QLatin1String(ending)))
            return QLatin1String(ending);
    return QStringLiteral(".m4a");
}

QString VoiceController::voiceFilePath(const ChatMessage &message) const
{
    return m_options.tempDir + QStringLiteral("/voice_") + AttachmentMessage::safeFileName(message.id)
         + fileEnding(message);
}

QCoro::Task<> VoiceController::pause(qint64 ms)
{
    std::unique_ptr<Timer> timer = m_options.timers->create();
    co_await TimerAwaiter{*timer, ms};
}

QCoro::Task<> VoiceController::playVoiceTask(QString messageId)
{
    const std::optional<ChatMessage> message = findMessage(messageId);
    if (!message || !message->file->fileUrl || !m_player)
        co_return;
    if (m_playingId == messageId) { // a second tap stops
        m_player->stop();
        // Does not rely on the player's stopped signal; if that signal has already cleared the id,
        // this call does nothing.
        clearPlaying();
        co_return;
    }
    QPointer<VoiceController> self(this);
    // clearPlaying clears whatever id is set, so the new id is set only after the pause: a stopped
    // signal arriving meanwhile falls on the old one.
    if (!m_playingId.isEmpty() || m_player->isPlaying()) {
        m_player->stop();
        co_await pause(kSwitchPauseMs);
        if (!alive(self))
            co_return;
    }
    // Set before the download, so the bubble counts as playing at once and a second tap can
    // cancel: it clears the id, and the check after the download then gives up.
    m_playingId = messageId;
    m_localAttempt = false;
    emit changed();

    QString path = m_voiceFiles.value(messageId);
    // A remembered path counts only while its file is still on disk.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        const std::optional<QByteArray> bytes = co_await m_options.download(*message);
        if (!alive(self) || m_playingId != messageId) // closed, or stopped by another tap meanwhile
            co_return;
        if (!bytes || bytes->isEmpty()) {
            clearPlaying();
            emit notice(QStringLiteral("下载语音失败"), kNoticeMs);
            co_return;
        }
        path = voiceFilePath(*message);
        QDir().mkpath(m_options.tempDir);
        QFile file(path);
        // QFile buffers its writes, so the flush brings a late write error out here. Only a
        // completely written file gets into m_voiceFiles.
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.flush()) {
            playFailed(file.errorString());
            co_return;
        }
        file.close();
        m_voiceFiles.insert(messageId, path);
    }
    playFile(*message, path);
}

void VoiceController::playFile(const ChatMessage &message, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0) {
        logLine(QStringLiteral("[Audio] File empty or missing: ") + path);
        clearPlaying();
        emit notice(QStringLiteral("语音文件无效"), kNoticeMs);
        return;
    }
    logLine(QStringLiteral("[Audio] Playing: %1 (%2 bytes)").arg(path).arg(info.size()));
    // The audio session settings of phone platforms (loudspeaker routing, focus) have no
    // counterpart on the desktop: the player plays to the default output.
    const QString &url = *message.file->fileUrl;
    // Dropped first, so that an encrypted message cannot fall back on the address of the one
    // played before.
    m_remoteFallback.reset();
    if (!url.endsWith(QLatin1String(".enc")))
        m_remoteFallback = QUrl(m_options.fileBaseUrl + url);
    QString error;
    // Set before play(), so that a failure signalled from then on is taken as the local file's. A
    // false return is handled here instead, with the flag cleared.
    m_localAttempt = true;
    if (!m_player->play(QUrl::fromLocalFile(info.absoluteFilePath()), error)) {
        m_localAttempt = false;
        localFailed(error);
    }
}

void VoiceController::localFailed(const QString &error)
{
    logLine(QStringLiteral("[Audio] Local file failed: ") + error);
    // Taken out as it is read, so the remote address is tried at most once per playback.
    const std::optional<QUrl> remote = std::exchange(m_remoteFallback, std::nullopt);
    if (!remote) { // an encrypted file has no plain address to fall back on
        playFailed(error);
        return;
    }
    QString remoteError;
    if (!m_player->play(*remote, remoteError))
        playFailed(remoteError);
}

void VoiceController::playFailed(const QString &error)
{
    logLine(QStringLiteral("[Audio] Play error: ") + error);
    clearPlaying();
    emit notice(QStringLiteral("无法播放语音: ") + error, kNoticeMs);
}

// One stop can lead here more than once, by signal and by direct call; changed is emitted only
// when an id was set.
void VoiceController::clearPlaying()
{
    m_localAttempt = false;
    if (m_playingId.isEmpty())
        return;
    m_playingId.clear();
    emit changed();
}
