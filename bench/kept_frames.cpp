/*
 * Measures how fast a relay stores frames for absent users and hands them over on their return,
 * and copies accounts from one server database to another. A run has two phases that share one
 * vector of links: the senders connect, send, ping and are closed, then the recipients connect and
 * their frames are counted until the total is reached. It all happens on the calling thread:
 * signal handlers raise local counters, and the event loop is turned until those counters meet a
 * condition. A stalled send or delivery ends the process instead of yielding a rate.
 */
#include "kept_frames.h"

#include "server_database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace KeptFrames {
namespace {
// Returns before the connection is up, since open() only starts it. Callers attach their handlers
// before they next turn the event loop, so no early signal or frame is missed.
std::unique_ptr<QWebSocket> connectUser(quint16 port, const BenchUser &user)
{
    auto socket = std::make_unique<QWebSocket>();
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2").arg(port).arg(user.token)));
    return socket;
}

// Turns the event loop until done() holds, or gives up after 120,000 ms. The condition is tested
// before the deadline, so one that already holds succeeds without waiting. The 50 ms slices bring
// both tests round again even when little arrives.
template<typename Cond>
bool pump(Cond done)
{
    QDeadlineTimer deadline(120'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Closes the links and waits until each is closed: a user whose last link the server still
// holds open is not away.
void closeAll(std::vector<std::unique_ptr<QWebSocket>> &links)
{
    // Links already down will not emit disconnected again, so they are counted at once; otherwise
    // the total could not be reached.
    size_t closed = 0;
    for (auto &s : links) {
        if (s->state() == QAbstractSocket::UnconnectedState) {
            ++closed;
            continue;
        }
        QObject::connect(s.get(), &QWebSocket::disconnected, [&] { ++closed; });
        s->close();
    }
    if (!pump([&] { return closed == links.size(); }))
        qFatal("the links did not close");
    links.clear();
}

// Every frame of every run has an id of its own.
QString chat(const QString &to, int run, int n)
{
    // The payload is itself JSON inside a JSON string, hence the doubled escapes. Run 2 with n = 5
    // gives the id "k2-5", followed by 200 letters of content.
    return QStringLiteral("{\"type\":\"chat-relay\",\"to\":\"%1\",\"payload\":\"{\\\"id\\\":\\\"k%2-%3\\\","
                          "\\\"content\\\":\\\"%4\\\"}\"}")
        .arg(to)
        .arg(run)
        .arg(n)
        .arg(QString(200, u'k'));
}
} // namespace

Result run(quint16 port, const QList<BenchUser> &senders, const QList<BenchUser> &recipients, int framesEach)
{
    // Surplus users in the longer list are left out. The product is taken in 64 bits, so a large
    // run does not overflow int.
    const qsizetype pairs = std::min(senders.size(), recipients.size());
    const qint64 total = qint64(pairs) * framesEach;
    // Kept across calls, so a second run in the same process does not repeat the first one's ids.
    static int runs = 0;
    const int thisRun = ++runs;
    Result result;

    std::vector<std::unique_ptr<QWebSocket>> links;
    int open = 0;
    int pongs = 0;
    qint64 refused = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        links.push_back(connectUser(port, senders[i]));
        QWebSocket *s = links.back().get();
        QObject::connect(s, &QWebSocket::connected, [&] { ++open; });
        QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString &text) {
            if (text.contains(QLatin1String("\"type\":\"pong\"")))
                ++pongs;
            refused += text.count(QLatin1String("\"type\":\"error\""));
        });
    }
    if (!pump([&] { return open == pairs; }))
        qFatal("the senders did not connect");
    // Started only once all senders are connected, so the kept rate excludes connecting. 1000
    // frames in 250 ms give 4000 per second, and the floor of 1 ms avoids a division by zero.
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < framesEach; ++n) {
        for (qsizetype i = 0; i < pairs; ++i)
            links[size_t(i)]->sendTextMessage(chat(recipients[i].id, thisRun, n));
    }
    // The server answers a ping once what came before it is committed.
    for (auto &s : links)
        s->sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));
    if (!pump([&] { return pongs == pairs; }))
        qFatal("the kept frames were not all committed");
    result.keptPerSecond = double(total) * 1000.0 / double(std::max<qint64>(clock.elapsed(), 1));
    closeAll(links);

    qint64 received = 0;
    // Restarted before the recipients connect, so the replay rate includes their connecting,
    // unlike the kept rate.
    clock.restart();
    for (qsizetype i = 0; i < pairs; ++i) {
        links.push_back(connectUser(port, recipients[i]));
        QObject::connect(links.back().get(), &QWebSocket::textMessageReceived, [&](const QString &text) {
            // Occurrences are counted, not messages, so a message that carries several frames adds
            // them all.
            received += text.count(QLatin1String("\"type\":\"chat-relay\""));
        });
    }
    if (!pump([&] { return received >= total; }))
        qFatal("the kept frames were not all delivered (%lld of %lld, %lld refused)", static_cast<long long>(received),
               static_cast<long long>(total), static_cast<long long>(refused));
    result.replayedPerSecond = double(total) * 1000.0 / double(std::max<qint64>(clock.elapsed(), 1));
    // Each delivered frame is deleted as it goes out; a ping's pong waits for those deletes too.
    pongs = 0;
    for (auto &s : links) {
        QObject::connect(s.get(), &QWebSocket::textMessageReceived, [&](const QString &text) {
            if (text.contains(QLatin1String("\"type\":\"pong\"")))
                ++pongs;
        });
        s->sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));
    }
    pump([&] { return pongs == pairs; });
    closeAll(links);
    return result;
}

void copyAccounts(const QString &dataDir, const QString &database)
{
    // The transaction is declared after both databases, so it is destroyed before the one it
    // refers to.
    ServerDatabase from;
    ServerDatabase to;
    QString error;
    if (!from.open(dataDir + QStringLiteral("/oskel-server.db"), &error) || !to.open(database, &error))
        qFatal("cannot copy the accounts: %s", qPrintable(error));
    DbTransaction tx(to);
    // Ids, password hashes and token hashes are carried over unchanged, which is what lets the
    // same clients log in to both servers. The row indexes follow the SELECT list, so a column
    // added there must be added to the INSERT and its values in the same position.
    from.run(QStringLiteral("SELECT id, username, password_hash, created_at FROM users"), {}, [&](const ServerDatabase::Row &row) {
        return to.run(QStringLiteral("INSERT INTO users (id, username, password_hash, created_at) VALUES (?, ?, ?, ?)"),
                      {row.text(0), row.text(1), row.text(2), row.integer(3)});
    });
    from.run(QStringLiteral("SELECT token_hash, user_id, created_at, expires_at, renewed_at FROM tokens"), {},
             [&](const ServerDatabase::Row &row) {
                 return to.run(QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at, renewed_at)"
                                              " VALUES (?, ?, ?, ?, ?)"),
                               {row.text(0), row.text(1), row.integer(2), row.integer(3), row.integer(4)});
             });
    if (!tx.commit())
        qFatal("cannot copy the accounts");
}

} // namespace KeptFrames
