#pragma once

#include "models/chat_message.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ChatService;

// The picture of one encrypted image bubble: downloaded and decrypted when the bubble is made,
// kept only as long as the bubble. Progress runs 0 → 0.3 → 0.6 → 1.
class EncryptedImageLoader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QImage image READ image NOTIFY stateChanged)

public:
    explicit EncryptedImageLoader(ChatService &chat, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    double progress() const { return m_progress; }
    QImage image() const { return m_image; }

    QCoro::Task<> load(ChatMessage message);
    void fail();

signals:
    void stateChanged();

private:
    ChatService &m_chat;
    bool m_loading = true;
    bool m_failed = false;
    double m_progress = 0;
    QImage m_image;
};
