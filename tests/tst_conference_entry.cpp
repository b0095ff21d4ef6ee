// The home screen's conference entry points (the invitation watch and its dialog's rules, the
// group tiles' start) and the call banner while a conference runs, over the conference engine
// with a scripted WebRTC layer and a manual clock.
#include "call_rig.h"
#include "conf_rig.h"

#include "screens/call_banner_controller.h"
#include "screens/conference/conference_entry_texts.h"
#include "screens/conference/conference_invite_watch.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kBob = QStringLiteral("u-bob");

struct Watched
{
    ConfRig rig;
    ConferenceInviteWatch watch{rig.engine, nullptr};
    QSignalSpy open{&watch, &ConferenceInviteWatch::openConferenceScreen};

    Watched()
    {
        watch.start();
        QTRY_VERIFY(watch.watching());
    }
};

} // namespace

class TstConferenceEntry : public QObject
{
    Q_OBJECT

private slots:
    void inviteTexts_data()
    {
        QTest::addColumn<QString>("inviter");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("body");
        QTest::newRow("voice") << "Bob" << "Team" << false << "语音会议邀请" << "mic" << "Bob 邀请你加入 \"Team\" 的语音会议";
        QTest::newRow("video") << "Bob" << "Team" << true << "视频会议邀请" << "videocam" << "Bob 邀请你加入 \"Team\" 的视频会议";
        QTest::newRow("empty names") << "" << "" << true << "视频会议邀请" << "videocam" << " 邀请你加入 \"\" 的视频会议";
    }
    void inviteTexts()
    {
        QFETCH(QString, inviter);
        QFETCH(QString, group);
        QFETCH(bool, video);
        const ConferenceMode mode = video ? ConferenceMode::Video : ConferenceMode::Audio;
        QTEST(ConferenceEntryTexts::inviteTitle(mode), "title");
        QTEST(ConferenceEntryTexts::modeIcon(mode), "icon");
        QTEST(ConferenceEntryTexts::inviteBody(inviter, group, mode), "body");
    }

    // A joined conference's name (and the banner's title): the group name, or the fallback.
    void conferenceName_data()
    {
        QTest::addColumn<std::optional<QString>>("group");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("name");
        QTest::newRow("named") << std::optional<QString>(QStringLiteral("Team")) << true << "Team";
        QTest::newRow("voice, absent") << std::optional<QString>() << false << "语音会议";
        QTest::newRow("video, absent") << std::optional<QString>() << true << "视频会议";
        QTest::newRow("voice, empty") << std::optional<QString>(QString()) << false << "语音会议";
    }
    void conferenceName()
    {
        QFETCH(std::optional<QString>, group);
        QFETCH(bool, video);
        QTEST(ConferenceEntryTexts::nameOr(group, video ? ConferenceMode::Video : ConferenceMode::Audio), "name");
    }

    // Nothing before the watch starts; then an invitation brings up its dialog with the texts
    // of its mode, and later notifications keep it up.
    void invitationShowsTheDialog_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("body");
        QTest::newRow("voice") << false << "Bob 邀请你加入 \"Team\" 的语音会议";
        QTest::newRow("video") << true << "Bob 邀请你加入 \"Team\" 的视频会议";
    }
    void invitationShowsTheDialog()
    {
        QFETCH(bool, video);
        ConfRig rig;
        ConferenceInviteWatch watch(rig.engine, nullptr);
        rig.invite(kBob, ConfRig::kGroupName, video);
        QVERIFY(!watch.inviteShown());
        rig.reset();

        watch.start();
        QTRY_VERIFY(watch.watching());
        rig.invite(kBob, ConfRig::kGroupName, video);
        QVERIFY(watch.inviteShown());
        QCOMPARE(watch.inviteVideo(), video);
        QTEST(watch.inviteBody(), "body");
        emit rig.engine.changed();
        QVERIFY(watch.inviteShown());
    }

    // "拒绝" clears the invitation: no dialog on the engine's later notifications.
    void declineClearsTheInvitation()
    {
        Watched w;
        w.rig.invite(kBob, ConfRig::kGroupName, true);
        QVERIFY(w.rig.ringer.playing);
        w.watch.decline();
        QVERIFY(!w.watch.inviteShown());
        QVERIFY(!w.rig.engine.pendingInviteGroupId());
        QVERIFY(!w.rig.ringer.playing);
        emit w.rig.engine.changed();
        QVERIFY(!w.watch.inviteShown());
        QCOMPARE(w.open.count(), 0);
        QCOMPARE(w.rig.engine.conferenceState(), ConferenceState::Idle);
    }

    // While a conference screen the home screen opened is up, an invitation shows no dialog; once
    // that screen closed the next notification shows it.
    void noDialogWhileAConferenceScreenIsUp()
    {
        Watched w;
        w.watch.setConferenceScreenShown(true);
        w.rig.invite(kBob, ConfRig::kGroupName, false);
        QVERIFY(!w.watch.inviteShown());
        emit w.rig.engine.changed();
        QVERIFY(!w.watch.inviteShown());
        w.watch.setConferenceScreenShown(false);
        emit w.rig.engine.changed();
        QVERIFY(w.watch.inviteShown());
    }

    // An invitation that goes by other means (declined elsewhere) takes its dialog along.
    void invitationGoneClosesTheDialog()
    {
        Watched w;
        w.rig.invite(kBob, ConfRig::kGroupName, true);
        w.rig.engine.declineInvite();
        QVERIFY(!w.watch.inviteShown());
    }

    // "加入" closes the dialog, joins the invitation's group in its mode and asks for that
    // mode's screen with the flag set.
    void joinOpensTheScreenOfTheMode_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("voice") << false;
        QTest::newRow("video") << true;
    }
    void joinOpensTheScreenOfTheMode()
    {
        QFETCH(bool, video);
        Watched w;
        w.rig.invite(kBob, QStringLiteral("Design"), video);
        w.watch.join();
        QVERIFY(!w.watch.inviteShown());
        QCOMPARE(w.open.count(), 1);
        QCOMPARE(w.open.first().first().toBool(), video);
        QVERIFY(w.watch.conferenceScreenShown());
        QTRY_COMPARE(w.rig.engine.conferenceState(), ConferenceState::Active);
        QCOMPARE(w.rig.engine.groupId(), ConfRig::kGroup);
        QCOMPARE(w.rig.engine.groupName(), QStringLiteral("Design"));
        QCOMPARE(w.rig.engine.mode(), video ? ConferenceMode::Video : ConferenceMode::Audio);
        QVERIFY(!w.rig.engine.pendingInviteGroupId());
        QVERIFY(std::any_of(w.rig.signaling.sent.begin(), w.rig.signaling.sent.end(),
                            [](const auto &frame) { return frame.value("type", "") == "conf-accept"; }));
    }

    // A group tile's buttons start the conference of the mode and ask for its screen at once.
    void tileStartsTheConference_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("microphone") << false;
        QTest::newRow("video camera") << true;
    }
    void tileStartsTheConference()
    {
        QFETCH(bool, video);
        Watched w;
        w.watch.startConference(ConfRig::kGroup, ConfRig::kGroupName, video);
        QCOMPARE(w.open.count(), 1);
        QCOMPARE(w.open.first().first().toBool(), video);
        QVERIFY(w.watch.conferenceScreenShown());
        QTRY_COMPARE(w.rig.engine.conferenceState(), ConferenceState::Active);
        QCOMPARE(w.rig.engine.groupName(), ConfRig::kGroupName);
        QCOMPARE(w.rig.engine.mode(), video ? ConferenceMode::Video : ConferenceMode::Audio);
    }

    // The banner shows a running conference while neither the call screen nor a conference
    // screen is on top and no call claims it.
    void bannerShowsAConference_data()
    {
        QTest::addColumn<QString>("conference"); // "", "voice", "video"
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<bool>("callScreen");
        QTest::addColumn<bool>("conferenceScreen");
        QTest::addColumn<QString>("shows"); // "", "call", "conference"
        QTest::newRow("no conference") << "" << false << false << false << "";
        QTest::newRow("voice conference, other screen") << "voice" << false << false << false << "conference";
        QTest::newRow("video conference, other screen") << "video" << false << false << false << "conference";
        QTest::newRow("conference screen on top") << "video" << false << false << true << "";
        QTest::newRow("call screen on top") << "video" << false << true << false << "";
        QTest::newRow("a call comes first") << "video" << true << false << false << "call";
    }
    void bannerShowsAConference()
    {
        QFETCH(QString, conference);
        QFETCH(bool, inCall);
        QFETCH(bool, callScreen);
        QFETCH(bool, conferenceScreen);
        QFETCH(QString, shows);
        CallRig calls;
        ConfRig conferences;
        CallBannerController banner(calls.engine, calls.clock);
        banner.setConferences(&conferences.engine);
        banner.setCallScreenVisible(callScreen);
        banner.setConferenceScreenVisible(conferenceScreen);
        if (!conference.isEmpty())
            conferences.start(conference == u"video");
        if (inCall)
            calls.dial(QStringLiteral("bob"), false);
        QCOMPARE(banner.shown(), !shows.isEmpty());
        QCOMPARE(banner.isConference(), shows == u"conference");
        if (shows != u"conference")
            return;
        QCOMPARE(banner.title(), ConfRig::kGroupName);
        QCOMPARE(banner.isVideo(), conference == u"video");
        QCOMPARE(banner.stateLabel(), "会议中 · 00:00");
        calls.advance(61'000);
        QCOMPARE(banner.stateLabel(), "会议中 · 01:01");
    }

    // Its counter restarts when it turns from the call to the conference, and it hides when the
    // conference ends.
    void bannerTurnsFromTheCallToTheConference()
    {
        CallRig calls;
        ConfRig conferences;
        CallBannerController banner(calls.engine, calls.clock);
        banner.setConferences(&conferences.engine);
        conferences.start(false);
        calls.dial(QStringLiteral("bob"), false);
        calls.connectCall();
        calls.advance(5000);
        QCOMPARE(banner.stateLabel(), "通话中 · 00:05");
        calls.engine.endCall();
        QVERIFY(banner.isConference());
        QCOMPARE(banner.stateLabel(), "会议中 · 00:00");
        QVERIFY(!banner.isVideo());
        conferences.reset();
        QVERIFY(!banner.shown());
    }
};

QTEST_GUILESS_MAIN(TstConferenceEntry)
#include "tst_conference_entry.moc"
