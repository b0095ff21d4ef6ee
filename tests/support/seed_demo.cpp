// Seeds a running oskel-server with two accounts that are contacts of each other, a short
// conversation between them (end-to-end encrypted) and a group, for the screenshot script:
//
//   oskel-seed PORT PROFILE_A PROFILE_B
//
// Accounts "alice" and "bob" (password "secret1"). Each profile keeps its chat database; the
// session token stays in the secure store of this run only.
#include "core/app_constants.h"
#include "core/profile.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

std::unique_ptr<ClientServices> servicesFor(const QString &dir, int port)
{
    const Profile profile(dir);
    profile.ensureDirectories();
    auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
    ServerSettings{QStringLiteral("127.0.0.1"), port}.save(*prefs);
    ClientServices::Parts parts{profile, std::move(prefs), std::make_unique<MemorySecureStore>()};
    return std::make_unique<ClientServices>(std::move(parts));
}

template<typename Cond>
bool waitFor(Cond cond, int ms = 20'000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QCoro::Task<bool> signUp(AuthService &auth, QString name)
{
    auto error = co_await auth.registerUser(name, QStringLiteral("secret1"));
    if (error)
        error = co_await auth.login(name, QStringLiteral("secret1"));
    co_return !error.has_value();
}

OutgoingMessage text(const QString &to, const QString &content)
{
    OutgoingMessage m;
    m.to = to;
    m.content = content;
    return m;
}

// Built outside the coroutine: braced lists inside one trip up g++ 12.
ChatUser userOf(const QString &id, const QString &name)
{
    ChatUser user;
    user.id = id;
    user.username = name;
    return user;
}

QStringList conversationLines()
{
    return {
        QStringLiteral("b:嗨 Alice，周末有空吗？"),
        QStringLiteral("a:有的！要不要一起去爬山 ⛰️"),
        QStringLiteral("b:好主意，我来准备午饭 🥪"),
        QStringLiteral("b:早上八点在山脚集合？"),
        QStringLiteral("a:没问题，到时见 👋"),
    };
}

QCoro::Task<int> seed(ClientServices &a, ClientServices &b)
{
    const bool aOk = co_await signUp(a.auth(), QStringLiteral("alice"));
    const bool bOk = co_await signUp(b.auth(), QStringLiteral("bob"));
    if (!aOk || !bOk)
        co_return 1;
    if (!waitFor([&] { return a.chat().isConnected() && b.chat().isConnected(); }))
        co_return 2;
    const QString aliceId = *a.auth().userId();
    const QString bobId = *b.auth().userId();
    a.chat().addContact(userOf(bobId, QStringLiteral("bob")));
    b.chat().addContact(userOf(aliceId, QStringLiteral("alice")));
    co_await a.chat().initiateKeyExchange(bobId);
    if (!waitFor([&] { return a.auth().e2e().hasSessionKey(bobId) && b.auth().e2e().hasSessionKey(aliceId); }))
        co_return 3;
    const QStringList lines = conversationLines();
    for (const QString &line : lines) {
        const bool fromBob = line.startsWith(QLatin1String("b:"));
        ClientServices &from = fromBob ? b : a;
        co_await from.chat().sendMessage(text(fromBob ? aliceId : bobId, line.mid(2)));
        const QString peer = fromBob ? bobId : aliceId;
        ClientServices &to = fromBob ? a : b;
        const auto count = from.chat().getMessages(fromBob ? aliceId : bobId).size();
        waitFor([&] { return to.chat().getMessages(peer).size() >= count; });
    }
    QStringList members;
    members << bobId;
    co_await a.chat().createGroup(QStringLiteral("周末登山队"), members);
    waitFor([&] { return !b.chat().groupList().isEmpty(); });
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: oskel-seed PORT PROFILE_A PROFILE_B\n");
        return 2;
    }
    const int port = args.at(1).toInt();
    auto alice = servicesFor(args.at(2), port);
    auto bob = servicesFor(args.at(3), port);
    waitFor([&] { return alice->auth().isRestored() && bob->auth().isRestored(); });
    const int status = QCoro::waitFor(seed(*alice, *bob));
    // Let the last writes reach the databases.
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    app.exec();
    std::fprintf(stderr, status == 0 ? "seeded alice and bob\n" : "seeding failed (%d)\n", status);
    return status;
}
