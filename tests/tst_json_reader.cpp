// The fast reader of received JSON against nlohmann's parser: for every text, the same value
// (with the same kinds of numbers and the same key order) or the same exception; its walk over a
// flat object takes exactly the flat objects and gives the same members.
#include "services/net/json_reader.h"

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
    return outcome([](const std::string &t) { return jsonreader::parse(t); }, text);
}

// What the members of a flat object visited make of it, kept as the parser keeps them (a
// repeated key keeps its first place and takes the last value); nullopt when the walk refuses.
std::optional<std::string> byVisit(const std::string &text)
{
    struct Collect : jsonreader::FlatVisitor
    {
        Json object = Json::object();
        bool member(std::string_view key, Json &&value) override
        {
            object[std::string(key)] = std::move(value);
            return true;
        }
    } collect;
    if (!jsonreader::visitFlatObject(text, collect))
        return std::nullopt;
    return "value " + typed(collect.object);
}

// Whether the walk should take the text: nlohmann reads it as an object of scalars (and it does
// not begin with a byte order mark, which the fast reader leaves to nlohmann).
bool flatObject(const std::string &text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return false;
    try {
        const Json value = Json::parse(text);
        return value.is_object()
            && std::none_of(value.begin(), value.end(), [](const Json &v) { return v.is_structured(); });
    } catch (const Json::exception &) {
        return false;
    }
}

// The flat walk agrees with the parser: it takes exactly the flat objects, and gives their value.
void checkVisit(const std::string &text)
{
    const std::optional<std::string> visited = byVisit(text);
    QCOMPARE(visited.has_value(), flatObject(text));
    if (visited)
        QCOMPARE(*visited, byNlohmann(text));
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

class TestJsonReader : public QObject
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
        row("repeated key keeps its first place, takes the last value", "{\"a\":1,\"b\":2,\"a\":{\"c\":3}}");
        row("white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n");
        row("escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u0041\\u00e9\\u4e2d\\u0000x\",\"\\ud83d\\ude00\"]");
        // Strings with escapes longer than the room first made for them, in a document whose end
        // is near and far; plain runs of every length around the eight-byte steps.
        std::string longEscaped = "[\"";
        for (int i = 0; i < 3000; ++i)
            longEscaped += "ab\\n\\u00e9\\ud83d\\ude00";
        row("long string with escapes, then nothing", longEscaped + "\"]");
        row("long string with escapes, then more", longEscaped + "\"," + std::string(9000, ' ') + "\"x\\\"y\"]");
        std::string runs = "[";
        for (int length = 0; length < 20; ++length)
            runs += "\"" + std::string(std::size_t(length), 'r') + "\\t" + std::string(std::size_t(length), 's') + "\",";
        row("runs of every length", runs + "\"\"]");
        // After an escape the rest is copied sixteen bytes at a time: multi-byte sequences and
        // refused bytes at every place around those steps.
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
        row("NUL byte", std::string("[1]\0", 4));
        row("missing colon", "{\"a\" 1}");
    }
    void readsLikeNlohmann()
    {
        QFETCH(QByteArray, text);
        const std::string input = text.toStdString();
        QCOMPARE(byReader(input), byNlohmann(input));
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
        struct StopAtB : jsonreader::FlatVisitor
        {
            std::string seen;
            bool member(std::string_view key, Json &&) override
            {
                seen += key;
                return key != "b";
            }
        } visitor;
        QVERIFY(!jsonreader::visitFlatObject("{\"a\":1,\"b\":2,\"c\":3}", visitor));
        QCOMPARE(visitor.seen, std::string("ab"));
    }

    // Damaged copies of real frames: every one is read, or refused, exactly as nlohmann does.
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
            QCOMPARE(byReader(text), expected);
            checkVisit(text);
        }
        QVERIFY(refused > 100); // the damage does reach the refusal paths
        QVERIFY(refused < 2900); // and some damaged texts are still JSON
    }
};

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_json_reader.moc"
