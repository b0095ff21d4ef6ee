// The server and the client read a relay frame alike: every line the server's scanner takes
// (and would relay, or hold for a confirmation by its payload's id) the client reads as a frame
// confirming the same id, and every line the scanner refuses the client refuses too. Each edge
// value is tried inside a chat payload carried as an object and as JSON text (the form the
// client writes). Both ends read the text of a WebSocket text message, which is UTF-8 by then:
// bytes that are not are replaced before either end reads them.
//
// Both ends read with the one reader (wirejson): a frame nests at most 256 levels, its payload
// included, and a payload's JSON text (a string at the frame's first level) is a document of
// its own; a number no double holds is refused.
#include "frame_scan.h"

#include "services/chat/chat_payload.h"
#include "services/chat/relay_link.h"

#include <QStringDecoder>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

struct Reading
{
    bool frame = false; // the line is taken as a frame
    std::string id;     // the payload's id as a text: the one confirmed, or held for; "" for none
};

// What the relay does with a received line: scanned; without a text "type" it is dropped.
Reading serverReads(const std::string &line, std::string *stamped)
{
    FrameScan scan;
    if (!FrameScan::scan(line, &scan) || !scan.hasType)
        return {};
    *stamped = scan.stamped("alice");
    return {true, scan.payloadId()};
}

// What the client does with a received line: the link reads it as a frame, the chat service
// reads a chat payload from it.
Reading clientReads(const std::string &line)
{
    Json frame;
    try {
        frame = RelayLink::readFrame(line);
    } catch (const std::exception &) {
        return {};
    }
    try {
        const ChatPayload payload = ChatPayload::of(frame, ChatPayload::Kind::direct, "message payload");
        return {true, payload.id ? payload.id->toStdString() : std::string()};
    } catch (const std::exception &) {
        return {true, std::string()}; // dropped unread: nothing confirmed
    }
}

std::string chatLine(const std::string &payload)
{
    return R"({"type":"chat-relay","to":"bob","payload":)" + payload + "}";
}

// A JSON string holding the text, escaped as the client's writer escapes it (bytes that are
// not UTF-8 are kept as they are, so that the line still carries them).
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string repeated(const std::string &unit, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

std::string nested(int depth)
{
    return repeated("[", depth) + repeated("]", depth);
}

// The edge lines, one row each.
void addEdgeRows()
{
    QTest::addColumn<QByteArray>("line");
    // Values put into a chat payload beside its id.
    const std::pair<const char *, std::string> values[] = {
        {"largest double", "1.7976931348623157e308"},
        {"rounds to the largest double", "1.7976931348623158e308"},
        {"just past the largest double", "1.7976931348623159e308"},
        {"1e308", "1e308"},
        {"1e309", "1e309"},
        {"-1e309", "-1e309"},
        {"1e400", "1e400"},
        {"1E+400", "1E+400"},
        {"huge exponent", "1e99999999999999999999"},
        {"underflows to zero", "1e-400"},
        {"smallest subnormal", "4.9e-324"},
        {"below the smallest subnormal", "2.4e-324"},
        {"huge negative exponent", "1e-99999999999999999999"},
        {"zero with a huge exponent", "0e99999"},
        {"-0", "-0"},
        {"-0.0", "-0.0"},
        {"uint64 max", "18446744073709551615"},
        {"past uint64", "18446744073709551616"},
        {"past int64 min", "-9223372036854775809"},
        {"308 digits", "9" + repeated("9", 307)},
        {"309 digits", "9" + repeated("9", 308)},
        {"400 digits", "1" + repeated("0", 399)},
        {"400 digits, negative", "-1" + repeated("0", 399)},
        {"400 digits, scaled down", "1" + repeated("0", 399) + "e-300"},
        {"long fraction", "0." + repeated("3", 400)},
        {"long fraction, scaled up", "0." + repeated("0", 400) + "1e400"},
        {"leading zero", "01"},
        {"bare point", "1."},
        {"no integer part", ".5"},
        {"plus sign", "+1"},
        {"empty exponent", "1e"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"paired surrogates", R"("\ud83d\ude00")"},
        {"highest pair", R"("\udbff\udfff")"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00")"},
        {"high surrogate then a letter", R"("\ud800\u0041")"},
        {"high surrogate then text", R"("\ud800x")"},
        {"short escape", R"("\u12")"},
        {"unknown escape", R"("\x")"},
        {"escaped NUL", R"("\u0000")"},
        {"raw control byte", "\"a\x01b\""},
        {"raw tab", "\"a\tb\""},
        {"raw DEL", "\"a\x7f" "b\""},
        {"invalid byte", "\"a\xff\""},
        {"truncated sequence", "\"a\xc3\""},
        {"overlong sequence", "\"\xc0\xaf\""},
        {"encoded surrogate", "\"\xed\xa0\x80\""},
        {"past U+10FFFF", "\"\xf4\x90\x80\x80\""},
        {"256 levels", nested(254)},
    };
    for (const auto &[name, value] : values) {
        const std::string payload = R"({"id":"m1","content":"c","x":)" + value + "}";
        QTest::newRow((std::string(name) + ", object payload").c_str())
            << QByteArray::fromStdString(chatLine(payload));
        QTest::newRow((std::string(name) + ", text payload").c_str())
            << QByteArray::fromStdString(chatLine(quoted(payload)));
    }
    for (const int levels : {257, 1000}) {
        const std::string payload = R"({"id":"m1","x":)" + nested(levels - 2) + "}";
        QTest::addRow("%d levels, object payload", levels) << QByteArray::fromStdString(chatLine(payload));
        QTest::addRow("%d levels, text payload", levels) << QByteArray::fromStdString(chatLine(quoted(payload)));
    }
    const std::string plain = chatLine(R"({"id":"m1","content":"c"})");
    const std::pair<const char *, std::string> lines[] = {
        {"plain", plain},
        {"byte order mark", "\xef\xbb\xbf" + plain},
        {"byte order mark in a text payload", chatLine(quoted("\xef\xbb\xbf{\"id\":\"m1\"}"))},
        {"trailing garbage", plain + " x"},
        {"trailing space", plain + " \t\r"},
        {"NUL byte after the frame", plain + std::string(1, '\0') + "x"},
        {"a second object", plain + plain},
        {"repeated type", R"({"type":"x","type":"chat-relay","to":"bob","payload":{"id":"m1"}})"},
        {"repeated id", chatLine(R"({"id":"a","content":"c","id":"b"})")},
        {"repeated id in a text payload", chatLine(quoted(R"({"id":"a","id":"b"})"))},
        {"repeated payload", R"({"type":"chat-relay","payload":{"id":"a"},"payload":{"id":"b"}})"},
        {"escaped id", chatLine(R"({"id":"m\u00e9\n"})")},
        {"escaped key", chatLine(R"({"\u0069d":"m1"})")},
        {"id not a text", chatLine(R"({"id":5})")},
        {"payload a number", chatLine("5")},
        {"payload text not JSON", chatLine(R"("{\"id\":")")},
        {"payload text an array", chatLine(R"("[1,2]")")},
        {"type not a text", R"({"type":5,"payload":{"id":"m1"}})"},
        {"not an object", R"(["chat-relay"])"},
        {"invalid byte in a key", "{\"type\":\"chat-relay\",\"\xff\":1}"},
        {"1e400 in the envelope", R"({"type":"chat-relay","n":1e400,"payload":{"id":"m1"}})"},
    };
    for (const auto &[name, line] : lines)
        QTest::newRow(name) << QByteArray::fromStdString(line);
}

} // namespace

class TstJsonAgreement : public QObject
{
    Q_OBJECT

private slots:
    void bothEndsTakeTheSameFrames_data()
    {
        addEdgeRows();
    }

    void bothEndsTakeTheSameFrames()
    {
        QFETCH(QByteArray, line);
        // As decoded from a WebSocket text message; a byte-order mark is kept, as it is at the
        // start of any line after a message's first.
        QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const std::string text = QString(decode(line)).toUtf8().toStdString();
        std::string stamped;
        const Reading server = serverReads(text, &stamped);
        const Reading client = clientReads(text);
        QCOMPARE(server.frame, client.frame);
        if (!server.frame)
            return;
        // What the server relays is the frame the client reads.
        const Reading relayed = clientReads(stamped);
        QVERIFY(relayed.frame);
        QCOMPARE(relayed.id, client.id);
        QCOMPARE(server.id, client.id);
    }
};

QTEST_APPLESS_MAIN(TstJsonAgreement)
#include "tst_json_agreement.moc"
