// A profile written by an earlier build (tests/fixtures/profile_qtsql: oskel.db and ai_chat.db,
// written when the stores bound their texts through QtSql) reads back exactly as that build read
// it (read_back.txt, recorded by it), and this build stores the same rows byte for byte.
//
// The fixture was made by running this test with OSKEL_WRITE_FIXTURE=<folder>: it writes the
// profile and what it reads back into that folder and exits.
#include "services/ai/ai_database.h"
#include "services/storage/database_service.h"
#include "sqlite/sqlite_connection.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// QCoro::waitFor runs an event loop until the task has finished, so each store call is complete
// before the next statement starts. It needs the QCoreApplication that main creates first.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

const QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Texts built around the UTF-16 units whose stored bytes depend on how a text is bound: each
// unit alone, after a letter and before one.
QStringList awkwardTexts()
{
    // The surrogates are the first and last of the high range and of the low range. Alone or next
    // to a letter they form no valid pair, so a conversion to UTF-8 has to decide what to store
    // for them.
    const char16_t units[] = {0, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, 0xFFFE, 0xFFFF, 0xE9, 0x7F};
    QStringList texts{QStringLiteral(""), QStringLiteral("plain"), QStringLiteral("😀 第一")};
    for (const char16_t unit : units) {
        const QString one(QChar{unit});
        // The + binds tighter than <<, so each unit adds three texts: the unit, "a" with it, and
        // it with "b". With the three texts above and the one below, ten units make 3 + 30 + 1 =
        // 34 texts.
        texts << one << QStringLiteral("a") + one << one + QStringLiteral("b");
    }
    // The halves of one emoji in the wrong order: the low surrogate DE00 and then the high one
    // D83D, two lone units side by side.
    texts << QStringLiteral("\U0001F600").right(1) + QStringLiteral("\U0001F600").left(1);
    return texts;
}

// Text number i goes into one record of each kind, under ids such as m3, u3, g3, c3 and a3. Times,
// sizes and counts come from i alone, so two runs write the same values and their bytes can be
// compared.
void writeProfile(const QString &dir)
{
    // Both stores end with this function, so they are gone before readBack or storedBytes opens
    // the same files.
    DatabaseService chat(dir);
    AIDatabase ai(dir);
    const QStringList texts = awkwardTexts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString &text = texts[i];
        const QString n = QString::number(i);
        ChatMessage message{.id = QStringLiteral("m") + n, .from = QStringLiteral("me"),
            .to = QStringLiteral("peer"), .content = text, .timestamp = at(1000 + i)};
        message.file = MessageFile{.fileName = text, .fileSize = i, .mimeType = text};
        await(chat.insertMessage(message));
        // Odd rows get a second write, so the profile holds updated rows as well as rows left as
        // inserted.
        if (i % 2)
            await(chat.setMessageStatus(message.id, MessageStatus::failed));
        await(chat.saveContact(ChatUser{.id = QStringLiteral("u") + n, .username = text,
            .avatarUrl = text, .lastSeenAt = at(i), .lastPreview = text, .unread = int(i)}));
        await(chat.saveGroup(ChatGroup{.id = QStringLiteral("g") + n, .name = text,
            .owner = text, .members = {QStringLiteral("me"), text}, .lastPreview = text}));
        await(ai.saveConversation(AIConversation{QStringLiteral("c") + n, QStringLiteral("model"), text, at(i)}));
        await(ai.saveMessage(AIMessage{QStringLiteral("a") + n, QStringLiteral("c") + n,
            QStringLiteral("user"), text, at(i)}));
    }
}

// Hex of the raw units in the machine's byte order: on a little-endian machine "a" becomes 6100.
// Lone surrogates and zeros survive this, and the result has no space, comma or line break that
// could split a record.
QString units(const QString &text)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(text.utf16()),
        text.size() * 2).toHex());
}

// A missing text gives "-", which hex can't produce, so it stays distinct from an empty text,
// which gives nothing.
QString units(const std::optional<QString> &text)
{
    return text ? units(*text) : QStringLiteral("-");
}

// Every record the stores read back, texts by their UTF-16 units.
QStringList readBack(const QString &dir)
{
    DatabaseService chat(dir);
    AIDatabase ai(dir);
    QStringList lines;
    // Ids are joined as they are because writeProfile makes them from ASCII. A missing file size
    // reads as -1, since 0 is the real size in the first message.
    for (const ChatMessage &m : await(chat.getMessages(QStringLiteral("peer"), QStringLiteral("me"))))
        lines << QStringList{QStringLiteral("message"), m.id, units(m.content),
                     messageStatusName(m.status), units(m.file->fileName), units(m.file->mimeType),
                     QString::number(m.file->fileSize.value_or(-1))}.join(u' ');
    for (const ChatUser &u : await(chat.loadContacts()))
        lines << QStringList{QStringLiteral("contact"), u.id, units(u.username), units(u.avatarUrl),
                     units(u.lastPreview), QString::number(u.unread)}.join(u' ');
    for (const ChatGroup &g : await(chat.loadGroups())) {
        QStringList members;
        for (const QString &member : g.members)
            members << units(member);
        lines << QStringList{QStringLiteral("group"), g.id, units(g.name), units(g.owner),
                     members.join(u','), units(g.lastPreview)}.join(u' ');
    }
    // Each conversation's line is followed by its own messages, so a message filed under the wrong
    // conversation changes the order of the lines.
    for (const AIConversation &c : await(ai.loadConversations(QStringLiteral("model")))) {
        lines << QStringList{QStringLiteral("conversation"), c.id, units(c.title)}.join(u' ');
        for (const AIMessage &m : await(ai.loadMessages(c.id)))
            lines << QStringList{QStringLiteral("ai message"), m.id, units(m.content)}.join(u' ');
    }
    return lines;
}

// Every stored value of every table of the file, by its kind and bytes, rows in rowid order.
QStringList storedBytes(const QString &path)
{
    Sqlite::Connection c(path);
    QStringList tables;
    // Sorting by name keeps the list independent of the order in which the tables were created.
    for (Sqlite::Query q = c.query(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
         q.step();)
        tables << q.text(0);
    QStringList out;
    for (const QString &table : tables) {
        QStringList columns;
        Sqlite::Query names = c.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        for (names.add(table); names.step();)
            columns << QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(names.text(0));
        // Each row becomes one text, such as "integer:35 text:61" for 5 and "a". The kind is
        // needed because hex gives an empty text for both NULL and an empty text. Neither typeof
        // nor hex returns NULL, so one NULL column can't blank the whole row.
        Sqlite::Query q = c.query(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                      .arg(columns.join(QStringLiteral(" || ' ' || ")), table));
        while (q.step())
            out << table + u' ' + q.text(0);
    }
    Sqlite::Query encoding = c.query(QStringLiteral("PRAGMA encoding"));
    encoding.step();
    // The encoding stays last because the test reads it with old.last().
    out << QStringLiteral("encoding ") + encoding.text(0);
    return out;
}

// The macro must expand to a string literal, since it is joined to the path at compile time.
const QString fixture = QStringLiteral(OSKEL_TEST_FIXTURES "/profile_qtsql");

} // namespace

class TstProfileFixture : public QObject
{
    Q_OBJECT

private slots:
    void writtenByTheOldCodeReadsBackIdentically()
    {
        // The stores open copies, so nothing they do to a database on opening can change the
        // fixture.
        QTemporaryDir dir;
        for (const char *name : {"oskel.db", "ai_chat.db"})
            QVERIFY(QFile::copy(fixture + u'/' + QLatin1String(name), dir.filePath(QLatin1String(name))));
        QFile recorded(fixture + QStringLiteral("/read_back.txt"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // Skipping empty parts drops the one after the final line break that main writes. The size
        // check below keeps a cut-off recording from passing as a match.
        const QStringList want = QString::fromLatin1(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(want.size() > 100);
        QCOMPARE(readBack(dir.path()), want);
    }

    void storedAsTheOldCodeStoredIt()
    {
        QTemporaryDir dir;
        writeProfile(dir.path());
        for (const char *name : {"oskel.db", "ai_chat.db"}) {
            // The fixture is only queried here, so it needs no copy. The size check rules out two
            // nearly empty files comparing as equal.
            const QStringList old = storedBytes(fixture + u'/' + QLatin1String(name));
            QVERIFY(old.size() > 50);
            QCOMPARE(old.last(), QStringLiteral("encoding UTF-8"));
            QCOMPARE(storedBytes(dir.filePath(QLatin1String(name))), old);
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An unset and an empty variable both mean a normal test run. Otherwise the profile is written
    // first and then read back from the same folder, and no test runs.
    if (const QString out = qEnvironmentVariable("OSKEL_WRITE_FIXTURE"); !out.isEmpty()) {
        QDir().mkpath(out);
        writeProfile(out);
        QFile file(out + QStringLiteral("/read_back.txt"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(readBack(out).join(u'\n').toLatin1() + '\n');
        return 0;
    }
    TstProfileFixture test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_profile_fixture.moc"
