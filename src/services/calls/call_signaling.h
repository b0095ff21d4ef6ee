#pragma once

#include "models/chat_user.h"
#include "services/chat/chat_service.h" // also declares the JSON frame metatype

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

// What the call engine needs of the messaging side: the send operations of the call
// signalling frames, the two streams of received frames, and the contact book for names.
// ChatCallSignaling is the real one; engine tests script a fake.
class CallSignaling : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using QObject::QObject;

    // True when the frame was written (false while the relay is not connected).
    virtual bool sendOffer(const QString &to, const Json &description) = 0;
    virtual bool sendAnswer(const QString &to, const Json &description) = 0;
    virtual bool sendIceCandidate(const QString &to, const Json &candidate) = 0;
    virtual bool sendCallInvite(const QString &to, bool video) = 0;
    virtual bool sendCallAccept(const QString &to) = 0;
    virtual bool sendCallReject(const QString &to) = 0;
    virtual bool sendCallEnd(const QString &to) = 0;
    // The contact with that user id, or null.
    virtual const ChatUser *contact(const QString &id) const = 0;

signals:
    // "offer", "answer", "ice-candidate" frames, whole.
    void webrtcSignal(const nlohmann::ordered_json &frame);
    // "call-invite", "call-accept", "call-reject", "call-end" frames, whole.
    void callSignal(const nlohmann::ordered_json &frame);
};

// The call signalling of a ChatService.
class ChatCallSignaling final : public CallSignaling
{
    Q_OBJECT

public:
    explicit ChatCallSignaling(ChatService &chat, QObject *parent = nullptr);

    bool sendOffer(const QString &to, const Json &description) override;
    bool sendAnswer(const QString &to, const Json &description) override;
    bool sendIceCandidate(const QString &to, const Json &candidate) override;
    bool sendCallInvite(const QString &to, bool video) override;
    bool sendCallAccept(const QString &to) override;
    bool sendCallReject(const QString &to) override;
    bool sendCallEnd(const QString &to) override;
    const ChatUser *contact(const QString &id) const override;

private:
    QPointer<ChatService> m_chat;
};

// The display-name rule for peers: the contact's user name, else the first eight characters of
// the user id (the whole id when it is shorter).
QString peerDisplayName(const ChatUser *contact, const QString &userId);
