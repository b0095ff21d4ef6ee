// Reading a received message's payload: the one-pass walk over the usual text gives the same
// fields, and the same refusals, as the payload parsed in full.
#include "services/chat/chat_payload.h"

#include <QTest>

using Json = nlohmann::ordered_json;
using Kind = ChatPayload::Kind;

namespace {

// The fields read, or the refusal, spelled out.
QString outcome(const Json &frame, Kind kind)
{
    try {
        // Parsing and reading both happen inside this call, so a bad type and malformed payload
        // text each end up in the catch below.
        const ChatPayload p = ChatPayload::of(frame, kind, "message payload");
        // Quotes mark a present value, so an empty string prints as "" while an absent one prints
        // as a bare dash.
        const auto text = [](const std::optional<QString> &v) { return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("-"); };
        const auto number = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("-"); };
        // A field is known only by its position among the ten: group id first, "to" last. Changing
        // the order means changing every expected text below.
        return QStringList{text(p.groupId), text(p.content), text(p.id), text(p.msgType), text(p.fileName),
                           number(p.fileSize), text(p.fileUrl), text(p.mimeType), number(p.audioDuration), text(p.to)}
            .join(u' ');
    } catch (const std::exception &e) {
        // The exception's wording is part of the result, so the rows pin the exact refusal text as
        // well as the fact of a refusal.
        return QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
}

// Builds both forms of a frame: a std::string argument becomes a JSON string holding the payload
// text, a parsed Json becomes a nested object.
Json frameWith(Json payload)
{
    Json frame;
    frame["type"] = "chat-relay";
    frame["from"] = "u-bob";
    frame["payload"] = std::move(payload);
    return frame;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", and QFETCH
// picks up the columns by name.
class TestChatPayload : public QObject
{
    Q_OBJECT

private slots:
    void walkReadsAsTheFullParse_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("direct");
        QTest::addColumn<QString>("group");
        // Each expected text begins with a dash, a quote or "refused", so a byte-order mark in it
        // is never leading and fromUtf8 keeps it.
        const auto row = [](const char *name, const char *payload, const char *direct, const char *group) {
            QTest::newRow(name) << QByteArray(payload) << QString::fromUtf8(direct) << QString::fromUtf8(group);
        };
        // One payload carries both addresses: the direct reading ends in "u-alice" with a dash for
        // the group, the group reading starts with "g1" and ends in a dash. The null
        // audio_duration prints as a dash too.
        row("a full message",
            "{\"id\":\"m1\",\"from\":\"u-bob\",\"to\":\"u-alice\",\"group_id\":\"g1\",\"content\":\"E2E:AAEC\",\"msg_type\":\"file\","
            "\"timestamp\":1734256000123,\"status\":\"delivered\",\"file_name\":\"a.txt.enc\",\"file_size\":4096,"
            "\"file_url\":\"/uploads/x\",\"mime_type\":\"text/plain\",\"audio_duration\":null}",
            "- \"E2E:AAEC\" \"m1\" \"file\" \"a.txt.enc\" 4096 \"/uploads/x\" \"text/plain\" - \"u-alice\"",
            "\"g1\" \"E2E:AAEC\" \"m1\" \"file\" \"a.txt.enc\" 4096 \"/uploads/x\" \"text/plain\" - -");
        row("nulls and absences", "{\"id\":null,\"content\":\"hi\",\"to\":null}", "- \"hi\" - - - - - - - -",
            "- \"hi\" - - - - - - - -");
        // A later null also wins: "content" goes from "a" to absent, so keeping the last non-null
        // value would fail here.
        row("a repeated key takes its last value", "{\"content\":\"a\",\"content\":null,\"id\":\"x\",\"id\":\"y\"}",
            "- - \"y\" - - - - - - -", "- - \"y\" - - - - - - -");
        row("escapes and non-ASCII", "{\"content\":\"\\u6d88\\u606f \\\"q\\\" \\ud83d\\ude00 消息\"}",
            "- \"消息 \"q\" 😀 消息\" - - - - - - - -", "- \"消息 \"q\" 😀 消息\" - - - - - - - -");
        // Qt's fromUtf8 drops a leading byte-order mark: the id then differs from the one the relay
        // holds the frame for, and the client's confirmation never matches it.
        row("a text that starts with a byte-order mark keeps it", "{\"id\":\"\\ufeffm1\",\"content\":\"\xef\xbb\xbfhi\"}",
            "- \"\xef\xbb\xbfhi\" \"\xef\xbb\xbfm1\" - - - - - - -", "- \"\xef\xbb\xbfhi\" \"\xef\xbb\xbfm1\" - - - - - - -");
        row("a nested value the client does not read", "{\"content\":\"x\",\"extra\":{\"a\":[1]}}",
            "- \"x\" - - - - - - - -", "- \"x\" - - - - - - - -");
        row("an integer as text",  "{\"file_size\":\"12\"}",
            "refused: message payload: \"file_size\" must be an integer, got \"12\"",
            "refused: message payload: \"file_size\" must be an integer, got \"12\"");
        row("a fraction for an integer", "{\"audio_duration\":1.5}",
            "refused: message payload: \"audio_duration\" must be an integer, got 1.5",
            "refused: message payload: \"audio_duration\" must be an integer, got 1.5");
        // The value is 2^63, one more than qint64 can hold; it must be refused, not wrapped to a
        // negative size.
        row("an integer beyond 64 signed bits", "{\"file_size\":9223372036854775808}",
            "refused: message payload: \"file_size\" must be an integer, got 9223372036854775808",
            "refused: message payload: \"file_size\" must be an integer, got 9223372036854775808");
        // "file_size" comes first in the text, yet "content" is named. Refusing at the first wrong
        // value met in the text would fail this row.
        row("two wrong fields: the first in reading order is named", "{\"file_size\":\"x\",\"content\":5}",
            "refused: message payload: \"content\" must be a string, got 5",
            "refused: message payload: \"content\" must be a string, got 5");
    }
    // The payload as text (walked) and as an object (parsed in full) read alike, as the table says.
    void walkReadsAsTheFullParse()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, direct);
        QFETCH(QString, group);
        const Json asText = frameWith(payload.toStdString());
        // Here the JSON parser has already settled escapes and repeated keys before the payload is
        // read.
        const Json asObject = frameWith(Json::parse(payload.toStdString()));
        // Both forms are compared with the table, not with each other, so a mistake they share
        // still shows.
        QCOMPARE(outcome(asText, Kind::direct), direct);
        QCOMPARE(outcome(asObject, Kind::direct), direct);
        QCOMPARE(outcome(asText, Kind::group), group);
        QCOMPARE(outcome(asObject, Kind::group), group);
    }

    // "to" is read for a one-to-one message only, "group_id" for a group message only.
    void eachKindReadsItsOwnAddress_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        const QString plain = QStringLiteral("- \"x\" - - - - - - - -");
        // The address has the wrong type on purpose: reading it would give a refusal, so a normal
        // result proves it was skipped. The last two rows use the same payloads with the other
        // kind.
        QTest::newRow("direct skips group_id") << QByteArray("{\"group_id\":8,\"content\":\"x\"}") << int(Kind::direct) << plain;
        QTest::newRow("group skips to") << QByteArray("{\"to\":7,\"content\":\"x\"}") << int(Kind::group) << plain;
        QTest::newRow("direct reads to") << QByteArray("{\"to\":7,\"content\":\"x\"}") << int(Kind::direct)
                                         << QStringLiteral("refused: message payload: \"to\" must be a string, got 7");
        QTest::newRow("group reads group_id") << QByteArray("{\"group_id\":8,\"content\":\"x\"}") << int(Kind::group)
                                              << QStringLiteral("refused: message payload: \"group_id\" must be a string, got 8");
    }
    void eachKindReadsItsOwnAddress()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QCOMPARE(outcome(frameWith(payload.toStdString()), Kind(kind)), expected);
        QCOMPARE(outcome(frameWith(Json::parse(payload.toStdString())), Kind(kind)), expected);
    }

    void payloadsThatAreNotObjects_data()
    {
        // This column holds the whole frame, because frameWith always sets a payload and could not
        // express the absent case.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QByteArray("{\"type\":\"chat-relay\"}") << QStringLiteral("- - - - - - - - - -");
        QTest::newRow("null") << QByteArray("{\"payload\":null}") << QStringLiteral("- - - - - - - - - -");
        // The text is valid JSON but holds a list, so it gets the same refusal as a bare number.
        QTest::newRow("an array as text") << QByteArray("{\"payload\":\"[1]\"}")
                                          << QStringLiteral("refused: payload is not an object");
        QTest::newRow("a number") << QByteArray("{\"payload\":5}") << QStringLiteral("refused: payload is not an object");
        // Once the frame is parsed, the payload text is {"content":"x" without its closing brace.
        // That is 14 characters, so the end is met at column 15. The wording comes from the JSON
        // library and passes through unchanged.
        QTest::newRow("text that is not JSON")
            << QByteArray("{\"payload\":\"{\\\"content\\\":\\\"x\\\"\"}")
            << QStringLiteral("refused: [json.exception.parse_error.101] parse error at line 1, column 15: syntax "
                              "error while parsing object - unexpected end of input; expected '}'");
    }
    void payloadsThatAreNotObjects()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        // The frame itself must parse: an exception here is outside outcome() and fails the test
        // instead of reading as a refusal.
        const Json f = Json::parse(frame.toStdString());
        QCOMPARE(outcome(f, Kind::direct), expected);
        QCOMPARE(outcome(f, Kind::group), expected);
    }
};

// Runs without a GUI application, so no display is needed. The .moc include that follows is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestChatPayload)
#include "tst_chat_payload.moc"
