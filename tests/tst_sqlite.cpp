// The SQLite layer (src/sqlite): binding round trips, errors, the statement cache and the
// transaction guard, on a file in a temporary folder.
#include "sqlite/sqlite_connection.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <stdexcept>

using Sqlite::Connection;
using Sqlite::Error;
using Sqlite::Query;

namespace {

// The text of the Error that work throws ("" when it succeeds).
template<typename Work>
QString failure(Work &&work)
{
    try {
        work();
    } catch (const Error &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

} // namespace

class TestSqlite : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString file(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void textsRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("ascii") << QStringLiteral("hello");
        QTest::newRow("embedded NUL") << QString::fromUtf16(u"a\0b\0", 4);
        QTest::newRow("non-BMP") << QString::fromUtf16(u"smile \U0001F600 \U00010348");
        QTest::newRow("accents") << QStringLiteral("d\u00e9j\u00e0 vu");
    }
    void textsRoundTrip()
    {
        QFETCH(QString, text);
        Connection c(file("texts.db"));
        Query q = c.query(QStringLiteral("SELECT ?, typeof(?), length(CAST(? AS BLOB))"));
        q.add(text).add(text).add(text);
        QVERIFY(q.step());
        QCOMPARE(q.kind(0), Query::Kind::Text);
        QCOMPARE(q.text(0), text);
        QCOMPARE(q.value(0), QVariant(text));
        QCOMPARE(q.text(1), QStringLiteral("text"));
        QCOMPARE(q.integer(2), text.toUtf8().size());
        QVERIFY(!q.step());
    }

    void noncharactersReadBothWays()
    {
        Connection c(file("texts.db"));
        Query q = c.query(QStringLiteral("SELECT ?"));
        q.add(QString::fromUtf16(u"a\uFFFE\uFFFF"));
        QVERIFY(q.step());
        QCOMPARE(q.utf8(0), QByteArrayView("a\xef\xbf\xbe\xef\xbf\xbf"));
        QCOMPARE(q.text(0), QString::fromUtf16(u"a\uFFFE\uFFFF"));
        QCOMPARE(q.text16(0), QString::fromUtf16(u"a\uFFFD\uFFFD"));
    }

    void nullQStringIsEmptyText()
    {
        Connection c(file("values.db"));
        Query q = c.query(QStringLiteral("SELECT typeof(?), typeof(?)"));
        q.add(QString()).add(std::optional<QString>());
        QVERIFY(q.step());
        QCOMPARE(q.text(0), QStringLiteral("text"));
        QCOMPARE(q.text(1), QStringLiteral("null"));
    }

    void valuesRoundTrip()
    {
        Connection c(file("values.db"));
        const qint64 big = std::numeric_limits<qint64>::max();
        const qint64 small = std::numeric_limits<qint64>::min();
        const QByteArray blob("\0\1\2\xff", 4);
        Query q = c.query(QStringLiteral("SELECT ?, ?, ?, ?, ?, ?, ?"));
        q.bind(1, big).bind(2, small).bind(3, 2.5).bindBlob(4, blob).bindNull(5)
            .bind(6, std::optional<qint64>()).bindUtf8(7, QByteArrayLiteral("caf\xc3\xa9"));
        QVERIFY(q.step());
        QCOMPARE(q.columnCount(), 7);
        QCOMPARE(q.integer(0), big);
        QCOMPARE(q.integer(1), small);
        QCOMPARE(q.kind(2), Query::Kind::Float);
        QCOMPARE(q.real(2), 2.5);
        QCOMPARE(q.kind(3), Query::Kind::Blob);
        QCOMPARE(q.blob(3), blob);
        QCOMPARE(q.kind(4), Query::Kind::Null);
        QCOMPARE(q.value(4).typeId(), QMetaType::QString);
        QVERIFY(q.value(4).isNull());
        QCOMPARE(q.kind(5), Query::Kind::Null);
        QCOMPARE(q.text(6), QStringLiteral("caf\u00e9"));
        QCOMPARE(q.value(0), QVariant(qlonglong(big)));
    }

    void variantsBindAsQtSqlBindsThem()
    {
        Connection c(file("values.db"));
        Query q = c.query(QStringLiteral("SELECT typeof(?), typeof(?), typeof(?), typeof(?), "
                                         "typeof(?), typeof(?), ?"));
        q.addAll({QVariant(), QVariant(QByteArray()), QVariant(QByteArray("x")), QVariant(7),
            QVariant(true), QVariant(1.5), QVariant(quint64(9))});
        QVERIFY(q.step());
        QCOMPARE(q.text(0), QStringLiteral("null"));
        QCOMPARE(q.text(1), QStringLiteral("null"));
        QCOMPARE(q.text(2), QStringLiteral("blob"));
        QCOMPARE(q.text(3), QStringLiteral("integer"));
        QCOMPARE(q.text(4), QStringLiteral("integer"));
        QCOMPARE(q.text(5), QStringLiteral("real"));
        QCOMPARE(q.value(6), QVariant(QStringLiteral("9")));
    }

    void columnNames()
    {
        Connection c(file("values.db"));
        Query q = c.query(QStringLiteral("SELECT 1 AS one, 2 AS \"two words\""));
        QCOMPARE(q.columnName(0), QStringLiteral("one"));
        QCOMPARE(q.columnName(1), QStringLiteral("two words"));
    }

    void errorsCarrySqliteText()
    {
        Connection c(file("errors.db"));
        c.execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
                                    "DELETE FROM t; INSERT INTO t VALUES (1, 'a');"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELEC 1")); }),
            QStringLiteral("near \"SELEC\": syntax error"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT * FROM missing")); }),
            QStringLiteral("no such table: missing"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("INSERT INTO t VALUES (1, 'b')")).run(); }),
            QStringLiteral("UNIQUE constraint failed: t.id"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("INSERT INTO t VALUES (2, NULL)")).run(); }),
            QStringLiteral("NOT NULL constraint failed: t.v"));
        QCOMPARE(failure([&] { c.execScript(QStringLiteral("SELECT * FROM absent")); }),
            QStringLiteral("no such table: absent"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT 1; SELECT 2")); }),
            QStringLiteral("Unable to execute multiple statements at a time"));
        try {
            c.query(QStringLiteral("INSERT INTO t VALUES (1, 'b')")).run();
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.code(), 1555); // SQLITE_CONSTRAINT_PRIMARYKEY
        }
        QCOMPARE(c.query(QStringLiteral("SELECT count(*) FROM t")).step(), true);
    }

    void parameterCountsAreChecked()
    {
        Connection c(file("errors.db"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT ?, ?")).add(1).step(); }),
            QStringLiteral("1 arguments for 2 parameters"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT ?, ?")).add(1).add(2).add(3); }),
            QStringLiteral("more arguments than the 2 parameters"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT ?")).addAll({}); }),
            QStringLiteral("0 arguments for 1 parameters"));
        QCOMPARE(failure([&] { c.query(QStringLiteral("SELECT ?")).run(); }),
            QStringLiteral("0 arguments for 1 parameters"));
    }

    void openFailureNamesTheFile()
    {
        const QString path = file("no/such/folder/x.db");
        QCOMPARE(failure([&] { Connection c(path); }),
            QStringLiteral("cannot open %1: unable to open database file").arg(path));
    }

    void cacheReusesStatementsAndResetsThem()
    {
        Connection c(file("cache.db"));
        Sqlite::Statement &first = c.cached(QStringLiteral("SELECT ? UNION ALL SELECT 2"));
        QCOMPARE(&c.cached(QStringLiteral("SELECT ? UNION ALL SELECT 2")), &first);
        static const Sqlite::StatementText text(QStringLiteral("SELECT ? UNION ALL SELECT 2"));
        QCOMPARE(&c.cached(text), &first);
        QCOMPARE(&c.cached(text), &first);
        QCOMPARE(first.parameterCount(), 1);
        // A run left after its first row (an exception in its reader) is reset when it ends:
        // the next run starts from the first row again with new values.
        try {
            Query q = c.query(text);
            q.add(5);
            QVERIFY(q.step());
            throw std::runtime_error("stopped by the reader");
        } catch (const std::runtime_error &) {
        }
        QList<qint64> seen;
        Query q = c.query(text);
        q.add(7);
        while (q.step())
            seen.append(q.integer(0));
        QCOMPARE(seen, (QList<qint64>{7, 2}));
        QCOMPARE(c.query(QStringLiteral("SELECT 1")).run(), 0);
    }

    void transactionRollsBackOnThrow()
    {
        Connection c(file("tx.db"));
        c.execScript(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        const auto count = [&] {
            Query q = c.query(QStringLiteral("SELECT count(*) FROM t"));
            q.step();
            return q.integer(0);
        };
        try {
            Sqlite::Transaction transaction(c);
            c.query(QStringLiteral("INSERT INTO t VALUES (?)")).add(1).run();
            QCOMPARE(count(), 1);
            throw std::runtime_error("abandoned");
        } catch (const std::runtime_error &) {
        }
        QCOMPARE(count(), 0);
        {
            Sqlite::Transaction transaction(c, Sqlite::Transaction::Mode::Deferred);
            QCOMPARE(c.query(QStringLiteral("INSERT INTO t VALUES (?)")).add(2).run(), 1);
            QCOMPARE(c.changes(), 1);
            QCOMPARE(c.lastInsertRowId(), 1);
            transaction.commit();
        }
        QCOMPARE(count(), 1);
    }

    void busyTimeoutLetsALockedWriteFail()
    {
        const QString path = file("busy.db");
        Connection a(path);
        Connection b(path);
        a.execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS t (n INTEGER)"));
        b.setBusyTimeout(10);
        Sqlite::Transaction held(a);
        QCOMPARE(failure([&] { Sqlite::Transaction waiting(b); }),
            QStringLiteral("database is locked"));
        QCOMPARE(b.errorText(), QStringLiteral("database is locked"));
    }
};

QTEST_GUILESS_MAIN(TestSqlite)
#include "tst_sqlite.moc"
