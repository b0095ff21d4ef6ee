#pragma once
// The chat service's tests against a stored session: a profile with a stored conversation, a
// relay whose frames the test writes itself, and a way to hold the profile's database thread.

#include "await_task.h"
#include "client_harness.h"

#include "core/app_constants.h"
#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"

#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

using Json = nlohmann::ordered_json;

inline const QString kMe = QStringLiteral("me-id");
inline const QString kBob = QStringLiteral("bob-id");

// A relay on loopback: the test writes its frames (several in one WebSocket message, one per
// line, are read by the client in one go) and reads what the client wrote.
class ScriptedRelay : public QObject
{
public:
    ScriptedRelay()
        : m_server(QStringLiteral("scripted relay"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                m_socket = socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                                 [this](const QString &text) { m_received << text; });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    bool connected() const { return !m_socket.isNull(); }
    void send(const QList<Json> &frames)
    {
        QStringList lines;
        for (const Json &frame : frames)
            lines << QString::fromStdString(frame.dump());
        m_socket->sendTextMessage(lines.join(QLatin1Char('\n')));
    }
    QString received() const { return m_received.join(QLatin1Char('\n')); }
    // The chat frames the client wrote, as written.
    QStringList chatFrames() const
    {
        return m_received.filter(QStringLiteral("{\"type\":\"chat-relay\""));
    }

private:
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_socket;
    QStringList m_received;
};

// Holds the database thread of a profile from close() to open(): every job queued behind the
// closing one waits.
class DatabaseGate
{
public:
    explicit DatabaseGate(const QString &documentsDir) : m_db(documentsDir) {}
    ~DatabaseGate() { open(); }
    void close()
    {
        m_closed = true;
        m_probes.emplace_back(m_db.worker().submit<void>(DatabaseWorker::Access::Read,
                                                         [held = m_held](SqlConnection &) { held->acquire(); }));
    }
    void open()
    {
        if (std::exchange(m_closed, false))
            m_held->release();
    }
    // Waits until everything queued before this call has run and been handed back.
    void drain() { await(m_db.open()); }

private:
    DatabaseService m_db;
    std::shared_ptr<QSemaphore> m_held = std::make_shared<QSemaphore>();
    std::vector<TaskProbe<>> m_probes;
    bool m_closed = false;
};

// A profile with a stored session and a stored conversation with bob: one own message (sent)
// and one of his (read); bob's contact row has 2 unread and a preview.
struct StoredProfile
{
    QTemporaryDir dir;
    Profile profile{dir.path()};

    StoredProfile()
    {
        profile.ensureDirectories();
        DatabaseService db(documents());
        ChatUser bob;
        bob.id = kBob;
        bob.username = QStringLiteral("bob");
        bob.unread = 2;
        bob.lastPreview = QStringLiteral("stored");
        await(db.saveContact(bob));
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000);
        await(db.insertMessage(ChatMessage{.id = QStringLiteral("m1"), .from = kMe, .to = kBob,
                                           .content = QStringLiteral("mine"), .timestamp = start,
                                           .status = MessageStatus::sent}));
        await(db.insertMessage(ChatMessage{.id = QStringLiteral("m2"), .from = kBob, .to = kMe,
                                           .content = QStringLiteral("his"), .timestamp = start.addSecs(1),
                                           .status = MessageStatus::read}));
    }
    QString documents() const { return profile.documentsDir(); }

    // The client of this profile, whose session is restored at once (no login), on the port.
    // With a clock, time and timers come from it.
    std::unique_ptr<ClientServices> start(quint16 port, ManualClock *clock = nullptr) const
    {
        auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
        ServerSettings{QStringLiteral("127.0.0.1"), port}.save(*prefs);
        prefs->setValue(QStringLiteral("user_id"), kMe);
        prefs->setValue(QStringLiteral("username"), QStringLiteral("me"));
        auto secure = std::make_unique<MemorySecureStore>();
        secure->set(QStringLiteral("token"), QStringLiteral("test-token"));
        return std::make_unique<ClientServices>(
            ClientServices::Parts{profile, std::move(prefs), std::move(secure), clock, clock});
    }
};

inline Json fromBob(Json frame)
{
    frame["from"] = kBob.toStdString();
    return frame;
}

inline Json helloAnswer(std::optional<qint64> maxFrameBytes = std::nullopt)
{
    Json frame;
    frame["type"] = "hello";
    frame["payload"]["features"] = Json::array({"ack"});
    if (maxFrameBytes)
        frame["payload"]["max_frame_bytes"] = *maxFrameBytes;
    return frame;
}

// A stored own message to bob, not yet confirmed.
inline ChatMessage pendingToBob(const QString &id, QDateTime time)
{
    return ChatMessage{.id = id, .from = kMe, .to = kBob, .content = QStringLiteral("pending"),
                       .timestamp = std::move(time), .status = MessageStatus::sending};
}

inline std::optional<MessageStatus> heldStatus(const ChatService &chat, const QString &id)
{
    for (const ChatMessage &m : chat.getMessages(kBob))
        if (m.id == id)
            return m.status;
    return std::nullopt;
}


// A client of a stored profile on a scripted relay that answered its hello with "ack".
struct ScriptedSession
{
    StoredProfile stored;
    ScriptedRelay relay;
    std::unique_ptr<ClientServices> client = stored.start(relay.port());

    ChatService &chat() { return client->chat(); }
    // Answers the hello and waits until the link is connected and the stored data loaded.
    bool connect()
    {
        if (!waitFor([&] { return relay.connected(); }))
            return false;
        relay.send({helloAnswer()});
        return waitFor([&] { return chat().isConnected() && chat().isLocalDataLoaded(); });
    }
};
