// The relay's frame types: one row per type with its own name, names and types found from one
// another, and every type routed by the relay as it always has been.
#include "relay_protocol.h"

#include <QTest>

#include <set>
#include <string>

using protocol::FrameType;
using protocol::Routing;
using protocol::Sender;

namespace {

// The names of the frame types whose row has the given value in the given column.
template <typename Column>
std::set<std::string> namesWhere(Column protocol::FrameInfo::*column, Column value)
{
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

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void namesAreUnique()
    {
        std::set<std::string_view> names;
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            QVERIFY(!info.name.empty());
            QVERIFY2(names.insert(info.name).second, std::string(info.name).c_str());
        }
        QCOMPARE(names.size(), std::size_t(protocol::kLastFrameType) + 1);
    }

    void nameAndTypeRoundTrip()
    {
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            QCOMPARE(&protocol::infoOf(info.type), &info);
            QCOMPARE(protocol::frameTypeOf(protocol::nameOf(info.type)), std::optional(info.type));
            const QString text = QString::fromLatin1(protocol::latin1NameOf(info.type));
            QCOMPARE(text.toStdString(), std::string(info.name));
            QCOMPARE(protocol::frameTypeOf(QStringView(text)), std::optional(info.type));
        }
        static_assert(protocol::frameTypeOf("chat-relay") == FrameType::ChatRelay);
    }

    void unknownNamesAreNoType()
    {
        for (const char *name : {"", "Hello", "hello ", "chat", "chat-relay-x", "conf", "typing\n"}) {
            QVERIFY2(!protocol::frameTypeOf(std::string_view(name)), name);
            QVERIFY2(!protocol::frameTypeOf(QStringView(QString::fromLatin1(name))), name);
        }
        QVERIFY(!protocol::frameTypeOf(std::string_view("hello\0", 6)));
        QVERIFY(!protocol::frameTypeOf(QStringView(u"h\u00e9llo")));
        QVERIFY(!protocol::frameTypeOf(QStringView(QString(200, u'a'))));
    }

    void routedAsBefore()
    {
        using Names = std::set<std::string>;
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
        QCOMPARE(namesFrom(Sender::Server), namesWith(Routing::NotFromClients));
        for (const protocol::FrameInfo &info : protocol::kFrameTypes) {
            // What a client sends is either routed or answered by the relay.
            if (info.sender == Sender::Client)
                QVERIFY(info.routing != Routing::NotFromClients);
        }
    }

    void sharedLimits()
    {
        QCOMPARE(protocol::kDefaultMaxFrameBytes, std::int64_t(1'048'576));
        QCOMPARE(protocol::kMaxConfirmIds, 1000);
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
