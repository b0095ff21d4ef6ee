#pragma once

#include "models/chat_message.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

class ChatService;
class Output;

// Prints what happens in the chat service as JSON event lines while it lives (listen, shell):
// {"event": "connected"} / "disconnected", "message" (the conversation and the 13 keys of the
// message's wire form), "status", "typing", "presence", "contacts", "groups", "key-changed" (a
// contact's public key differs from the one seen before: user_id, was_verified).
class EventPrinter : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    EventPrinter(ChatService &chat, Output &out, QObject *parent = nullptr);

    static Json messageEvent(const QString &conversationId, const ChatMessage &message);
    static Json statusEvent(const QString &conversationId, const QString &messageId, MessageStatus status);
    static Json typingEvent(const QString &conversationId, bool typing);
    static Json presenceEvent(const QString &userId, bool online);
    static Json namedEvent(const char *name);

private:
    void onChanged();

    ChatService &m_chat;
    Output &m_out;
    bool m_connected = false;
};
