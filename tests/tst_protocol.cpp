// The relay's frame types: one row per type with its own name, names and types found from one
// another, and every type routed by the relay as it always has been. The control frames'
// payloads: written and read back alike, their texts as both ends have always sent them, and
// the texts made without a document equal to the document's, byte for byte.
#include "frame_payloads.h"
#include "relay_payloads.h"
#include "relay_protocol.h"
#include "wire_json.h"

#include <QTest>

#include <functional>

#include <set>
#include <span>
#include <string>
#include <vector>

using protocol::FrameType;
using protocol::Routing;
using protocol::Sender;
using Json = protocol::PayloadJson;

namespace {

// A payload written into its frame's text and read back from the text as a receiver reads it.
template <typename Payload>
Payload throughText(const Payload &payload)
{
    // The payload goes through real text, so escaping and number formats are tested along with the
    // fields.
    const Json frame = wirejson::parse(protocol::frameText(payload));
    if (frame.at("type") != protocol::nameOf(Payload::kType))
        throw std::runtime_error("frame of another type");
    // Decided at compile time: the requires clause only asks whether the type has a reader. A type
    // without one must send no "payload" at all, and its default value stands for what was
    // received.
    if constexpr (requires { Payload::read(frame); })
        return Payload::read(frame.at("payload"));
    else if (frame.contains("payload"))
        throw std::runtime_error("payload where there is none");
    else
        return Payload{};
}

// A row of the round-trip table: the payload's frame type and whether it reads back as written.
struct RoundTrip
{
    std::string name;
    // The std::function hides the payload's type, so rows of different types fit into one vector.
    std::function<bool()> holds;
};

// The lambda keeps its own copy of the payload because it runs later, when the table is walked.
// The payload type needs an operator==.
template <typename Payload>
RoundTrip roundTrip(Payload payload)
{
    return RoundTrip{std::string(protocol::nameOf(Payload::kType)),
                     [payload] { return throughText(payload) == payload; }};
}

// The pointer serves only to deduce the tuple's types and is never followed, so callers pass
// nullptr. Two payloads with the same frame name would merge into one entry of the set.
template <typename... Payloads>
std::set<std::string> payloadNames(std::tuple<Payloads...> *)
{
    return {std::string(protocol::nameOf(Payloads::kType))...};
}

// The span borrows the list's storage, so the list must outlive it and stay unchanged meanwhile.
std::span<const QString> spanOf(const QStringList &ids)
{
    return std::span(ids.constData(), std::size_t(ids.size()));
}

std::vector<std::string> stdTexts(const QStringList &ids)
{
    std::vector<std::string> texts;
    for (const QString &id : ids)
        texts.push_back(id.toStdString());
    return texts;
}

// The names of the frame types whose row has the given value in the given column.
template <typename Column>
std::set<std::string> namesWhere(Column protocol::FrameInfo::*column, Column value)
{
    // The column is given as a pointer to member, so one loop serves both routing and sender.
    std::set<std::string> names;
    for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
        if (info.*column == value)
            names.insert(std::string(info.name));
    }
    return names;
}

std::set<std::string> namesWith(Routing routing)
{
    return namesWhere(&protocol::FrameInfo::routing, routing);
}

std::set<std::string> namesFrom(Sender sender)
{
    return namesWhere(&protocol::FrameInfo::sender, sender);
}

} // namespace

// The class has no members, so no test depends on what another one left behind.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void namesAreUnique()
    {
        std::set<std::string_view> names;
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            QVERIFY(!info.name.empty());
            // insert reports false in second for a name already present, and the message then
            // shows which name is doubled.
            QVERIFY2(names.insert(info.name).second, std::string(info.name).c_str());
        }
        // The number of rows must match the type values counted from 0 to kLastFrameType, so a
        // type added at the end without a row is noticed.
        QCOMPARE(names.size(), std::size_t(protocol::kLastFrameType) + 1);
    }

    void nameAndTypeRoundTrip()
    {
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            // The addresses are compared, not the contents: infoOf has to return this very row of
            // the table. A row out of place would give another address.
            QCOMPARE(&protocol::infoOf(info.type), &info);
            QCOMPARE(protocol::frameTypeOf(protocol::nameOf(info.type)), std::optional(info.type));
            // The same name is looked up a second time as UTF-16 text, which goes through the
            // QStringView overload.
            const QString text = QString::fromLatin1(protocol::latin1NameOf(info.type));
            QCOMPARE(text.toStdString(), std::string(info.name));
            QCOMPARE(protocol::frameTypeOf(QStringView(text)), std::optional(info.type));
        }
        // This is checked while compiling, so the lookup by name has to stay usable in constant
        // expressions.
        static_assert(protocol::frameTypeOf("chat-relay") == FrameType::ChatRelay);
    }

    void unknownNamesAreNoType()
    {
        // The lookup must be exact: other case, a trailing space or line break, a mere beginning
        // of a name and a name with something added are all refused.
        for (const char *name : {"", "Hello", "hello ", "chat", "chat-relay-x", "conf", "typing\n"}) {
            QVERIFY2(!protocol::frameTypeOf(std::string_view(name)), name);
            QVERIFY2(!protocol::frameTypeOf(QStringView(QString::fromLatin1(name))), name);
        }
        // The explicit length of 6 takes in the zero after the five letters. Without it the view
        // would end at the zero and match "hello".
        QVERIFY(!protocol::frameTypeOf(std::string_view("hello\0", 6)));
        QVERIFY(!protocol::frameTypeOf(QStringView(u"h\u00e9llo")));
        // A text far longer than the names in the table must be refused as well, not cut to a
        // length that fits.
        QVERIFY(!protocol::frameTypeOf(QStringView(QString(200, u'a'))));
    }

    void routedAsBefore()
    {
        using Names = std::set<std::string>;
        // Whole sets are compared, so a type that moves from one routing to another fails in both
        // lists, and a new type fails until it is listed. The five lists hold 13 + 4 + 2 + 3 + 9 =
        // 31 names.
        QCOMPARE(namesWith(Routing::ToUser),
                 (Names{"chat-relay", "file-transfer", "key-exchange", "offer", "answer", "ice-candidate",
                        "call-invite", "call-accept", "call-reject", "call-end", "conf-offer", "conf-answer",
                        "conf-ice"}));
        QCOMPARE(namesWith(Routing::ToGroup), (Names{"group-chat", "conf-invite", "conf-accept", "conf-leave"}));
        QCOMPARE(namesWith(Routing::ToGroupWithGroupId), (Names{"typing", "read-receipt"}));
        QCOMPARE(namesWith(Routing::Relay), (Names{"hello", "ping", "received"}));
        QCOMPARE(namesWith(Routing::NotFromClients),
                 (Names{"pong", "ack", "error", "online-users", "presence", "groups-list", "group-created",
                        "group-joined", "offline-count"}));
    }

    void sendersAsBefore()
    {
        using Names = std::set<std::string>;
        QCOMPARE(namesFrom(Sender::Both), (Names{"hello"}));
        // What the relay alone sends must be exactly what it doesn't accept from clients, so the
        // two columns can't drift apart.
        QCOMPARE(namesFrom(Sender::Server), namesWith(Routing::NotFromClients));
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            // What a client sends is either routed or answered by the relay.
            if (info.sender == Sender::Client)
                QVERIFY(info.routing != Routing::NotFromClients);
        }
    }

    void payloadsRoundTrip()
    {
        using namespace protocol;
        // The values cover a missing limit, an empty feature list, a text outside ASCII and a
        // negative limit. The reader hands -3 on as it is, so judging the range is left to whoever
        // uses the value.
        for (const HelloPayload &hello : {HelloPayload{{"ack"}, std::nullopt}, HelloPayload{{}, 1'048'576},
                                          HelloPayload{{"ack", "zip", "ü"}, -3}}) {
            const HelloPayload back = throughText(hello);
            QCOMPARE(back.features, hello.features);
            QCOMPARE(back.maxFrameBytes, hello.maxFrameBytes);
        }
        // The ids include a quote and a line break, which JSON must escape. An empty list must
        // come back as an empty list.
        for (const std::vector<std::string> &ids : {std::vector<std::string>{}, {"m1"}, {"a", "b\"c", "\n", "中"}}) {
            QCOMPARE(throughText(ReceivedPayload{ids}).ids, ids);
            QCOMPARE(throughText(AckPayload{ids}).ids, ids);
        }
        // Each optional member is left out in at least one row, and the last row has none of them.
        for (const ErrorPayload &error : {ErrorPayload{"frame-too-large", std::nullopt, std::nullopt},
                                          ErrorPayload{"unknown-recipient", "x1", std::nullopt},
                                          ErrorPayload{"over-quota", std::nullopt, 12}, ErrorPayload{}}) {
            const ErrorPayload back = throughText(error);
            QCOMPARE(back.reason, error.reason);
            QCOMPARE(back.id, error.id);
            QCOMPARE(back.count, error.count);
        }
        // The largest value, 9223372036854775807, would be rounded if it passed through a double
        // on the way, so this row shows that it stays an integer.
        for (std::int64_t count : {std::int64_t(0), std::int64_t(3), std::numeric_limits<std::int64_t>::max()})
            QCOMPARE(throughText(OfflineCountPayload{count}).count, count);
        QVERIFY(!frameDocument(PingPayload{}).contains("payload"));
        QVERIFY(!frameDocument(PongPayload{}).contains("payload"));
    }

    void controlFramesAsAlwaysSent()
    {
        using namespace protocol;
        // These are exact texts, so the order of the keys and the absence of spaces count too:
        // "type" comes before "payload".
        QCOMPARE(frameText(PingPayload{}), std::string(R"({"type":"ping"})"));
        QCOMPARE(frameText(PongPayload{}), std::string(R"({"type":"pong"})"));
        // In control frames a missing member is left out, not written as null. An empty feature
        // list, in the next check, is still written as [].
        QCOMPARE(frameText(HelloPayload{{std::string(kAckFeature)}, std::nullopt}),
                 std::string(R"({"type":"hello","payload":{"features":["ack"]}})"));
        QCOMPARE(frameText(HelloPayload{{}, 1'048'576}),
                 std::string(R"({"type":"hello","payload":{"features":[],"max_frame_bytes":1048576}})"));
        QCOMPARE(frameText(ReceivedPayload{{"a", "b"}}), std::string(R"({"type":"received","payload":{"ids":["a","b"]}})"));
        QCOMPARE(frameText(AckPayload{{"m"}}), std::string(R"({"type":"ack","payload":{"ids":["m"]}})"));
        QCOMPARE(frameText(ErrorPayload{"r", "x", 2}),
                 std::string(R"({"type":"error","payload":{"reason":"r","id":"x","count":2}})"));
        QCOMPARE(frameText(ErrorPayload{"r", std::nullopt, std::nullopt}), std::string(R"({"type":"error","payload":{"reason":"r"}})"));
        QCOMPARE(frameText(OfflineCountPayload{3}), std::string(R"({"type":"offline-count","payload":{"count":3}})"));
    }

    void framePayloadsRoundTrip()
    {
        using namespace protocol;
        // The third member is the online flag. It stays unset here because entries of the
        // online-users list are written without it, while a presence frame carries it.
        const UserPresence ann{"u1", "Ann", std::nullopt, "/a.png"};
        const GroupObject group{"g1", "团队", "u1", {"u1", "u2"}, std::nullopt};
        const GroupObject pictured{"g2", "x", "u2", {}, "/g.png"};
        // The group and file members stay unset, so they must come back as absent next to the
        // filled ones. The file and voice payloads below fill other subsets.
        ChatRelayPayload chat;
        chat.id = "m1";
        chat.from = "u1";
        chat.to = "u2";
        chat.content = "hé \"quoted\"\n";
        chat.msgType = "text";
        chat.timestamp = 1'700'000'000'000;
        chat.status = "sent";
        FileTransferPayload file;
        file.id = "f1";
        file.fileName = "a.pdf";
        file.fileSize = 12'345;
        file.fileUrl = "/files/a";
        file.mimeType = "application/pdf";
        GroupChatPayload voice;
        voice.groupId = "g1";
        voice.audioDuration = 7;
        // Types with optional members have rows with and without them, such as a candidate with
        // both its sdp members and one with neither.
        const std::vector<RoundTrip> table = {
            roundTrip(OnlineUsersPayload{}),
            roundTrip(OnlineUsersPayload{{ann, {"u2", "Bob", std::nullopt, ""}}}),
            roundTrip(PresencePayload{{"u1", "Ann", true, "/a.png"}}),
            roundTrip(PresencePayload{{"u1", std::nullopt, false, std::nullopt}}),
            roundTrip(GroupsListPayload{}),
            roundTrip(GroupsListPayload{{group, pictured}}),
            roundTrip(GroupCreatedPayload{group}),
            roundTrip(GroupJoinedPayload{pictured}),
            roundTrip(chat),
            roundTrip(ChatRelayPayload{}),
            roundTrip(file),
            roundTrip(voice),
            roundTrip(TypingPayload{}),
            roundTrip(ReadReceiptPayload{1'700'000'000'000}),
            roundTrip(ReadReceiptPayload{}),
            roundTrip(KeyExchangePayload{"QUJD+/=="}),
            roundTrip(OfferPayload{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", "offer"}),
            roundTrip(AnswerPayload{"v=0\r\n", "answer"}),
            roundTrip(IceCandidateFramePayload{"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host", "0", 0}),
            roundTrip(IceCandidateFramePayload{"candidate:2", std::nullopt, std::nullopt}),
            roundTrip(CallInvitePayload{true}),
            roundTrip(CallInvitePayload{false}),
            roundTrip(CallAcceptPayload{}),
            roundTrip(CallRejectPayload{}),
            roundTrip(CallEndPayload{}),
            roundTrip(ConfInvitePayload{"团队", std::string(kConfVideoMode)}),
            roundTrip(ConfInvitePayload{"g", std::string(kConfAudioMode)}),
            roundTrip(ConfAcceptPayload{}),
            roundTrip(ConfLeavePayload{}),
            roundTrip(ConfOfferPayload{"v=0\r\n", "offer"}),
            roundTrip(ConfAnswerPayload{"v=0\r\n", "answer"}),
            roundTrip(ConfIcePayload{"candidate:3", "audio", 1}),
        };
        std::set<std::string> covered;
        for (const RoundTrip &row : table) {
            // The row's name is the failure message, because one check serves every type in the
            // table.
            QVERIFY2(row.holds(), row.name.c_str());
            covered.insert(row.name);
        }
        // Every frame type outside the control frames is in the table.
        std::set<std::string> others = payloadNames(static_cast<FramePayloads *>(nullptr));
        for (const std::string &control : payloadNames(static_cast<ControlPayloads *>(nullptr)))
            others.erase(control);
        // Equality works both ways: a frame type without a row fails, and so does a control frame
        // put into this table.
        QCOMPARE(covered, others);
    }

    void everyFrameTypeHasItsPayload()
    {
        std::set<std::string> all;
        for (const protocol::FrameInfo &info : protocol::kFrameTypes)
            all.insert(std::string(info.name));
        // The set shows that each type has a payload, but it would hide two payloads of the same
        // type. The tuple's size below rules that out: as many entries as types, and all names
        // present, means one payload each.
        QCOMPARE(payloadNames(static_cast<protocol::FramePayloads *>(nullptr)), all);
        QCOMPARE(std::tuple_size_v<protocol::FramePayloads>, protocol::kFrameTypes.size());
    }

    void framesAsAlwaysSent()
    {
        using namespace protocol;
        // The unset online flag is left out here, whereas the empty avatar address is still
        // written as "".
        QCOMPARE(frameText(OnlineUsersPayload{{{"u1", "Ann", std::nullopt, ""}}}),
                 std::string(R"({"type":"online-users","payload":[{"user_id":"u1","username":"Ann",)"
                             R"("avatar_url":""}]})"));
        QCOMPARE(frameText(PresencePayload{{"u1", "Ann", false, ""}}),
                 std::string(R"({"type":"presence","payload":{"user_id":"u1","username":"Ann","online":false,)"
                             R"("avatar_url":""}})"));
        // Unlike the online flag, a group's missing avatar is written as null, so the key is there
        // in either case.
        QCOMPARE(frameText(GroupsListPayload{{{"g", "n", "o", {"o", "m"}, std::nullopt}}}),
                 std::string(R"({"type":"groups-list","payload":[{"id":"g","name":"n","owner_id":"o",)"
                             R"("members":["o","m"],"avatar_url":null}]})"));
        // compactText over write() gives the payload alone, without the frame's "type" and
        // "payload" around it.
        QCOMPARE(compactText(GroupObject{"g", "n", "o", {}, "/p"}.write()),
                 std::string(R"({"id":"g","name":"n","owner_id":"o","members":[],"avatar_url":"/p"})"));
        QCOMPARE(compactText(ReadReceiptPayload{5}.write()), std::string(R"({"ts":5})"));
        QCOMPARE(compactText(KeyExchangePayload{"k"}.write()), std::string(R"({"public_key":"k"})"));
        QCOMPARE(compactText(CallInvitePayload{true}.write()), std::string(R"({"video":true})"));
        QCOMPARE(compactText(ConfInvitePayload{"g", "audio"}.write()),
                 std::string(R"({"group_name":"g","mode":"audio"})"));
        QCOMPARE(compactText(OfferPayload{"s", "offer"}.write()), std::string(R"({"sdp":"s","type":"offer"})"));
        // The candidate's missing members are written as null, unlike those of the control frames,
        // which are left out.
        QCOMPARE(compactText(ConfIcePayload{"c", std::nullopt, std::nullopt}.write()),
                 std::string(R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null})"));
        // An empty chat payload still writes all 13 keys, each as null and in this order.
        QCOMPARE(compactText(ChatRelayPayload{}.write()),
                 std::string(R"({"id":null,"from":null,"to":null,"group_id":null,"content":null,"msg_type":null,)"
                             R"("timestamp":null,"status":null,"file_name":null,"file_size":null,"file_url":null,)"
                             R"("mime_type":null,"audio_duration":null})"));
        QVERIFY(!frameDocument(TypingPayload{}).contains("payload"));
        QCOMPARE(frameText(ConfLeavePayload{}), std::string(R"({"type":"conf-leave"})"));
    }

    void framePayloadReadersSkipWrongKinds()
    {
        using namespace protocol;
        // One object serves several readers, since each takes only its own keys. Every value is of
        // a wrong kind or, in members, partly so.
        const Json wrong = wirejson::parse(R"({"video":"yes","group_name":3,"sdp":null,"ts":1.5,"members":["a",2]})");
        // A flag that is no boolean reads as false, while texts and numbers of the wrong kind read
        // as absent: 1.5 is no integer, so ts stays unset.
        QCOMPARE(CallInvitePayload::read(wrong).video, false);
        QCOMPARE(ConfInvitePayload::read(wrong).groupName, std::nullopt);
        QCOMPARE(OfferPayload::read(wrong).sdp, std::nullopt);
        QCOMPARE(ReadReceiptPayload::read(wrong).ts, std::nullopt);
        QCOMPARE(GroupObject::read(wrong).members, std::vector<std::string>{"a"});
        // This reader expects a list and gets an object, so it returns no users instead of
        // throwing.
        QVERIFY(OnlineUsersPayload::read(wrong).users.empty());
        // The 1 is skipped because it is no object. The group with nothing but an id is kept, so
        // one remains.
        QCOMPARE(GroupsListPayload::read(wirejson::parse(R"([1,{"id":"g"}])")).groups.size(), std::size_t(1));
    }

    void fastTextsEqualDocuments_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{QStringLiteral("m-1700000000000-abc")};
        QTest::newRow("several") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // 0x1f is the last control character JSON requires to be escaped, while 0x7f needs no
        // escape. A direct writer that treats them alike would differ from the document here.
        QTest::newRow("escaped") << QStringList{QStringLiteral("quote\""), QStringLiteral("back\\slash"),
                                                QStringLiteral("tab\t"), QString(QChar(0x1f)), QString(QChar(0x7f))};
        // These take two, three and four bytes per character in UTF-8, and the emoji is a
        // surrogate pair in UTF-16.
        QTest::newRow("not ASCII") << QStringList{QStringLiteral("ü"), QStringLiteral("中文"), QStringLiteral("😀")};
        // A lone surrogate has no UTF-8 form. The direct writers must put in the same replacement
        // as toStdString does on the document's side.
        QTest::newRow("lone surrogate") << QStringList{QString(QChar(0xd800)), QStringLiteral("x")};
        QTest::newRow("empty id") << QStringList{QString()};
    }

    void fastTextsEqualDocuments()
    {
        QFETCH(QStringList, ids);
        const std::vector<std::string> texts = stdTexts(ids);
        // The expected text takes the long way: ids to UTF-8, into a payload, into a JSON document
        // and out as text. The direct writers start from the QStrings, and each is checked both as
        // bytes and as a QString.
        QCOMPARE(protocol::ReceivedPayload::utf8Frame(spanOf(ids)),
                 QByteArray::fromStdString(protocol::frameText(protocol::ReceivedPayload{texts})));
        QCOMPARE(protocol::AckPayload::utf8Frame(spanOf(ids)),
                 QByteArray::fromStdString(protocol::frameText(protocol::AckPayload{texts})));
        QCOMPARE(protocol::AckPayload::textFrame(spanOf(ids)),
                 QString::fromStdString(protocol::frameText(protocol::AckPayload{texts})));
        QCOMPARE(protocol::ReceivedPayload::textFrame(spanOf(ids)),
                 QString::fromStdString(protocol::frameText(protocol::ReceivedPayload{texts})));
    }

    void readersTakeWhatReceiversTook()
    {
        using namespace protocol;
        // Members of the wrong kind read as absent; elements that are no text are skipped.
        const HelloPayload hello = HelloPayload::read(Json::parse(R"({"features":[1,"ack",null,["ack"]],"max_frame_bytes":2.5})"));
        // Of the four elements only "ack" itself counts: the list inside the list isn't searched
        // for texts.
        QCOMPARE(hello.features, std::vector<std::string>{"ack"});
        QVERIFY(hello.has(kAckFeature) && !hello.has("zip"));
        QCOMPARE(hello.maxFrameBytes, std::nullopt);
        // The number is 2^63, one more than std::int64_t can hold. It reads as absent and doesn't
        // wrap to a negative limit.
        QCOMPARE(HelloPayload::read(Json::parse(R"({"max_frame_bytes":9223372036854775808})")).maxFrameBytes, std::nullopt);
        QCOMPARE(HelloPayload::read(Json::parse(R"({"max_frame_bytes":-1})")).maxFrameBytes, std::optional<std::int64_t>(-1));
        // The first text is a JSON string that merely contains an object's text, and it is not
        // parsed a second time. None of the four may throw.
        for (const char *notHello : {"\"{\\\"features\\\":[\\\"ack\\\"]}\"", "[]", "null", R"({"features":"ack"})"})
            QVERIFY2(!HelloPayload::read(Json::parse(notHello)).has(kAckFeature), notHello);
        QCOMPARE(AckPayload::read(Json::parse(R"({"ids":"a"})")).ids, std::vector<std::string>{});
        QCOMPARE(ReceivedPayload::read(Json::parse(R"({"ids":["a",2,"b"]})")).ids, (std::vector<std::string>{"a", "b"}));
        // Members are judged one by one, so the bad reason and count don't cost the id.
        const ErrorPayload error = ErrorPayload::read(Json::parse(R"({"reason":5,"id":"x","count":"2"})"));
        QCOMPARE(error.reason, std::nullopt);
        QCOMPARE(error.id, std::optional<std::string>("x"));
        QCOMPARE(error.count, std::nullopt);
        // offline-count refuses what is no count, naming the frame and the key.
        QCOMPARE(OfflineCountPayload::read(Json::parse(R"({"count":null})")).count, std::int64_t(0));
        QCOMPARE(OfflineCountPayload::read(Json::object()).count, std::int64_t(0));
        // Returns the refusal's message, or an empty text if the payload was accepted, which then
        // fails the comparison.
        const auto refusal = [](const char *text) {
            try {
                OfflineCountPayload::read(Json::parse(text));
            } catch (const PayloadError &e) {
                return std::string(e.what());
            }
            return std::string();
        };
        // The value is quoted as JSON, so the text "7" shows its quotes and can be told from the
        // number 7.
        QCOMPARE(refusal(R"({"count":"7"})"), std::string(R"(offline-count: "count" must be an integer, got "7")"));
        QCOMPARE(refusal(R"({"count":1.5})"), std::string(R"(offline-count: "count" must be an integer, got 1.5)"));
        QCOMPARE(refusal("[1]"), std::string("offline-count: expected a JSON object, got array"));
    }

    void sharedLimits()
    {
        // The limits are fixed here as plain numbers, so a change to either constant has to be
        // made on purpose in this test too.
        QCOMPARE(protocol::kDefaultMaxFrameBytes, std::int64_t(1'048'576));
        QCOMPARE(protocol::kMaxConfirmIds, 1000);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
