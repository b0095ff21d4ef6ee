// The server's storage layer on its own, on SQLite, and on PostgreSQL when the test runs under
// tests/support/with-postgres: batches and transactions after a failure, the first start of
// several servers on one empty database, a group read again after another server changed it.
#include "tst_server_support.h"

#include "file_store.h"
#include "group_store.h"
#include "offline_queue.h"
#include "postgres_backend.h"
#include "server_database.h"

#include <thread>

namespace {
const QString insertUser = QStringLiteral("INSERT INTO users (id, username, password_hash, created_at) VALUES (?, ?, 'h', 1)");

bool hasUser(ServerDatabase &db, const QString &id)
{
    bool found = false;
    db.run(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}, [&](const ServerDatabase::Row &) {
        found = true;
        return false;
    });
    return found;
}
} // namespace

class TstServerStorage : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        database = std::make_unique<TestDatabase>(dir->filePath(QStringLiteral("storage.db")));
        db = std::make_unique<ServerDatabase>();
        QString error;
        QVERIFY2(db->open(database->address(), &error), qPrintable(error));
    }
    void cleanup()
    {
        db.reset();
        database.reset();
    }

    void numberedPlaceholders_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("none") << "SELECT 1" << "SELECT 1";
        QTest::newRow("in order") << "UPDATE t SET a = ? WHERE b = ? AND c > ?" << "UPDATE t SET a = $1 WHERE b = $2 AND c > $3";
        QTest::newRow("literal") << "SELECT '?', ? FROM t WHERE x = 'a''?'" << "SELECT '?', $1 FROM t WHERE x = 'a''?'";
        QTest::newRow("quoted name") << "SELECT \"a?\" FROM t WHERE b = ?" << "SELECT \"a?\" FROM t WHERE b = $1";
    }
    void numberedPlaceholders()
    {
        QFETCH(QString, sql);
        QFETCH(QString, numbered);
        QCOMPARE(PostgresBackend::numberedPlaceholders(sql), numbered);
    }

    // A statement that fails inside a batch costs at most that batch: the writes after it are
    // kept (PostgreSQL aborts the whole transaction at the failure).
    void batchGoesOnAfterAFailure()
    {
        QVERIFY(db->run(insertUser, {QStringLiteral("u1"), QStringLiteral("first")}));
        QList<bool> ends;
        db->setBatchListener([&](bool committed) { ends << committed; });
        {
            const ServerDatabase::BatchScope batch(*db);
            QVERIFY(!db->run(insertUser, {QStringLiteral("u1"), QStringLiteral("again")}));
            QVERIFY(db->run(insertUser, {QStringLiteral("u2"), QStringLiteral("second")}));
        }
        db->commitBatch();
        QVERIFY(!ends.isEmpty() && ends.last());
        QVERIFY(hasUser(*db, QStringLiteral("u2")));
    }

    // commit() says whether the transaction's writes were kept, also when a statement in it
    // failed (PostgreSQL answers such a COMMIT with ROLLBACK).
    void commitTellsWhetherKept()
    {
        QVERIFY(db->run(insertUser, {QStringLiteral("u1"), QStringLiteral("first")}));
        bool committed = false;
        {
            DbTransaction tx(*db);
            QVERIFY(db->run(insertUser, {QStringLiteral("u2"), QStringLiteral("second")}));
            QVERIFY(!db->run(insertUser, {QStringLiteral("u1"), QStringLiteral("again")}));
            committed = tx.commit();
        }
        QCOMPARE(hasUser(*db, QStringLiteral("u2")), committed);
    }

    // Servers starting at once on an empty database: one lays the tables, the others wait for
    // it and find them.
    void serversStartingTogether()
    {
        if (!TestDatabase::onPostgres())
            QSKIP("several servers share only a PostgreSQL database");
        const TestDatabase empty(QString{});
        constexpr int servers = 4;
        std::vector<QString> errors(servers);
        std::vector<std::thread> threads;
        for (int i = 0; i < servers; ++i) {
            threads.emplace_back([&, i] {
                ServerDatabase other;
                other.open(empty.address(), &errors[size_t(i)]);
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (const QString &error : errors)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        ServerDatabase check;
        QString error;
        QVERIFY2(check.open(empty.address(), &error), qPrintable(error));
        QStringList versions;
        QVERIFY(check.run(QStringLiteral("SELECT version FROM schema_version"), {}, [&](const ServerDatabase::Row &row) {
            versions << row.text(0);
            return true;
        }));
        QCOMPARE(versions, QStringList{QString::number(ServerDatabase::schemaVersion)});
    }

    // A connection the database server drops is made anew: the statement that finds it gone
    // outside a transaction runs again on the new one, and so do the statements after it.
    void connectionLostAndFound()
    {
        if (!TestDatabase::onPostgres())
            QSKIP("a SQLite file has no connection to lose");
        QVERIFY(db->run(insertUser, {QStringLiteral("u1"), QStringLiteral("first")}));
        QString pid;
        QVERIFY(db->run(QStringLiteral("SELECT pg_backend_pid()"), {}, [&](const ServerDatabase::Row &row) {
            pid = row.text(0);
            return false;
        }));
        QString error;
        QVERIFY2(PostgresBackend::execute(TestDatabase::postgres(), QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid),
                                          &error),
                 qPrintable(error));
        QVERIFY(hasUser(*db, QStringLiteral("u1")));
        QVERIFY(db->run(insertUser, {QStringLiteral("u2"), QStringLiteral("second")}));
        QVERIFY(hasUser(*db, QStringLiteral("u2")));
    }

    // Counts kept in memory are read again on request once another server wrote to the tables.
    void countsReadAgain()
    {
        OfflineQueue queue(*db, [] { return qint64(1000); }, 1'000'000, {{1000, 2}, {1000, 2}, {1000, 2}}, 16);
        QVERIFY(queue.store(QStringLiteral("s"), QStringLiteral("r"), QStringLiteral("m1"), "{}") > 0);
        QVERIFY(db->run(QStringLiteral("INSERT INTO pending_frames (recipient_id, sender_id, bytes, msg_id, created_at, frame)"
                                       " VALUES ('r', 's', 2, 'm2', 1000, '{}')")));
        queue.recount();
        QCOMPARE(queue.store(QStringLiteral("s"), QStringLiteral("r"), QStringLiteral("m3"), "{}"), 0);

        FileStore files(*db, dir->filePath(QStringLiteral("files")), [] { return qint64(1); });
        QCOMPARE(files.storedBytes(QStringLiteral("s")), 0);
        QVERIFY(db->run(QStringLiteral("INSERT INTO files (name, owner_id, size, mime_type, original_name, created_at)"
                                       " VALUES ('f', 's', 42, 'text/plain', 'f.txt', 1)")));
        files.recount(QStringLiteral("s"));
        QCOMPARE(files.storedBytes(QStringLiteral("s")), 42);
    }

    // A group changed behind the store's back (by another server) is seen once read again;
    // one removed is forgotten.
    void groupReadAgain()
    {
        for (const char *id : {"a", "b", "c"})
            QVERIFY(db->run(insertUser, {QString::fromLatin1(id), QString::fromLatin1(id)}));
        GroupStore groups(*db, [] { return qint64(1); });
        QVERIFY(groups.load());
        const std::optional<GroupRecord> g = groups.create(QStringLiteral("g"), QStringLiteral("a"), {QStringLiteral("b")});
        QVERIFY(g);
        QVERIFY(db->run(QStringLiteral("DELETE FROM group_members WHERE user_id = 'b'")));
        QVERIFY(db->run(QStringLiteral("INSERT INTO group_members (group_id, user_id) VALUES (?, 'c')"), {g->id}));
        QVERIFY(db->run(QStringLiteral("UPDATE groups SET name = 'renamed' WHERE id = ?"), {g->id}));
        QCOMPARE(groups.find(g->id)->members, (QStringList{"a", "b"}));
        QVERIFY(groups.reload(g->id));
        QCOMPARE(groups.find(g->id)->members, (QStringList{"a", "c"}));
        QCOMPARE(groups.find(g->id)->name, QStringLiteral("renamed"));
        QVERIFY(groups.groupsOf(QStringLiteral("b")).isEmpty());
        QCOMPARE(groups.groupsOf(QStringLiteral("c")).size(), 1);
        QVERIFY(db->run(QStringLiteral("DELETE FROM groups WHERE id = ?"), {g->id}));
        QVERIFY(groups.reload(g->id));
        QVERIFY(!groups.find(g->id));
        QVERIFY(groups.groupsOf(QStringLiteral("a")).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<ServerDatabase> db;
};

QTEST_MAIN(TstServerStorage)
#include "tst_server_storage.moc"
