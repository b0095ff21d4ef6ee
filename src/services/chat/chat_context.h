#pragma once

#include "services/auth_service.h"

#include <QPointer>
#include <QString>

#include <functional>

class Clock;
class ContactBook;
class ConversationStore;
class DatabaseService;
class RelayLink;
class TimerSource;

// What the parts of the chat service share: the relay link, the in-memory tables, the
// database, time, and the bound account session.
struct ChatContext
{
    RelayLink &link;
    ContactBook &book;
    ConversationStore &conversations;
    DatabaseService &db;
    Clock &clock;
    TimerSource &timers;
    QPointer<AuthService> auth;
    std::function<void()> announce;

    // The bound user's id; "" without a session.
    QString ownId() const { return auth && auth->userId() ? *auth->userId() : QString(); }
    // The session's encryption service, or nullptr without a bound session.
    E2EEncryption *e2e() const { return auth ? &auth->e2e() : nullptr; }
};
