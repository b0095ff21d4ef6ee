// The chat database: its schema (made, upgraded, refused), opening, and the records it keeps
// (messages and their pages, contacts, groups), read back exactly.
#include "support/database_fixture.h"

using namespace dbtest;

// Each test runs a DatabaseService on a database file in a temporary folder, waits for its tasks
// one by one, and compares what comes back with what was written. Where the service's own reading
// could hide a mistake, a second SqlConnection on the same file looks at the raw rows and the
// schema, or plants rows that the service would not write itself. Slots ending in _data fill the
// table for the slot of the same name, which then runs once for each row. The file is built per
// test, so the tests share no state and can run in any order.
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

        // Both user_version and the WAL mode are kept in the file itself, so a separate connection
        // can read back what the service set.
        SqlConnection c(s.file());
        QCOMPARE(c.scalar("PRAGMA user_version").toInt(), 2);
        QCOMPARE(c.scalar("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        // SQLite keeps the text of each CREATE statement, so this is an exact comparison: even a
        // changed space in the schema fails it. The order is that of creation. The indexes SQLite
        // makes for the TEXT primary keys have no sql text and are left out by the query.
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
        // The first service must be gone before the second is made. Services on one path share a
        // worker, so a living one could already hold the file open and no new opening line would
        // appear in the log.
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
        // A copy takes over the permissions of its source, which may be read-only in a source
        // tree, and the upgrade has to write to the file.
        QFile::setPermissions(dir.filePath("oskel.db"), QFile::ReadOwner | QFile::WriteOwner);
        LogCapture log;
        DatabaseService db(dir.path());

        // There is no call to open(): the first read opens the file and upgrades it before it
        // gives its rows.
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
        // The creation line belongs to new files, so its absence shows that the upgrade did not go
        // down that path.
        QVERIFY(!log.contains(QStringLiteral("[DB] Tables created")));

        await(db.saveGroup(ChatGroup{.id = "g", .name = "G", .owner = "alice", .members = {"alice", "bob"}}));
        QCOMPARE(await(db.loadGroups()).size(), 1);
        SqlConnection c(dir.filePath("oskel.db"));
        QCOMPARE(c.scalar("PRAGMA user_version").toInt(), 2);
        // An upgraded file must end up with the same table text as a new one, so that later code
        // can rely on one layout whatever the file's age.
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
        // The current version is 2, so 3 stands for a file written by a later schema. Each row's
        // reason must appear in the error text.
        QTest::newRow("newer version") << QByteArray("CREATE TABLE future (x); PRAGMA user_version = 3") << true << "version 3";
        QTest::newRow("negative version") << QByteArray("CREATE TABLE odd (x); PRAGMA user_version = -1") << true << "version -1";
        // The line is 36 bytes, so 200 of them make 7200, far more than the 100-byte header in
        // which SQLite looks for its signature.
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
            // The connection lives only in this block, so it is closed before the bytes are read
            // for comparison. The setup is cut at each semicolon and run one statement at a time,
            // so a semicolon inside an SQL string would break it.
            SqlConnection c(path);
            for (const QByteArray &statement : setup.split(';'))
                c.exec(QString::fromUtf8(statement));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(setup);
        }
        const QByteArray before = fileBytes(path);
        // SQLite takes an empty file for a new database, so with one the test would no longer be
        // about refusal.
        QVERIFY(!before.isEmpty());

        LogCapture log;
        DatabaseService db(dir.path());
        // Every attempt opens again and is refused again.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const QString error = errorOf(db.insertMessage(message("m", "a", "b", 1)));
            QVERIFY2(error.contains(reason), qPrintable(error));
            // The count must be 1 after the first attempt and 2 after the second; a remembered
            // refusal would leave it at 1.
            QCOMPARE(log.count(QStringLiteral("[DB] Opening database at ") + path), attempt);
        }
        // The whole file is compared because small changes count too: switching to WAL before
        // checking the version would already alter bytes in the header.
        QCOMPARE(fileBytes(path), before);
    }

    void failedOpeningIsRetried()
    {
        QTemporaryDir dir;
        const QString docs = dir.filePath("documents");
        {
            // The inner block closes the file at its end, since some platforms do not let an open
            // file be removed later in the test.
            QFile blocker(docs); // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        DatabaseService db(docs);
        QVERIFY(!errorOf(db.open()).isEmpty());
        QVERIFY(!errorOf(db.saveContact(ChatUser{.id = "u", .username = "U"})).isEmpty());
        QVERIFY(QFile::remove(docs));
        // The same service object recovers once the obstacle is gone: it makes the folder and the
        // file now, so the earlier failures were not remembered.
        await(db.saveContact(ChatUser{.id = "u", .username = "U"}));
        QCOMPARE(await(db.loadContacts()).size(), 1);

        // The braces matter: with round brackets this line would declare a function instead of an
        // object.
        DatabaseService nowhere{QString()};
        QVERIFY(errorOf(nowhere.open()).contains(QStringLiteral("documents")));
    }

    void servicesShareOneWorkerPerFile()
    {
        QTemporaryDir one, two;
        // The second path names the same folder in another spelling, so the worker must be looked
        // up by the cleaned path. Two workers on one file would lose the common order of jobs.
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
        // Every optional field is set so that a column left out of the write or the read shows up.
        // The time is 1.5 seconds before 1970, which checks that negative milliseconds survive.
        const ChatMessage full{.id = "f", .from = "me", .to = "g1", .groupId = "g1",
                               .content = "图片", .type = MessageType::image,
                               .timestamp = QDateTime::fromMSecsSinceEpoch(-1500),
                               .status = MessageStatus::delivered,
                               .file = MessageFile{.fileName = "a.png", .fileSize = 123, .fileUrl = "/f/a.png",
                                                   .mimeType = "image/png", .audioDuration = 4}};
        await(s.db->insertMessage(full));
        // With value(0) an empty result gives a default message and a failed comparison, where
        // indexing would stop the whole program.
        QCOMPARE(await(s.db->getGroupMessages("g1")).value(0).toJson(), full.toJson());

        // The id is the same, so this insert replaces the whole row instead of failing on the
        // primary key; the image's type and file details must not shine through.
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
            // 37 and 130 have no common factor, so i takes each value from 0 to 129 once, starting
            // 0, 37, 74, 111, 18. In the first millisecond c000 comes in at k = 0, c002 at k = 116
            // and c001 at k = 123, so the expected order there is c000, c002, c001, across both
            // directions.
            const int i = (k * 37) % 130;
            const bool mine = i % 2 == 0;
            const QString id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
            inserted.append(group ? message(id, mine ? "me" : "peer", "g", 1000 + i / 3, "g")
                                  : message(id, mine ? "me" : "peer", mine ? "peer" : "me", 1000 + i / 3));
            await(s.db->insertMessage(inserted.last()));
            // Each stray message shares one party with the conversation under test and has a time
            // in or near its range, so a query that checks only one side or ignores the group
            // would pick it up.
            await(s.db->insertMessage(message(id + "-third", "peer", "third", 1000 + i)));
            await(s.db->insertMessage(message(id + "-other", "me", "g2", 1000 + i, "g2")));
        }
        QList<ChatMessage> expected = inserted;
        // The sort must be stable: it compares times only, and equal times have to stay in
        // insertion order, as the database returns them.
        std::stable_sort(expected.begin(), expected.end(), [](const ChatMessage &a, const ChatMessage &b) {
            return a.timestamp < b.timestamp;
        });

        const auto first = [&] {
            return await(group ? s.db->getGroupMessages("g") : s.db->getMessages("peer", "me"));
        };
        // The position is given as a message id because a time is not enough. The newest page
        // starts at place 80, whose millisecond 1026 also holds places 78 and 79; asking for times
        // below 1026 would skip those two.
        const auto before = [&](const QString &id) {
            return await(group ? s.db->getGroupMessagesBefore("g", id)
                               : s.db->getMessagesBefore("peer", "me", id));
        };
        // Older pages are put in front, so the first message of the first page is the oldest one
        // held and serves as the next position. The loop stops once an empty page is in front,
        // which leaves it at index 0 and the real pages at 1 to 3.
        QList<QList<ChatMessage>> pages{first()};
        while (!pages.first().isEmpty())
            pages.prepend(before(pages.first().first().id));
        QCOMPARE(pages.size(), 4); // 30 + 50 + 50, then nothing older
        QCOMPARE(pages[1].size(), 30);
        QCOMPARE(pages[3].size(), 50);
        QCOMPARE(ids(pages[1] + pages[2] + pages[3]), ids(expected));

        // An unknown id gives nothing rather than falling back to the newest page, which would
        // show messages twice to a reader who scrolls back.
        QVERIFY(before("no-such-id").isEmpty());
        QVERIFY(before("c001-third").isEmpty()); // belongs to another conversation
    }

    void conversationsKeepToTheirParties()
    {
        Store s;
        // The ids spell sender and receiver. The group message "ag" has a sender who is also in
        // the one-to-one conversations, and must appear in none of them.
        for (const ChatMessage &m : {message("ab", "a", "b", 1), message("ba", "b", "a", 2),
                                     message("ac", "a", "c", 3), message("cb", "c", "b", 4),
                                     message("aa", "a", "a", 5), message("ag", "a", "g", 6, "g")})
            await(s.db->insertMessage(m));
        QCOMPARE(ids(await(s.db->getMessages("b", "a"))), QStringList({"ab", "ba"}));
        QCOMPARE(ids(await(s.db->getMessages("a", "b"))), QStringList({"ab", "ba"}));
        // For notes to self the two directions are the same rows, so simply joining them would
        // return the message twice.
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
            // Two messages share each millisecond, one from either side, so the pages also depend
            // on how ties between the directions are settled.
            await(s.db->insertMessage(message("b" + n, mine ? "a" : "b", mine ? "b" : "a", 1000 + i / 2)));
            // Times fall as i grows: c0 is the newest and c59 the oldest. The newest 50 are
            // therefore c0 to c49, and c49 comes first in the page.
            await(s.db->insertMessage(message("c" + n, "c", "a", 2000 - i)));
            await(s.db->insertMessage(message("g" + n, mine ? "a" : "b", "g", 3000 + i, "g")));
        }
        await(s.db->insertMessage(message("aa", "a", "a", 5)));
        // The peers are deliberately not in the order of their ids or times. Results are matched
        // to requests by position, so a peer without messages must still hold its place with an
        // empty page.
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
        // The query runs anew on each call, through a connection other than the service's, so it
        // sees only what has been committed.
        const auto remaining = [&] { return column(c.select("SELECT id FROM messages ORDER BY id"), "id"); };

        // This removes 1 and 2, the two directions with the peer, and also 3, which the peer sent
        // to the group. Message 4 stays because someone else sent it.
        await(s.db->deleteConversation("peer"));
        QCOMPARE(remaining(), QStringList({"4", "5", "6"})); // the peer's group message went too
        // With true the id is taken as a group's, so only 4 goes; 5 and 6 are one-to-one messages
        // with its sender and stay.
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

        // Called without a status, this marks the message as read, as the last check shows;
        // setMessageStatus takes the status to store.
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
        // The column holds milliseconds, so 1000000000 seconds become 1000000000000.
        QCOMPARE(c.scalar("SELECT last_seen FROM contacts WHERE id = 'c1'").toLongLong(), 1000000000000);

        const auto names = [](const QList<ChatUser> &users) {
            QStringList out;
            for (const ChatUser &u : users)
                out.append(u.username);
            return out;
        };
        QList<ChatUser> contacts = await(s.db->loadContacts());
        // Capitals sort before small letters: B is 66, Z is 90 and a is 97.
        QCOMPARE(names(contacts), QStringList({"Bob", "Zed", "amy"})); // byte order of the text
        // This refers into the list, so it must not be used after contacts is assigned again
        // below.
        const ChatUser &z = contacts[1];
        QCOMPARE(z.id, full.id);
        QCOMPARE(z.avatarUrl, full.avatarUrl);
        QCOMPARE(z.publicKeyB64, full.publicKeyB64);
        QVERIFY(z.online);
        QCOMPARE(z.lastSeenAt, full.lastSeenAt);
        QCOMPARE(z.lastPreview, full.lastPreview);
        QCOMPARE(z.unread, 3);
        QVERIFY(!contacts[0].avatarUrl && !contacts[0].lastSeenAt && !contacts[0].lastPreview);

        // Saving replaces the whole contact: fields not given here return to their defaults, so a
        // caller who wants to change one field must pass all the others as well.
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
        // Only the integer 1 means online; other values read as offline and do not make the load
        // fail.
        QTest::newRow("2") << "2" << false;
        QTest::newRow("NULL") << "NULL" << false;
        QTest::newRow("text") << "'yes'" << false;
    }
    void storedOnlineFlag()
    {
        QFETCH(QString, value);
        QFETCH(bool, online);
        Store s;
        // The value is pasted in as SQL text, not bound, so that NULL and the quoted text keep
        // their kinds. The explicit NULL for unread_count overrides the column's default of 0 and
        // must still be read as 0.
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
        // Reading splits at commas and drops empty parts, but does not trim: the space before u2
        // stays part of the id.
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
        // The raw column is read as well, because a round trip through the service alone would
        // also succeed with a different separator.
        SqlConnection c(s.file());
        QCOMPARE(column(c.select("SELECT members FROM groups_table"), "members"), QStringList{"a,b"});
        const ChatGroup back = await(s.db->loadGroups()).value(0);
        QCOMPARE(back.name, again.name);
        QCOMPARE(back.owner, again.owner);
        QCOMPARE(back.members, again.members);
        QCOMPARE(back.avatarUrl, again.avatarUrl);
        QCOMPARE(back.lastPreview, again.lastPreview);
        QCOMPARE(back.unread, 4);

        // A member id with a comma would come back as two members, so the save is refused with an
        // error that shows the separator, and the group count stays at 1.
        const QString error = errorOf(s.db->saveGroup(ChatGroup{.id = "bad", .name = "B", .owner = "o", .members = {"x,y"}}));
        QVERIFY2(error.contains(QStringLiteral("\",\"")), qPrintable(error));
        QCOMPARE(await(s.db->loadGroups()).size(), 1);
    }

    void unreadableRowsFailTheLoad_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<int>("load"); // 0 messages, 1 contacts
        QTest::addColumn<QString>("reason");
        // An INTEGER column in SQLite still stores text that is not a number, so this insert
        // succeeds and the fault appears only on reading. The error must name the column.
        QTest::newRow("text timestamp") << "INSERT INTO messages (id, from_user, to_user, content, timestamp) VALUES ('m', 'a', 'b', 'x', 'soon')" << 0 << "\"timestamp\"";
        QTest::newRow("blob content") << "INSERT INTO messages (id, from_user, to_user, content, timestamp) VALUES ('m', 'a', 'b', x'00', 1)" << 0 << "\"content\"";
        // SQLite allows NULL in a TEXT primary key, so such a row can exist.
        QTest::newRow("contact without id") << "INSERT INTO contacts (id, username) VALUES (NULL, 'x')" << 1 << "\"id\"";
        // A NULL count reads as 0, but text in its place is an error; the two cases are kept
        // apart.
        QTest::newRow("text unread count") << "INSERT INTO contacts (id, username, unread_count) VALUES ('c', 'x', 'many')" << 1 << "\"unread_count\"";
    }
    void unreadableRowsFailTheLoad()
    {
        QFETCH(QString, insert);
        QFETCH(int, load);
        QFETCH(QString, reason);
        Store s;
        s.inspect().exec(insert);
        // Only DatabaseError is caught, so a failure that reaches the caller as another type does
        // not pass. One bad row fails the whole load instead of being skipped.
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

};

// The tests need an event loop for the awaited tasks but no display, so this starts a core
// application only.
QTEST_GUILESS_MAIN(TstDatabaseService)
#include "tst_database_service.moc"
