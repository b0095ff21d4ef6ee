// Group conferences end to end on the desktop client: the real frame (Main.qml) over a real
// conference engine on an X display, with three oskel-cli members of one group and an
// oskel-server process on loopback, test media sources. A member starts a video conference, the
// desktop's invitation dialog is answered with "加入" and everyone receives the desktop's media;
// the banner brings the left conference screen back; a voice invitation is declined; then the
// desktop starts a voice conference from the group tile's microphone button and the members join.
// With OSKEL_CONF_SHOTS set, the window is also saved there at each step.
#include "call_cli_helpers.h"
#include "desktop_client.h"

#include "platform/webrtc/video_renderer.h"
#include "services/calls/conference_service.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OskelPlugin)

using namespace clitest;
using namespace desktoptest;

namespace {

// A line of that event printed since `from` that satisfies the predicate (looked at without
// waiting, so that the desktop keeps running in between).
bool printed(CliShell &shell, const char *event, const std::function<bool(const Json &)> &also, qsizetype from)
{
    const QList<Json> lines = shell.linesSince(from);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Json &j) { return j.value("event", "") == event && (!also || also(j)); });
}

// A "conf-media" line from that member with audio (and, when asked, video) received.
std::function<bool(const Json &)> mediaFrom(const QString &from, bool video)
{
    return [=](const Json &j) {
        return text(j.value("from", Json())) == from && counter(j, "audio_in") > 0 && (!video || counter(j, "video_in") > 0);
    };
}

// The visible items of that name under the item, in tree order.
void collectVisible(QQuickItem *under, const QString &name, QList<QQuickItem *> &found)
{
    if (!under->isVisible() || under->opacity() <= 0)
        return;
    if (under->objectName() == name)
        found.append(under);
    const auto children = under->childItems();
    for (QQuickItem *child : children)
        collectVisible(child, name, found);
}

QList<QQuickItem *> visibleItems(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> found;
    collectVisible(window->contentItem(), name, found);
    return found;
}

// Grabs of the item while it keeps changing: `grabs` of them, each after `next` returned (some
// frames or some time later); true when at least two differ and, with lit, one is not black.
bool keepsChanging(QQuickItem *item, int grabs, const std::function<void()> &next, bool lit)
{
    QList<QImage> images;
    for (int i = 0; i < grabs; ++i) {
        if (i > 0)
            next();
        images.append(grab(item));
    }
    const bool differ = std::any_of(images.begin() + 1, images.end(), [&](const QImage &image) { return image != images.first(); });
    const bool someLit = std::any_of(images.begin(), images.end(), [](const QImage &image) { return litShare(image) > 0.001; });
    return differ && (!lit || someLit);
}

std::function<bool(const Json &)> inviteOfMode(const char *mode)
{
    return [mode](const Json &j) { return j.value("mode", "") == mode; };
}

} // namespace

class TstConferenceDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void invitedToVideoThenStartingVoice();
    void cleanupTestCase();

private:
    void shot(const QString &name) { m_desktop.shot(qEnvironmentVariable("OSKEL_CONF_SHOTS"), name); }
    ConferenceService &engine() { return *m_desktop.calls->conferences(); }
    QObject *inviteDialog() { return m_desktop.home()->findChild<QObject *>(QStringLiteral("conferenceInviteDialog")); }
    // A button of the invitation dialog ("acceptButton": 加入, "cancelButton": 拒绝).
    QQuickItem *dialogButton(const char *name)
    {
        return itemNamed(inviteDialog()->property("footer").value<QQuickItem *>(), QString::fromLatin1(name), true);
    }
    // Every member's engine, and the desktop's, is in a conference with all the others, and each
    // member receives the desktop's media.
    void everyoneConnected(const std::vector<qsizetype> &marks, bool video);
    void allLeave(bool desktopToo);

    std::unique_ptr<CliServer> m_server;
    std::unique_ptr<CliClient> m_alice; // the desktop's account
    std::vector<std::unique_ptr<CliClient>> m_members;
    std::vector<std::unique_ptr<CliShell>> m_shells;
    QString m_group;
    DesktopClient m_desktop;
    QQuickWindow *m_window = nullptr;
};

void TstConferenceDesktop::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
    qunsetenv("ASAN_OPTIONS");
    qputenv("OSKEL_CONF_MEDIA_MS", "300");
    m_server = std::make_unique<CliServer>();
    QVERIFY(m_server->start());
    m_alice = std::make_unique<CliClient>(*m_server, QStringLiteral("alice"));
    QVERIFY(m_alice->registerAccount());
    pinToLoopback(*m_alice);
    QStringList ids{m_alice->id()};
    for (const QString &name : {QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave")}) {
        auto member = std::make_unique<CliClient>(*m_server, name);
        QVERIFY(member->registerAccount());
        pinToLoopback(*member);
        QCOMPARE(m_alice->run({QStringLiteral("add-contact"), name}).exitCode, 0);
        ids.append(member->id());
        m_members.push_back(std::move(member));
    }
    const CliRun made = m_members.front()->json(QStringList{QStringLiteral("create-group"), QStringLiteral("team")} + ids);
    QVERIFY2(made.exitCode == 0 && made.result().is_object(), made.out.constData());
    m_group = text(made.result().value("id", Json()));
    QVERIFY(!m_group.isEmpty());
    for (const auto &member : m_members) {
        m_shells.push_back(member->shell());
        QVERIFY(m_shells.back()->waitForEvent("connected"));
        const auto knowsGroup = [&] {
            const Json groups = m_shells.back()->command(QStringLiteral("groups")).value("result", Json());
            return std::any_of(groups.begin(), groups.end(), [&](const Json &g) { return text(g.value("id", Json())) == m_group; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(knowsGroup(), kWaitMs);
    }

    // The desktop on alice's profile.
    m_desktop.open(*m_alice, *m_server, true);
    m_window = m_desktop.window;
    const auto knowsGroup = [&] {
        const QList<ChatGroup> groups = m_desktop.services->chat().groupList();
        return std::any_of(groups.begin(), groups.end(), [&](const ChatGroup &g) { return g.id == m_group; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(knowsGroup(), kUiWaitMs);
}

void TstConferenceDesktop::cleanupTestCase()
{
    m_desktop.close();
    m_shells.clear();
    m_members.clear();
    m_alice.reset();
    m_server.reset();
}

void TstConferenceDesktop::everyoneConnected(const std::vector<qsizetype> &marks, bool video)
{
    QTRY_VERIFY_WITH_TIMEOUT(engine().conferenceState() == ConferenceState::Active && engine().participantIds().size() == 3,
                             kUiWaitMs);
    QCOMPARE(engine().mode(), video ? ConferenceMode::Video : ConferenceMode::Audio);
    QTRY_COMPARE_WITH_TIMEOUT(visibleText(m_window, QStringLiteral("memberCount")), QStringLiteral("4"), kUiWaitMs);
    QCOMPARE(visibleText(m_window, QStringLiteral("conferenceTitle")), QStringLiteral("team"));
    QVERIFY(visibleItem(m_window, video ? QStringLiteral("conferenceScreen") : QStringLiteral("voiceConferenceScreen")));
    for (size_t i = 0; i < m_shells.size(); ++i)
        QTRY_VERIFY2_WITH_TIMEOUT(printed(*m_shells.at(i), "conf-media", mediaFrom(m_alice->id(), video), marks.at(i)),
                                  qPrintable(m_members.at(i)->name()), kUiWaitMs);
}

void TstConferenceDesktop::allLeave(bool desktopToo)
{
    // A member that left takes invitations again once idle.
    for (const auto &shell : m_shells) {
        const qsizetype mark = shell->mark();
        const Json left = shell->command(QStringLiteral("conf-leave"));
        if (left.value("result", Json()).value("state", "") == "ended")
            QTRY_VERIFY_WITH_TIMEOUT(printed(*shell, "conference", inState("idle"), mark), kUiWaitMs);
    }
    if (desktopToo)
        click(m_window, visibleItem(m_window, QStringLiteral("hangUpButton")));
    // The conference screen closes itself once the conference ended.
    QTRY_COMPARE_WITH_TIMEOUT(engine().conferenceState(), ConferenceState::Idle, kUiWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.root->navigator()->topName(), QString(), kUiWaitMs);
}

void TstConferenceDesktop::invitedToVideoThenStartingVoice()
{
    OskelApp &root = *m_desktop.root;
    click(m_window, visibleItem(m_window, QStringLiteral("groupsTab")));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("videoConferenceButton")), kUiWaitMs);
    shot(QStringLiteral("group-tile-buttons"));

    // bob starts a video conference: the desktop's dialog; "加入" joins it, carol and dave too.
    std::vector<qsizetype> marks;
    for (const auto &shell : m_shells)
        marks.push_back(shell->mark());
    QVERIFY(m_shells.at(0)->command(QStringLiteral("conf-start ") + m_group).value("ok", false));
    QTRY_VERIFY_WITH_TIMEOUT(inviteDialog()->property("opened").toBool(), kUiWaitMs);
    QCOMPARE(inviteDialog()->property("titleText").toString(), QStringLiteral("视频会议邀请"));
    QCOMPARE(inviteDialog()->property("bodyText").toString(), QStringLiteral("bob 邀请你加入 \"team\" 的视频会议"));
    shot(QStringLiteral("invite-video"));
    click(m_window, dialogButton("acceptButton"));
    QTRY_VERIFY_WITH_TIMEOUT(!inviteDialog()->property("visible").toBool(), kUiWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator()->topName(), QStringLiteral("/conference"), kUiWaitMs);
    QVERIFY(root.conferenceScreenVisible());
    for (size_t i = 1; i < m_shells.size(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(printed(*m_shells.at(i), "conf-invite", inviteOfMode("video"), marks.at(i)), kUiWaitMs);
        QVERIFY(m_shells.at(i)->command(QStringLiteral("conf-join")).value("ok", false));
    }
    everyoneConnected(marks, true);
    QCOMPARE(engine().groupName(), QStringLiteral("team"));
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    // Four tiles, all in sight; each member's tile shows a moving picture (the test camera's
    // ball on black: cropped to cover the tile, it may be out of one grab, never of all).
    QTRY_COMPARE_WITH_TIMEOUT(visibleItems(m_window, QStringLiteral("videoTile")).size(), 4, kUiWaitMs);
    for (QQuickItem *tile : visibleItems(m_window, QStringLiteral("videoTile"))) {
        const QString name = tile->property("name").toString();
        if (name == QStringLiteral("我"))
            continue;
        auto *renderer = tile->property("renderer").value<VideoRenderer *>();
        QVERIFY(renderer);
        QTRY_VERIFY_WITH_TIMEOUT(tile->property("showsVideo").toBool() && renderer->framesRendered() > 10, kUiWaitMs);
        const auto someFrames = [renderer] {
            const quint64 at = renderer->framesRendered();
            QTRY_VERIFY_WITH_TIMEOUT(renderer->framesRendered() > at + 10, kUiWaitMs);
        };
        QVERIFY2(keepsChanging(itemNamed(tile, QStringLiteral("tileVideo"), true), 6, someFrames, true), qPrintable(name));
    }
    shot(QStringLiteral("conference-video"));

    // Away from the conference screen the banner shows the conference; a click brings it back.
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    QMetaObject::invokeMethod(m_window, "popRoute");
    QTRY_COMPARE_WITH_TIMEOUT(visibleText(m_window, QStringLiteral("bannerState")), QStringLiteral("会议中 · 00:01"), kUiWaitMs);
    QCOMPARE(visibleText(m_window, QStringLiteral("bannerTitle")), QStringLiteral("team"));
    QTRY_COMPARE_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("bannerTile"))->y(), 8.0, kUiWaitMs);
    shot(QStringLiteral("conference-banner"));
    click(m_window, visibleItem(m_window, QStringLiteral("bannerArea")));
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator()->topName(), QStringLiteral("/conference"), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_window, QStringLiteral("bannerTile"))->isVisible(), kUiWaitMs);
    allLeave(true);

    // carol invites to a voice conference: "拒绝" declines it and leaves the desktop idle.
    QVERIFY(m_shells.at(1)->command(QStringLiteral("conf-start %1 --voice").arg(m_group)).value("ok", false));
    QTRY_VERIFY_WITH_TIMEOUT(inviteDialog()->property("opened").toBool(), kUiWaitMs);
    QCOMPARE(inviteDialog()->property("titleText").toString(), QStringLiteral("语音会议邀请"));
    QCOMPARE(inviteDialog()->property("bodyText").toString(), QStringLiteral("carol 邀请你加入 \"team\" 的语音会议"));
    shot(QStringLiteral("invite-voice"));
    click(m_window, dialogButton("cancelButton"));
    QTRY_VERIFY_WITH_TIMEOUT(!inviteDialog()->property("visible").toBool(), kUiWaitMs);
    QVERIFY(!engine().pendingInviteGroupId());
    QCOMPARE(engine().conferenceState(), ConferenceState::Idle);
    allLeave(false);

    // The desktop starts a voice conference from the tile's microphone; the members join.
    marks.clear();
    for (const auto &shell : m_shells)
        marks.push_back(shell->mark());
    click(m_window, visibleItem(m_window, QStringLiteral("voiceConferenceButton")));
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator()->topName(), QStringLiteral("/voice-conference"), kUiWaitMs);
    for (size_t i = 0; i < m_shells.size(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(printed(*m_shells.at(i), "conf-invite", inviteOfMode("audio"), marks.at(i)), kUiWaitMs);
        QVERIFY(m_shells.at(i)->command(QStringLiteral("conf-join")).value("ok", false));
    }
    everyoneConnected(marks, false);
    QVERIFY(!inviteDialog()->property("visible").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    // Four cards; the members' cards pulse (their rings grow from one frame to the next).
    QTRY_COMPARE_WITH_TIMEOUT(visibleItems(m_window, QStringLiteral("voiceCard")).size(), 4, kUiWaitMs);
    for (QQuickItem *card : visibleItems(m_window, QStringLiteral("voiceCard"))) {
        if (card->property("name").toString() == QStringLiteral("我"))
            continue;
        QVERIFY(itemNamed(card, QStringLiteral("pulseRings"), true));
        QVERIFY2(keepsChanging(card, 3, [] { QTest::qWait(150); }, false), qPrintable(card->property("name").toString()));
    }
    shot(QStringLiteral("conference-voice"));
    allLeave(true);
    for (const auto &shell : m_shells)
        QCOMPARE(shell->finish(), 0);
}

QTEST_MAIN(TstConferenceDesktop)
#include "tst_conference_desktop.moc"
