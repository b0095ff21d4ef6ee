/*
 * Adapts a ChatService to the ConferenceSignaling interface: sends and lookups are forwarded to it
 * while m_chat is set, and its conference signals are re-emitted as this object's own.
 */
#include "services/calls/conference_signaling.h"

ChatConferenceSignaling::ChatConferenceSignaling(ChatService &chat, QObject *parent)
    : ConferenceSignaling(parent)
    , m_chat(&chat)
{
    // Signal chained to signal, so frames pass on with no slot or queue here; Qt drops the link
    // when either object is destroyed.
    connect(&chat, &ChatService::confSignal, this, &ConferenceSignaling::confSignal);
}

bool ChatConferenceSignaling::sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode)
{
    // The null test short-circuits: without a chat nothing is sent and the result is false, which
    // callers cannot tell from a false returned by the chat itself.
    return m_chat && m_chat->sendConfInvite(groupId, groupName, mode);
}

bool ChatConferenceSignaling::sendConfAccept(const QString &groupId)
{
    return m_chat && m_chat->sendConfAccept(groupId);
}

bool ChatConferenceSignaling::sendConfLeave(const QString &groupId)
{
    return m_chat && m_chat->sendConfLeave(groupId);
}

bool ChatConferenceSignaling::sendConfOffer(const QString &to, const QString &groupId, const Json &description)
{
    return m_chat && m_chat->sendConfOffer(to, groupId, description);
}

bool ChatConferenceSignaling::sendConfAnswer(const QString &to, const QString &groupId, const Json &description)
{
    return m_chat && m_chat->sendConfAnswer(to, groupId, description);
}

bool ChatConferenceSignaling::sendConfIce(const QString &to, const QString &groupId, const Json &candidate)
{
    return m_chat && m_chat->sendConfIce(to, groupId, candidate);
}

const ChatUser *ChatConferenceSignaling::contact(const QString &id) const
{
    // Null also stands for an absent chat, so it does not prove the id is unknown.
    return m_chat ? m_chat->contact(id) : nullptr;
}

const ChatGroup *ChatConferenceSignaling::group(const QString &id) const
{
    return m_chat ? m_chat->group(id) : nullptr;
}

std::optional<QString> ChatConferenceSignaling::currentUserId() const
{
    // Without a chat the id is absent rather than an empty string.
    return m_chat ? m_chat->currentUserId() : std::nullopt;
}
