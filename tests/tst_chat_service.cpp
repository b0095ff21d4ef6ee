// The chat service against the real server in-process: several clients, each with its own
// profile and in-memory secure store.
#include "await_task.h"
#include "client_harness.h"
#include "stored_session.h"
#include "server_config.h"

#include "core/app_constants.h"
#include "core/logging.h"
#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/chat/contact_book.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"

#include <QFile>
#include <QSemaphore>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using Json = nlohmann::ordered_json;

// Deliveries cross two clients and the server; allow for a busy machine.
#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

OutgoingMessage text(const QString &to, const QString &content, std::optional<QString> groupId = std::nullopt)
{
    OutgoingMessage m;
    m.to = to;
    m.content = content;
    m.groupId = std::move(groupId);
    return m;
}

// A chat-relay frame as a peer would write it.
Json chatFrame(const QString &to, const QString &id, const QString &content, const char *type = "text",
               std::optional<QString> fileName = std::nullopt)
{
    ChatMessage m;
    m.id = id;
    m.to = to;
    m.content = content;
    m.type = messageTypeFromName(QString::fromLatin1(type)).value();
    m.file = MessageFile{.fileName = fileName};
    return relay::frame("chat-relay", to, std::nullopt, m.toJson());
}

QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out << m.id;
    return out;
}

} // namespace

class TstChatService : public QObject
{
    Q_OBJECT

private slots:
    void encryptedConversationBothWays()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));

        QSignalSpy bobFrames(&bob.chat(), &ChatService::messageAdded);
        const ChatMessage sent = await(alice.chat().postMessage(text(bob.id(), QStringLiteral("你好 bob"))));
        QCOMPARE(sent.content, QStringLiteral("你好 bob"));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), 1);
        const ChatMessage got = bob.chat().getMessages(alice.id()).first();
        QCOMPARE(got.content, QStringLiteral("你好 bob"));
        QCOMPARE(got.id, sent.id);
        QCOMPARE(got.status, MessageStatus::delivered);
        QCOMPARE(bob.chat().contact(alice.id())->lastPreview, std::optional<QString>(QStringLiteral("你好 bob")));
        QCOMPARE(bob.chat().contact(alice.id())->unread, 1);
        // The server acknowledged alice's message.
        TRY_COMPARE(alice.chat().getMessages(bob.id()).first().status, MessageStatus::sent);

        QVERIFY(await(bob.chat().sendMessage(text(alice.id(), QStringLiteral("hi alice")))));
        TRY_COMPARE(alice.chat().getMessages(bob.id()).size(), 2);
        QCOMPARE(alice.chat().getMessages(bob.id()).last().content, QStringLiteral("hi alice"));

        // Only the ciphertext ever reached the server's storage; plain texts stay local.
        server.stop();
        const QByteArray stored = server.databaseBytes();
        QVERIFY(!stored.contains("你好 bob"));
        QVERIFY(!stored.contains("hi alice"));
    }

    void storedRelayFramesHoldOnlyCiphertext()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        bob.chat().disconnect();
        bob.chat().link().resetForLogin(); // no connect throttle for the reconnection below
        await(alice.chat().postMessage(text(bob.id(), QStringLiteral("secret while away"))));
        TRY_COMPARE(alice.chat().getMessages(bob.id()).first().status, MessageStatus::sent);
        QVERIFY(server.databaseBytes().contains("E2E:"));
        QVERIFY(!server.databaseBytes().contains("secret while away"));
        bob.chat().connect();
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), 1);
        QCOMPARE(bob.chat().getMessages(alice.id()).first().content, QStringLiteral("secret while away"));
    }

    void duplicatesPreviewsAndUnread()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        // bob is not a contact yet: the first message makes him one, named from the server.
        LogCapture log;
        const Json frame = chatFrame(alice.id(), QStringLiteral("dup-1"), QStringLiteral("once"));
        QVERIFY(bob.chat().link().send(frame));
        QVERIFY(bob.chat().link().send(frame));
        TRY_VERIFY(log.count(QStringLiteral("[MSG] Skipped duplicate: dup-1")) == 1);
        QCOMPARE(alice.chat().getMessages(bob.id()).size(), 1);
        QCOMPARE(alice.chat().contact(bob.id())->username, QStringLiteral("bob"));
        QCOMPARE(alice.chat().contact(bob.id())->unread, 1);

        QVERIFY(bob.chat().link().send(chatFrame(alice.id(), QStringLiteral("f1"), QStringLiteral("caption"), "file", QStringLiteral("a.pdf"))));
        TRY_COMPARE(alice.chat().contact(bob.id())->lastPreview, std::optional<QString>(QStringLiteral("[文件] a.pdf")));
        QVERIFY(bob.chat().link().send(chatFrame(alice.id(), QStringLiteral("v1"), QStringLiteral("x"), "voice")));
        TRY_COMPARE(alice.chat().contact(bob.id())->lastPreview, std::optional<QString>(QStringLiteral("[语音消息]")));
        QVERIFY(bob.chat().link().send(chatFrame(alice.id(), QStringLiteral("i1"), QStringLiteral("看这张"), "image")));
        TRY_COMPARE(alice.chat().contact(bob.id())->lastPreview, std::optional<QString>(QStringLiteral("看这张")));
        QCOMPARE(alice.chat().contact(bob.id())->unread, 4);

        // An encrypted text without any way to get a key: the placeholder is stored.
        QVERIFY(bob.chat().link().send(chatFrame(alice.id(), QStringLiteral("e1"), QStringLiteral("E2E:AAAA"))));
        TRY_COMPARE(alice.chat().getMessages(bob.id()).size(), 5);

        // Opening the conversation resets the count and marks what arrives then as read.
        alice.chat().setActiveChat(bob.id());
        QCOMPARE(alice.chat().contact(bob.id())->unread, 0);
        await(bob.chat().postMessage(text(alice.id(), QStringLiteral("seen?"))));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).last().status, MessageStatus::read);
        QCOMPARE(alice.chat().contact(bob.id())->unread, 0);

        // The rows survive a restart of alice's client.
        TestClient again(alice, server.port());
        TRY_COMPARE(again.chat().getMessages(bob.id()).size(), 6);
    }

    void readReceiptMarksEveryOwnMessage()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        alice.chat().addContact(contactFor(bob, QStringLiteral("bob")));
        for (int i = 0; i < 3; ++i)
            await(alice.chat().postMessage(text(bob.id(), QString::number(i))));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), 3);
        bob.chat().sendReadReceipt(alice.id());
        TRY_VERIFY(std::all_of(alice.chat().getMessages(bob.id()).cbegin(), alice.chat().getMessages(bob.id()).cend(),
                                [](const ChatMessage &m) { return m.status == MessageStatus::read; }));
    }

    // A read receipt covers what reached the peer: a message the server refused stays failed, and
    // is not sent again by itself on the next connection.
    void readReceiptLeavesRefusedMessagesAlone()
    {
        // Bob's share of kept frames holds one: the second message for him is refused.
        TestServer server([](ServerConfig &config) { config.maxStoredFramesPerUser = 1; });
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        bob.chat().disconnect();
        TRY_VERIFY(!alice.chat().contact(bob.id())->online);

        const ChatMessage kept = await(alice.chat().postMessage(text(bob.id(), QStringLiteral("kept"))));
        const ChatMessage refused = await(alice.chat().postMessage(text(bob.id(), QStringLiteral("refused"))));
        const auto statusOf = [&](const QString &id) {
            for (const ChatMessage &m : alice.chat().getMessages(bob.id()))
                if (m.id == id)
                    return m.status;
            return MessageStatus::failed;
        };
        TRY_COMPARE(statusOf(kept.id), MessageStatus::sent);
        TRY_COMPARE(statusOf(refused.id), MessageStatus::failed);

        TRY_VERIFY((bob.chat().connect(), bob.chat().isConnected()));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), qsizetype(1));
        bob.chat().sendReadReceipt(alice.id());
        TRY_COMPARE(statusOf(kept.id), MessageStatus::read);
        QCOMPARE(statusOf(refused.id), MessageStatus::failed);

        // Alice's next connection does not send it again: what she writes next arrives alone.
        alice.chat().disconnect();
        TRY_VERIFY((alice.chat().connect(), alice.chat().isConnected()));
        await(alice.chat().postMessage(text(bob.id(), QStringLiteral("after"))));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), qsizetype(2));
        QCOMPARE(bob.chat().getMessages(alice.id()).last().content, QStringLiteral("after"));
        QCOMPARE(statusOf(refused.id), MessageStatus::failed);
    }

    void groupMessagesReachTheOthers()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port()), carol(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(carol.registerAs(QStringLiteral("carol")));
        const auto group = await(alice.chat().createGroup(QStringLiteral("三人组"), {bob.id(), carol.id()}));
        QVERIFY(group);
        QCOMPARE(alice.chat().groupList().size(), 1);
        TRY_VERIFY(bob.chat().group(group->id) && carol.chat().group(group->id));

        await(alice.chat().postMessage(text(group->id, QStringLiteral("大家好"), group->id)));
        TRY_COMPARE(bob.chat().getMessages(group->id).size(), 1);
        TRY_COMPARE(carol.chat().getMessages(group->id).size(), 1);
        QCOMPARE(bob.chat().getMessages(group->id).first().from, alice.id());
        QCOMPARE(bob.chat().group(group->id)->unread, 1);
        QCOMPARE(bob.chat().group(group->id)->lastPreview, std::optional<QString>(QStringLiteral("大家好")));
        QCOMPARE(alice.chat().getMessages(group->id).size(), 1); // not echoed back

        // Typing inside the group reaches the other members under the group id.
        bob.chat().sendTyping(group->id, group->id);
        TRY_VERIFY(carol.chat().isTyping(group->id));

        // Leaving works without the server, and the server's list (which still names the group,
        // since it never heard of the leave) does not bring it back.
        server.stop();
        TRY_VERIFY(!bob.chat().isConnected());
        QVERIFY(await(bob.chat().leaveGroup(group->id)));
        QVERIFY(!bob.chat().group(group->id));
        QVERIFY(bob.chat().getMessages(group->id).isEmpty());
        QSignalSpy groupLists(&bob.chat(), &ChatService::groupsChanged);
        QVERIFY(server.start());
        QVERIFY(bob.waitConnected(30'000));
        TRY_VERIFY(!groupLists.isEmpty());
        QVERIFY(!bob.chat().group(group->id));
    }

    void typingResetsThreeSecondsAfterEachNotice()
    {
        TestServer server;
        TestClient alice(server.port(), true), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QSignalSpy typing(&alice.chat(), &ChatService::typingChanged);
        bob.chat().sendTyping(alice.id());
        TRY_VERIFY(alice.chat().isTyping(bob.id()));
        alice.clock()->advance(2000);
        bob.chat().sendTyping(alice.id());
        TRY_COMPARE(typing.size(), 2);
        alice.clock()->advance(1000); // 3 s after the first notice
        QVERIFY(!alice.chat().isTyping(bob.id()));
        alice.clock()->advance(2000); // and the second reset keeps it false
        QVERIFY(!alice.chat().isTyping(bob.id()));
        QCOMPARE(typing.size(), 4);
    }

    void presenceFollowsTheRelay()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        alice.chat().addContact(contactFor(bob, QStringLiteral("bob")));
        bob.chat().disconnect();
        bob.chat().link().resetForLogin(); // no connect throttle for the reconnection below
        // The contact was added offline without a time: the presence frame sets one.
        TRY_VERIFY(alice.chat().contact(bob.id())->lastSeenAt.has_value());
        QVERIFY(!alice.chat().contact(bob.id())->online);
        const auto lastSeen = alice.chat().contact(bob.id())->lastSeenAt;
        QSignalSpy presence(&alice.chat(), &ChatService::presenceChanged);
        bob.chat().connect();
        TRY_VERIFY(alice.chat().contact(bob.id())->online);
        QCOMPARE(alice.chat().contact(bob.id())->lastSeenAt, lastSeen); // kept until a full list
        QCOMPARE(presence.last().at(1).toBool(), true);
    }

    void contactBookRules()
    {
        ContactBook book;
        const auto user = [](const char *id, const char *name, bool online) {
            ChatUser u;
            u.id = QString::fromLatin1(id);
            u.username = QString::fromUtf8(name);
            u.online = online;
            return u;
        };
        book.putContact(user("1", "bob", true));
        book.putContact(user("2", "Alice", false));
        book.putContact(user("3", "alice", true));
        book.putContact(user("4", "张三", true));
        QStringList order;
        for (const ChatUser &u : book.contactList())
            order << u.username;
        QCOMPARE(order, (QStringList{"alice", "bob", "张三", "Alice"}));

        // "online-users": listed contacts come online keeping a non-empty old name; the others go
        // offline; strangers and the user itself are ignored.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        const Json list = Json::parse(R"([{"user_id":"2","username":"","avatar_url":"/a.png"},
                                          {"user_id":"9","username":"stranger"},{"user_id":"me"}])");
        const QList<ChatUser> changed = book.applyOnlineUsers(list, QStringLiteral("me"), now);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(book.contact("2")->username, QStringLiteral("Alice"));
        QVERIFY(book.contact("2")->online);
        QVERIFY(!book.contact("1")->online);
        QCOMPARE(*book.contact("1")->lastSeenAt, now);
        QVERIFY(!book.hasContact("9"));

        bool ignored = false;
        QVERIFY(!book.applyPresence(Json::parse(R"({"user_id":"me","online":false})"), "me", now, &ignored));
        QVERIFY(ignored);
        QVERIFY_THROWS_EXCEPTION(std::exception, book.applyPresence(Json::parse(R"({"user_id":5})"), "me", now, &ignored));
    }

    void attachmentsEncryptedForThePeerAndPlainForGroups()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        QByteArray bytes(200'000, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);

        const auto sealed = await(alice.chat().uploadBytes(bytes, QStringLiteral("voice_message.m4a"), bob.id()));
        QVERIFY(sealed);
        QCOMPARE((*sealed)["encrypted"], true);
        QCOMPARE((*sealed)["original_name"], "voice_message.m4a");
        const QString url = QString::fromStdString((*sealed)["url"].get<std::string>());
        QVERIFY(url.startsWith(u'/') && url.endsWith(QLatin1String(".enc")));
        QCOMPARE(await(bob.chat().downloadDecryptedFile(url, alice.id())), std::optional<QByteArray>(bytes));

        // A third party gets the stored bytes, still encrypted.
        TestClient eve(server.port());
        QVERIFY(eve.registerAs(QStringLiteral("eve")));
        LogCapture log;
        const auto opaque = await(eve.chat().downloadDecryptedFile(url, QStringLiteral("nobody")));
        QVERIFY(opaque && *opaque != bytes);
        QVERIFY(log.contains(QStringLiteral("[E2E] Cannot decrypt file - no key for nobody")));

        // No key under a group id: the file goes up in plain form.
        const auto plain = await(alice.chat().uploadBytes(bytes, QStringLiteral("a.bin"), QStringLiteral("group-1")));
        QVERIFY(plain);
        QCOMPARE((*plain)["encrypted"], false);
        const QString plainUrl = QString::fromStdString((*plain)["url"].get<std::string>());
        QVERIFY(!plainUrl.endsWith(QLatin1String(".enc")));
        QCOMPARE(await(eve.chat().downloadDecryptedFile(plainUrl, QString())), std::optional<QByteArray>(bytes));
        QCOMPARE(await(eve.chat().downloadDecryptedFile(QStringLiteral("relative"), QString())), std::nullopt);

        QVERIFY(await(alice.chat().updateAvatar(plainUrl)));
        QCOMPARE(alice.chat().myAvatarUrl(), std::optional<QString>(plainUrl));
    }

    void nothingLostWhileTheServerIsDown()
    {
        auto server = std::make_unique<TestServer>();
        TestClient alice(server->port()), bob(server->port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));

        server->stop();
        TRY_VERIFY(!alice.chat().isConnected());
        QStringList ids;
        for (int i = 0; i < 5; ++i) {
            const ChatMessage m = await(alice.chat().postMessage(text(bob.id(), QStringLiteral("offline %1").arg(i))));
            QCOMPARE(m.status, MessageStatus::sending);
            ids << m.id;
        }
        QVERIFY(server->start());
        // Both clients reconnect on their own (back-off), alice sends everything again.
        QTRY_VERIFY_WITH_TIMEOUT(bob.chat().getMessages(alice.id()).size() == 5, 60'000);
        // Exactly once each. The order across an outage is not promised: frames the server kept
        // for bob and frames it forwards live after his reconnection may interleave.
        QStringList got;
        for (const ChatMessage &m : bob.chat().getMessages(alice.id()))
            got << m.id;
        got.sort();
        ids.sort();
        QCOMPARE(got, ids);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(alice.chat().getMessages(bob.id()).cbegin(), alice.chat().getMessages(bob.id()).cend(),
                                             [](const ChatMessage &m) { return m.status == MessageStatus::sent; }), 20'000);
    }

    // A text whose frame, as it would be written (escaped twice, the payload being JSON text,
    // and UTF-8), exceeds the server's limit is refused before anything is kept or written;
    // the limit is the hello answer's max_frame_bytes, else 1 MiB.
    void tooLongTextIsRefusedBeforeAnythingIsKept_data()
    {
        QTest::addColumn<bool>("announced"); // the hello answer gives the limit (one-byte frame + 99)
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("repeat");  // negative: that many bytes short of 1 MiB, one-byte frame aside
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the announced limit") << true << "x" << 100LL << false;
        QTest::newRow("a byte over it") << true << "x" << 101LL << true;
        QTest::newRow("escaped quotes count as written") << true << "\"" << 30LL << true;
        QTest::newRow("UTF-8 bytes under it") << true << "消" << 33LL << false;
        QTest::newRow("UTF-8 bytes over it") << true << "消" << 34LL << true;
        QTest::newRow("at 1 MiB without an announced limit") << false << "x" << -1LL << false;
        QTest::newRow("a byte over 1 MiB") << false << "x" << 0LL << true;
    }

    void tooLongTextIsRefusedBeforeAnythingIsKept()
    {
        QFETCH(bool, announced);
        QFETCH(QString, unit);
        QFETCH(qint64, repeat);
        QFETCH(bool, refused);
        StoredProfile stored;
        ScriptedRelay relay;
        const auto client = stored.start(relay.port());
        ChatService &chat = client->chat();
        QSignalSpy handled(&chat, &ChatService::frameHandled);
        QVERIFY(waitFor([&] { return relay.connected(); }));
        relay.send({helloAnswer()});
        QVERIFY(waitFor([&] { return chat.isConnected() && chat.isLocalDataLoaded(); }));

        // The frame of a one-byte text; every further byte of text as written adds one.
        await(chat.postMessage(text(kBob, QStringLiteral("x"))));
        QVERIFY(waitFor([&] { return relay.chatFrames().size() == 1; }));
        const qint64 oneByteFrame = relay.chatFrames().first().toUtf8().size();
        if (announced) {
            relay.send({helloAnswer(oneByteFrame + 99)});
            QVERIFY(waitFor([&] { return handled.count() >= 2 && chat.maxFrameBytes() == oneByteFrame + 99; }));
        }
        QCOMPARE(chat.maxFrameBytes(), announced ? oneByteFrame + 99 : 1024 * 1024);
        const qint64 count = repeat > 0 ? repeat : 1024 * 1024 - oneByteFrame + 2 + repeat;
        const QString content = unit.repeated(count);

        QSignalSpy refusals(&chat, &ChatService::messageRefused);
        const qsizetype held = chat.getMessages(kBob).size();
        if (refused) {
            QVERIFY_THROWS_EXCEPTION(MessageRefused, awaitTask(chat.postMessage(text(kBob, content))));
            QCOMPARE(refusals.size(), 1);
            QCOMPARE(refusals.first().at(1).toString(), QString());
            QVERIFY(refusals.first().at(2).toString().startsWith(QStringLiteral("消息过长")));
            QVERIFY(!await(chat.sendMessage(text(kBob, content))));
            QCOMPARE(chat.getMessages(kBob).size(), held);
            QCOMPARE(await(chat.database().getMessages(kBob, kMe)).size(), held);
            // The link stays, and the next message goes.
            await(chat.postMessage(text(kBob, QStringLiteral("short"))));
            QVERIFY(waitFor([&] { return relay.chatFrames().size() == 2; }));
            QVERIFY(relay.chatFrames().last().contains(QStringLiteral("short")));
            QVERIFY(chat.isConnected());
        } else {
            const ChatMessage sent = await(chat.postMessage(text(kBob, content)));
            QCOMPARE(sent.status, MessageStatus::sending);
            QVERIFY(waitFor([&] { return relay.chatFrames().size() == 2; }));
            QCOMPARE(relay.chatFrames().last().toUtf8().size(), oneByteFrame - 1 + content.toUtf8().size());
            QCOMPARE(refusals.size(), 0);
        }
    }

    // The server refuses a message with an "error" frame naming its id: it is failed, stored so,
    // and not sent again; an "error" without that id changes nothing. The link stays.
    void serverRefusalIsFinal_data()
    {
        QTest::addColumn<QString>("payload"); // %1: the message's id
        QTest::addColumn<bool>("fails");
        QTest::newRow("naming the message") << "{\"reason\":\"frame-too-large\",\"id\":\"%1\"}" << true;
        QTest::newRow("as JSON text") << "\"{\\\"reason\\\":\\\"x\\\",\\\"id\\\":\\\"%1\\\"}\"" << true;
        QTest::newRow("without an id") << "{\"reason\":\"not-a-json-object\"}" << false;
        QTest::newRow("naming another message") << "{\"reason\":\"x\",\"id\":\"other\"}" << false;
        QTest::newRow("an id that is not a text") << "{\"reason\":\"x\",\"id\":7}" << false;
    }

    void serverRefusalIsFinal()
    {
        QFETCH(QString, payload);
        QFETCH(bool, fails);
        ScriptedSession session;
        ScriptedRelay &relay = session.relay;
        ChatService &chat = session.chat();
        QVERIFY(session.connect());
        const ChatMessage sent = await(chat.postMessage(text(kBob, QStringLiteral("refused"))));
        QSignalSpy handled(&chat, &ChatService::frameHandled);
        QSignalSpy refusals(&chat, &ChatService::messageRefused);

        Json error;
        error["type"] = "error";
        error["payload"] = Json::parse(payload.arg(sent.id).toStdString());
        relay.send({error});
        QVERIFY(waitFor([&] { return handled.count() == 1; }));
        const MessageStatus expected = fails ? MessageStatus::failed : MessageStatus::sending;
        QCOMPARE(heldStatus(chat, sent.id), std::optional<MessageStatus>(expected));
        QCOMPARE(refusals.size(), fails ? 1 : 0);
        // The database runs its jobs in order: the status written before this read is read.
        const QList<ChatMessage> rows = await(chat.database().getMessages(kBob, kMe));
        QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
                            [&](const ChatMessage &m) { return m.id == sent.id && m.status == expected; }));
        QCOMPARE(ids(await(chat.database().pendingOwnMessages(kMe))).contains(sent.id), !fails);
        QVERIFY(chat.isConnected());
        QCOMPARE(chat.link().reconnectAttempts(), 0);
    }

    // A chat frame the client cannot use is confirmed all the same when it names its id, so that
    // the server does not deliver it again at every connection.
    void unusableMessagesAreConfirmed_data()
    {
        QTest::addColumn<QString>("frame"); // %1: the group the client has left
        QTest::addColumn<QString>("confirmed"); // empty: nothing
        QTest::newRow("content not a text") << R"({"type":"chat-relay","from":"peer","payload":{"id":"u1","content":5}})" << "u1";
        QTest::newRow("payload text of a list")
            << R"({"type":"chat-relay","from":"peer","payload":"[1]"})" << "";
        QTest::newRow("group message, file size a text")
            << R"({"type":"group-chat","from":"peer","group_id":"g","payload":{"id":"g1","file_size":"x"}})" << "g1";
        QTest::newRow("group left") << R"({"type":"group-chat","from":"peer","group_id":"%1","payload":{"id":"l1","content":"hi"}})"
                                    << "l1";
    }
    void unusableMessagesAreConfirmed()
    {
        QFETCH(QString, frame);
        QFETCH(QString, confirmed);
        ScriptedSession session;
        ScriptedRelay &relay = session.relay;
        ChatService &chat = session.chat();
        QVERIFY(session.connect());
        const QString left = QStringLiteral("left-group");
        chat.leaveGroup(left); // the group counts as left at once; the server's answer is not needed

        QSignalSpy handled(&chat, &ChatService::frameHandled);
        relay.send({Json::parse(frame.arg(left).toStdString()), Json{{"type", "pong"}}});
        QVERIFY(waitFor([&] { return handled.count() == 2; }));
        if (confirmed.isEmpty()) {
            QTest::qWait(50); // a confirmation waits for the end of the turn
            QVERIFY(!relay.received().contains(QStringLiteral("\"received\"")));
        } else {
            QVERIFY(waitFor([&] {
                return relay.received().contains(QStringLiteral("{\"type\":\"received\",\"payload\":{\"ids\":[\"%1\"]}}").arg(confirmed));
            }));
        }
        QVERIFY(chat.isConnected());
    }

    // An own message unconfirmed for longer than the re-send window is failed at the next
    // connection instead of being sent again.
    void unconfirmedMessagesAreGivenUpAfterTheWindow_data()
    {
        QTest::addColumn<int>("windowHours"); // 0: the default (24 h)
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("resent");
        QTest::newRow("23 h old") << 0 << 23 << true;
        QTest::newRow("25 h old") << 0 << 25 << false;
        QTest::newRow("2 h old, a one-hour window") << 1 << 2 << false;
    }

    void unconfirmedMessagesAreGivenUpAfterTheWindow()
    {
        QFETCH(int, windowHours);
        QFETCH(int, ageHours);
        QFETCH(bool, resent);
        StoredProfile stored;
        ManualClock clock(ManualClock::kDefaultStartMs + qint64(30) * 24 * 3600 * 1000);
        const QDateTime now = clock.now();
        {
            DatabaseService db(stored.documents());
            await(db.insertMessage(pendingToBob(QStringLiteral("old"), now.addSecs(-3600LL * ageHours))));
            await(db.insertMessage(pendingToBob(QStringLiteral("young"), now.addSecs(-60))));
        }
        ScriptedRelay relay;
        const auto client = stored.start(relay.port(), &clock);
        ChatService &chat = client->chat();
        if (windowHours)
            chat.setResendWindow(std::chrono::hours(windowHours));
        QVERIFY(waitFor([&] { return relay.connected(); }));
        relay.send({helloAnswer()});
        // The pass sends in the order the messages were made: once "young" went, "old" was judged.
        QVERIFY(waitFor([&] { return relay.received().contains(QStringLiteral("young")); }));
        QCOMPARE(relay.received().contains(QStringLiteral("\\\"old\\\"")), resent);
        QVERIFY(waitFor([&] { return chat.isLocalDataLoaded(); }));
        QCOMPARE(heldStatus(chat, QStringLiteral("old")),
                 std::optional<MessageStatus>(resent ? MessageStatus::sending : MessageStatus::failed));
        QCOMPARE(ids(await(chat.database().pendingOwnMessages(kMe))).contains(QStringLiteral("old")), resent);
    }

    // Against the real server: the limit counts the text as encrypted (base64 of the ciphertext).
    void textTooLongOnceEncryptedIsRefused()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        const QString plain(800'000, u'x'); // fits as plain text, not as ciphertext
        QVERIFY(!await(alice.chat().sendMessage(text(bob.id(), plain))));
        QVERIFY(alice.chat().getMessages(bob.id()).isEmpty());
        QVERIFY(await(alice.chat().sendMessage(text(bob.id(), QStringLiteral("after")))));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), 1);
        QCOMPARE(bob.chat().getMessages(alice.id()).first().content, QStringLiteral("after"));
        TRY_COMPARE(alice.chat().getMessages(bob.id()).first().status, MessageStatus::sent);
    }

    void scrollBackLoadsOlderMessages()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        alice.chat().addContact(contactFor(bob, QStringLiteral("bob")));
        for (int i = 0; i < 120; ++i)
            await(alice.chat().postMessage(text(bob.id(), QString::number(i))));
        TestClient again(alice, server.port());
        TRY_COMPARE(again.chat().getMessages(bob.id()).size(), 50);
        QCOMPARE(again.chat().getMessages(bob.id()).last().content, QStringLiteral("119"));
        QCOMPARE(await(again.chat().loadOlderMessages(bob.id())), 50);
        QCOMPARE(await(again.chat().loadOlderMessages(bob.id())), 20);
        QCOMPARE(await(again.chat().loadOlderMessages(bob.id())), 0);
        QCOMPARE(again.chat().getMessages(bob.id()).first().content, QStringLiteral("0"));
    }

    void signallingIsHandedOverAndLogoutForgets()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QSignalSpy calls(&alice.chat(), &ChatService::callSignal);
        QVERIFY(bob.chat().sendCallInvite(alice.id(), false));
        TRY_COMPARE(calls.size(), 1);
        const Json frame = calls.first().first().value<Json>();
        QCOMPARE(frame["type"], "call-invite");
        QCOMPARE(frame["from"], bob.id().toStdString());

        alice.chat().addContact(contactFor(bob, QStringLiteral("bob")));
        await(alice.auth().logout());
        QVERIFY(alice.chat().contactList().isEmpty());
        QVERIFY(!alice.chat().isConnected());
    }

    void burstIsStoredWithOneFinalCount()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        alice.chat().addContact(contactFor(bob, QStringLiteral("bob")));
        constexpr int count = 40;
        for (int i = 0; i < count; ++i)
            QVERIFY(bob.chat().link().send(chatFrame(alice.id(), QStringLiteral("b%1").arg(i), QString::number(i))));
        TRY_COMPARE(alice.chat().getMessages(bob.id()).size(), count);
        // The contact's saves of the burst are coalesced: the stored row has the final count and
        // preview, and every message row is there.
        TRY_VERIFY(await(alice.chat().database().loadContacts()).value(0).unread == count);
        const ChatUser stored = await(alice.chat().database().loadContacts()).first();
        QCOMPARE(stored.lastPreview, std::optional<QString>(QString::number(count - 1)));
        TestClient again(alice, server.port());
        TRY_COMPARE(again.chat().getMessages(bob.id()).size(), count);
    }

    void goingAwayEndsEveryPendingWait()
    {
        TestServer server;
        auto alice = std::make_unique<TestClient>(server.port());
        TestClient bob(server.port());
        QVERIFY(alice->registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        ChatService &chat = alice->chat();
        chat.addContact(contactFor(bob, QStringLiteral("bob")));
        ChatUser carol;
        carol.id = QStringLiteral("carol-id");
        carol.username = QStringLiteral("carol");
        QVERIFY(waitFor([&] { return !await(chat.database().loadContacts()).isEmpty(); }));

        // Started without turning the event loop: each waits for the server or the database.
        chat.addContact(carol); // a background save
        TaskProbe<> profile(chat.fetchMyProfile());
        TaskProbe<> keys(chat.initiateKeyExchange(bob.id()));
        TaskProbe<std::optional<ChatGroup>> group(chat.createGroup(QStringLiteral("g"), {bob.id()}));
        TaskProbe<std::optional<QByteArray>> download(chat.downloadDecryptedFile(QStringLiteral("/files/x.enc"), bob.id()));
        TaskProbe<bool> removal(chat.removeContact(bob.id()));
        QVERIFY(!profile.done() && !keys.done() && !group.done() && !download.done() && !removal.done());

        const QString documents = Profile(alice->profileDir()).documentsDir();
        const auto keeper = alice->profileKeeper();
        alice.reset();
        QVERIFY(profile.done());
        QVERIFY(keys.done());
        QVERIFY(group.done() && download.done() && removal.done());
        QCOMPARE(*group.result(), std::nullopt);
        QCOMPARE(*download.result(), std::nullopt);
        QCOMPARE(*removal.result(), false); // its wait ended before the answer came

        // What was queued for the database was still written: carol saved, bob deleted.
        DatabaseService db(documents);
        const QList<ChatUser> stored = await(db.loadContacts());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, carol.id);
    }

    // Frames that arrive while the stored conversations load wait for them: a message the
    // server delivers again is known as a copy, a read receipt reaches the stored messages, and
    // everything is handled in the order it came.
    void framesArrivingDuringTheLoadWaitForTheStoredConversations()
    {
        StoredProfile stored;
        ScriptedRelay relay;
        DatabaseGate gate(stored.documents());
        gate.close();
        const auto client = stored.start(relay.port());
        ChatService &chat = client->chat();
        QSignalSpy handled(&chat, &ChatService::frameHandled);
        QVERIFY(waitFor([&] { return relay.connected(); }));

        ChatMessage again{.id = QStringLiteral("m2"), .from = kBob, .to = kMe, .content = QStringLiteral("his")};
        ChatMessage fresh{.id = QStringLiteral("n1"), .from = kBob, .to = kMe, .content = QStringLiteral("new")};
        relay.send({helloAnswer(), fromBob(relay::frame("chat-relay", kMe, std::nullopt, again.toJson())),
                    fromBob(relay::frame("chat-relay", kMe, std::nullopt, fresh.toJson())),
                    fromBob(relay::frame("read-receipt", kMe))});
        QVERIFY(waitFor([&] { return chat.isConnected(); })); // the message with every frame is read
        QVERIFY(!chat.isLocalDataLoaded());
        QCOMPARE(handled.size(), 0);
        QVERIFY(chat.getMessages(kBob).isEmpty());

        gate.open();
        QVERIFY(waitFor([&] { return chat.isLocalDataLoaded(); }));
        QStringList types;
        for (const QList<QVariant> &signal : handled)
            types << signal.first().toString();
        QCOMPARE(types, QStringList({"hello", "chat-relay", "chat-relay", "read-receipt"}));
        const QList<ChatMessage> messages = chat.getMessages(kBob);
        QCOMPARE(ids(messages), QStringList({"m1", "m2", "n1"}));
        QCOMPARE(messages.first().status, MessageStatus::read);
        QCOMPARE(chat.contact(kBob)->unread, 3);
        QCOMPARE(chat.contact(kBob)->lastPreview, std::optional<QString>(QStringLiteral("new")));
        // Both deliveries are confirmed to the server once handled.
        QVERIFY(waitFor([&] { return relay.received().contains(QStringLiteral("\"n1\"")); }));
        QVERIFY(relay.received().contains(QStringLiteral("\"m2\"")));
    }

    // The contacts and groups (all the home screen shows) are announced before the pages load;
    // a message written meanwhile stays behind the stored ones.
    void listsComeBeforeThePages()
    {
        StoredProfile stored;
        ScriptedRelay relay;
        DatabaseGate gate(stored.documents());
        const auto client = stored.start(relay.port());
        ChatService &chat = client->chat();
        struct Seen
        {
            qsizetype contacts = 0;
            qsizetype messages = 0;
            bool loaded = false;
        };
        std::optional<Seen> whenListed;
        QObject::connect(&chat, &ChatService::contactsChanged, &chat, [&] {
            if (whenListed)
                return;
            whenListed = Seen{chat.contactList().size(), chat.getMessages(kBob).size(), chat.isLocalDataLoaded()};
            gate.close(); // the pages are read behind this
        });
        QVERIFY(waitFor([&] { return whenListed.has_value(); }));
        QCOMPARE(whenListed->contacts, 1);
        QCOMPARE(whenListed->messages, 0);
        QVERIFY(!whenListed->loaded);

        OutgoingMessage during;
        during.to = kBob;
        during.content = QStringLiteral("during");
        TaskProbe<ChatMessage> sent(chat.postMessage(during));
        QCOMPARE(chat.getMessages(kBob).size(), 1);
        QVERIFY(!chat.isLocalDataLoaded());

        gate.open();
        QVERIFY(waitFor([&] { return chat.isLocalDataLoaded() && sent.done(); }));
        QStringList contents;
        for (const ChatMessage &m : chat.getMessages(kBob))
            contents << m.content;
        QCOMPARE(contents, QStringList({"mine", "his", "during"}));
    }

    // A logout while the stored data loads: nothing of the ended session comes in afterwards.
    void logoutDuringTheLoadKeepsItsDataOut()
    {
        StoredProfile stored;
        ScriptedRelay relay;
        DatabaseGate gate(stored.documents());
        gate.close();
        const auto client = stored.start(relay.port());
        QVERIFY(waitFor([&] { return client->auth().isLoggedIn(); }));
        await(client->auth().logout());
        gate.open();
        gate.drain();
        QCoreApplication::processEvents();
        ChatService &chat = client->chat();
        QVERIFY(chat.contactList().isEmpty());
        QVERIFY(chat.getMessages(kBob).isEmpty());
        QVERIFY(!chat.isLocalDataLoaded());
    }

    void waitOnALongerLivedSessionEndsQuietlyAfterTheService()
    {
        TestServer server;
        TestClient alice(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QTemporaryDir dir;
        auto second = std::make_unique<ChatService>(dir.path());
        second->updateAuth(&alice.auth());
        // The look-up belongs to the session, which outlives this chat service.
        TaskProbe<> profile(second->fetchMyProfile());
        second.reset();
        QVERIFY(waitFor([&] { return profile.done(); }));
    }
};

QTEST_GUILESS_MAIN(TstChatService)
#include "tst_chat_service.moc"
