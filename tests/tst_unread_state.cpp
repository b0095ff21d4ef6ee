// Unread counts and preview lines across restarts of the client: what the home screen shows
// after a restart is what the stored contact and group rows say, so every change to them must
// reach the database. Each run is a new client on the same stored profile, greeted by a relay
// of its own as the server greets every connection (hello answer, online users, groups list).
#include "await_task.h"
#include "client_harness.h"
#include "stored_session.h"

#include "services/chat/relay_frames.h"

#include <QtTest>

namespace {

const QString kGroup = QStringLiteral("group-id");

Json groupsList()
{
    Json group;
    group["id"] = kGroup.toStdString();
    group["name"] = "三人组";
    group["owner_id"] = kBob.toStdString();
    group["members"] = Json::array({kMe.toStdString(), kBob.toStdString()});
    Json frame;
    frame["type"] = "groups-list";
    frame["payload"] = Json::array({group});
    return frame;
}

// bob is online, with an avatar the stored row does not have yet (the contact is saved again).
Json onlineUsers()
{
    Json bob;
    bob["user_id"] = kBob.toStdString();
    bob["username"] = "bob";
    bob["avatar_url"] = "/avatars/bob.png";
    Json frame;
    frame["type"] = "online-users";
    frame["payload"] = Json::array({bob});
    return frame;
}

// A message from bob, to the user or in the group.
Json fromBobIn(const QString &conversation, bool isGroup, const QString &id, const QString &content)
{
    ChatMessage message{.id = id, .from = kBob, .to = isGroup ? conversation : kMe, .content = content};
    if (isGroup)
        message.groupId = conversation;
    return fromBob(isGroup ? relay::frame("group-chat", conversation, conversation, message.toJson())
                           : relay::frame("chat-relay", kMe, std::nullopt, message.toJson()));
}

// One run of the client on the stored profile.
struct Run
{
    ScriptedRelay relay;
    std::unique_ptr<ClientServices> client;

    explicit Run(const StoredProfile &stored)
        : client(stored.start(relay.port()))
    {
    }
    ChatService &chat() const { return client->chat(); }
};

// A started run: its stored data loaded and the greeting handled; null when it did not come.
std::unique_ptr<Run> startRun(const StoredProfile &stored)
{
    auto run = std::make_unique<Run>(stored);
    ChatService &chat = run->chat();
    if (!waitFor([&] { return run->relay.connected() && chat.isLocalDataLoaded(); }))
        return nullptr;
    QSignalSpy handled(&chat, &ChatService::frameHandled);
    run->relay.send({helloAnswer(), onlineUsers(), groupsList()});
    if (!waitFor([&] { return handled.size() == 3; }))
        return nullptr;
    return run;
}

int unreadOf(const ChatService &chat, const QString &id, bool isGroup)
{
    if (isGroup)
        return chat.group(id) ? chat.group(id)->unread : -1;
    return chat.contact(id) ? chat.contact(id)->unread : -1;
}

// The preview line's text; "" without one.
QString previewOf(const ChatService &chat, const QString &id, bool isGroup)
{
    const std::optional<QString> none;
    if (isGroup)
        return (chat.group(id) ? chat.group(id)->lastPreview : none).value_or(QString());
    return (chat.contact(id) ? chat.contact(id)->lastPreview : none).value_or(QString());
}

} // namespace

class TstUnreadState : public QObject
{
    Q_OBJECT

private slots:
    void unreadCountSurvivesRestarts_data()
    {
        QTest::addColumn<bool>("isGroup");
        QTest::newRow("contact") << false;
        QTest::newRow("group") << true;
    }

    // Unread messages stay unread across a restart; once the conversation is opened they stay
    // read, and the next message counts from zero.
    void unreadCountSurvivesRestarts()
    {
        QFETCH(bool, isGroup);
        const QString id = isGroup ? kGroup : kBob;
        StoredProfile stored;
        auto run = startRun(stored);
        QVERIFY(run);
        const int before = unreadOf(run->chat(), id, isGroup);
        QVERIFY(before >= 0);
        const qsizetype held = run->chat().getMessages(id).size();
        run->relay.send({fromBobIn(id, isGroup, QStringLiteral("u1"), QStringLiteral("一")),
                         fromBobIn(id, isGroup, QStringLiteral("u2"), QStringLiteral("二")),
                         fromBobIn(id, isGroup, QStringLiteral("u3"), QStringLiteral("三"))});
        QVERIFY(waitFor([&] { return run->chat().getMessages(id).size() == held + 3; }));
        QCOMPARE(unreadOf(run->chat(), id, isGroup), before + 3);

        run.reset();
        run = startRun(stored);
        QVERIFY(run);
        QCOMPARE(unreadOf(run->chat(), id, isGroup), before + 3);

        run->chat().setActiveChat(id, isGroup);
        QCOMPARE(unreadOf(run->chat(), id, isGroup), 0);
        run.reset();
        run = startRun(stored);
        QVERIFY(run);
        QCOMPARE(unreadOf(run->chat(), id, isGroup), 0);

        run->relay.send({fromBobIn(id, isGroup, QStringLiteral("u4"), QStringLiteral("四"))});
        QVERIFY(waitFor([&] { return run->chat().getMessages(id).size() == held + 4; }));
        QCOMPARE(unreadOf(run->chat(), id, isGroup), 1);
    }

    void previewSurvivesARestart_data()
    {
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("preview");
        QTest::newRow("received from a contact") << false << "receive" << "收到的";
        QTest::newRow("sent to a contact") << false << "send" << "发出的";
        QTest::newRow("received in a group") << true << "receive" << "收到的";
        QTest::newRow("sent to a group") << true << "send" << "发出的";
        // The add-contact dialog finds a user that is already a contact: the server's record
        // has no conversation, the held one keeps its preview (and its count).
        QTest::newRow("contact added again") << false << "add again" << "stored";
    }

    void previewSurvivesARestart()
    {
        QFETCH(bool, isGroup);
        QFETCH(QString, action);
        QFETCH(QString, preview);
        const QString id = isGroup ? kGroup : kBob;
        StoredProfile stored;
        auto run = startRun(stored);
        QVERIFY(run);
        ChatService &chat = run->chat();
        const int unread = unreadOf(chat, id, isGroup);
        if (action == u"receive") {
            run->relay.send({fromBobIn(id, isGroup, QStringLiteral("p1"), preview)});
        } else if (action == u"send") {
            OutgoingMessage message{.to = id, .content = preview};
            if (isGroup)
                message.groupId = id;
            QVERIFY(await(chat.sendMessage(message)));
        } else {
            chat.addContact(ChatUser{.id = kBob, .username = QStringLiteral("bob")});
        }
        QVERIFY(waitFor([&] { return previewOf(chat, id, isGroup) == preview; }));
        const int unreadNow = unreadOf(chat, id, isGroup);
        QCOMPARE(unreadNow, unread + (action == u"receive" ? 1 : 0));

        run.reset();
        run = startRun(stored);
        QVERIFY(run);
        QCOMPARE(previewOf(run->chat(), id, isGroup), preview);
        QCOMPARE(unreadOf(run->chat(), id, isGroup), unreadNow);
    }
};

QTEST_GUILESS_MAIN(TstUnreadState)
#include "tst_unread_state.moc"
