// The autostart entry: written with the program, --hidden and the arguments it was started with,
// in the desktop entry format's quoting; removed again; a failure to write it reported.
#include "platform/autostart.h"

#include <QTemporaryDir>
#include <QTest>

// The quoting is tested on its own through execLine; the other tests write real files, but inside
// a temporary folder, so the autostart folder of whoever runs them stays untouched.
class TstAutostart : public QObject
{
    Q_OBJECT

private slots:
    // Two escapes are applied in turn: the quoting of an argument, then the key file's own, which
    // doubles every backslash the first one added.
    void execLine_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringList{"/usr/bin/oskel", "--hidden"} << QStringLiteral("/usr/bin/oskel --hidden");
        QTest::newRow("space") << QStringList{"/opt/my apps/oskel", "--profile", "/home/a/b c"}
                               << QStringLiteral("\"/opt/my apps/oskel\" --profile \"/home/a/b c\"");
        // a"b becomes a\"b inside quotes and then a\\"b in the file. The dollar sign and the back
        // quote go the same way.
        QTest::newRow("quote, dollar, back quote")
            << QStringList{"oskel", "a\"b", "$HOME", "`x`"} << QStringLiteral("oskel \"a\\\\\"b\" \"\\\\$HOME\" \"\\\\`x\\\\`\"");
        // One backslash ends up as four: quoting makes it two, and the key file's escape doubles
        // those.
        QTest::newRow("backslash: quoted, then the key file's escape") << QStringList{"oskel", "a\\b"}
                                                                       << QStringLiteral("oskel \"a\\\\\\\\b\"");
        // In an Exec line a percent sign starts a field code, so a literal one is written twice.
        // It does not call for quotes.
        QTest::newRow("percent is doubled") << QStringList{"oskel", "--profile=/tmp/100%"}
                                            << QStringLiteral("oskel --profile=/tmp/100%%");
        // Without the quotes an empty argument would vanish from the line and the program would
        // get one fewer.
        QTest::newRow("empty argument") << QStringList{"oskel", ""} << QStringLiteral("oskel \"\"");
        QTest::newRow("Chinese is plain") << QStringList{"oskel", "--profile", "/tmp/用户"}
                                          << QStringLiteral("oskel --profile /tmp/用户");
    }
    void execLine()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execLine(command), exec);
    }

    void writtenAndRemoved_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("no arguments") << QStringList{"/usr/bin/oskel"} << QStringLiteral("/usr/bin/oskel --hidden");
        QTest::newRow("its arguments follow --hidden")
            << QStringList{"/usr/bin/oskel", "--profile", "/p q", "--server", "127.0.0.1:9"}
            << QStringLiteral("/usr/bin/oskel --hidden --profile \"/p q\" --server 127.0.0.1:9");
        // When the program was itself started by the entry, --hidden is already in its command; it
        // must not pile up with each rewrite.
        QTest::newRow("started hidden: --hidden once") << QStringList{"/usr/bin/oskel", "--hidden", "--profile", "/p"}
                                                       << QStringLiteral("/usr/bin/oskel --hidden --profile /p");
    }
    void writtenAndRemoved()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        QTemporaryDir home;
        // Neither config nor autostart exists yet, so enabling has to make both levels.
        const Autostart entry(home.filePath(QStringLiteral("config/autostart")), command);
        QCOMPARE(entry.filePath(), home.filePath(QStringLiteral("config/autostart/oskel.desktop")));
        // Building the object writes nothing; only setEnabled touches the disk.
        QVERIFY(!entry.isEnabled());

        QVERIFY(entry.setEnabled(true)); // the folder is made
        QVERIFY(entry.isEnabled());
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        // Whole lines are compared, so extra text after the expected Exec value fails too. Apart
        // from the group header, the order of the lines is free.
        for (const QString &line : {QStringLiteral("Type=Application"), QStringLiteral("Name=Tavrin"),
                                    QStringLiteral("Icon=oskel"), QStringLiteral("Exec=") + exec})
            QVERIFY2(lines.contains(line), qPrintable(line));
        QVERIFY(entry.setEnabled(true)); // again: still one file, same text
        QVERIFY(entry.isEnabled());

        QVERIFY(entry.setEnabled(false));
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.setEnabled(false)); // nothing to remove is fine
    }

    void aFileInTheFolder_sPlaceIsReported()
    {
        QTemporaryDir home;
        // A plain file stands where the folder should be, so making the folder fails whatever
        // rights the test runs with.
        QFile blocker(home.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Autostart entry(blocker.fileName(), {QStringLiteral("oskel")});
        QString error;
        QVERIFY(!entry.setEnabled(true, &error));
        // The error pointer is optional, as the calls without it show; when given, a failure must
        // fill it.
        QVERIFY(!error.isEmpty());
        QVERIFY(!entry.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TstAutostart)
#include "tst_autostart.moc"
