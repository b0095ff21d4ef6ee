#pragma once

#include "screens/picture_reducer.h"
#include "screens/upload_list_model.h"
#include "services/chat/attachment_message.h"
#include "services/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class ChatService;
class PhotoCamera;
class QMimeData;

// What the conversation screen sends besides text: a photo from the camera ("拍照"), a picked
// picture ("图片") or file ("文件"), a pasted picture and dropped files, each uploaded and sent
// as its message; the running uploads with their fractions; and the picture preview's source.
class AttachmentController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation's controller")
    Q_PROPERTY(UploadListModel *uploads READ uploads CONSTANT)

public:
    using Kind = AttachmentMessage::Kind;
    using MessageLookup = std::function<std::optional<ChatMessage>(const QString &messageId)>;

    struct Conversation
    {
        QString chatId;
        bool isGroup = false;
        QString fileBaseUrl; // before a message's fileUrl for unencrypted pictures
        MessageLookup find;  // a held message of the conversation by id
    };

    AttachmentController(ChatService &chat, Conversation conversation, QObject *parent = nullptr);
    ~AttachmentController() override;

    // Where photos and reduced pictures are written (the profile's temporary folder).
    void setTempDir(const QString &dir) { m_tempDir = dir; }
    // The camera: the test picture instead of a device ("media/fakeDevices").
    void setFakeCamera(bool fake);

    UploadListModel *uploads() { return &m_uploads; }
    // The uploading-images set, each name once.
    QStringList uploadingImages() const { return m_uploads.pictureNames(); }

    // "拍照": one frame from the camera, sent as a picture; "需要相机权限" without a camera.
    Q_INVOKABLE void takePhoto() { takePhotoTask(); }
    // "图片" and "文件" with the chosen file (a path or a file URL).
    Q_INVOKABLE void pickImage(const QString &file) { pickImageTask(file); }
    Q_INVOKABLE void pickFile(const QString &file) { pickFileTask(file); }
    // Ctrl+V: a picture on the clipboard is sent as a picture, copied files as a drop. False
    // (nothing sent) when it holds neither, so that text is pasted as usual.
    Q_INVOKABLE bool paste();
    // Files dropped on the conversation (URLs; only local files count), each sent as a
    // picture or a file by its type. The number accepted.
    Q_INVOKABLE int drop(const QList<QUrl> &urls);
    // A tap on a picture bubble: previewReady with its address, or with its decrypted picture.
    Q_INVOKABLE void openPreview(const QString &messageId) { openPreviewTask(messageId); }

    QCoro::Task<bool> takePhotoTask();
    QCoro::Task<bool> pickImageTask(QString file);
    QCoro::Task<bool> pickFileTask(QString file);
    bool pasteFrom(const QMimeData *data);
    QCoro::Task<bool> pasteImageTask(QImage image);
    QCoro::Task<bool> openPreviewTask(QString messageId);
    // Uploads the file under name for the conversation and sends its message; the picture's
    // name is in the uploading-images set for the whole upload. False when nothing was sent.
    QCoro::Task<bool> uploadAndSend(QString file, QString name, Kind kind);

signals:
    void notice(const QString &text, int durationMs);
    // An attachment's message was sent (the screen scrolls to the bottom).
    void sent();
    // The preview opens with an address or a picture held in memory.
    void previewReady(const QUrl &source, const QImage &image);

private:
    QCoro::Task<bool> sendPicture(std::optional<PictureReducer::Reduced> picture);
    QString workDir() const;
    HttpClient::UploadProgress progressOf(int upload);

    ChatService &m_chat;
    Conversation m_conversation;
    QString m_tempDir;
    PhotoCamera *m_camera = nullptr;
    UploadListModel m_uploads;
};
