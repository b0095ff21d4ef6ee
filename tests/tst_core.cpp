/*
 * Checks the program's basic building blocks one at a time: server addresses and the URLs built
 * from them, profile folders, stored preferences, process start-up settings, logging and exception
 * texts. Most tests build their own objects and put files in a temporary folder. Environment
 * variables, the log file, the heap and SQLite's configuration belong to the whole process, so
 * what one test leaves there reaches the next. The SQLite test in particular needs every slot
 * before it to leave SQLite untouched.
 */
#include "core/app_constants.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "process_setup.h"
#include "core/profile.h"
#include "platform/preferences.h"
#include "platform/store_error.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>


namespace {

// The "THPeligible" value of the mapping that holds address, from /proc/self/smaps.
QByteArray hugePageEligible(const void *address)
{
    // Walks smaps as blocks, a header line with an address range followed by its attribute lines,
    // and keeps the attribute from the block around the address. The result is empty when the file
    // can't be opened, no block matches or the kernel doesn't print the attribute, so a comparison
    // with "1" then fails.
    const auto at = reinterpret_cast<quintptr>(address);
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inBlock = false;
    QByteArray eligible;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // A header looks like "7f10-7f20 rw-p 0 08:01 ...": it has a dash, and the colon in its
        // device number is followed by a digit. Attribute lines such as "Size:   4 kB" have a
        // colon and a space, which rules them out.
        if (!line.isEmpty() && line.front() != ' ' && line.contains('-') && !line.contains(':' + QByteArray(" "))) {
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            // The end address is exclusive: for 1000-2000, address 2000 belongs to the next
            // mapping.
            inBlock = range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at
                && at < range[1].toULongLong(nullptr, 16);
        } else if (inBlock && line.startsWith("THPeligible:")) {
            // "THPeligible:" is 12 characters long; trimming removes the padding before the digit.
            eligible = line.mid(12).trimmed();
        }
    }
    return eligible;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TstCore : public QObject
{
    Q_OBJECT

private slots:
    void serverAddressParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host only") << "chat.example" << true << "chat.example" << 8888;
        QTest::newRow("host and port") << "127.0.0.1:9000" << true << "127.0.0.1" << 9000;
        QTest::newRow("ipv6") << "[::1]:7000" << true << "::1" << 7000;
        QTest::newRow("ipv6 default port") << "[::1]" << true << "::1" << 8888;
        QTest::newRow("trimmed") << "  host:1 " << true << "host" << 1;
        // In the rows that must be refused, host and port are fillers the test never fetches.
        QTest::newRow("empty") << "" << false << "" << 0;
        QTest::newRow("port zero") << "h:0" << false << "" << 0;
        // Ports are 16 bits wide, so 65535 is the highest.
        QTest::newRow("port too big") << "h:65536" << false << "" << 0;
        QTest::newRow("port not a number") << "h:abc" << false << "" << 0;
        QTest::newRow("empty port") << "h:" << false << "" << 0;
        // Without brackets, the colons of an IPv6 address can't be told from the one before a
        // port.
        QTest::newRow("bare ipv6") << "::1" << false << "" << 0;
        QTest::newRow("path") << "h/x:1" << false << "" << 0;
        QTest::newRow("userinfo") << "u@h" << false << "" << 0;
    }
    void serverAddressParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = ServerSettings::parse(text);
        // A failed QCOMPARE returns from the slot, so parsed is dereferenced below only when it
        // holds a value.
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QFETCH(QString, host);
            QFETCH(int, port);
            QCOMPARE(parsed->host, host);
            QCOMPARE(parsed->port, port);
        }
    }

    void baseAddresses()
    {
        const AppConstants c(ServerSettings{QStringLiteral("example.org"), 8888});
        QCOMPARE(c.wsUrl(), QStringLiteral("ws://example.org:8888/ws"));
        QCOMPARE(c.apiUrl(), QStringLiteral("http://example.org:8888/api"));
        QCOMPARE(c.fileBaseUrl(), QStringLiteral("http://example.org:8888"));
        // The host is kept without brackets, as parsing yields it; the URL has to put them back or
        // the port would run into the address.
        const AppConstants v6(ServerSettings{QStringLiteral("::1"), 9});
        QCOMPARE(v6.wsUrl(), QStringLiteral("ws://[::1]:9/ws"));
    }

    void serverSettingsRememberedInProfile()
    {
        QTemporaryDir dir;
        // A value inherited from the caller's environment would hide what the profile holds.
        qunsetenv("OSKEL_SERVER");
        {
            SettingsPreferences prefs(dir.filePath(QStringLiteral("p.ini")));
            const ServerSettings none = ServerSettings::load(prefs);
            QVERIFY(!none.isConfigured()); // no built-in host
            QCOMPARE(none.port, 8888);
            ServerSettings{QStringLiteral("127.0.0.1"), 4321}.save(prefs);
        }
        SettingsPreferences prefs(dir.filePath(QStringLiteral("p.ini")));
        ServerSettings s = ServerSettings::load(prefs);
        QCOMPARE(s.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.port, 4321);

        qputenv("OSKEL_SERVER", "10.0.0.1:5");
        s = ServerSettings::load(prefs);
        // Removed before the comparisons, since a failing one returns at once and would leave the
        // override to later tests.
        qunsetenv("OSKEL_SERVER");
        QCOMPARE(s.host, QStringLiteral("10.0.0.1"));
        QCOMPARE(s.port, 5);
    }

    void serverArgument()
    {
        QStringList args{"prog", "--server", "h:1", "send"};
        const auto s = ServerSettings::fromArguments(args);
        QVERIFY(s);
        QCOMPARE(s->port, 1);
        // The option and its value are both taken out of the list, so what remains is the program
        // name and the command.
        QCOMPARE(args, (QStringList{"prog", "send"}));

        QStringList none{"prog", "x"};
        QVERIFY(!ServerSettings::fromArguments(none));
        // A bad or missing value throws, unlike an absent option, which just gives no settings.
        QStringList bad{"prog", "--server=h:0"};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerSettings::fromArguments(bad));
        QStringList missing{"prog", "--server"};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerSettings::fromArguments(missing));
    }

    void profileLocations()
    {
        QTemporaryDir dir;
        qunsetenv("OSKEL_PROFILE");
        QStringList args{"prog", "--profile", dir.path(), "whoami"};
        const Profile p = Profile::fromArguments(args);
        QCOMPARE(args, (QStringList{"prog", "whoami"}));
        QVERIFY(!p.isDefault());
        QVERIFY(p.ensureDirectories());
        QVERIFY(p.documentsDir().startsWith(dir.path()));
        QVERIFY(p.tempDir().startsWith(dir.path()));
        QVERIFY(p.preferencesFile().startsWith(dir.path()));
        QVERIFY(QFileInfo(p.documentsDir()).isDir());

        // Two profiles never share a secure-store namespace.
        QTemporaryDir other;
        QVERIFY(Profile(other.path()).secureStoreService() != p.secureStoreService());
        // Another spelling of the same folder must give the same namespace, or its stored secrets
        // would not be found again.
        QCOMPARE(Profile(dir.path() + "/.").secureStoreService(), p.secureStoreService());

        qputenv("OSKEL_PROFILE", other.path().toUtf8());
        QStringList noArg{"prog"};
        QCOMPARE(Profile::fromArguments(noArg).rootDir(), Profile(other.path()).rootDir());
        qunsetenv("OSKEL_PROFILE");
        QStringList defaults{"prog"};
        QVERIFY(Profile::fromArguments(defaults).isDefault());
    }

    void preferencesFailureIsReported()
    {
        // A preferences file in a folder that cannot exist: the write must fail loudly.
        SettingsPreferences prefs(QStringLiteral("/proc/oskel-no-such-dir/p.ini"));
        // The error has to come from setValue itself, not from some later flush.
        QVERIFY_THROWS_EXCEPTION(StoreError, prefs.setValue(QStringLiteral("k"), QStringLiteral("v")));
    }

    // Where the system gives huge pages on request, the heap's reserve is asked for them; memory
    // taken from it afterwards is eligible.
    void heapAsksForHugePages()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator replaces the C library's heap");
#endif
        QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        // The file lists every mode and brackets the active one, as in "always [madvise] never",
        // so the brackets are part of the search.
        if (!mode.open(QIODevice::ReadOnly) || mode.readAll().contains("[never]"))
            QSKIP("this system gives no transparent huge pages");
        QVERIFY(oskel::useHugePagesForHeap());
        // Taken from the heap's free top, whose first part may lie below the reserve: its end
        // lies well inside.
        std::vector<char> block(8 * 1024 * 1024, 'x');
        QCOMPARE(hugePageEligible(&block.back()), QByteArray("1"));
    }

    void sqliteKeepsNoMemoryStatistics()
    {
        // Nothing in this program has used SQLite yet, as at the start of main.
        QVERIFY(oskel::skipSqliteMemoryStatistics());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(5000))", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        // The connection is still open and holds a table with a 5000-byte blob, so a working
        // counter would be above zero here.
        QCOMPARE(sqlite3_memory_used(), 0); // the allocator counts nothing
        // Closing the connection doesn't shut the library down, so its configuration stays locked.
        sqlite3_close(db);
        // Once SQLite is in use the setting can no longer change.
        QVERIFY(!oskel::skipSqliteMemoryStatistics());
    }

    void logLinesAreCaptured()
    {
        LogCapture capture;
        logLine(QStringLiteral("[WS] Connected"));
        logLine(QStringLiteral("[DB] Tables created"));
        QCOMPARE(capture.lines(), (QStringList{"[WS] Connected", "[DB] Tables created"}));
        QCOMPARE(capture.linesStartingWith(QStringLiteral("[DB]")).size(), 1);
        QVERIFY(capture.contains(QStringLiteral("Tables")));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("log.txt"));
        oskel::logging::setLogFile(file);
        logLine(QStringLiteral("[E2E] 你好"));
        // The log file is process-wide: it is detached before the temporary folder disappears, or
        // later lines would still be aimed there.
        oskel::logging::setLogFile(QString());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("[E2E] 你好\n"));
    }

    void errorTextOfExceptions()
    {
        const std::runtime_error error("无法连接 (timeout)");
        QCOMPARE(errorText(error), QStringLiteral("无法连接 (timeout)"));
        QCOMPARE(errorText(std::make_exception_ptr(error)), QStringLiteral("无法连接 (timeout)"));
        // A thrown int carries no message, so a fixed text stands in.
        QCOMPARE(errorText(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    }
};

QTEST_GUILESS_MAIN(TstCore)
#include "tst_core.moc"
