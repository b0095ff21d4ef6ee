// When an incoming message becomes a desktop notification and what it says: the window's
// states against the open conversation, the title of a contact's and a group's message, the
// body per message type, and never the text of a message that could not be decrypted.
#include "platform/notifications/notification_policy.h"

#include <QtTest>

using namespace NotificationPolicy;

namespace {

// Ids differ from the display name "bob" that the tests pass separately, so a title built from the
// sender's id would be noticed.
const QString kMe = QStringLiteral("me");
const QString kBob = QStringLiteral("bob-id");

// Builds a direct message without a group id. In the title test the group name is handed over
// beside the message, so this helper serves that case too.
ChatMessage fromBob(const QString &content, MessageType type = MessageType::text, MessageFile file = {})
{
    return ChatMessage{.id = ChatMessage::newId(), .from = kBob, .to = kMe, .content = content, .type = type,
                       .file = std::move(file)};
}

} // namespace

// Needed to keep an optional string in a test column and fetch it again.
Q_DECLARE_METATYPE(std::optional<QString>)

class TstNotificationPolicy : public QObject
{
    Q_OBJECT

private slots:
    // "open" is the conversation on screen, with an empty optional for the home screen. The user
    // counts as present only if the window is visible, not minimised and active, and shows either
    // the home screen or this very conversation. One failed condition is enough for "away".
    void away_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("active");
        QTest::addColumn<std::optional<QString>>("open");
        QTest::addColumn<bool>("away");
        const std::optional<QString> none;
        const std::optional<QString> same = kBob;
        const std::optional<QString> other = QStringLiteral("carol-id");
        QTest::newRow("hidden, same conversation open") << false << false << false << same << true;
        // A minimised window can still report itself visible, so the two flags are separate
        // conditions.
        QTest::newRow("minimised, same conversation open") << true << true << false << same << true;
        QTest::newRow("unfocused, same conversation open") << true << false << false << same << true;
        QTest::newRow("focused on another conversation") << true << false << true << other << true;
        QTest::newRow("focused on this conversation") << true << false << true << same << false;
        QTest::newRow("focused on the home screen") << true << false << true << none << false;
        QTest::newRow("hidden on the home screen") << false << false << false << none << true;
    }
    void away()
    {
        QFETCH(bool, visible);
        QFETCH(bool, minimized);
        QFETCH(bool, active);
        QFETCH(std::optional<QString>, open);
        QFETCH(bool, away);
        const WindowPresence window{.visible = visible, .minimized = minimized, .active = active};
        QCOMPARE(userAway(window, open, kBob), away);
        const ChatMessage message = fromBob(QStringLiteral("hi"));
        // The message is an ordinary one from someone else, so a notice must exist exactly when
        // userAway says true. This ties noticeFor to the rule tested just above.
        const auto notice = noticeFor(Incoming{message, kBob, kMe, QStringLiteral("bob"), std::nullopt}, window, open);
        QCOMPARE(notice.has_value(), away);
    }

    void ownAndAnonymousMessagesNeverNotify_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("mine (sent from another device)") << kMe;
        QTest::newRow("no sender") << QString();
    }
    void ownAndAnonymousMessagesNeverNotify()
    {
        QFETCH(QString, from);
        ChatMessage message = fromBob(QStringLiteral("hi"));
        message.from = from;
        // A default WindowPresence counts as away, as the title test shows by getting a notice
        // with it. The missing notice here is therefore due to the sender, not to the window.
        const WindowPresence hidden;
        QVERIFY(!noticeFor(Incoming{message, kBob, kMe, QStringLiteral("bob"), std::nullopt}, hidden, std::nullopt));
    }

    // A contact's message is titled with the sender's name alone; a group's message puts the group
    // name first, then a dash and the sender.
    void title_data()
    {
        QTest::addColumn<std::optional<QString>>("group");
        QTest::addColumn<QString>("title");
        QTest::newRow("contact") << std::optional<QString>() << QStringLiteral("bob");
        QTest::newRow("group") << std::optional<QString>(QStringLiteral("三人组")) << QStringLiteral("三人组 — bob");
    }
    void title()
    {
        QFETCH(std::optional<QString>, group);
        QFETCH(QString, title);
        const ChatMessage message = fromBob(QStringLiteral("hi"));
        const auto notice = noticeFor(Incoming{message, kBob, kMe, QStringLiteral("bob"), group}, WindowPresence{},
                                      std::nullopt);
        // Stops the test before the optional is dereferenced below.
        QVERIFY(notice);
        QCOMPARE(notice->title, title);
    }

    void body_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<MessageType>("type");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("body");
        // Taken from the policy itself, so its wording can change without touching this table. The
        // other expected bodies are spelled out.
        const QString unreadable = unreadableBody();
        QTest::newRow("text") << QStringLiteral("你好") << MessageType::text << QString() << QStringLiteral("你好");
        QTest::newRow("picture") << QStringLiteral("📷 图片") << MessageType::image << QStringLiteral("a.jpg")
                                 << QStringLiteral("📷 图片");
        // The body of a file is built from its file name, not from the content, which carries a
        // different prefix.
        QTest::newRow("file") << QStringLiteral("📎 a.pdf") << MessageType::file << QStringLiteral("a.pdf")
                              << QStringLiteral("[文件] a.pdf");
        // A voice message shows a fixed label; its file name must not appear.
        QTest::newRow("voice") << QStringLiteral("🎤 语音消息") << MessageType::voice
                               << QStringLiteral("voice_message.m4a") << QStringLiteral("[语音消息]");
        QTest::newRow("failed decryption") << QStringLiteral("[解密失败]") << MessageType::text << QString()
                                           << unreadable;
        QTest::newRow("missing key") << QStringLiteral("[加密消息 - 缺少密钥]") << MessageType::text << QString()
                                     << unreadable;
        QTest::newRow("damaged data") << QStringLiteral("[加密消息 - 数据损坏]") << MessageType::text << QString()
                                      << unreadable;
        QTest::newRow("awaiting the key exchange") << QStringLiteral("[加密消息 - 等待密钥交换]") << MessageType::text
                                                   << QString() << unreadable;
        // Content that still starts with "E2E:" was never decrypted, and must be replaced like the
        // bracketed failure texts above.
        QTest::newRow("still ciphertext") << QStringLiteral("E2E:c2VjcmV0") << MessageType::text << QString()
                                          << unreadable;
        // A picture's body is its content, so a failed caption has to be replaced. The file case
        // below differs: its body does not use the content, so the file name is still shown.
        QTest::newRow("picture caption not decrypted") << QStringLiteral("[解密失败]") << MessageType::image
                                                       << QStringLiteral("a.jpg") << unreadable;
        QTest::newRow("file caption not decrypted") << QStringLiteral("[解密失败]") << MessageType::file
                                                    << QStringLiteral("a.pdf") << QStringLiteral("[文件] a.pdf");
    }
    void body()
    {
        QFETCH(QString, content);
        QFETCH(MessageType, type);
        QFETCH(QString, fileName);
        QFETCH(QString, body);
        // An empty name in the table leaves fileName unset, so text messages reach bodyFor without
        // a file, as they would in use.
        MessageFile file;
        if (!fileName.isEmpty())
            file.fileName = fileName;
        // Calls bodyFor directly, so the wording is tested apart from the window state and the
        // sender rules.
        QCOMPARE(bodyFor(fromBob(content, type, file)), body);
    }
};

QTEST_GUILESS_MAIN(TstNotificationPolicy)
#include "tst_notification_policy.moc"
