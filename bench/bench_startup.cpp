// Start-up of the desktop client's home screen with a large history: 1000 contacts with 50
// stored messages each. Measures, in one process, the time from creating the client services
// (session restore, chat database load) and the QML frame to the first frame drawn after the
// home screen lists every contact, and the time until the chat service has loaded every
// conversation's newest page (which the home screen does not wait for); then the time raw
// SQLite (C API) takes to read the same rows (every contact, and each contact's 50 newest
// messages) from the same file, the ratio of the home screen's time to it (goal: at most 2),
// and the peak resident memory of the process.
//
//   bench_startup [contacts] [messages per contact] [profile folder]   (defaults 1000 and 50)
//
// With a profile folder the history is made there once and used again by later runs (a history
// of 1M messages takes minutes to make); without one it lives in a temporary folder.

#include "core/logging.h"
#include "process_setup.h"
#include "oskel_app.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "screens/theme_controller.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"
#include "services/storage/database_service.h"
#include "widgets/window_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(OskelPlugin)

namespace {

const QString kOwnId = QStringLiteral("me-0000");

// Runs the event loop until the condition holds. The loop sleeps between events (the overload
// of processEvents with a time limit never sleeps and would spin on a core the load needs).
void waitUntil(const std::function<bool()> &condition)
{
    QEventLoop loop;
    while (!condition())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

QString peerId(int c)
{
    return QStringLiteral("peer-%1").arg(c, 4, 10, QLatin1Char('0'));
}

void seed(const QString &documentsDir, int contacts, int perContact)
{
    DatabaseService db(documentsDir);
    bool done = false;
    const auto work = [&]() -> QCoro::Task<> {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000);
        for (int c = 0; c < contacts; ++c) {
            const QString peer = peerId(c);
            db.saveContact(ChatUser{.id = peer, .username = QStringLiteral("user%1").arg(c, 4, 10, QLatin1Char('0'))});
            for (int m = 0; m < perContact; ++m) {
                const bool mine = m % 2 == 0;
                db.insertMessage(ChatMessage{.id = ChatMessage::newId(),
                                             .from = mine ? kOwnId : peer,
                                             .to = mine ? peer : kOwnId,
                                             .content = QStringLiteral("第 %1 条消息 with some ordinary text").arg(m),
                                             .timestamp = start.addSecs(c * 1000 + m),
                                             .status = MessageStatus::read});
            }
        }
        co_await db.open(); // queued after every write
        done = true;
    };
    work();
    waitUntil([&] { return done; });
}

struct RawResult
{
    double ms = 0;
    qint64 rows = 0;
};

// Every contact, then each contact's 50 newest messages, through one prepared statement each.
RawResult readRaw(const QString &file, int perContact)
{
    RawResult result;
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *contacts = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM contacts ORDER BY username ASC", -1, &contacts, nullptr);
    sqlite3_stmt *messages = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM (SELECT * FROM messages WHERE from_user = ?1 AND to_user = ?2 "
                       "UNION ALL SELECT * FROM messages WHERE from_user = ?2 AND to_user = ?1) "
                       "ORDER BY timestamp DESC LIMIT ?3",
                       -1, &messages, nullptr);
    QList<QByteArray> ids;
    while (sqlite3_step(contacts) == SQLITE_ROW) {
        ids.append(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(contacts, 0))));
        for (int i = 0; i < sqlite3_column_count(contacts); ++i)
            sqlite3_column_text(contacts, i);
        ++result.rows;
    }
    const QByteArray own = kOwnId.toUtf8();
    for (const QByteArray &id : ids) {
        sqlite3_reset(messages);
        sqlite3_bind_text(messages, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(messages, 2, own.constData(), int(own.size()), SQLITE_STATIC);
        sqlite3_bind_int(messages, 3, perContact);
        while (sqlite3_step(messages) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(messages); ++i)
                sqlite3_column_text(messages, i);
            ++result.rows;
        }
    }
    sqlite3_finalize(contacts);
    sqlite3_finalize(messages);
    sqlite3_close(db);
    result.ms = double(timer.nsecsElapsed()) / 1e6;
    return result;
}

// The same pages read again through the client's database service (its worker thread, Qt's
// SQLite driver, the message records), awaited from the GUI thread.
double readThroughService(DatabaseService &db, int contacts)
{
    QStringList peers;
    for (int c = 0; c < contacts; ++c)
        peers.append(peerId(c));
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    const auto work = [&]() -> QCoro::Task<> {
        const DatabaseService::Pages pages = co_await db.getNewestPages(peers, kOwnId, QStringList());
        done = !pages.peers.isEmpty();
    };
    work();
    waitUntil([&] { return done; });
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    oskel::prepareProcess(); // as the desktop client does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    OskelApp::prepareApplication(app); // as the desktop client does
    oskel::logging::setStderrEnabled(false);
    const int contacts = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int perContact = argc > 2 ? std::atoi(argv[2]) : 50;

    QTemporaryDir dir;
    const Profile profile(argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.path());
    profile.ensureDirectories();
    if (!QFile::exists(profile.documentsDir() + QStringLiteral("/oskel.db")))
        seed(profile.documentsDir(), contacts, perContact);

    // A stored session (the server port is closed: the relay never connects).
    auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
    ServerSettings{QStringLiteral("127.0.0.1"), 9}.save(*prefs);
    prefs->setValue(QStringLiteral("user_id"), kOwnId);
    prefs->setValue(QStringLiteral("username"), QStringLiteral("me"));
    auto secure = std::make_unique<MemorySecureStore>();
    secure->set(QStringLiteral("token"), QStringLiteral("bench-token"));

    QElapsedTimer timer;
    timer.start();
    ClientServices services(ClientServices::Parts{profile, std::move(prefs), std::move(secure)});
    double loadedMs = 0;
    QObject::connect(&services.chat(), &ChatService::localDataLoaded, &app,
                     [&] { loadedMs = double(timer.nsecsElapsed()) / 1e6; });
    ThemeController theme(nullptr, false);
    OskelApp root(services, theme);
    QQmlApplicationEngine engine;
    QQuickWindow *window = root.loadMainWindow(engine);
    if (!window) {
        std::fprintf(stderr, "the main window could not be loaded\n");
        return 1;
    }
    WindowManager manager(*window);
    manager.prepare();
    // Cheap test first: searching the whole item tree on every turn of the loop would take the
    // processor from the load being measured.
    QPointer<QObject> list;
    waitUntil([&] {
        if (!services.chat().contact(peerId(0))) // the stored contacts come in all at once
            return false;
        if (!list)
            list = window->findChild<QObject *>(QStringLiteral("contactList"));
        return list && list->property("count").toInt() == contacts;
    });
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] { drawn = true; });
    window->update();
    waitUntil([&] { return drawn; });
    const double startupMs = double(timer.nsecsElapsed()) / 1e6;
    waitUntil([&] { return services.chat().isLocalDataLoaded(); });

    const double serviceMs = readThroughService(services.chat().database(), contacts);
    const RawResult raw = readRaw(profile.documentsDir() + QStringLiteral("/oskel.db"), perContact);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("contacts %d, messages per contact %d\n", contacts, perContact);
    std::printf("home screen drawn:   %9.1f ms (services, session restore, contacts and groups, QML frame)\n", startupMs);
    std::printf("database load:       %9.1f ms (until the chat service has loaded every conversation)\n", loadedMs);
    std::printf("raw SQLite read:     %9.1f ms (%lld rows)\n", raw.ms, static_cast<long long>(raw.rows));
    std::printf("same pages read again through the database service: %9.1f ms\n", serviceMs);
    std::printf("ratio:               %9.2f (goal <= 2)\n", startupMs / raw.ms);
    std::printf("peak RSS:            %9.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
