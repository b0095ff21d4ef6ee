// The logic of the video and voice conference screens over the conference engine with a
// scripted WebRTC layer and a manual clock: the durations, the grid by member count, the voice
// cards' colours, the members in order, the screen's own counter, the close after the end and
// the rejoin from the connection-lost overlay.
#include "conf_rig.h"

#include "screens/conference/conference_member_model.h"
#include "screens/conference/conference_rules.h"
#include "screens/conference/conference_screen_controller.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QtTest>

namespace {

QVariant role(const ConferenceMemberModel &model, int row, const char *name)
{
    return model.get(row, QString::fromLatin1(name));
}

} // namespace

class TstConferenceScreens : public QObject
{
    Q_OBJECT

private slots:
    void durations_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("voice");
        QTest::newRow("zero") << 0 << "00:00" << "00:00";
        QTest::newRow("75 s") << 75 << "01:15" << "01:15";
        QTest::newRow("last second below an hour") << 3599 << "59:59" << "59:59";
        QTest::newRow("one hour") << 3600 << "60:00" << "01:00:00";
        QTest::newRow("3725 s") << 3725 << "62:05" << "01:02:05";
        QTest::newRow("ten hours") << 36000 << "600:00" << "10:00:00";
    }
    void durations()
    {
        QFETCH(int, seconds);
        QTEST(ConferenceRules::videoDuration(seconds), "video");
        QTEST(ConferenceRules::voiceDuration(seconds), "voice");
    }

    // The screens' grids as members join: a conference alone shows one tile, a fifth member
    // switches the video grid from 2 to 3 columns.
    void gridByMemberCount_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("aspect");
        QTest::newRow("video alone") << 1 << true << "single" << 1 << 0.0;
        QTest::newRow("video 2 stacked") << 2 << true << "pair" << 1 << 0.0;
        QTest::newRow("video 3") << 3 << true << "grid" << 2 << 0.75;
        QTest::newRow("video 4") << 4 << true << "grid" << 2 << 0.75;
        QTest::newRow("video 5") << 5 << true << "grid" << 3 << 0.65;
        QTest::newRow("voice alone") << 1 << false << "single" << 1 << 0.0;
        QTest::newRow("voice 2 in a row") << 2 << false << "pair" << 2 << 0.0;
        QTest::newRow("voice 3") << 3 << false << "grid" << 2 << 0.75;
        QTest::newRow("voice 4") << 4 << false << "grid" << 2 << 0.75;
        QTest::newRow("voice 5") << 5 << false << "grid" << 3 << 0.75;
    }
    void gridByMemberCount()
    {
        QFETCH(int, members);
        QFETCH(bool, video);
        ConfRig rig;
        rig.start(video);
        ConferenceScreenController screen(rig.engine, rig.clock, ConfRig::kFileBase, video);
        rig.addParticipants(members - 1);
        QCOMPARE(screen.memberCount(), members);
        QCOMPARE(screen.members()->rowCount(), members);
        QTEST(screen.gridKind(), "kind");
        QTEST(screen.gridColumns(), "columns");
        QTEST(screen.tileAspect(), "aspect");
    }

    // Hue = first UTF-16 unit × 37 mod 360 (200 for no name); fill HSL(s 0.6, l 0.35), accent
    // HSL(s 0.7, l 0.55), worked out by hand for hue 200.
    void cardColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("hue");
        QTest::newRow("capital A") << "A" << 245;
        QTest::newRow("empty") << "" << 200;
        QTest::newRow("first unit only") << "bob" << 98 * 37 % 360;
        QTest::newRow("CJK") << "我" << 0x6211 * 37 % 360;
    }
    void cardColours()
    {
        QFETCH(QString, name);
        QFETCH(int, hue);
        QCOMPARE(ConferenceRules::hue(name), hue);
        const QColor fill = ConferenceRules::fillColor(hue);
        const QColor accent = ConferenceRules::accentColor(hue);
        QCOMPARE(fill.hslHue(), hue);
        QCOMPARE(accent.hslHue(), hue);
        if (hue != 200)
            return;
        const auto near = [](const QColor &c, int r, int g, int b) {
            return qAbs(c.red() - r) <= 1 && qAbs(c.green() - g) <= 1 && qAbs(c.blue() - b) <= 1;
        };
        QVERIFY2(near(fill, 36, 107, 143), qPrintable(fill.name()));
        QVERIFY2(near(accent, 60, 167, 221), qPrintable(accent.name()));
    }

    void titles_data()
    {
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("title");
        QTest::newRow("named video") << "Team" << true << "Team";
        QTest::newRow("unnamed video") << "" << true << "视频会议";
        QTest::newRow("unnamed voice") << "" << false << "语音会议";
    }
    void titles()
    {
        QFETCH(QString, groupName);
        QFETCH(bool, video);
        QTEST(ConferenceRules::title(groupName, video), "title");
    }

    // The local member first ("我", the local renderer, mirrored while the front camera is on,
    // its mute and camera state), then the participants in joining order with their avatars and
    // renderers; the local member speaks exactly while not muted, the others always.
    void membersInOrder()
    {
        ConfRig rig;
        rig.start(true);
        ConferenceScreenController screen(rig.engine, rig.clock, ConfRig::kFileBase, true);
        ConferenceMemberModel &model = *screen.members();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rig.addParticipants(2);
        QCOMPARE(model.rowCount(), 3);
        const QStringList names{role(model, 0, "name").toString(), role(model, 1, "name").toString(),
                                role(model, 2, "name").toString()};
        QCOMPARE(names, (QStringList{"我", "Bob", "Carol"}));
        QCOMPARE(role(model, 0, "initial").toString(), "我");
        QCOMPARE(role(model, 2, "initial").toString(), "C");
        QVERIFY(role(model, 0, "local").toBool());
        QVERIFY(!role(model, 1, "local").toBool());
        QCOMPARE(role(model, 0, "avatarUrl").toString(), "");
        QCOMPARE(role(model, 1, "avatarUrl").toString(), ConfRig::kFileBase + "/uploads/bob.png");
        QCOMPARE(role(model, 0, "renderer").value<QObject *>(), rig.engine.localRenderer());
        QCOMPARE(role(model, 1, "renderer").value<QObject *>(), rig.engine.participant("u-bob")->renderer());
        QVERIFY(role(model, 0, "mirror").toBool());
        QVERIFY(!role(model, 1, "mirror").toBool());
        QCOMPARE(role(model, 1, "hue").toInt(), 'B' * 37 % 360);

        screen.toggleMute();
        screen.toggleCamera();
        for (int row = 0; row < 3; ++row) {
            const bool local = row == 0;
            QCOMPARE(role(model, row, "muted").toBool(), local);
            QCOMPARE(role(model, row, "cameraOff").toBool(), local);
            QCOMPARE(role(model, row, "speaking").toBool(), !local);
        }
        QCOMPARE(screen.muteLabel(), "取消静音");
        QCOMPARE(screen.cameraLabel(), "开启摄像头");

        rig.removeParticipant("u-bob");
        QCOMPARE(role(model, 1, "name").toString(), "Carol");
        QCOMPARE(screen.memberCount(), 2);
    }

    // The duration counts from the screen's creation, only once the conference is active; it
    // stops at the end, and the screen asks to close 800 ms later, once although the engine
    // goes on to idle.
    void countsWhileActiveThenCloses()
    {
        ConfRig rig;
        ConferenceScreenController screen(rig.engine, rig.clock, ConfRig::kFileBase, false);
        QSignalSpy close(&screen, &ConferenceScreenController::closeRequested);
        QVERIFY(screen.ended()); // idle: nothing to show yet
        rig.clock.advance(5000);
        QCOMPARE(screen.seconds(), 0);
        QCOMPARE(close.count(), 0); // no notification yet

        rig.start(false);
        QVERIFY(!screen.ended());
        rig.clock.advance(3000);
        QCOMPARE(screen.durationText(), "00:03");

        screen.leave();
        QVERIFY(screen.ended());
        rig.clock.advance(ConferenceScreenController::kCloseDelayMs - 1);
        QCOMPARE(close.count(), 0);
        rig.clock.advance(1);
        QCOMPARE(close.count(), 1);
        rig.clock.advance(5000);
        QCOMPARE(rig.state(), "idle");
        QCOMPARE(close.count(), 1);
        QCOMPARE(screen.durationText(), "00:03");
    }

    // A screen made on a running conference counts from 0 at once.
    void screenMadeWhileActiveCountsFromZero()
    {
        ConfRig rig;
        rig.start(true);
        rig.clock.advance(30'000);
        ConferenceScreenController screen(rig.engine, rig.clock, ConfRig::kFileBase, true);
        QCOMPARE(screen.durationText(), "00:00");
        rig.clock.advance(1000);
        QCOMPARE(screen.durationText(), "00:01");
    }

    // "重新加入" rejoins the same group and the overlay goes with the next notification.
    void rejoinClearsTheLostConnection()
    {
        ConfRig rig;
        rig.start(true);
        rig.addParticipant("u-bob");
        ConferenceScreenController screen(rig.engine, rig.clock, ConfRig::kFileBase, true);
        rig.loseConnection();
        QVERIFY(screen.connectionLost());
        QSignalSpy changed(&screen, &ConferenceScreenController::changed);
        rig.signaling.sent.clear();
        screen.rejoin();
        QTRY_VERIFY(changed.count() > 0);
        QVERIFY(!screen.connectionLost());
        QVERIFY(!screen.ended());
        QCOMPARE(screen.title(), ConfRig::kGroupName);
        const bool accepted = std::any_of(rig.signaling.sent.cbegin(), rig.signaling.sent.cend(), [](const auto &frame) {
            return frame.value("type", std::string()) == "conf-accept" && frame.value("group_id", std::string()) == "group-1";
        });
        QVERIFY(accepted);
    }
};

QTEST_MAIN(TstConferenceScreens)
#include "tst_conference_screens.moc"
