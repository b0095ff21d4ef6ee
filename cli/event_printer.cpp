/*
 * Turns signals of the chat service into JSON events and hands each one to the output. The
 * constructor makes all the connections; each handler builds its object through namedEvent(),
 * mostly by way of a static builder, and prints it at once. Connection changes take a detour
 * through onChanged(), which compares the service's state with the last one printed. The printer
 * holds references to the service and the output, so both must outlive it.
 */
#include "event_printer.h"

#include "output.h"

#include "services/chat/chat_service.h"

EventPrinter::EventPrinter(ChatService &chat, Output &out, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_out(out)
    , m_connected(chat.isConnected())
{
    // This signal does not say what changed, so onChanged() works out whether the connection did.
    connect(&chat, &ChatService::changed, this, &EventPrinter::onChanged);
    connect(&chat, &ChatService::messageAdded, this, [this](const QString &conversationId, const ChatMessage &message) {
        m_out.event(messageEvent(conversationId, message));
    });
    connect(&chat, &ChatService::messageStatusChanged, this,
            [this](const QString &conversationId, const QString &messageId, MessageStatus status) {
                m_out.event(statusEvent(conversationId, messageId, status));
            });
    connect(&chat, &ChatService::typingChanged, this, [this](const QString &conversationId, bool typing) {
        m_out.event(typingEvent(conversationId, typing));
    });
    connect(&chat, &ChatService::presenceChanged, this, [this](const QString &userId, bool online) {
        m_out.event(presenceEvent(userId, online));
    });
    // The error event carries only the text of the line, with no conversation or message id.
    connect(&chat, &ChatService::messageNotStored, this, [this](const QString &line) {
        Json event = namedEvent("error");
        event["error"] = line.toStdString();
        m_out.event(event);
    });
    connect(&chat, &ChatService::contactsChanged, this, [this] { m_out.event(namedEvent("contacts")); });
    connect(&chat, &ChatService::groupsChanged, this, [this] { m_out.event(namedEvent("groups")); });
    connect(&chat, &ChatService::peerKeyChanged, this, [this](const QString &userId, bool wasVerified) {
        Json event = namedEvent("key-changed");
        event["user_id"] = userId.toStdString();
        event["was_verified"] = wasVerified;
        m_out.event(event);
    });
    // A connection made before the printer existed causes no later transition, so it is reported
    // here. When not connected, nothing is printed until the connection comes up.
    if (m_connected)
        m_out.event(namedEvent("connected"));
}

void EventPrinter::onChanged()
{
    const bool connected = m_chat.isConnected();
    // Repeated signals in the same state print nothing: connected, connected, disconnected gives
    // one "disconnected" line if m_connected was already true.
    if (connected == m_connected)
        return;
    m_connected = connected;
    m_out.event(namedEvent(connected ? "connected" : "disconnected"));
}

EventPrinter::Json EventPrinter::namedEvent(const char *name)
{
    Json event;
    // The JSON type keeps insertion order, so "event" is the first key of every line built from
    // this.
    event["event"] = name;
    return event;
}

EventPrinter::Json EventPrinter::messageEvent(const QString &conversationId, const ChatMessage &message)
{
    Json event = namedEvent("message");
    event["conversation"] = conversationId.toStdString();
    // The wire object needs a name of its own: items() refers to it, and a temporary would be gone
    // before the loop body runs.
    const Json wire = message.toJson();
    for (const auto &[key, value] : wire.items())
        event[key] = value;
    return event;
}

EventPrinter::Json EventPrinter::statusEvent(const QString &conversationId, const QString &messageId,
                                             MessageStatus status)
{
    Json event = namedEvent("status");
    event["conversation"] = conversationId.toStdString();
    event["id"] = messageId.toStdString();
    event["status"] = messageStatusName(status).toStdString();
    return event;
}

EventPrinter::Json EventPrinter::typingEvent(const QString &conversationId, bool typing)
{
    Json event = namedEvent("typing");
    event["conversation"] = conversationId.toStdString();
    event["typing"] = typing;
    return event;
}

EventPrinter::Json EventPrinter::presenceEvent(const QString &userId, bool online)
{
    Json event = namedEvent("presence");
    event["user_id"] = userId.toStdString();
    event["online"] = online;
    return event;
}
