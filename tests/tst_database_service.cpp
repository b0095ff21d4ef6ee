#include "core/logging.h"
#include "models/record_error.h"
#include "services/storage/database_error.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_queries.h"
#include "services/storage/sql_connection.h"
#include "support/qtsql_reference.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>

namespace {

template<typename T>
struct Holder
{
    using type = T;
};
template<>
struct Holder<void>
{
    using type = bool;
};

// Waits (on the event loop) for a task and returns its result or throws its exception.
template<typename T>
T await(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<typename Holder<T>::type> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    runner();
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        throw std::runtime_error("the database task never finished");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The text of the DatabaseError a task throws ("" when it succeeds).
QString errorOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const DatabaseError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

ChatMessage message(const QString &id, const QString &from, const QString &to, qint64 ms,
                    std::optional<QString> group = std::nullopt,
                    MessageStatus status = MessageStatus::sent)
{
    return ChatMessage{.id = id, .from = from, .to = to, .groupId = group,
                       .content = QStringLiteral("text of ") + id,
                       .timestamp = QDateTime::fromMSecsSinceEpoch(ms), .status = status};
}

QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out.append(m.id);
    return out;
}

QStringList column(const QList<RowMap> &rows, const QString &name)
{
    QStringList out;
    for (const RowMap &row : rows)
        out.append(row.value(name).toString());
    return out;
}

// Every field, the time's zone kind included; texts by their UTF-16 units (null and empty alike).
void compareMessages(const QList<ChatMessage> &got, const QList<ChatMessage> &want)
{
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        const ChatMessage &a = got[i];
        const ChatMessage &b = want[i];
        QCOMPARE(a.id, b.id);
        QCOMPARE(a.from, b.from);
        QCOMPARE(a.to, b.to);
        QCOMPARE(a.groupId, b.groupId);
        QCOMPARE(a.content, b.content);
        QCOMPARE(a.type, b.type);
        QCOMPARE(a.timestamp, b.timestamp);
        QCOMPARE(a.timestamp.timeSpec(), b.timestamp.timeSpec());
        QCOMPARE(a.status, b.status);
        QCOMPARE(a.file->fileName, b.file->fileName);
        QCOMPARE(a.file->fileSize, b.file->fileSize);
        QCOMPARE(a.file->fileUrl, b.file->fileUrl);
        QCOMPARE(a.file->mimeType, b.file->mimeType);
        QCOMPARE(a.file->audioDuration, b.file->audioDuration);
    }
}

// A value as QtSql's select gives it next to the same value read positionally.
QString describe(const QVariant &v)
{
    return QStringLiteral("%1 null=%2 %3")
        .arg(QString::fromLatin1(v.typeName()))
        .arg(v.isNull())
        .arg(v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                 : v.toString());
}

// Texts whose stored bytes must not depend on how they are bound (SQLite's own translation of
// UTF-16, which QtSql uses, or Qt's UTF-8): lone or misordered surrogates, NULs, byte order
// marks, noncharacters.
QList<std::pair<QString, QString>> oddTexts()
{
    const auto units = [](std::initializer_list<char16_t> list) {
        return QString(reinterpret_cast<const QChar *>(std::data(list)), qsizetype(list.size()));
    };
    return {
        {"ascii", "plain text?"},
        {"wide", QStringLiteral("第一 😀 line")},
        {"inner NUL", units({u'a', 0, u'b', 0})},
        {"lone high surrogate", units({u'a', 0xD800, u'b'})},
        {"high surrogate at the end", units({u'a', 0xDBFF})},
        {"lone low surrogate", units({0xDC00, u'x'})},
        {"reversed pair", units({0xDE00, 0xD83D, u'?'})},
        {"pair then lone high", units({0xD83D, 0xDE00, 0xD83D})},
        {"reversed byte order mark", units({0xFFFE, 0xFFFF, 0xFEFF, u'a'})},
        {"byte order mark", units({0xFEFF, u'a', 0xFEFF})},
        {"noncharacters", units({u'a', 0xFFFE, 0xFFFF})},
        {"empty", QStringLiteral("")},
    };
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A documents folder with its database service, and a second connection to look inside.
struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseService> db = std::make_unique<DatabaseService>(dir.path());

    QString file() const { return dir.filePath(QStringLiteral("oskel.db")); }
    // Opens the file first, so that the service makes it.
    SqlConnection inspect()
    {
        await(db->open());
        return SqlConnection(file());
    }
};

} // namespace

class TstDatabaseService : public QObject
{
    Q_OBJECT

private slots:
    void newFileGetsTheSchema()
    {
        LogCapture log;
        Store s;
        await(s.db->open());
        QCOMPARE(log.lines(), QStringList({QStringLiteral("[DB] Opening database at ") + s.file(),
                                           QStringLiteral("[DB] Tables created")}));

        SqlConnection c(s.file());
        QCOMPARE(c.scalar("PRAGMA user_version").toInt(), 2);
        QCOMPARE(c.scalar("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        const QStringList expected{
            "CREATE TABLE messages (id TEXT PRIMARY KEY, from_user TEXT NOT NULL, to_user TEXT NOT NULL, "
            "group_id TEXT, content TEXT NOT NULL, msg_type TEXT NOT NULL DEFAULT 'text', "
            "timestamp INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'sent', file_name TEXT, "
            "file_size INTEGER, file_url TEXT, mime_type TEXT, audio_duration INTEGER)",
            "CREATE INDEX idx_msg_from ON messages(from_user)",
            "CREATE INDEX idx_msg_to ON messages(to_user)",
            "CREATE INDEX idx_msg_group ON messages(group_id)",
            "CREATE INDEX idx_msg_ts ON messages(timestamp)",
            "CREATE TABLE contacts (id TEXT PRIMARY KEY, username TEXT NOT NULL, avatar_url TEXT, "
            "public_key TEXT, is_online INTEGER DEFAULT 0, last_seen INTEGER, last_message TEXT, "
            "unread_count INTEGER DEFAULT 0)",
            "CREATE TABLE groups_table (id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL, "
            "members TEXT NOT NULL, avatar_url TEXT, last_message TEXT, unread_count INTEGER DEFAULT 0)",
            "CREATE INDEX idx_msg_pair_ts ON messages(from_user, to_user, timestamp)",
            "CREATE INDEX idx_msg_group_ts ON messages(group_id, timestamp)",
        };
        QCOMPARE(column(c.select("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"), "sql"),
                 expected);

        // Opening it again later neither recreates nor changes anything.
        await(s.db->insertMessage(message("kept", "a", "b", 1)));
        s.db.reset();
        log.clear();
        DatabaseService again(s.dir.path());
        QCOMPARE(ids(await(again.getMessages("b", "a"))), QStringList{"kept"});
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[DB] Opening database at ") + s.file()});
    }

    void versionOneFileIsUpgraded()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(OSKEL_TEST_FIXTURES "/chat_db_v1.db"), dir.filePath("oskel.db")));
        QFile::setPermissions(dir.filePath("oskel.db"), QFile::ReadOwner | QFile::WriteOwner);
        LogCapture log;
        DatabaseService db(dir.path());

        const QList<ChatMessage> conversation = await(db.getMessages("bob", "alice"));
        QCOMPARE(ids(conversation), QStringList({"m1", "m2", "m3"}));
        QCOMPARE(conversation[1].type, MessageType::image);
        QCOMPARE(conversation[1].file->fileSize, std::optional<qint64>(2048));
        QCOMPARE(conversation[2].file->audioDuration, std::optional<qint64>(7));
        QCOMPARE(conversation[0].status, MessageStatus::read);
        const QList<ChatUser> contacts = await(db.loadContacts());
        QCOMPARE(contacts.size(), 2);
        QCOMPARE(contacts[0].username, QStringLiteral("Bob"));
        QVERIFY(contacts[0].online);
        QCOMPARE(contacts[0].lastSeenAt->toMSecsSinceEpoch(), 1700000000123);
        QCOMPARE(contacts[0].unread, 2);
        QVERIFY(await(db.loadGroups()).isEmpty());
        QVERIFY(!log.contains(QStringLiteral("[DB] Tables created")));

        await(db.saveGroup(ChatGroup{.id = "g", .name = "G", .owner = "alice", .members = {"alice", "bob"}}));
        QCOMPARE(await(db.loadGroups()).size(), 1);
        SqlConnection c(dir.filePath("oskel.db"));
        QCOMPARE(c.scalar("PRAGMA user_version").toInt(), 2);
        QCOMPARE(c.scalar("SELECT sql FROM sqlite_master WHERE name = 'groups_table'").toString(),
                 QStringLiteral("CREATE TABLE groups_table (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                "owner_id TEXT NOT NULL, members TEXT NOT NULL, avatar_url TEXT, "
                                "last_message TEXT, unread_count INTEGER DEFAULT 0)"));
        QCOMPARE(c.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_msg_pair_ts', 'idx_msg_group_ts')").toInt(), 2);
    }

    void unknownFilesAreRefusedUntouched_data()
    {
        QTest::addColumn<QByteArray>("setup"); // SQL run on the file, or raw bytes
        QTest::addColumn<bool>("isSql");
        QTest::addColumn<QString>("reason");
        QTest::newRow("newer version") << QByteArray("CREATE TABLE future (x); PRAGMA user_version = 3") << true << "version 3";
        QTest::newRow("negative version") << QByteArray("CREATE TABLE odd (x); PRAGMA user_version = -1") << true << "version -1";
        QTest::newRow("not a database") << QByteArray("this is a text file, not a database\n").repeated(200) << false << "not a database";
    }
    void unknownFilesAreRefusedUntouched()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, isSql);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath("oskel.db");
        if (isSql) {
            SqlConnection c(path);
            for (const QByteArray &statement : setup.split(';'))
                c.exec(QString::fromUtf8(statement));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(setup);
        }
        const QByteArray before = fileBytes(path);
        QVERIFY(!before.isEmpty());

        LogCapture log;
        DatabaseService db(dir.path());
        // Every attempt opens again and is refused again.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const QString error = errorOf(db.insertMessage(message("m", "a", "b", 1)));
            QVERIFY2(error.contains(reason), qPrintable(error));
            QCOMPARE(log.count(QStringLiteral("[DB] Opening database at ") + path), attempt);
        }
        QCOMPARE(fileBytes(path), before);
    }

    void failedOpeningIsRetried()
    {
        QTemporaryDir dir;
        const QString docs = dir.filePath("documents");
        {
            QFile blocker(docs); // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        DatabaseService db(docs);
        QVERIFY(!errorOf(db.open()).isEmpty());
        QVERIFY(!errorOf(db.saveContact(ChatUser{.id = "u", .username = "U"})).isEmpty());
        QVERIFY(QFile::remove(docs));
        await(db.saveContact(ChatUser{.id = "u", .username = "U"}));
        QCOMPARE(await(db.loadContacts()).size(), 1);

        DatabaseService nowhere{QString()};
        QVERIFY(errorOf(nowhere.open()).contains(QStringLiteral("documents")));
    }

    void servicesShareOneWorkerPerFile()
    {
        QTemporaryDir one, two;
        DatabaseService a(one.path()), b(one.path() + QStringLiteral("/./")), c(two.path());
        QCOMPARE(&a.worker(), &b.worker());
        QVERIFY(&a.worker() != &c.worker());
        await(a.insertMessage(message("shared", "x", "y", 1)));
        QCOMPARE(ids(await(b.getMessages("x", "y"))), QStringList{"shared"});
        QVERIFY(await(c.getMessages("x", "y")).isEmpty());
    }

    void messagesRoundTripAndReplace()
    {
        Store s;
        const ChatMessage full{.id = "f", .from = "me", .to = "g1", .groupId = "g1",
                               .content = "图片", .type = MessageType::image,
                               .timestamp = QDateTime::fromMSecsSinceEpoch(-1500),
                               .status = MessageStatus::delivered,
                               .file = MessageFile{.fileName = "a.png", .fileSize = 123, .fileUrl = "/f/a.png",
                                                   .mimeType = "image/png", .audioDuration = 4}};
        await(s.db->insertMessage(full));
        QCOMPARE(await(s.db->getGroupMessages("g1")).value(0).toJson(), full.toJson());

        ChatMessage second = message("f", "me", "g1", 10, "g1");
        second.content = "second";
        await(s.db->insertMessage(second));
        const QList<ChatMessage> after = await(s.db->getGroupMessages("g1"));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].toJson(), second.toJson());

        // No sender bound: stored as an empty text, not refused as NULL.
        await(s.db->insertMessage(ChatMessage{.id = "anon", .to = "peer"}));
        QCOMPARE(await(s.db->getMessages("peer", "")).value(0).from, QString(""));
    }

    void pagesAreNewestFirstAndScrollBack_data()
    {
        QTest::addColumn<bool>("group");
        QTest::newRow("one-to-one") << false;
        QTest::newRow("group") << true;
    }
    void pagesAreNewestFirstAndScrollBack()
    {
        QFETCH(bool, group);
        Store s;
        // 130 messages in both directions, inserted out of time order, three to a millisecond
        // (ties keep insertion order), among messages of other conversations.
        QList<ChatMessage> inserted;
        for (int k = 0; k < 130; ++k) {
            const int i = (k * 37) % 130;
            const bool mine = i % 2 == 0;
            const QString id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
            inserted.append(group ? message(id, mine ? "me" : "peer", "g", 1000 + i / 3, "g")
                                  : message(id, mine ? "me" : "peer", mine ? "peer" : "me", 1000 + i / 3));
            await(s.db->insertMessage(inserted.last()));
            await(s.db->insertMessage(message(id + "-third", "peer", "third", 1000 + i)));
            await(s.db->insertMessage(message(id + "-other", "me", "g2", 1000 + i, "g2")));
        }
        QList<ChatMessage> expected = inserted;
        std::stable_sort(expected.begin(), expected.end(), [](const ChatMessage &a, const ChatMessage &b) {
            return a.timestamp < b.timestamp;
        });

        const auto first = [&] {
            return await(group ? s.db->getGroupMessages("g") : s.db->getMessages("peer", "me"));
        };
        const auto before = [&](const QString &id) {
            return await(group ? s.db->getGroupMessagesBefore("g", id)
                               : s.db->getMessagesBefore("peer", "me", id));
        };
        QList<QList<ChatMessage>> pages{first()};
        while (!pages.first().isEmpty())
            pages.prepend(before(pages.first().first().id));
        QCOMPARE(pages.size(), 4); // 30 + 50 + 50, then nothing older
        QCOMPARE(pages[1].size(), 30);
        QCOMPARE(pages[3].size(), 50);
        QCOMPARE(ids(pages[1] + pages[2] + pages[3]), ids(expected));

        QVERIFY(before("no-such-id").isEmpty());
        QVERIFY(before("c001-third").isEmpty()); // belongs to another conversation
    }

    void conversationsKeepToTheirParties()
    {
        Store s;
        for (const ChatMessage &m : {message("ab", "a", "b", 1), message("ba", "b", "a", 2),
                                     message("ac", "a", "c", 3), message("cb", "c", "b", 4),
                                     message("aa", "a", "a", 5), message("ag", "a", "g", 6, "g")})
            await(s.db->insertMessage(m));
        QCOMPARE(ids(await(s.db->getMessages("b", "a"))), QStringList({"ab", "ba"}));
        QCOMPARE(ids(await(s.db->getMessages("a", "b"))), QStringList({"ab", "ba"}));
        QCOMPARE(ids(await(s.db->getMessages("a", "a"))), QStringList{"aa"}); // notes to self, once
        QCOMPARE(ids(await(s.db->getMessagesBefore("a", "a", "aa"))), QStringList{});
    }

    void newestPagesOfManyMatchOnePageEach()
    {
        Store s;
        // Conversations larger than a page, one empty peer, one unknown group, notes to self.
        for (int i = 0; i < 60; ++i) {
            const bool mine = i % 2 == 0;
            const QString n = QString::number(i);
            await(s.db->insertMessage(message("b" + n, mine ? "a" : "b", mine ? "b" : "a", 1000 + i / 2)));
            await(s.db->insertMessage(message("c" + n, "c", "a", 2000 - i)));
            await(s.db->insertMessage(message("g" + n, mine ? "a" : "b", "g", 3000 + i, "g")));
        }
        await(s.db->insertMessage(message("aa", "a", "a", 5)));
        const QStringList peers{"c", "nobody", "b", "a"};
        const QStringList groups{"none", "g"};
        const DatabaseService::Pages pages = await(s.db->getNewestPages(peers, "a", groups));
        QCOMPARE(pages.peers.size(), peers.size());
        QCOMPARE(pages.groups.size(), groups.size());
        for (qsizetype i = 0; i < peers.size(); ++i)
            QCOMPARE(ids(pages.peers[i]), ids(await(s.db->getMessages(peers[i], "a"))));
        for (qsizetype i = 0; i < groups.size(); ++i)
            QCOMPARE(ids(pages.groups[i]), ids(await(s.db->getGroupMessages(groups[i]))));
        QCOMPARE(pages.peers[0].size(), MessageQueries::pageSize);
        QCOMPARE(pages.peers[0].first().id, QString("c49")); // oldest of the newest 50
        QVERIFY(pages.peers[1].isEmpty());
        QCOMPARE(ids(pages.peers[3]), QStringList{"aa"});
        QVERIFY(pages.groups[0].isEmpty());
        QCOMPARE(pages.groups[1].last().id, QString("g59"));
        const DatabaseService::Pages none = await(s.db->getNewestPages({}, "a", {}));
        QVERIFY(none.peers.isEmpty() && none.groups.isEmpty());
    }

    void deletions()
    {
        Store s;
        for (const ChatMessage &m : {message("1", "me", "peer", 1), message("2", "peer", "me", 2),
                                     message("3", "peer", "g", 3, "g"), message("4", "other", "g", 4, "g"),
                                     message("5", "me", "other", 5), message("6", "other", "me", 6)})
            await(s.db->insertMessage(m));
        SqlConnection c = s.inspect();
        const auto remaining = [&] { return column(c.select("SELECT id FROM messages ORDER BY id"), "id"); };

        await(s.db->deleteConversation("peer"));
        QCOMPARE(remaining(), QStringList({"4", "5", "6"})); // the peer's group message went too
        await(s.db->deleteConversation("g", true));
        QCOMPARE(remaining(), QStringList({"5", "6"}));
        await(s.db->deleteMessage("5"));
        QCOMPARE(remaining(), QStringList{"6"});

        await(s.db->saveContact(ChatUser{.id = "u1", .username = "U1"}));
        await(s.db->saveContact(ChatUser{.id = "u2", .username = "U2"}));
        await(s.db->deleteContact("u1"));
        QCOMPARE(column(c.select("SELECT id FROM contacts"), "id"), QStringList{"u2"});
        await(s.db->saveGroup(ChatGroup{.id = "g1", .name = "G1", .owner = "u2"}));
        await(s.db->deleteGroup("g1"));
        QCOMPARE(c.scalar("SELECT count(*) FROM groups_table").toInt(), 0);
    }

    void statusesAndPendingOwnMessages()
    {
        Store s;
        for (const ChatMessage &m : {message("p1", "me", "x", 300, {}, MessageStatus::sending),
                                     message("p2", "me", "x", 100, {}, MessageStatus::failed),
                                     message("p3", "me", "x", 50, {}, MessageStatus::sent),
                                     message("p4", "me", "g", 100, "g", MessageStatus::sending),
                                     message("q1", "x", "me", 10, {}, MessageStatus::sending)})
            await(s.db->insertMessage(m));
        // A failed message is not sent again by itself: only the sending ones are pending.
        QCOMPARE(ids(await(s.db->pendingOwnMessages("me"))), QStringList({"p4", "p1"}));

        await(s.db->updateMessageStatus("p1"));
        await(s.db->setMessageStatus("p2", MessageStatus::sent));
        QCOMPARE(ids(await(s.db->pendingOwnMessages("me"))), QStringList{"p4"});
        const QList<ChatMessage> conversation = await(s.db->getMessages("x", "me"));
        QCOMPARE(conversation.last().id, QStringLiteral("p1"));
        QCOMPARE(conversation.last().status, MessageStatus::read);
    }

    void contactsRoundTripOrderAndReplace()
    {
        Store s;
        const ChatUser full{.id = "c1", .username = "Zed", .avatarUrl = "/a/z.png",
                            .publicKeyB64 = "S0VZ", .online = true,
                            .lastSeenAt = QDateTime::fromSecsSinceEpoch(1000000000),
                            .lastPreview = "see you", .unread = 3};
        await(s.db->saveContact(full));
        await(s.db->saveContact(ChatUser{.id = "c2", .username = "amy"}));
        await(s.db->saveContact(ChatUser{.id = "c3", .username = "Bob"}));
        SqlConnection c = s.inspect();
        QCOMPARE(c.scalar("SELECT last_seen FROM contacts WHERE id = 'c1'").toLongLong(), 1000000000000);

        const auto names = [](const QList<ChatUser> &users) {
            QStringList out;
            for (const ChatUser &u : users)
                out.append(u.username);
            return out;
        };
        QList<ChatUser> contacts = await(s.db->loadContacts());
        QCOMPARE(names(contacts), QStringList({"Bob", "Zed", "amy"})); // byte order of the text
        const ChatUser &z = contacts[1];
        QCOMPARE(z.id, full.id);
        QCOMPARE(z.avatarUrl, full.avatarUrl);
        QCOMPARE(z.publicKeyB64, full.publicKeyB64);
        QVERIFY(z.online);
        QCOMPARE(z.lastSeenAt, full.lastSeenAt);
        QCOMPARE(z.lastPreview, full.lastPreview);
        QCOMPARE(z.unread, 3);
        QVERIFY(!contacts[0].avatarUrl && !contacts[0].lastSeenAt && !contacts[0].lastPreview);

        await(s.db->saveContact(ChatUser{.id = "c1", .username = "Al"}));
        contacts = await(s.db->loadContacts());
        QCOMPARE(names(contacts), QStringList({"Al", "Bob", "amy"}));
        QVERIFY(!contacts[0].online && !contacts[0].publicKeyB64 && contacts[0].unread == 0);
    }

    void storedOnlineFlag_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("online");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("NULL") << "NULL" << false;
        QTest::newRow("text") << "'yes'" << false;
    }
    void storedOnlineFlag()
    {
        QFETCH(QString, value);
        QFETCH(bool, online);
        Store s;
        s.inspect().exec(QStringLiteral("INSERT INTO contacts (id, username, is_online, unread_count) "
                                        "VALUES ('c', 'C', %1, NULL)").arg(value));
        const QList<ChatUser> contacts = await(s.db->loadContacts());
        QCOMPARE(contacts.value(0).online, online);
        QCOMPARE(contacts.value(0).unread, 0);
    }

    void groupsMembersAndReplace_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("one") << "u1" << QStringList{"u1"};
        QTest::newRow("double comma") << "u1,,u2" << QStringList{"u1", "u2"};
        QTest::newRow("edge commas") << ",u1," << QStringList{"u1"};
        QTest::newRow("spaces kept") << "u1, u2" << QStringList{"u1", " u2"};
    }
    void groupsMembersAndReplace()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, members);
        Store s;
        s.inspect().exec("INSERT INTO groups_table (id, name, owner_id, members, unread_count) "
                         "VALUES ('g', 'G', 'o', ?, NULL)", {stored});
        const QList<ChatGroup> groups = await(s.db->loadGroups());
        QCOMPARE(groups.value(0).members, members);
        QCOMPARE(groups.value(0).unread, 0);

        // Saving again replaces the row; members are stored joined by ",".
        const ChatGroup again{.id = "g", .name = "新名字", .owner = "o2", .members = {"a", "b"},
                              .avatarUrl = "/g.png", .lastPreview = "hi", .unread = 4};
        await(s.db->saveGroup(again));
        SqlConnection c(s.file());
        QCOMPARE(column(c.select("SELECT members FROM groups_table"), "members"), QStringList{"a,b"});
        const ChatGroup back = await(s.db->loadGroups()).value(0);
        QCOMPARE(back.name, again.name);
        QCOMPARE(back.owner, again.owner);
        QCOMPARE(back.members, again.members);
        QCOMPARE(back.avatarUrl, again.avatarUrl);
        QCOMPARE(back.lastPreview, again.lastPreview);
        QCOMPARE(back.unread, 4);

        const QString error = errorOf(s.db->saveGroup(ChatGroup{.id = "bad", .name = "B", .owner = "o", .members = {"x,y"}}));
        QVERIFY2(error.contains(QStringLiteral("\",\"")), qPrintable(error));
        QCOMPARE(await(s.db->loadGroups()).size(), 1);
    }

    void unreadableRowsFailTheLoad_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<int>("load"); // 0 messages, 1 contacts
        QTest::addColumn<QString>("reason");
        QTest::newRow("text timestamp") << "INSERT INTO messages (id, from_user, to_user, content, timestamp) VALUES ('m', 'a', 'b', 'x', 'soon')" << 0 << "\"timestamp\"";
        QTest::newRow("blob content") << "INSERT INTO messages (id, from_user, to_user, content, timestamp) VALUES ('m', 'a', 'b', x'00', 1)" << 0 << "\"content\"";
        QTest::newRow("contact without id") << "INSERT INTO contacts (id, username) VALUES (NULL, 'x')" << 1 << "\"id\"";
        QTest::newRow("text unread count") << "INSERT INTO contacts (id, username, unread_count) VALUES ('c', 'x', 'many')" << 1 << "\"unread_count\"";
    }
    void unreadableRowsFailTheLoad()
    {
        QFETCH(QString, insert);
        QFETCH(int, load);
        QFETCH(QString, reason);
        Store s;
        s.inspect().exec(insert);
        try {
            if (load == 0)
                await(s.db->getMessages("b", "a"));
            else
                await(s.db->loadContacts());
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // The positional read gives what QtSql gives, value by value, with the arguments bound the
    // same way: SQLite's kinds, odd texts (bad UTF-8 is replaced by SQLite's rules, not Qt's).
    void positionalReadMatchesQtSql_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("integer") << "?" << QVariant(qint64(1) << 40);
        QTest::newRow("int argument") << "?" << QVariant(7);
        QTest::newRow("bool argument") << "?" << QVariant(true);
        QTest::newRow("real") << "? / 4.0" << QVariant(3);
        QTest::newRow("text") << "?" << QVariant(QStringLiteral("第一 😀 line"));
        QTest::newRow("empty text") << "?" << QVariant(QStringLiteral(""));
        QTest::newRow("null text argument") << "?" << QVariant(QString());
        QTest::newRow("no value") << "?" << QVariant();
        QTest::newRow("blob") << "?" << QVariant(QByteArray("\x00\xff", 2));
        QTest::newRow("empty blob") << "?" << QVariant(QByteArray(""));
        QTest::newRow("bad utf-8") << "CAST(x'41ff42c0af' AS TEXT) || ?" << QVariant(QStringLiteral("z"));
        QTest::newRow("cut utf-8") << "CAST(x'61e4b8' AS TEXT) || ?" << QVariant(QStringLiteral(""));
        QTest::newRow("encoded surrogate") << "CAST(x'eda080' AS TEXT) || ?" << QVariant(QStringLiteral(""));
        QTest::newRow("inner NUL") << "CAST(x'610062' AS TEXT) || ?" << QVariant(QStringLiteral("c"));
        QTest::newRow("typeof argument") << "typeof(?)" << QVariant(2.5);
        // What is stored for a text argument, byte for byte (hex of the stored UTF-8).
        for (const auto &[name, text] : oddTexts())
            QTest::newRow(qPrintable(QStringLiteral("stored ") + name)) << "(SELECT typeof(t) || hex(t) FROM (SELECT ? AS t))" << QVariant(text);
    }
    void positionalReadMatchesQtSql()
    {
        QFETCH(QString, expression);
        QFETCH(QVariant, argument);
        Store s;
        SqlConnection c = s.inspect();
        const QString sql = QStringLiteral("SELECT %1 AS v, 'x' AS w").arg(expression);
        const QList<RowMap> rows = QtSqlReference::run(s.file(), sql, {argument});
        QCOMPARE(rows.size(), 1);
        for (int pass = 0; pass < 2; ++pass) { // the second use runs the cached statement
            const QList<RowMap> positional = c.select(sql, {argument});
            QCOMPARE(positional.size(), 1);
            QCOMPARE(positional[0].columns(), rows[0].columns());
            for (const QString &name : rows[0].columns())
                QCOMPARE(describe(positional[0].value(name)), describe(rows[0].value(name)));
        }
    }

    void positionalReadErrors()
    {
        Store s;
        SqlConnection c = s.inspect();
        const auto failure = [&](const QString &sql, const QVariantList &args) {
            try {
                Sqlite::Query query = c.query(sql);
                for (query.addAll(args); query.step();)
                    throw RecordError("stopped by the reader");
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QVERIFY(failure("SELECT * FROM nowhere", {}).contains(QStringLiteral("no such table")));
        QVERIFY(failure("SELECT ?", {}).contains(QStringLiteral("0 arguments for 1 parameters")));
        QVERIFY(failure("SELECT abs(?)", {QVariant(std::numeric_limits<qint64>::min())}).contains(QStringLiteral("integer overflow")));
        // A reader's exception passes on, and the statement is ready for its next use.
        QCOMPARE(failure("SELECT ? UNION ALL SELECT 2", {1}), QStringLiteral("stopped by the reader"));
        QList<qint64> seen;
        Sqlite::Query query = c.query(QStringLiteral("SELECT ? UNION ALL SELECT 2"));
        for (query.addAll({5}); query.step();)
            seen.append(query.integer(0));
        QCOMPARE(seen, QList<qint64>({5, 2}));
    }

    // A message row written from the message's fields (awaited or queued) is stored byte for
    // byte as QtSql stores the same row form, odd texts in every text column included.
    void messageRowsStoredAsQtSqlStoresThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("queued");
        for (const auto &[name, text] : oddTexts()) {
            QTest::newRow(qPrintable(name + QStringLiteral(" awaited"))) << text << false;
            QTest::newRow(qPrintable(name + QStringLiteral(" queued"))) << text << true;
        }
    }
    void messageRowsStoredAsQtSqlStoresThem()
    {
        QFETCH(QString, text);
        QFETCH(bool, queued);
        Store s;
        ChatMessage m{.id = text + QStringLiteral("#1"), .from = text, .to = text + text,
                      .groupId = text, .content = text, .type = MessageType::voice,
                      .timestamp = QDateTime::fromMSecsSinceEpoch(-7), .status = MessageStatus::failed,
                      .file = MessageFile{.fileName = text, .fileSize = std::numeric_limits<qint64>::min(),
                                          .fileUrl = text, .mimeType = text, .audioDuration = 0}};
        ChatMessage sparse{.id = text + QStringLiteral("#3"), .content = QString()};
        for (const ChatMessage &row : {m, sparse}) {
            if (queued) {
                std::exception_ptr outcome;
                bool done = false;
                s.db->queueMessage(row, [&](std::exception_ptr error) { outcome = error; done = true; });
                QTRY_VERIFY(done);
                QVERIFY(!outcome);
            } else {
                await(s.db->insertMessage(row));
            }
        }
        SqlConnection c = s.inspect();
        // The same rows through QtSql, under the next ids.
        for (ChatMessage row : {m, sparse}) {
            row.id.back() = QChar(row.id.back().unicode() + 1);
            QtSqlReference::run(s.file(), MessageQueries::insert(), row.toMap().values());
        }
        // Every column but the id, found by its id bound by QtSql: a row is found only when its
        // id is stored as QtSql stores it.
        QString stored;
        for (const QStringView name : messageColumnNames)
            stored += QStringLiteral(" || '|' || typeof(%1) || hex(%1)").arg(name);
        const QString sql = QStringLiteral("SELECT ''%1 AS v FROM messages WHERE id = ?").arg(stored);
        const auto bytes = [&](const char *suffix) {
            const QString row = c.scalar(sql, {text + QLatin1String(suffix)}).toString();
            return row.mid(row.indexOf(u'|', 1)); // without the id
        };
        QVERIFY(!bytes("#1").isEmpty());
        QVERIFY(!bytes("#3").isEmpty());
        QCOMPARE(bytes("#1"), bytes("#2"));
        QCOMPARE(bytes("#3"), bytes("#4"));
    }

    // Many small jobs made as one group: each stands or fails alone, in order, across batches,
    // and every outcome comes back although only the last job is handed back.
    void groupedJobsReportEveryOutcome()
    {
        Store s;
        s.inspect().exec(QStringLiteral("CREATE TABLE t (n INTEGER PRIMARY KEY)"));
        DatabaseWorker &worker = s.db->worker();
        const quint64 batchesBefore = worker.stats().batches;
        std::vector<int> items(2500);
        std::iota(items.begin(), items.end(), 0);
        const auto errors = await(worker.submitEach<int>(DatabaseWorker::Access::Write, items,
            [](SqlConnection &c, const int &n) {
                if (n % 1000 == 7)
                    throw DatabaseError(QStringLiteral("refused %1").arg(n));
                c.exec(QStringLiteral("INSERT INTO t VALUES (?)"), {n});
            }));
        QCOMPARE(errors.size(), items.size());
        QStringList failures;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            try {
                if (errors[i])
                    std::rethrow_exception(errors[i]);
            } catch (const DatabaseError &e) {
                failures.append(QStringLiteral("%1: %2").arg(i).arg(QString::fromUtf8(e.what())));
            }
        }
        QCOMPARE(failures, QStringList({"7: refused 7", "1007: refused 1007", "2007: refused 2007"}));
        QVERIFY(worker.stats().batches >= batchesBefore + 2); // more jobs than one batch holds
        QCOMPARE(s.inspect().scalar(QStringLiteral("SELECT count(*) FROM t")).toInt(), 2497);
        QVERIFY(await(worker.submitEach<int>(DatabaseWorker::Access::Write, {}, nullptr)).empty());
    }

    // A write bound straight from values must bind every parameter; a failed run leaves the
    // statement ready for the next.
    void directWritesBindEveryParameter()
    {
        Store s;
        SqlConnection c = s.inspect();
        c.exec(QStringLiteral("CREATE TABLE pair (a, b)"));
        static const Sqlite::StatementText insert(QStringLiteral("INSERT INTO pair VALUES (?, ?)"));
        const auto failure = [&](int values) {
            try {
                Sqlite::Query b = c.query(insert);
                for (int i = 0; i < values; ++i)
                    b.add(qint64(i));
                b.run();
            } catch (const DatabaseError &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QCOMPARE(failure(1), QStringLiteral("1 arguments for 2 parameters"));
        QCOMPARE(failure(3), QStringLiteral("more arguments than the 2 parameters"));
        c.query(insert).add(std::optional<QString>()).add(QStringLiteral("x")).run();
        QCOMPARE(failure(2), QString());
        QCOMPARE(c.scalar(QStringLiteral("SELECT group_concat(quote(a) || quote(b), ' ') FROM pair")).toString(),
                 QStringLiteral("NULL'x' 01"));
    }

    // Message pages read straight from SQLite give what the general reader gives for the same
    // rows: the same messages, or the same error.
    void messagePagesMatchTheGeneralReader_data()
    {
        QTest::addColumn<QString>("values"); // group_id, content, msg_type, status, file_name, file_size, file_url, mime_type, audio_duration
        QTest::addColumn<bool>("readable");
        QTest::newRow("absent optionals") << "NULL, 'hi', 'text', 'sent', NULL, NULL, NULL, NULL, NULL" << true;
        QTest::newRow("every column") << "'g1', '看图', 'image', 'read', '图.png', 12, '/f/1', 'image/png', 3" << true;
        QTest::newRow("unknown names") << "NULL, '', 'sticker', 'lost', NULL, NULL, NULL, NULL, NULL" << true;
        QTest::newRow("odd texts") << "CAST(x'eda080' AS TEXT), CAST(x'41ff42c0af00' AS TEXT), CAST(x'e4b8' AS TEXT), 'failed', '😀', NULL, '', NULL, 0" << true;
        QTest::newRow("large numbers") << "NULL, 'x', 'file', 'sending', 'f', 9223372036854775807, NULL, NULL, -1" << true;
        QTest::newRow("real file size") << "NULL, 'x', 'file', 'sent', 'f', 1.5, NULL, NULL, NULL" << false;
        QTest::newRow("text duration") << "NULL, 'x', 'voice', 'sent', NULL, NULL, NULL, NULL, 'long'" << false;
        QTest::newRow("blob type") << "NULL, 'x', x'01', 'sent', NULL, NULL, NULL, NULL, NULL" << false;
        QTest::newRow("blob file url") << "NULL, 'x', 'file', 'sent', NULL, NULL, x'', NULL, NULL" << false;
    }
    void messagePagesMatchTheGeneralReader()
    {
        QFETCH(QString, values);
        QFETCH(bool, readable);
        Store s;
        SqlConnection c = s.inspect();
        c.exec(QStringLiteral("INSERT INTO messages (id, from_user, to_user, timestamp, group_id, content, msg_type, "
                              "status, file_name, file_size, file_url, mime_type, audio_duration) "
                              "VALUES ('m1', 'a', 'b', -1700000000123, %1)").arg(values));
        await(s.db->insertMessage(message("m2", "b", "a", 5)));
        c.exec("INSERT INTO messages (id, from_user, to_user, content, timestamp, group_id) "
               "VALUES ('g1', 'a', 'g', 'in the group', 7, 'g'), ('p1', 'a', 'a', 'note', 8, NULL)");
        c.exec("UPDATE messages SET status = 'sending' WHERE id = 'g1'");

        // The general reader: QtSql rows, ChatMessage::fromMap, oldest first.
        const auto general = [&](const QString &sql, const QVariantList &args, bool reverse) {
            QList<ChatMessage> out;
            for (const RowMap &row : c.select(sql, args))
                out.append(ChatMessage::fromMap(row));
            if (reverse)
                std::reverse(out.begin(), out.end());
            return out;
        };
        QList<std::pair<std::function<QCoro::Task<QList<ChatMessage>>()>, std::function<QList<ChatMessage>()>>> reads;
        reads.append({[&] { return s.db->getMessages("b", "a"); },
                      [&] { return general(MessageQueries::conversationPage(), {"a", "b", "b", "a"}, true); }});
        reads.append({[&] { return s.db->getMessagesBefore("a", "b", "m2"); },
                      [&] { return general(MessageQueries::conversationPageBefore(), {"b", "a", 5, 5, 2, "a", "b", 5, 5, 2}, true); }});
        reads.append({[&] { return s.db->getGroupMessages("g"); },
                      [&] { return general(MessageQueries::groupPage(), {"g"}, true); }});
        reads.append({[&] { return s.db->pendingOwnMessages("a"); },
                      [&] { return general(MessageQueries::pendingOwn(), {"a"}, false); }});
        reads.append({[&] { return s.db->getMessages("nobody", "a"); }, [] { return QList<ChatMessage>(); }});
        for (qsizetype i = 0; i < reads.size(); ++i) {
            QString wantError;
            QList<ChatMessage> want;
            try {
                want = reads[i].second();
            } catch (const RecordError &e) {
                wantError = QStringLiteral("unreadable row: ") + QString::fromUtf8(e.what());
            }
            if (i == 0)
                QCOMPARE(wantError.isEmpty(), readable);
            for (int pass = 0; pass < 2; ++pass) { // a failed read leaves the statement usable
                try {
                    compareMessages(await(reads[i].first()), want);
                    QVERIFY2(wantError.isEmpty(), qPrintable(wantError));
                } catch (const DatabaseError &e) {
                    QCOMPARE(QString::fromUtf8(e.what()), wantError);
                }
            }
        }
        if (readable)
            QCOMPARE(ids(await(s.db->getMessages("a", "a"))), QStringList{"p1"});
    }

    void resultsArriveInSubmissionOrder()
    {
        Store s;
        QList<int> finished;
        QList<qsizetype> seen;
        std::vector<QCoro::Task<>> tasks;
        const auto write = [&](QCoro::Task<> task, int n) -> QCoro::Task<> {
            co_await task;
            finished.append(n);
        };
        const auto read = [&](QCoro::Task<QList<ChatMessage>> task, int n) -> QCoro::Task<> {
            const QList<ChatMessage> page = co_await task;
            seen.append(page.size());
            finished.append(n);
        };
        for (int i = 0; i < 40; ++i) {
            tasks.push_back(write(s.db->insertMessage(message(QString::number(i), "a", "b", 40 - i)), 2 * i));
            tasks.push_back(read(s.db->getMessages("b", "a"), 2 * i + 1));
        }
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 80; }, 60000));
        QList<int> expected(80);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(finished, expected);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(seen[i], qsizetype(i + 1)); // each read sees the writes before it
    }

    // Rows queued in one turn reach the worker before any operation called after them, each as
    // a job of its own; every row hears its outcome, and a service that goes away first still
    // writes what it had queued.
    void queuedRowsKeepTheirPlaceAndFailAlone()
    {
        Store s;
        s.inspect().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused by the test trigger'); END"));
        QStringList outcomes;
        const auto note = [&outcomes](const QString &id) {
            return [&outcomes, id](std::exception_ptr error) {
                QString text = id + QStringLiteral(" stored");
                try {
                    if (error)
                        std::rethrow_exception(error);
                } catch (const DatabaseCancelled &) {
                    text = id + QStringLiteral(" cancelled");
                } catch (const DatabaseError &e) {
                    text = id + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
                }
                outcomes.append(text);
            };
        };
        s.db->queueMessage(message("q1", "b", "a", 2), note("q1"));
        s.db->queueMessage(message("bad", "b", "a", 3), note("bad"));
        s.db->queueMessage(message("q2", "b", "a", 4), note("q2"));
        QVERIFY(outcomes.isEmpty()); // nothing before the loop turns
        // Called in the same turn: runs after the rows, so it finds q1.
        await(s.db->deleteMessage("q1"));
        QCOMPARE(outcomes, QStringList({"q1 stored", "bad failed: refused by the test trigger", "q2 stored"}));
        QCOMPARE(ids(await(s.db->getMessages("b", "a"))), QStringList({"q2"}));

        // Left to the end of the turn: written then.
        outcomes.clear();
        s.db->queueMessage(message("q3", "b", "a", 5), note("q3"));
        QTRY_COMPARE(outcomes, QStringList({"q3 stored"}));

        // The service goes in the same turn: the row is written, its wait ends at once.
        outcomes.clear();
        s.db->queueMessage(message("q4", "b", "a", 6), note("q4"));
        s.db.reset();
        QCOMPARE(outcomes, QStringList({"q4 cancelled"}));
        DatabaseService again(s.dir.path());
        QCOMPARE(ids(await(again.getMessages("b", "a"))), QStringList({"q2", "q3", "q4"}));
    }

    void failingWriteInBatchFailsAlone_data()
    {
        QTest::addColumn<QString>("raise");
        QTest::addColumn<bool>("replayed");
        QTest::newRow("statement aborted") << "ABORT" << false;
        QTest::newRow("transaction rolled back") << "ROLLBACK" << true;
    }
    void failingWriteInBatchFailsAlone()
    {
        QFETCH(QString, raise);
        QFETCH(bool, replayed);
        Store s;
        await(s.db->insertMessage(message("old", "a", "b", 1)));
        s.inspect().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                                        "BEGIN SELECT RAISE(%1, 'refused by the test trigger'); END")
                             .arg(raise));
        const DatabaseWorker::Stats before = s.db->worker().stats();

        // Hold the worker until every write is queued, so that they form one batch. (The
        // gate stays open once opened: a replayed batch passes it again.)
        QSemaphore gate;
        QCoro::Task<int> held = s.db->worker().submit<int>(DatabaseWorker::Access::Read, [&](SqlConnection &) {
            gate.acquire();
            gate.release();
            return 0;
        });
        QCoro::Task<> ok1 = s.db->insertMessage(message("ok1", "a", "b", 2));
        QCoro::Task<> bad = s.db->insertMessage(message("bad", "a", "b", 3));
        QCoro::Task<> ok2 = s.db->insertMessage(message("ok2", "b", "a", 4));
        QCoro::Task<> read = s.db->updateMessageStatus("old");
        QCoro::Task<> gone = s.db->deleteMessage("ok1");
        // A job of two writes whose second fails leaves nothing of the first.
        QCoro::Task<> half = s.db->worker().submit<void>(DatabaseWorker::Access::Write, [](SqlConnection &c) {
            for (const char *id : {"half", "bad"})
                c.exec(MessageQueries::insert(), message(id, "a", "b", 5).toMap().values());
        });
        QCoro::Task<QList<ChatMessage>> page = s.db->getMessages("b", "a");
        gate.release();

        QCOMPARE(await(std::move(held)), 0);
        await(std::move(ok1));
        QVERIFY(errorOf(std::move(bad)).contains(QStringLiteral("refused by the test trigger")));
        await(std::move(ok2));
        await(std::move(read));
        await(std::move(gone));
        QVERIFY(errorOf(std::move(half)).contains(QStringLiteral("refused by the test trigger")));
        const QList<ChatMessage> messages = await(std::move(page));
        QCOMPARE(ids(messages), QStringList({"old", "ok2"}));
        QCOMPARE(messages[0].status, MessageStatus::read);
        QCOMPARE(ids(await(s.db->getMessages("b", "a"))), QStringList({"old", "ok2"}));

        const DatabaseWorker::Stats after = s.db->worker().stats();
        if (replayed) {
            QVERIFY(after.replays > before.replays);
        } else {
            QCOMPARE(after.replays, before.replays);
            QVERIFY(after.transactions > before.transactions);
        }
    }

    void writesQueuedWhileATransactionRunsJoinIt_data()
    {
        QTest::addColumn<QString>("lateId");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("all succeed") << "late2" << QStringList({"w1", "w2", "late1", "late2"});
        QTest::newRow("a late one fails") << "bad" << QStringList({"w1", "w2", "late1"});
    }
    void writesQueuedWhileATransactionRunsJoinIt()
    {
        QFETCH(QString, lateId);
        QFETCH(QStringList, stored);
        Store s;
        s.inspect().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused by the test trigger'); END"));
        const DatabaseWorker::Stats before = s.db->worker().stats();

        // w1 and w2 form one batch; w1 holds its transaction open until the late writes are
        // queued. (The gates stay open once opened: a replayed batch passes them again.)
        QSemaphore gate, started, lateQueued;
        QCoro::Task<int> held = s.db->worker().submit<int>(DatabaseWorker::Access::Read, [&](SqlConnection &) {
            gate.acquire();
            gate.release();
            return 0;
        });
        QCoro::Task<> w1 = s.db->worker().submit<void>(DatabaseWorker::Access::Write, [&](SqlConnection &c) {
            started.release();
            lateQueued.acquire();
            lateQueued.release();
            MessageQueries::insertRow(c, message("w1", "a", "b", 1));
        });
        QCoro::Task<> w2 = s.db->insertMessage(message("w2", "a", "b", 2));
        gate.release();
        started.acquire();
        QCoro::Task<> late1 = s.db->insertMessage(message("late1", "a", "b", 3));
        QCoro::Task<> late2 = s.db->insertMessage(message(lateId, "a", "b", 4));
        lateQueued.release();

        QCOMPARE(await(std::move(held)), 0);
        await(std::move(w1));
        await(std::move(w2));
        await(std::move(late1));
        if (lateId == QLatin1String("bad"))
            QVERIFY(errorOf(std::move(late2)).contains(QStringLiteral("refused by the test trigger")));
        else
            await(std::move(late2));
        QCOMPARE(ids(await(s.db->getMessages("b", "a"))), stored);

        const DatabaseWorker::Stats after = s.db->worker().stats();
        QCOMPARE(after.transactions - before.transactions, 1u); // one commit for all four
        QCOMPARE(after.replays, before.replays);
    }

    void pageLoadsWalkTheCompositeIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("args");
        QTest::addColumn<QString>("index");
        QTest::addColumn<int>("walks");
        QTest::newRow("conversation") << MessageQueries::conversationPage() << 4 << "idx_msg_pair_ts" << 2;
        QTest::newRow("conversation before") << MessageQueries::conversationPageBefore() << 10 << "idx_msg_pair_ts" << 2;
        QTest::newRow("group") << MessageQueries::groupPage() << 1 << "idx_msg_group_ts" << 1;
        QTest::newRow("group before") << MessageQueries::groupPageBefore() << 4 << "idx_msg_group_ts" << 1;
    }
    void pageLoadsWalkTheCompositeIndexes()
    {
        QFETCH(QString, sql);
        QFETCH(int, args);
        QFETCH(QString, index);
        QFETCH(int, walks);
        Store s;
        const QStringList plan = column(s.inspect().select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql,
                                                           QVariantList(args, QVariant(1))),
                                        "detail");
        const QString text = plan.join(QLatin1Char('\n'));
        QCOMPARE(plan.filter(QStringLiteral("SEARCH messages USING INDEX ") + index).size(), walks);
        QVERIFY2(plan.filter(QRegularExpression("^SCAN messages")).isEmpty(), qPrintable(text));
        // Each walk is already in page order and the two directions are merged as they come:
        // nothing is copied aside to be sorted.
        QVERIFY2(plan.filter(QStringLiteral("TEMP B-TREE")).isEmpty(), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TstDatabaseService)
#include "tst_database_service.moc"
