#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class ChatService;

// The "验证安全码" view of one contact and the key-change notice of its conversation: the
// safety number (in groups of five, and whole for the QR code), the verified mark kept in the
// profile, and whether the contact's key changed since the user last looked.
class SafetyNumberController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString peerId READ peerId CONSTANT)
    Q_PROPERTY(QString peerName READ peerName NOTIFY changed)
    // 60 digits; empty while a key is unknown.
    Q_PROPERTY(QString number READ number NOTIFY changed)
    Q_PROPERTY(QStringList groups READ groups NOTIFY changed)
    Q_PROPERTY(bool verified READ verified WRITE setVerified NOTIFY changed)
    // The contact's key changed and the view has not been opened since.
    Q_PROPERTY(bool keyChanged READ keyChanged NOTIFY changed)

public:
    SafetyNumberController(ChatService &chat, QString peerId, QObject *parent = nullptr);

    QString peerId() const { return m_peerId; }
    QString peerName() const;
    QString number() const { return m_number; }
    QStringList groups() const;
    bool verified() const;
    void setVerified(bool verified);
    bool keyChanged() const;

    // The view is shown: the notice has been seen.
    Q_INVOKABLE void viewOpened();

signals:
    void changed();

private:
    void refresh();

    ChatService &m_chat;
    QString m_peerId;
    QString m_number;
};
