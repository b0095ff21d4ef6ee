#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"
#include "services/chat/chat_service.h" // also declares the JSON frame metatype

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// What the conference engine needs of the messaging side: the send operations of the
// conference frames, the stream of received ones, the contact book for names, the groups for
// the sender check and the own user id for the glare rule. ChatConferenceSignaling is the real
// one; engine tests script a fake.
class ConferenceSignaling : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using QObject::QObject;

    // True when the frame was written (false while the relay is not connected).
    virtual bool sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode) = 0;
    virtual bool sendConfAccept(const QString &groupId) = 0;
    virtual bool sendConfLeave(const QString &groupId) = 0;
    virtual bool sendConfOffer(const QString &to, const QString &groupId, const Json &description) = 0;
    virtual bool sendConfAnswer(const QString &to, const QString &groupId, const Json &description) = 0;
    virtual bool sendConfIce(const QString &to, const QString &groupId, const Json &candidate) = 0;
    // The contact or group with that id, or null.
    virtual const ChatUser *contact(const QString &id) const = 0;
    virtual const ChatGroup *group(const QString &id) const = 0;
    virtual std::optional<QString> currentUserId() const = 0;

signals:
    // "conf-invite" … "conf-ice" frames, whole.
    void confSignal(const nlohmann::ordered_json &frame);
};

// The conference signalling of a ChatService.
class ChatConferenceSignaling final : public ConferenceSignaling
{
    Q_OBJECT

public:
    explicit ChatConferenceSignaling(ChatService &chat, QObject *parent = nullptr);

    bool sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode) override;
    bool sendConfAccept(const QString &groupId) override;
    bool sendConfLeave(const QString &groupId) override;
    bool sendConfOffer(const QString &to, const QString &groupId, const Json &description) override;
    bool sendConfAnswer(const QString &to, const QString &groupId, const Json &description) override;
    bool sendConfIce(const QString &to, const QString &groupId, const Json &candidate) override;
    const ChatUser *contact(const QString &id) const override;
    const ChatGroup *group(const QString &id) const override;
    std::optional<QString> currentUserId() const override;

private:
    QPointer<ChatService> m_chat;
};
