// A damaged chat database, found at opening or by a statement during use (the file is not read
// through at opening): it is set aside under a time-stamped name, a new file takes what follows,
// the operation that found the damage runs again on it, and the listeners hear of it. Damage in
// the attached search file leaves the chat file alone.
#include "support/database_fixture.h"

#include "services/storage/message_search.h"
#include "services/storage/search_index.h"

using namespace dbtest;

namespace {

constexpr qint64 kPage = 4096;

// Overwrites length bytes from offset (to the end when length < 0) with a pattern that no
// b-tree page starts with.
void damage(const QString &path, qint64 offset, qint64 length)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = length < 0 ? file.size() - offset : length;
    QVERIFY2(size > 0 && offset + size <= file.size(), qPrintable(path));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(QByteArray(size, char(0xff))), size);
}

// A history spread over many pages, written and checkpointed into the file (the service closed).
void seedHistory(const QString &documentsDir)
{
    DatabaseService db(documentsDir);
    for (int i = 0; i < 300; ++i) {
        ChatMessage m = message(QStringLiteral("old-%1").arg(i), "a", "b", i);
        m.content = QString(400, QLatin1Char('x'));
        db.queueMessage(m, [](std::exception_ptr) {});
    }
    await(db.open());
}

QStringList setAsideFiles(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("oskel.db.damaged-*")}, QDir::Files);
}

} // namespace

class TstDatabaseDamage : public QObject
{
    Q_OBJECT

private slots:
    void damagedFileIsSetAsideAndStartedAgain_data()
    {
        QTest::addColumn<bool>("openFirst"); // the damage comes after the service has opened
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("byWrite"); // a write finds it, else a read
        // The first page holds the file header (the first 100 bytes) and the table of tables.
        QTest::newRow("table of tables, before opening") << false << qint64(100) << qint64(3000) << false;
        QTest::newRow("table pages, before opening") << false << kPage << qint64(-1) << false;
        QTest::newRow("table pages, after opening, found by a read") << true << kPage << qint64(-1) << false;
        QTest::newRow("table pages, after opening, found by a write") << true << kPage << qint64(-1) << true;
    }
    void damagedFileIsSetAsideAndStartedAgain()
    {
        QFETCH(bool, openFirst);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, byWrite);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("oskel.db"));
        seedHistory(dir.path());
        const qint64 originalSize = QFileInfo(path).size();
        QVERIFY(originalSize > 20 * kPage);

        LogCapture log;
        DatabaseService db(dir.path());
        QObject listener;
        QStringList heard;
        db.worker().onDamage(&listener, [&](const QString &aside) { heard.append(aside); });
        if (openFirst)
            await(db.open());
        damage(path, offset, length);
        if (QTest::currentTestFailed())
            return;

        // The operation that met the damage succeeds, on the new file.
        if (byWrite)
            await(db.insertMessage(message("new", "a", "b", 1000)));
        QCOMPARE(ids(await(db.getMessages("b", "a"))), byWrite ? QStringList{"new"} : QStringList());

        const QStringList aside = setAsideFiles(dir);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^oskel\\.db\\.damaged-\\d{8}-\\d{6}$")).match(aside.at(0)).hasMatch(),
                 qPrintable(aside.at(0)));
        QCOMPARE(QFileInfo(dir.filePath(aside.at(0))).size(), originalSize);
        QVERIFY2(log.contains(QStringLiteral("[DB] Damaged database ") + path), qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(aside.at(0)));
        QTRY_COMPARE(heard, QStringList{dir.filePath(aside.at(0))});

        await(db.insertMessage(message("later", "b", "a", 2000)));
        QCOMPARE(ids(await(db.getMessages("b", "a"))), byWrite ? QStringList({"new", "later"}) : QStringList{"later"});
        QCOMPARE(SqlConnection(path).scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(heard.size(), 1);
    }

    // Statements that fail on the attached search file's pages do not make the chat file go.
    void damagedSearchFileLeavesTheChatFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("oskel.db"));
        seedHistory(dir.path());
        damage(SearchIndex::pathBeside(path), kPage, -1);
        if (QTest::currentTestFailed())
            return;

        LogCapture log;
        {
            MessageSearch search(dir.path());
            DatabaseService db(dir.path());
            QObject listener;
            bool heard = false;
            db.worker().onDamage(&listener, [&](const QString &) { heard = true; });
            QStringList errors{errorOf(db.open())};
            try {
                await(search.find(QStringLiteral("xxxx"), "b"));
            } catch (const DatabaseError &e) {
                errors.append(QString::fromUtf8(e.what()));
            }
            QVERIFY2(errors.join(QString()).contains(QStringLiteral("malformed")), qPrintable(errors.join('\n')));
            QVERIFY(!heard);
        }
        QVERIFY(setAsideFiles(dir).isEmpty());
        QVERIFY(!log.contains(QStringLiteral("[DB] Damaged database")));
        QCOMPARE(SqlConnection(path).scalar(QStringLiteral("SELECT count(*) FROM messages")).toInt(), 300);
    }
};

QTEST_GUILESS_MAIN(TstDatabaseDamage)
#include "tst_database_damage.moc"
