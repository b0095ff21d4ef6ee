// oskel-server --config FILE: the file's keys are the command line's options, the command line
// wins, and a file the server cannot use stops it with the line at fault.
#include "server_options.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "name = value" for every limit, each with its own value (its place in the table, from 1).
QString everyLimit()
{
    QString text;
    // Each line starts with the option's name, dashes included, up to the first space. Cutting at
    // that space and dropping two characters turns "--max-frame-bytes | ..." into the key
    // "max-frame-bytes", because the file's keys carry no dashes.
    const QStringList limits = ServerOptions::describeLimits();
    for (int i = 0; i < limits.size(); ++i)
        text += QStringLiteral("%1 = %2\n").arg(limits.at(i).section(u' ', 0, 0).mid(2)).arg(i + 1);
    return text;
}

// The other half of everyLimit: the starts of the lines describeLimits must print once that text
// is applied. Both functions walk the same list in the same order, so entry i gets the value i + 1
// in each. The closing " |" matters because lines are compared by prefix; without it an expected 1
// would also match 10.
QStringList everyLimitSet()
{
    QStringList lines;
    const QStringList limits = ServerOptions::describeLimits();
    for (int i = 0; i < limits.size(); ++i)
        lines << QStringLiteral("%1 | %2 |").arg(limits.at(i).section(u' ', 0, 0)).arg(i + 1);
    return lines;
}

} // namespace

// Each case writes a config file into a temporary directory, parses a command line that points at
// it and checks what ServerOptions::apply puts into a fresh ServerConfig, or the reason it gives
// for refusing. No server is started.
class TstServerConfig : public QObject
{
    Q_OBJECT

private slots:
    // FILE in an expected error stands for the real path, which is known only once configFile has
    // made its directory. Rows that expect an error fill the later columns with 0 and empty
    // values, which are not looked at.
    void configFile_data()
    {
        QTest::addColumn<QString>("text");       // the file; a null string: no file at that path
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");      // empty: accepted
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QStringList>("limits"); // lines of describeLimits the result must show

        const QString fromFile = QStringLiteral("listen = 127.0.0.1:9001\ndata-dir = /srv/oskel\n");
        const QStringList none;
        // Since no two limits share a value, a key stored in the wrong field shows up as a wrong
        // line.
        QTest::newRow("every key") << fromFile + everyLimit() << none << QString() << 9001
                                   << QStringLiteral("/srv/oskel") << everyLimitSet();
        // Both # and ; start a comment, also after leading spaces, and a line holding only a tab
        // counts as blank. The IPv6 host stands in brackets so that its own colons are not taken
        // for the one before the port.
        QTest::newRow("comments, blank lines, spaces")
            << QStringLiteral("# the server\n\n  ; old style\n   max-frame-bytes=2048  \n\t\nlisten   =   [::1]:9002\n")
            << none << QString() << 9002 << QStringLiteral("/default") << QStringList{"--max-frame-bytes | 2048 |"};
        QTest::newRow("nothing set: the defaults") << QStringLiteral("# all commented out\n") << none << QString()
                                                   << 8888 << QStringLiteral("/default")
                                                   << ServerOptions::describeLimits().mid(0, 1);
        // The two sources are merged key by key: port 9001 and max-connections 9 still come from
        // the file, while 77 and /tmp/test replace the file's 55 and /srv/oskel.
        QTest::newRow("the command line wins")
            << fromFile + QStringLiteral("max-frame-bytes = 55\nmax-connections = 9\n")
            << QStringList{"--max-frame-bytes", "77", "--data-dir", "/tmp/test"} << QString() << 9001
            << QStringLiteral("/tmp/test") << QStringList{"--max-frame-bytes | 77 |", "--max-connections | 9 |"};
        // A bad option does not fall back to the file's valid 9. The message names the option with
        // its dashes and has no FILE:line in front, as the fault is not in the file. The upper
        // bound is the largest 32-bit int.
        QTest::newRow("a bad value on the command line over a good one")
            << QStringLiteral("max-connections = 9\n") << QStringList{"--max-connections=x"}
            << QStringLiteral("Invalid --max-connections value, expected a whole number from 0 to 2147483647") << 0
            << QString() << none;
        QTest::newRow("unknown key") << QStringLiteral("# ok\nmax-frames = 3\n") << none
                                     << QStringLiteral("FILE:2: unknown key \"max-frames\"") << 0 << QString() << none;
        QTest::newRow("an option with its dashes") << QStringLiteral("--listen = 127.0.0.1:1\n") << none
                                                   << QStringLiteral("FILE:1: unknown key \"--listen\"") << 0 << QString() << none;
        // The leading blank line is counted as well. The bound here is the largest 64-bit integer,
        // unlike that of max-connections.
        QTest::newRow("bad value") << QStringLiteral("\nmax-frame-bytes = -5\n") << none
                                   << QStringLiteral("FILE:2: invalid max-frame-bytes value, expected a whole number "
                                                     "from 0 to 9223372036854775807")
                                   << 0 << QString() << none;
        QTest::newRow("bad listen") << QStringLiteral("listen = 127.0.0.1\n") << none
                                    << QStringLiteral("FILE:1: invalid listen value, expected HOST:PORT") << 0 << QString() << none;
        QTest::newRow("redis in the file") << QStringLiteral("redis = unix:///run/oskel/redis.sock\npresence-ttl-ms = 3000\n")
                                           << none << QString() << 8888 << QStringLiteral("/default")
                                           << QStringList{"--presence-ttl-ms | 3000 |"};
        QTest::newRow("bad redis") << QStringLiteral("redis = 127.0.0.1:6379\n") << none
                                   << QStringLiteral("FILE:1: invalid redis value, expected redis://HOST:PORT or a Unix socket path")
                                   << 0 << QString() << none;
        QTest::newRow("no equals sign") << QStringLiteral("listen\n") << none
                                        << QStringLiteral("FILE:1: expected \"key = value\"") << 0 << QString() << none;
        QTest::newRow("a key twice") << QStringLiteral("max-connections = 1\nmax-connections = 2\n") << none
                                     << QStringLiteral("FILE:2: \"max-connections\" is already set on line 1") << 0
                                     << QString() << none;
        QTest::newRow("no file") << QString() << none << QStringLiteral("Cannot read FILE: No such file or directory")
                                 << 0 << QString() << none;
    }
    void configFile()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("oskel-server.conf"));
        // Only a null text leaves the file out; an empty but non-null one would still create an
        // empty file. The QFile closes at the end of this block, so its buffered bytes are on disk
        // before apply reads them.
        if (!text.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        QCommandLineParser parser;
        ServerOptions::add(parser, QStringLiteral("/default"));
        // The row's arguments follow --config in the same parse. Syntax is all that parse()
        // checks; the values and the file are judged by apply below, so even the refused rows must
        // pass here.
        QVERIFY(parser.parse(QStringList{"oskel-server", "--config", path} + arguments));
        ServerConfig config;
        QString refusal;
        QCOMPARE(ServerOptions::apply(parser, &config, &refusal), error.isEmpty());
        // Compared for accepted rows too, where it must have stayed empty. replace() changes the
        // string it is called on, so it works on a copy and leaves error as fetched.
        QCOMPARE(refusal, QString(error).replace(QStringLiteral("FILE"), path));
        if (!error.isEmpty())
            return;
        QFETCH(int, port);
        QFETCH(QString, dataDir);
        QFETCH(QStringList, limits);
        QCOMPARE(config.port, port);
        QCOMPARE(config.dataDir, dataDir);
        // The limits are checked through their printed form, so one column can cover any of them
        // without naming a ServerConfig field. Each expected text must begin some line; the order
        // does not matter.
        const QStringList shown = ServerOptions::describeLimits(config);
        for (const QString &line : limits)
            QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString &s) { return s.startsWith(line); }),
                     qPrintable(line));
    }

    // Where the server keeps its tables and its files: the SQLite file and <data-dir>/files
    // unless given, by the file or (winning) the command line.
    void storagePlaces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("filesDir");
        const QString pg = QStringLiteral("postgresql://oskel@127.0.0.1:5432/oskel");
        // Both fields stay empty when nothing sets them, so an empty string in ServerConfig means
        // "not given". storagePlaces writes an empty file for this row, where configFile would
        // leave the file out for a null text.
        QTest::newRow("not given") << QString() << QStringList() << QString() << QString();
        QTest::newRow("in the file") << QStringLiteral("database = %1\nfiles-dir = /srv/files\n").arg(pg) << QStringList()
                                     << pg << QStringLiteral("/srv/files");
        QTest::newRow("on the command line")
            << QStringLiteral("database = postgresql:///other\n")
            << QStringList{"--database", pg, "--files-dir", "/mnt/shared"} << pg << QStringLiteral("/mnt/shared");
    }
    void storagePlaces()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("oskel-server.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // The file object lives until the end of the function here, so it has to be closed by hand
        // before apply reads the path.
        file.close();
        QCommandLineParser parser;
        ServerOptions::add(parser, QStringLiteral("/default"));
        QVERIFY(parser.parse(QStringList{"oskel-server", "--config", path} + arguments));
        ServerConfig config;
        QString refusal;
        QVERIFY2(ServerOptions::apply(parser, &config, &refusal), qPrintable(refusal));
        // QTEST compares with the named column of the current row, which is why neither column is
        // fetched above.
        QTEST(config.database, "database");
        QTEST(config.filesDir, "filesDir");
        QCOMPARE(config.dataDir, QStringLiteral("/default"));
    }
};

// Option parsing needs no window system, so the application object is made without the GUI part.
QTEST_GUILESS_MAIN(TstServerConfig)
#include "tst_server_config.moc"
