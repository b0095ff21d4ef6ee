#include "screens/attachment_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/media/photo_camera.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "screens/screen_texts.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace {

QString cameraRefusedText()
{
    return QStringLiteral("需要相机权限");
}

} // namespace

AttachmentController::AttachmentController(ChatService &chat, Conversation conversation, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_conversation(std::move(conversation))
    , m_camera(new PhotoCamera(false, this))
{
}

AttachmentController::~AttachmentController() = default;

void AttachmentController::setFakeCamera(bool fake)
{
    delete m_camera;
    m_camera = new PhotoCamera(fake, this);
}

QString AttachmentController::workDir() const
{
    const QString dir = m_tempDir.isEmpty() ? QDir::temp().filePath(QStringLiteral("oskel")) : m_tempDir;
    QDir().mkpath(dir);
    return dir;
}

QCoro::Task<bool> AttachmentController::takePhotoTask()
{
    QPointer<AttachmentController> self(this);
    std::optional<QString> photo;
    if (m_camera->available()) {
        const QString path = QDir(workDir()).filePath(
            QStringLiteral("photo_%1.jpg").arg(QDateTime::currentMSecsSinceEpoch()));
        photo = co_await m_camera->capture(path);
    }
    if (!self)
        co_return false;
    if (!photo) {
        // No camera, or one that cannot be read: the user is told the camera is not theirs to use.
        emit notice(cameraRefusedText(), 4000);
        co_return false;
    }
    co_return co_await pickImageTask(*photo);
}

QCoro::Task<bool> AttachmentController::pickImageTask(QString file)
{
    const QString path = ScreenTexts::pickedPath(file);
    if (path.isEmpty())
        co_return false;
    // Decoding and encoding a large picture takes a tenth of a second and more: off the GUI thread.
    QPointer<AttachmentController> self(this);
    std::optional<PictureReducer::Reduced> reduced =
        co_await QtConcurrent::run(&PictureReducer::reduceFile, path, QFileInfo(path).fileName(), workDir());
    if (!self)
        co_return false;
    co_return co_await sendPicture(std::move(reduced));
}

QCoro::Task<bool> AttachmentController::pasteImageTask(QImage image)
{
    const QString name = QStringLiteral("pasted_%1.png").arg(QDateTime::currentMSecsSinceEpoch());
    QPointer<AttachmentController> self(this);
    std::optional<PictureReducer::Reduced> reduced =
        co_await QtConcurrent::run(&PictureReducer::reduceImage, image, name, workDir());
    if (!self)
        co_return false;
    co_return co_await sendPicture(std::move(reduced));
}

QCoro::Task<bool> AttachmentController::sendPicture(std::optional<PictureReducer::Reduced> picture)
{
    if (!picture) {
        emit notice(QStringLiteral("无法读取图片"), 4000);
        co_return false;
    }
    co_return co_await uploadAndSend(picture->path, picture->name, Kind::Picture);
}

QCoro::Task<bool> AttachmentController::pickFileTask(QString file)
{
    const QFileInfo info(ScreenTexts::pickedPath(file));
    if (!info.isFile())
        co_return false;
    if (info.size() > AttachmentMessage::kMaxBytes) {
        emit notice(AttachmentMessage::tooLargeText(), 4000);
        co_return false;
    }
    co_return co_await uploadAndSend(info.absoluteFilePath(), info.fileName(), Kind::File);
}

// Made outside the coroutine below: g++ 12 destroys a lambda's captures made inside one twice.
HttpClient::UploadProgress AttachmentController::progressOf(int upload)
{
    return [self = QPointer<AttachmentController>(this), upload](qint64 sentBytes, qint64 total) {
        if (self)
            self->m_uploads.progress(upload, sentBytes, total);
    };
}

QCoro::Task<bool> AttachmentController::uploadAndSend(QString file, QString name, Kind kind)
{
    QPointer<AttachmentController> self(this);
    const int upload = m_uploads.start(name, kind == Kind::Picture);
    const std::optional<nlohmann::ordered_json> result = co_await m_chat.uploadFile(
        file, AttachmentMessage::uploadName(kind, name), m_conversation.chatId, progressOf(upload));
    if (!self)
        co_return false;
    m_uploads.finish(upload);
    if (!result || !result->contains("url"))
        co_return false; // logged by the upload
    OutgoingMessage message;
    try {
        message = AttachmentMessage::forUpload(kind, *result, name, m_conversation.chatId, m_conversation.isGroup);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Upload] Error: ") + errorText(e));
        co_return false;
    }
    const bool posted = co_await m_chat.sendMessage(std::move(message));
    if (!self)
        co_return false;
    emit sent();
    co_return posted;
}

bool AttachmentController::paste()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard && pasteFrom(clipboard->mimeData());
}

bool AttachmentController::pasteFrom(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            pasteImageTask(image);
            return true;
        }
    }
    return data->hasUrls() && drop(data->urls()) > 0;
}

int AttachmentController::drop(const QList<QUrl> &urls)
{
    int accepted = 0;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
            continue;
        const QString path = url.toLocalFile();
        ++accepted;
        if (AttachmentMessage::isPicture(path) && QFileInfo(path).size() <= AttachmentMessage::kMaxBytes)
            pickImageTask(path);
        else
            pickFileTask(path);
    }
    return accepted;
}

QCoro::Task<bool> AttachmentController::openPreviewTask(QString messageId)
{
    const std::optional<ChatMessage> message = m_conversation.find ? m_conversation.find(messageId) : std::nullopt;
    if (!message || !message->file->fileUrl)
        co_return false;
    const QString fileUrl = *message->file->fileUrl;
    if (!fileUrl.endsWith(QLatin1String(".enc"))) {
        emit previewReady(QUrl(m_conversation.fileBaseUrl + fileUrl), QImage());
        co_return true;
    }
    QPointer<AttachmentController> self(this);
    const std::optional<QByteArray> bytes = co_await ChatActions::downloadAttachment(m_chat, *message);
    // A failed encrypted preview shows nothing: no bytes, or bytes that are no picture (as
    // when they could not be decrypted).
    const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
    if (!self || image.isNull())
        co_return false;
    emit previewReady(QUrl(), image);
    co_return true;
}
