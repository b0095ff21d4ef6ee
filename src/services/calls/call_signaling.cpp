/*
 * Bridges the call engine and the chat service: received frames are passed on signal to signal,
 * and each send goes straight to the chat service's method of the same name. The chat service is
 * held through a QPointer, so once it is destroyed the sends return false and contact look-ups
 * return null.
 */
#include "services/calls/call_signaling.h"

#include "services/chat/chat_service.h"

ChatCallSignaling::ChatCallSignaling(ChatService &chat, QObject *parent)
    : CallSignaling(parent)
    , m_chat(&chat)
{
    connect(&chat, &ChatService::webrtcSignal, this, &CallSignaling::webrtcSignal);
    connect(&chat, &ChatService::callSignal, this, &CallSignaling::callSignal);
}

bool ChatCallSignaling::sendOffer(const QString &to, const Json &description)
{
    return m_chat && m_chat->sendOffer(to, description);
}

bool ChatCallSignaling::sendAnswer(const QString &to, const Json &description)
{
    return m_chat && m_chat->sendAnswer(to, description);
}

bool ChatCallSignaling::sendIceCandidate(const QString &to, const Json &candidate)
{
    return m_chat && m_chat->sendIceCandidate(to, candidate);
}

bool ChatCallSignaling::sendCallInvite(const QString &to, bool video)
{
    return m_chat && m_chat->sendCallInvite(to, video);
}

bool ChatCallSignaling::sendCallAccept(const QString &to)
{
    return m_chat && m_chat->sendCallAccept(to);
}

bool ChatCallSignaling::sendCallReject(const QString &to)
{
    return m_chat && m_chat->sendCallReject(to);
}

bool ChatCallSignaling::sendCallEnd(const QString &to)
{
    return m_chat && m_chat->sendCallEnd(to);
}

const ChatUser *ChatCallSignaling::contact(const QString &id) const
{
    return m_chat ? m_chat->contact(id) : nullptr;
}

QString peerDisplayName(const ChatUser *contact, const QString &userId)
{
    // With no contact, the id "0123456789ab" gives "01234567". The contact is read at once, so the
    // pointer need not outlive the call.
    return contact ? contact->username : userId.left(8);
}
