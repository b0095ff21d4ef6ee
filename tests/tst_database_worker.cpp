// The chat database's worker and SQL layer: positional reads against QtSql as the reference,
// rows stored as QtSql stores them, grouped and direct jobs, results in submission order,
// batches and transactions that fail alone, and the query plans of the page loads.
#include "support/database_fixture.h"

using namespace dbtest;

class TstDatabaseWorker : public QObject
{
    Q_OBJECT

private slots:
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

QTEST_GUILESS_MAIN(TstDatabaseWorker)
#include "tst_database_worker.moc"
