/*
 * Converts sample chat messages, users and groups to and from JSON and database rows, and checks
 * the defaults, derived values and copying of messages. Two sample messages, one with a file and a
 * group and one with neither, supply the expected forms. Small helpers rebuild a good row with one
 * cell replaced or dropped, so that a refused row differs from a readable one in a single place.
 * Table-driven tests come in pairs: a slot ending in _data fills the table, and its partner runs
 * once per table row. Refused input must raise RecordError with a text that names the offending
 * part.
 */
#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"
#include "models/record_error.h"
#include "models/session_user.h"

#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

#include <functional>

using Json = nlohmann::ordered_json;
using Reader = std::function<void()>;
// Test columns hold their values by metatype, so this lets jsonReadersRefuseWrongKinds keep a
// callable in a table column.
Q_DECLARE_METATYPE(Reader)

namespace {

// Sets the group and all file fields, so no cell of its row is NULL. The timestamp ends in 123 ms,
// which would show a cut to whole seconds, and the Chinese content checks that text survives the
// trip through UTF-8.
ChatMessage voiceMessage()
{
    return ChatMessage{
        .id = QStringLiteral("m-1"),
        .from = QStringLiteral("alice"),
        .to = QStringLiteral("team"),
        .groupId = QStringLiteral("team"),
        .content = QStringLiteral("听听这个"),
        .type = MessageType::voice,
        .timestamp = QDateTime::fromMSecsSinceEpoch(1700000000123),
        .status = MessageStatus::delivered,
        .file = MessageFile{
            .fileName = QStringLiteral("v.m4a"),
            .fileSize = 4096,
            .fileUrl = QStringLiteral("/files/v.m4a"),
            .mimeType = QStringLiteral("audio/mp4"),
            .audioDuration = 7,
        },
    };
}

// Leaves type, status, group and file unset, so the expected "text", "sent" and nulls in the wire
// test come from the defaults of ChatMessage.
ChatMessage textMessage()
{
    return ChatMessage{.id = QStringLiteral("m-2"), .from = QStringLiteral("alice"),
                       .to = QStringLiteral("bob"), .content = QStringLiteral("hi"),
                       .timestamp = QDateTime::fromMSecsSinceEpoch(5)};
}

// The starting row for the reading tests. It comes from the voice message because its cells are
// all filled: putting NULL into one of them is then a real change.
RowMap validRow()
{
    return voiceMessage().toMap();
}

// Rebuilds the row entry by entry, so the columns keep their order. An empty QVariant leaves the
// column in place with a NULL cell, which is a different case from withoutColumn. A name that
// matches no column gives back an equal row, so a misspelt column in a table tests nothing new.
RowMap withColumn(RowMap row, const QString &column, const QVariant &value)
{
    RowMap out;
    for (const auto &[name, old] : row.entries())
        out.append(name, name == column ? value : old);
    return out;
}

// Drops the column altogether, as in a row from a query that did not select it.
RowMap withoutColumn(const RowMap &row, const QString &column)
{
    RowMap out;
    for (const auto &[name, value] : row.entries()) {
        if (name != column)
            out.append(name, value);
    }
    return out;
}

} // namespace

class TstModels : public QObject
{
    Q_OBJECT

private slots:
    // The lists must follow the order of the enumerators, because the index is cast to the enum:
    // index 2 has to be MessageType::voice and give "voice". An enumerator inserted in the middle
    // shifts the later names and fails here. Both directions are checked, so a name that can be
    // written can also be read.
    void enumNames()
    {
        const QStringList types{"text", "image", "voice", "video", "file"};
        for (int i = 0; i < types.size(); ++i) {
            QCOMPARE(messageTypeName(MessageType(i)), types[i]);
            QCOMPARE(messageTypeFromName(types[i]), std::optional(MessageType(i)));
        }
        const QStringList statuses{"sending", "sent", "delivered", "read", "failed"};
        for (int i = 0; i < statuses.size(); ++i) {
            QCOMPARE(messageStatusName(MessageStatus(i)), statuses[i]);
            QCOMPARE(messageStatusFromName(statuses[i]), std::optional(MessageStatus(i)));
        }
        // Name lookup is exact and case-sensitive, and an unknown name gives an empty optional.
        // The fallback to "text" or "sent" belongs to fromMap, as rowReadingDefaults shows.
        QVERIFY(!messageTypeFromName(u"Text"));
        QVERIFY(!messageTypeFromName(u""));
        QVERIFY(!messageStatusFromName(u"seen"));
    }

    void wireFormHasAllKeysInOrder()
    {
        // Compares the dumped text instead of parsed values, so key order and the split between
        // numbers and strings count too. This works because ordered_json keeps the keys in the
        // order they were inserted.
        QCOMPARE(QString::fromStdString(voiceMessage().toJson().dump()),
                 QStringLiteral(R"({"id":"m-1","from":"alice","to":"team","group_id":"team",)"
                                R"("content":"听听这个","msg_type":"voice","timestamp":1700000000123,)"
                                R"("status":"delivered","file_name":"v.m4a","file_size":4096,)"
                                R"("file_url":"/files/v.m4a","mime_type":"audio/mp4",)"
                                R"("audio_duration":7})"));
        // Without an attachment the attachment keys are still there, as null.
        QCOMPARE(QString::fromStdString(textMessage().toJson().dump()),
                 QStringLiteral(R"({"id":"m-2","from":"alice","to":"bob","group_id":null,)"
                                R"("content":"hi","msg_type":"text","timestamp":5,"status":"sent",)"
                                R"("file_name":null,"file_size":null,"file_url":null,)"
                                R"("mime_type":null,"audio_duration":null})"));
    }

    // Row and JSON use different names for some fields ("from_user" against "from", "to_user"
    // against "to"), so cells and values are paired by position. A field added to one form must be
    // added to the other at the same place.
    void rowFormMirrorsWireForm()
    {
        const QStringList columns{"id", "from_user", "to_user", "group_id", "content",
                                  "msg_type", "timestamp", "status", "file_name", "file_size",
                                  "file_url", "mime_type", "audio_duration"};
        // The voice message exercises the text and number branches for the file fields, the text
        // message the null branch.
        for (const ChatMessage &m : {voiceMessage(), textMessage()}) {
            const RowMap row = m.toMap();
            // Has to come before the loop: it fixes the number and order of the columns, on which
            // the lookup by index below relies.
            QCOMPARE(row.columns(), columns);
            const Json wire = m.toJson();
            int i = 0;
            for (const auto &[key, value] : wire.items()) {
                // The index moves on once per JSON key, so key 0 "id" meets column 0 "id" and key
                // 1 "from" meets column 1 "from_user".
                const QVariant cell = row.entries().at(i++).second;
                if (value.is_null())
                    QVERIFY2(cell.isNull(), key.c_str());
                else if (value.is_string())
                    QCOMPARE(cell.toString(), QString::fromStdString(value.get<std::string>()));
                else
                    QCOMPARE(cell.toLongLong(), value.get<qint64>());
            }
            // And it reads back to the same message.
            QCOMPARE(ChatMessage::fromMap(row).toJson(), wire);
        }
    }

    void unsetTextsStayTexts()
    {
        // A default QString must not become NULL in a NOT NULL column.
        const RowMap row = ChatMessage{.id = "x", .to = "y"}.toMap();
        for (const char *column : {"from_user", "content"}) {
            // The null check is needed beside the text check, since a NULL cell also turns into an
            // empty string through toString and would pass the comparison alone.
            QVERIFY(!row.value(QString::fromLatin1(column)).isNull());
            QCOMPARE(row.value(QString::fromLatin1(column)).toString(), QString());
        }
    }

    // "column" and "value" say what to change in the row; "field" is the JSON key where the result
    // is looked up. Two words in "expected" are special: "null" means the field must come out
    // absent, and "missing" means the same but with the column dropped instead of set to NULL.
    void rowReadingDefaults_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown type reads as text") << "msg_type" << QVariant("sticker") << "msg_type" << "text";
        QTest::newRow("null type reads as text") << "msg_type" << QVariant() << "msg_type" << "text";
        QTest::newRow("unknown status reads as sent") << "status" << QVariant("seen") << "status" << "sent";
        // The base row says "delivered", so "failed" can only come from the replaced cell, and the
        // fallback to "sent" would also be noticed.
        QTest::newRow("status kept") << "status" << QVariant("failed") << "status" << "failed";
        QTest::newRow("null content is empty") << "content" << QVariant() << "content" << "";
        QTest::newRow("null group is absent") << "group_id" << QVariant() << "group_id" << "null";
        QTest::newRow("null size is absent") << "file_size" << QVariant() << "file_size" << "null";
        QTest::newRow("missing duration is absent") << "audio_duration" << QVariant() << "audio_duration" << "missing";
    }
    void rowReadingDefaults()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        // For "missing" the value column of the table is ignored.
        const RowMap row = expected == QLatin1String("missing") ? withoutColumn(validRow(), column)
                                                               : withColumn(validRow(), column, value);
        // Reads the result through toJson, so an enum is compared by its name and an absent
        // optional shows up as null, with one check for all field types.
        const Json got = ChatMessage::fromMap(row).toJson()[field.toStdString()];
        if (expected == QLatin1String("null") || expected == QLatin1String("missing"))
            QVERIFY(got.is_null());
        else
            QCOMPARE(QString::fromStdString(got.get<std::string>()), expected);
    }

    // Lists cells that must be refused instead of converted. Compare with rowReadingDefaults: an
    // unknown type name falls back to "text", but a number in the same column is an error. NULL is
    // accepted for content and group_id, yet not for id or to_user.
    void rowReadingTypeErrors_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("remove");
        QTest::newRow("missing id") << "id" << QVariant() << true;
        QTest::newRow("null id") << "id" << QVariant() << false;
        QTest::newRow("numeric id") << "id" << QVariant(qlonglong(12)) << false;
        QTest::newRow("blob from") << "from_user" << QVariant(QByteArray("a")) << false;
        QTest::newRow("null to") << "to_user" << QVariant() << false;
        QTest::newRow("numeric group") << "group_id" << QVariant(3) << false;
        QTest::newRow("numeric content") << "content" << QVariant(3) << false;
        QTest::newRow("numeric type") << "msg_type" << QVariant(2) << false;
        QTest::newRow("numeric status") << "status" << QVariant(1) << false;
        // QVariant could turn this text into a number, so the case proves that the stored type is
        // checked before any conversion.
        QTest::newRow("text timestamp") << "timestamp" << QVariant("1700000000000") << false;
        QTest::newRow("float timestamp") << "timestamp" << QVariant(1.5) << false;
        QTest::newRow("missing timestamp") << "timestamp" << QVariant() << true;
        QTest::newRow("text size") << "file_size" << QVariant("big") << false;
        QTest::newRow("float duration") << "audio_duration" << QVariant(2.5) << false;
        // 1 << 63 is 9223372036854775808, one more than the largest qint64. A plain conversion
        // would wrap to a negative size, so the reader has to refuse it.
        QTest::newRow("huge unsigned size") << "file_size" << QVariant(quint64(1) << 63) << false;
        QTest::newRow("numeric mime") << "mime_type" << QVariant(7) << false;
    }
    void rowReadingTypeErrors()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(bool, remove);
        const RowMap row = remove ? withoutColumn(validRow(), column) : withColumn(validRow(), column, value);
        // QFAIL leaves the slot when fromMap accepts the bad row. Only RecordError is caught, so
        // an exception of an unrelated type also fails the test.
        try {
            ChatMessage::fromMap(row);
            QFAIL("no error");
        } catch (const RecordError &e) {
            // The quotes are part of the search: without them "id" would also be found in a
            // message about "group_id".
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1Char('"') + column + QLatin1Char('"')),
                     e.what());
        }
    }

    // Before 1970 the count is negative while the milliseconds still run forward: 23:59:58.500 is
    // second -2 plus 500 ms, which gives -1500. The 1900 case adds 1 ms to midnight, so
    // -2208988800000 becomes -2208988799999.
    void timestampsFloorToMilliseconds_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<qint64>("ms");
        const QTimeZone utc = QTimeZone::utc();
        QTest::newRow("epoch") << QDateTime(QDate(1970, 1, 1), QTime(0, 0), utc) << qint64(0);
        QTest::newRow("just before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), utc) << qint64(-1);
        QTest::newRow("1.5 s before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 58, 500), utc) << qint64(-1500);
        QTest::newRow("1900") << QDateTime(QDate(1900, 1, 1), QTime(0, 0, 0, 1), utc) << qint64(-2208988799999);
        QTest::newRow("2023") << QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 123), utc) << qint64(1700000000123);
    }
    void timestampsFloorToMilliseconds()
    {
        QFETCH(QDateTime, time);
        QFETCH(qint64, ms);
        // The UTC time is turned into local time first, so the expected numbers must hold whatever
        // time zone the machine is set to.
        const ChatMessage m{.id = "t", .timestamp = time.toLocalTime()};
        QCOMPARE(m.toJson()["timestamp"].get<qint64>(), ms);
        QCOMPARE(m.toMap().value(u"timestamp").toLongLong(), ms);
        // The row stores only a count of milliseconds, without a zone. Reading it back must give
        // the same instant, expressed in local time.
        const ChatMessage back = ChatMessage::fromMap(m.toMap());
        QCOMPARE(back.timestamp.toMSecsSinceEpoch(), ms);
        QCOMPARE(back.timestamp.timeSpec(), Qt::LocalTime);
    }

    void constructionDefaults()
    {
        // The timestamp defaults to the moment of construction, so it is bracketed by two clock
        // readings. Equality is allowed because all three can fall in the same millisecond.
        const QDateTime before = QDateTime::currentDateTime();
        const ChatMessage m{.id = ChatMessage::newId(), .from = "a", .to = "b", .content = "c"};
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(!m.groupId);
        QVERIFY(before <= m.timestamp && m.timestamp <= after);
        QCOMPARE(m.timestamp.timeSpec(), Qt::LocalTime);
        // Dereferencing the file of a message made without one is valid and gives a MessageFile
        // with nothing set, so readers need no check first.
        QCOMPARE(*m.file, MessageFile());
    }

    // The file fields are held apart and shared by copies: changing them in one copy leaves the
    // others as they were, and a message made with none reads all of them as absent.
    void fileFieldsAreCopiedOnChange()
    {
        ChatMessage original = voiceMessage();
        ChatMessage copy = original;
        // Writing goes through edit(), which must separate this copy from the original before the
        // change; reading goes through -> and *.
        copy.file.edit().fileName = QStringLiteral("w.m4a");
        QCOMPARE(original.file->fileName, std::optional<QString>(QStringLiteral("v.m4a")));
        QCOMPARE(copy.file->fileName, std::optional<QString>(QStringLiteral("w.m4a")));
        // Fields that were not edited must come along when the copy gets its own set.
        QCOMPARE(copy.file->audioDuration, original.file->audioDuration);
        ChatMessage plain{.id = "p", .file = MessageFile{}};
        ChatMessage later = plain;
        later.file.edit().mimeType = QStringLiteral("image/png");
        QCOMPARE(*plain.file, MessageFile());
        // The type was left at its default, so the MIME type alone makes this an image.
        QVERIFY(later.isImage());
    }

    // Comparing two ids catches a constant result. The pattern wants lower-case hex without
    // braces, the 4 that marks version 4 at the start of the third group, and one of 8, 9, a or b,
    // the variant digit, at the start of the fourth.
    void newIdsAreVersion4()
    {
        const QString a = ChatMessage::newId();
        const QString b = ChatMessage::newId();
        QVERIFY(a != b);
        for (const QString &id : {a, b}) {
            QVERIFY2(QRegularExpression(QStringLiteral(
                         "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                         .match(id)
                         .hasMatch(),
                     qPrintable(id));
        }
    }

    // A message counts as an image by its type or by a MIME type that starts with "image/". The
    // last case has that text further in, after "x-", and must not match. A null QString in the
    // table means that no MIME type is set.
    void derivedValues_data()
    {
        QTest::addColumn<MessageType>("type");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("image");
        QTest::newRow("image without mime") << MessageType::image << QString() << true;
        QTest::newRow("file with image mime") << MessageType::file << "image/png" << true;
        QTest::newRow("text without mime") << MessageType::text << QString() << false;
        QTest::newRow("file with pdf mime") << MessageType::file << "application/pdf" << false;
        QTest::newRow("mime merely containing image/") << MessageType::file << "x-image/png" << false;
    }
    void derivedValues()
    {
        QFETCH(MessageType, type);
        QFETCH(QString, mime);
        QFETCH(bool, image);
        ChatMessage m{.id = "d", .from = "me", .type = type};
        if (!mime.isNull())
            m.file.edit().mimeType = mime;
        QCOMPARE(m.isImage(), image);

        // Ownership is not stored in the message: isMine compares the sender with the session user
        // at the time of the call, so the same message changes its answer. The id set last stays
        // in place after this slot, so a test that needs a certain session user must set it
        // itself.
        setSessionUserId(QStringLiteral("me"));
        QVERIFY(m.isMine());
        setSessionUserId(QStringLiteral("someone else"));
        QVERIFY(!m.isMine());
    }

    // JSON gives last_seen in seconds and the table expects milliseconds: 1000000000 becomes
    // 1000000000000, and -1 becomes -1000. A null value reads like a missing key, so a null "id"
    // falls back to "user_id". Without either key the id is empty and no error is raised.
    void userFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QVariant>("lastSeenMs"); // null: absent
        QTest::newRow("full") << R"({"id":"u1","username":"Ann","online":true,"last_seen":1000000000})"
                              << "u1" << "Ann" << true << QVariant(qint64(1000000000000));
        QTest::newRow("user_id when id missing") << R"({"user_id":"u2"})" << "u2" << "Unknown" << false << QVariant();
        QTest::newRow("user_id when id null") << R"({"id":null,"user_id":"u3","username":null,"online":null,"last_seen":null})"
                                              << "u3" << "Unknown" << false << QVariant();
        QTest::newRow("no id at all") << R"({})" << "" << "Unknown" << false << QVariant();
        QTest::newRow("id wins over user_id") << R"({"id":"a","user_id":"b","online":false})" << "a" << "Unknown" << false << QVariant();
        QTest::newRow("last_seen before 1970") << R"({"id":"o","last_seen":-1})" << "o" << "Unknown" << false << QVariant(qint64(-1000));
    }
    void userFromJson()
    {
        QFETCH(QString, json);
        QFETCH(QString, id);
        QFETCH(QString, username);
        QFETCH(bool, online);
        QFETCH(QVariant, lastSeenMs);
        const ChatUser u = ChatUser::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(u.id, id);
        QCOMPARE(u.username, username);
        QCOMPARE(u.online, online);
        // Checked before the value, so a time that should be absent, or is wrongly absent, fails
        // here and the comparison below runs only when there is one.
        QCOMPARE(u.lastSeenAt.has_value(), !lastSeenMs.isNull());
        if (u.lastSeenAt)
            QCOMPARE(u.lastSeenAt->toMSecsSinceEpoch(), lastSeenMs.toLongLong());
        QVERIFY(!u.lastPreview);
        QCOMPARE(u.unread, 0);
    }

    void lastSeenCountsSeconds()
    {
        const ChatUser u = ChatUser::fromJson(Json::parse(R"({"id":"u","last_seen":1000000000})"));
        // Checks the unit against a calendar date: taken as milliseconds, the same number would
        // land in January 1970.
        QCOMPARE(u.lastSeenAt->toUTC(), QDateTime(QDate(2001, 9, 9), QTime(1, 46, 40), QTimeZone::utc()));
        QCOMPARE(u.lastSeenAt->timeSpec(), Qt::LocalTime);
        const ChatUser full = ChatUser::fromJson(Json::parse(
            R"({"id":"u","username":"Ann","avatar_url":"/a.png","public_key":"QUJD"})"));
        QCOMPARE(full.avatarUrl, std::optional(QStringLiteral("/a.png")));
        QCOMPARE(full.publicKeyB64, std::optional(QStringLiteral("QUJD")));
    }

    // Member ids may be integers or strings in JSON and become text either way, so 1 turns into
    // "1". The large number lies above 2^53 and is odd, so a detour through double would change
    // its digits. The list order is kept, and a missing or null list reads as empty.
    void groupFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("number and text members") << R"({"id":"g","members":[1,"2"]})" << QStringList{"1", "2"};
        QTest::newRow("negative and large numbers") << R"({"id":"g","members":[-7,18446744073709551]})" << QStringList{"-7", "18446744073709551"};
        QTest::newRow("missing members") << R"({"id":"g"})" << QStringList{};
        QTest::newRow("null members") << R"({"id":"g","members":null})" << QStringList{};
        QTest::newRow("order kept") << R"({"id":"g","members":["c","a","b"]})" << QStringList{"c", "a", "b"};
    }
    void groupFromJson()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, members);
        const ChatGroup g = ChatGroup::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(g.members, members);
        QCOMPARE(g.id, QStringLiteral("g"));
        // These inputs have no name or owner, which read as empty strings, while a missing avatar
        // stays an absent optional.
        QCOMPARE(g.name, QString());
        QCOMPARE(g.owner, QString());
        QVERIFY(!g.avatarUrl && !g.lastPreview);
        QCOMPARE(g.unread, 0);

        const ChatGroup full = ChatGroup::fromJson(Json::parse(
            R"({"id":"g2","name":"家人","owner_id":"u1","members":["u1"],"avatar_url":"/g.png"})"));
        QCOMPARE(full.name, QStringLiteral("家人"));
        QCOMPARE(full.owner, QStringLiteral("u1"));
        QCOMPARE(full.avatarUrl, std::optional(QStringLiteral("/g.png")));
    }

    // "key" is the part of the error text to look for: the quoted JSON key, or "object" when the
    // whole value is not an object.
    void jsonReadersRefuseWrongKinds_data()
    {
        QTest::addColumn<Reader>("read");
        QTest::addColumn<QString>("key");
        // Parsing is put off until the callable runs, so that errors arise inside the try block of
        // the test. The pointer is captured by value, which holds because the texts passed in are
        // string literals and outlive the table.
        const auto user = [](const char *text) {
            return Reader([=] { ChatUser::fromJson(Json::parse(text)); });
        };
        const auto group = [](const char *text) {
            return Reader([=] { ChatGroup::fromJson(Json::parse(text)); });
        };
        QTest::newRow("user: numeric id") << user(R"({"id":5})") << "\"id\"";
        // "id" is absent here, so the reader gets as far as "user_id" and must name that key in
        // the error.
        QTest::newRow("user: numeric user_id") << user(R"({"user_id":5})") << "\"user_id\"";
        QTest::newRow("user: numeric username") << user(R"({"username":1})") << "\"username\"";
        QTest::newRow("user: text online") << user(R"({"online":"true"})") << "\"online\"";
        QTest::newRow("user: numeric online") << user(R"({"online":1})") << "\"online\"";
        QTest::newRow("user: text last_seen") << user(R"({"last_seen":"1000"})") << "\"last_seen\"";
        QTest::newRow("user: float last_seen") << user(R"({"last_seen":1.5})") << "\"last_seen\"";
        // The seconds fit in a qint64, but times 1000 they give 9223372036854776000, just over the
        // maximum of 9223372036854775807. The range has to be checked before multiplying.
        QTest::newRow("user: last_seen overflows") << user(R"({"last_seen":9223372036854776})") << "\"last_seen\"";
        QTest::newRow("user: numeric avatar") << user(R"({"avatar_url":3})") << "\"avatar_url\"";
        QTest::newRow("user: boolean key") << user(R"({"public_key":false})") << "\"public_key\"";
        QTest::newRow("user: not an object") << user(R"(["u"])") << "object";
        QTest::newRow("group: numeric id") << group(R"({"id":5})") << "\"id\"";
        QTest::newRow("group: list name") << group(R"({"name":[]})") << "\"name\"";
        QTest::newRow("group: numeric owner") << group(R"({"owner_id":9})") << "\"owner_id\"";
        QTest::newRow("group: text members") << group(R"({"members":"a,b"})") << "\"members\"";
        // A bad element is reported under the key of its list. Integers and strings are the kinds
        // accepted, so a fraction, a boolean or a null refuses the whole group instead of being
        // skipped.
        QTest::newRow("group: float member") << group(R"({"members":[1.5]})") << "\"members\"";
        QTest::newRow("group: boolean member") << group(R"({"members":[true]})") << "\"members\"";
        QTest::newRow("group: null member") << group(R"({"members":["a",null]})") << "\"members\"";
        QTest::newRow("group: not an object") << group(R"("g")") << "object";
    }
    void jsonReadersRefuseWrongKinds()
    {
        QFETCH(Reader, read);
        QFETCH(QString, key);
        try {
            read();
            QFAIL("no error");
        } catch (const RecordError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(key), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TstModels)
#include "tst_models.moc"
