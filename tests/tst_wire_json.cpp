// The reader of received JSON (both ends read with it) against nlohmann's parser: for every
// text, the same value (with the same kinds of numbers and the same key order) or the same
// exception, but for what it refuses on purpose (numbers no double holds, nesting past its
// limit); its walk over a flat object takes exactly the flat objects parse() reads and gives the
// same members.
#include "wire_json.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

// What a parser made of a text: the value with the kind of every element spelled out, or the
// exception's text.
std::string typed(const Json &value)
{
    std::string out = std::to_string(int(value.type())) + ":";
    if (value.is_object()) {
        out += "{";
        for (auto it = value.begin(); it != value.end(); ++it)
            out += Json(it.key()).dump() + "=" + typed(it.value()) + ",";
        return out + "}";
    }
    if (value.is_array()) {
        out += "[";
        for (const Json &element : value)
            out += typed(element) + ",";
        return out + "]";
    }
    return out + value.dump();
}

template<typename Parse>
std::string outcome(Parse parse, const std::string &text)
{
    try {
        return "value " + typed(parse(text));
    } catch (const Json::exception &e) {
        return std::string("error ") + e.what();
    }
}

std::string byNlohmann(const std::string &text)
{
    return outcome([](const std::string &t) { return Json::parse(t); }, text);
}

std::string byReader(const std::string &text)
{
    try {
        return outcome([](const std::string &t) { return wirejson::parse(t); }, text);
    } catch (const wirejson::Refused &e) {
        return std::string("refused ") + e.what();
    }
}

// What the members of a flat object visited make of it, kept as the parser keeps them (a
// repeated key keeps its first place and takes the last value); nullopt when the walk refuses.
std::optional<std::string> byVisit(const std::string &text)
{
    struct Collect : wirejson::FlatVisitor
    {
        Json object = Json::object();
        bool member(std::string_view key, Json &&value) override
        {
            object[std::string(key)] = std::move(value);
            return true;
        }
    } collect;
    if (!wirejson::visitFlatObject(text, collect))
        return std::nullopt;
    return "value " + typed(collect.object);
}

// Whether the walk should take the text: parse() reads it as an object of scalars.
bool flatObject(const std::string &text)
{
    const Json value = wirejson::parseOrDiscarded(text);
    return value.is_object()
        && std::none_of(value.begin(), value.end(), [](const Json &v) { return v.is_structured(); });
}

// The flat walk agrees with the parser: it takes exactly the flat objects, and gives their value.
void checkVisit(const std::string &text)
{
    const std::optional<std::string> visited = byVisit(text);
    QCOMPARE(visited.has_value(), flatObject(text));
    if (visited)
        QCOMPARE(*visited, byReader(text));
}

// What the reader refuses where nlohmann reads a value: a number (one with a huge exponent).
bool refusedNumber(const std::string &readerOutcome)
{
    return readerOutcome.starts_with("refused ") && readerOutcome.find("number") != std::string::npos;
}

// A chat frame as the relay forwards it: the payload is the JSON text of the message.
std::string relayFrame()
{
    Json payload;
    payload["id"] = "6f1c1c0e-93b5-4a8e-9d7e-0b8f7f0b9a11";
    payload["from"] = "u-bob";
    payload["to"] = "u-alice";
    payload["group_id"] = nullptr;
    payload["content"] = "E2E:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    payload["msg_type"] = "text";
    payload["timestamp"] = 1734256000123LL;
    payload["status"] = "delivered";
    payload["file_size"] = 4096;
    payload["caption"] = "消息 \"quoted\" \\ tab\t😀";
    Json frame;
    frame["type"] = "chat-relay";
    frame["from"] = "u-bob";
    frame["to"] = "u-alice";
    frame["payload"] = payload.dump();
    return frame.dump();
}

} // namespace

class TestWireJson : public QObject
{
    Q_OBJECT

private slots:
    void readsLikeNlohmann_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto row = [](const char *name, const std::string &text) {
            QTest::newRow(name) << QByteArray::fromStdString(text);
        };
        row("relay frame", relayFrame());
        row("payload text of a relay frame", Json::parse(relayFrame())["payload"].get<std::string>());
        row("scalars", "[true,false,null,\"\",0,-0,7,-7,123456789012345678,-123456789012345678]");
        row("numbers past the short path",
            "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,"
            "1234567890123456789]");
        row("fractions and exponents", "[0.5,-1.25e3,1E-2,2e+10,1e400,-0.0,3.0]");
        row("smallest and vanishing fractions", "[4.9e-324,1e-400,0e99999]");
        row("repeated key keeps its first place, takes the last value", "{\"a\":1,\"b\":2,\"a\":{\"c\":3}}");
        row("white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n");
        row("escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u0041\\u00e9\\u4e2d\\u0000x\",\"\\ud83d\\ude00\"]");
        // Long strings with escapes, the document's end near and far; runs of every length.
        std::string longEscaped = "[\"";
        for (int i = 0; i < 3000; ++i)
            longEscaped += "ab\\n\\u00e9\\ud83d\\ude00";
        row("long string with escapes, then nothing", longEscaped + "\"]");
        row("long string with escapes, then more", longEscaped + "\"," + std::string(9000, ' ') + "\"x\\\"y\"]");
        std::string runs = "[";
        for (int length = 0; length < 20; ++length)
            runs += "\"" + std::string(std::size_t(length), 'r') + "\\t" + std::string(std::size_t(length), 's') + "\",";
        row("runs of every length", runs + "\"\"]");
        // Multi-byte sequences and refused bytes at every place after an escape.
        std::string afterEscape = "[";
        for (int length = 0; length < 20; ++length)
            afterEscape += "\"\\n" + std::string(std::size_t(length), 'x') + "\xE4\xB8\xAD" + std::string(std::size_t(length), 'y')
                + "\xF0\x9F\x98\x80\\\"\",";
        row("UTF-8 after escapes, at every place", afterEscape + "\"\"]");
        row("overlong UTF-8 after an escape", "[\"\\n0123456789abcdefgh\xC0\xAF\"]");
        row("truncated UTF-8 after an escape", "[\"\\n0123456789abcdefg\xE4\xB8\"]");
        row("control character after an escape", "[\"\\n0123456789abcdefghij\tk\"]");
        row("UTF-8 of every length", "[\"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]");
        row("byte order mark", "\xEF\xBB\xBF{\"a\":1}");
        row("deep nesting", std::string(300, '[') + std::string(300, ']'));
        row("as deep as a text may nest", std::string(1024, '[') + std::string(1024, ']'));
        // Refused texts: the same exception.
        row("empty", "");
        row("only space", "  \n");
        row("trailing comma", "{\"a\":1,}");
        row("trailing text", "{\"a\":1} x");
        row("two values", "{\"a\":1}{\"b\":2}");
        row("leading zero", "[01]");
        row("bare minus", "[-]");
        row("dot without digits", "[1.]");
        row("exponent without digits", "[1e]");
        row("plus sign", "[+1]");
        row("unquoted key", "{a:1}");
        row("single quotes", "['a']");
        row("control character in a string", "[\"a\tb\"]");
        row("unknown escape", "[\"\\x\"]");
        row("short unicode escape", "[\"\\u12\"]");
        row("lone high surrogate", "[\"\\ud83d\"]");
        row("lone low surrogate", "[\"\\ude00\"]");
        row("high surrogate and a non-surrogate", "[\"\\ud83d\\u0041\"]");
        row("overlong UTF-8", "[\"\xC0\xAF\"]");
        row("UTF-8 surrogate", "[\"\xED\xA0\x80\"]");
        row("UTF-8 past U+10FFFF", "[\"\xF4\x90\x80\x80\"]");
        row("truncated UTF-8", "[\"\xE4\xB8\"]");
        row("stray continuation byte", "[\"\x80\"]");
        row("unterminated string", "{\"a\":\"b");
        row("unterminated object", "{\"a\":1");
        row("misspelt literal", "[tru]");
        row("missing colon", "{\"a\" 1}");
    }
    void readsLikeNlohmann()
    {
        QFETCH(QByteArray, text);
        const std::string input = text.toStdString();
        QCOMPARE(byReader(input), byNlohmann(input));
    }

    // Refused on purpose, where nlohmann reads a value (a huge negative exponent as zero, nesting
    // however deep, a text up to a NUL byte): both ends refuse such a frame alike.
    void refusesHugeExponentsAndDeepNesting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("reason");
        const auto row = [](const char *name, const std::string &text, const char *reason) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << QByteArray(reason);
        };
        row("huge negative exponent", "[1e-99999999999999999999]", "Problem while parsing a number");
        // nlohmann stops at a NUL byte; the reader reads the whole text.
        row("NUL byte after the value", std::string("[1]\0", 4), "trailing content");
        row("NUL byte after an object", std::string("{\"a\":1}\0x", 9), "trailing content");
        row("deeper than a text may nest", std::string(1025, '[') + std::string(1025, ']'), "too deep");
    }
    void refusesHugeExponentsAndDeepNesting()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, reason);
        const std::string input = text.toStdString();
        QVERIFY(byNlohmann(input).starts_with("value "));
        const std::string read = byReader(input);
        QVERIFY2(read.starts_with("refused JSON refused: ") && read.find(reason.toStdString()) != std::string::npos,
                 read.c_str());
        QVERIFY(wirejson::parseOrDiscarded(input).is_discarded());
    }

    // A frame nests at most 256 levels, its payload included; a text carried in a string is a
    // document of its own.
    void frameDepth()
    {
        const auto frame = [](int levels) {
            return std::string(size_t(levels), '[') + std::string(size_t(levels), ']');
        };
        QVERIFY(wirejson::parse(frame(256), wirejson::kFrameDepth).is_array());
        QVERIFY_THROWS_EXCEPTION(wirejson::Refused, wirejson::parse(frame(257), wirejson::kFrameDepth));
        QVERIFY(wirejson::parse(frame(257)).is_array());
    }

    // A text read while another is being read on the same thread (a visitor that parses what it
    // is given) leaves the first reading whole.
    void readingsNest()
    {
        struct Nested : wirejson::FlatVisitor
        {
            Json inner = Json::object();
            bool member(std::string_view, Json &&) override { return true; }
            bool text(std::string_view key, std::string_view value) override
            {
                inner[std::string(key)] = wirejson::parse(value);
                return true;
            }
        } visitor;
        QVERIFY(wirejson::visitFlatObject("{\"a\":\"[1,{\\\"b\\\":2}]\",\"c\":\"\\\"x\\\"\",\"d\":7}", visitor));
        QCOMPARE(visitor.inner.dump(), std::string("{\"a\":[1,{\"b\":2}],\"c\":\"x\"}"));
    }

    // The padded copy is reused: a short text read after a long one (read with a parser of its
    // own) or after a middling one (with the thread's) is read alone.
    void shortTextAfterALongOne()
    {
        QCOMPARE(wirejson::parse("[\"" + std::string(100000, 'x') + "\"]")[0].get_ref<const std::string &>().size(),
                 size_t(100000));
        QCOMPARE(wirejson::parse("[1]").dump(), std::string("[1]"));
        QCOMPARE(wirejson::parse("[\"" + std::string(60000, 'y') + "\"]")[0].get_ref<const std::string &>().size(),
                 size_t(60000));
        QCOMPARE(wirejson::parse("[2]").dump(), std::string("[2]"));
        QVERIFY_THROWS_EXCEPTION(Json::exception, wirejson::parse("[1"));
    }

    void flatWalkAgreesWithParse_data()
    {
        readsLikeNlohmann_data();
        const auto row = [](const char *name, const std::string &text) {
            QTest::newRow(name) << QByteArray::fromStdString(text);
        };
        row("empty object", " { } ");
        row("flat, repeated keys", "{\"a\":1,\"b\":\"x\",\"a\":null,\"b\":true,\"c\":-2.5e3}");
        row("escaped key", "{\"con\\u0074ent\":\"x\",\"content\":\"y\"}");
        row("nested object member", "{\"a\":1,\"b\":{\"c\":2}}");
        row("nested array member", "{\"a\":[1]}");
        row("number beyond a double", "{\"a\":1e400}");
        row("a string, not an object", "\"{}\"");
    }
    void flatWalkAgreesWithParse()
    {
        QFETCH(QByteArray, text);
        checkVisit(text.toStdString());
    }

    void flatWalkStopsWhenTheVisitorDoes()
    {
        struct StopAtB : wirejson::FlatVisitor
        {
            std::string seen;
            bool member(std::string_view key, Json &&) override
            {
                seen += key;
                return key != "b";
            }
        } visitor;
        QVERIFY(!wirejson::visitFlatObject("{\"a\":1,\"b\":2,\"c\":3}", visitor));
        QCOMPARE(visitor.seen, std::string("ab"));
    }

    // Damaged copies of real frames: every one is read, or refused, exactly as nlohmann does (but
    // for numbers no double holds).
    void damagedFramesReadLikeNlohmann()
    {
        const std::string seeds[] = {relayFrame(), Json::parse(relayFrame())["payload"].get<std::string>()};
        const char alphabet[] = "{}[]\":,\\ -+.0123456789eEtrufalsn\x80\xC3\xE4\xF0\xED\t";
        QRandomGenerator random(20241215);
        int refused = 0;
        for (int round = 0; round < 3000; ++round) {
            std::string text = seeds[round % 2];
            for (int edits = 1 + int(random.bounded(3)); edits > 0; --edits) {
                const auto at = std::size_t(random.bounded(int(text.size())));
                const char c = alphabet[random.bounded(int(sizeof alphabet - 1))];
                switch (random.bounded(4)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, c); break;
                case 2: text[at] = c; break;
                default: text.resize(at); break;
                }
            }
            const std::string expected = byNlohmann(text);
            refused += expected.starts_with("error") ? 1 : 0;
            const std::string read = byReader(text);
            if (!refusedNumber(read)) // an exponent made by the damage may take a number past a double
                QCOMPARE(read, expected);
            checkVisit(text);
        }
        QVERIFY(refused > 100); // the damage does reach the refusal paths
        QVERIFY(refused < 2900); // and some damaged texts are still JSON
    }
};

QTEST_GUILESS_MAIN(TestWireJson)
#include "tst_wire_json.moc"
