/*
 * Loads one image through the chat service and publishes loading, failure, progress and picture
 * through a single signal. load() ends either in fail() or with a decoded image.
 */
#include "screens/encrypted_image.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"

#include <QPointer>

EncryptedImageLoader::EncryptedImageLoader(ChatService &chat, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
{
}

void EncryptedImageLoader::fail()
{
    m_loading = false;
    m_failed = true;
    emit stateChanged();
}

QCoro::Task<> EncryptedImageLoader::load(ChatMessage message)
{
    QPointer<EncryptedImageLoader> self(this);
    // Both early steps are set before the download begins; they are fixed marks, not measured
    // progress.
    m_progress = 0.3;
    emit stateChanged();
    m_progress = 0.6;
    emit stateChanged();
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await ChatActions::downloadAttachment(m_chat, std::move(message));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[EncImg] Error: ") + errorText(e));
        if (self)
            fail();
        co_return;
    }
    if (!self)
        co_return;
    m_loading = false;
    if (bytes)
        m_image = QImage::fromData(*bytes);
    // One test covers both failures: no bytes leave the image null, and so do bytes that QImage
    // cannot decode.
    m_failed = m_image.isNull();
    m_progress = 1;
    emit stateChanged();
}
