// Group conferences end to end: one oskel-server and oskel-cli shells with their own profiles,
// test media sources, host candidates on 127.0.0.1 only and no ICE servers.
#include "call_cli_helpers.h"

#include <QTest>

#include <set>

using namespace clitest;

namespace {

// How long the members' offers wait for an answer (their profiles' setting).
constexpr int kAnswerTimeoutMs = 3000;

std::set<QString> idsOf(const Json &list)
{
    std::set<QString> ids;
    if (list.is_array())
        for (const Json &id : list)
            ids.insert(text(id));
    return ids;
}

// A "conference" line, active, with exactly these participants.
std::function<bool(const Json &)> activeWith(std::set<QString> participants)
{
    return [participants](const Json &j) {
        return j.value("state", "") == "active" && idsOf(j.value("participants", Json())) == participants;
    };
}

// A "conf-media" line from that member with both counters above the given ones.
std::optional<Json> mediaFrom(CliShell &shell, const QString &from, quint64 audio, quint64 video, qsizetype since = 0)
{
    return shell.waitForEvent(
        "conf-media",
        [=](const Json &j) {
            return text(j.value("from", Json())) == from && counter(j, "audio_in") > audio && counter(j, "video_in") >= video;
        },
        since);
}

} // namespace

class TestConferenceCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fourMemberVideoConference();
    void voiceConferenceOfThree();

private:
    // Registers the members (loopback media), makes a group of all of them and opens a
    // connected shell for each that knows the group.
    void setUpGroup(int members);

    std::unique_ptr<CliServer> m_server;
    std::vector<std::unique_ptr<CliClient>> m_clients;
    std::vector<std::unique_ptr<CliShell>> m_shells;
    QString m_group;
};

void TestConferenceCli::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestConferenceCli::init()
{
    m_server = std::make_unique<CliServer>();
    QVERIFY(m_server->start());
}

void TestConferenceCli::cleanup()
{
    m_shells.clear();
    m_clients.clear();
    m_server.reset();
}

void TestConferenceCli::setUpGroup(int members)
{
    const QStringList names = {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave")};
    QStringList ids;
    for (int i = 0; i < members; ++i) {
        auto client = std::make_unique<CliClient>(*m_server, names.at(i));
        QVERIFY(client->registerAccount());
        pinToLoopback(*client);
        // A member that vanished is given up on sooner than by default.
        QSettings(client->profile() + QStringLiteral("/preferences.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("media/confAnswerTimeoutMs"), QString::number(kAnswerTimeoutMs));
        ids.append(client->id());
        m_clients.push_back(std::move(client));
    }
    const CliRun made = m_clients.front()->json(QStringList{QStringLiteral("create-group"), QStringLiteral("team")} + ids.mid(1));
    QVERIFY2(made.exitCode == 0 && made.result().is_object(), made.out.constData());
    m_group = text(made.result().value("id", Json()));
    QVERIFY(!m_group.isEmpty());
    for (const auto &client : m_clients) {
        auto shell = client->shell();
        QVERIFY(shell->waitForEvent("connected"));
        // The group list comes with the connection: wait until this member knows the group.
        const auto knowsGroup = [&] {
            const Json groups = shell->command(QStringLiteral("groups")).value("result", Json());
            return std::any_of(groups.begin(), groups.end(), [&](const Json &g) { return text(g.value("id", Json())) == m_group; });
        };
        for (int changes = 0;; ++changes) {
            const qsizetype since = shell->mark();
            if (knowsGroup())
                break;
            QVERIFY2(changes < 5, qPrintable(client->name() + " does not know the group"));
            QVERIFY(shell->waitForEvent("groups", {}, since));
        }
        m_shells.push_back(std::move(shell));
    }
}

void TestConferenceCli::fourMemberVideoConference()
{
    setUpGroup(4);
    if (QTest::currentTestFailed())
        return;
    CliShell &alice = *m_shells.at(0);
    const Json started = alice.command(QStringLiteral("conf-start ") + m_group);
    QVERIFY2(started.value("ok", false), started.dump().c_str());
    QCOMPARE(text(started.value("result", Json()).value("group", Json())), m_group);
    QVERIFY(alice.waitForEvent("conference", activeWith({})));

    for (size_t i = 1; i < m_shells.size(); ++i) {
        CliShell &member = *m_shells.at(i);
        const auto invite = member.waitForEvent("conf-invite");
        QVERIFY(invite);
        QCOMPARE(text(invite->value("group", Json())), m_group);
        QCOMPARE(text(invite->value("group_name", Json())), QStringLiteral("team"));
        QCOMPARE(text(invite->value("mode", Json())), QStringLiteral("video"));
        const Json joined = member.command(QStringLiteral("conf-join"));
        QVERIFY2(joined.value("ok", false), joined.dump().c_str());
    }

    // Everyone receives audio and video from each of the three others.
    std::set<QString> all;
    for (const auto &client : m_clients)
        all.insert(client->id());
    for (size_t i = 0; i < m_shells.size(); ++i) {
        std::set<QString> others = all;
        others.erase(m_clients.at(i)->id());
        QVERIFY2(m_shells.at(i)->waitForEvent("conference", activeWith(others)), qPrintable(m_clients.at(i)->name()));
        for (const QString &other : others)
            QVERIFY2(mediaFrom(*m_shells.at(i), other, 0, 1), qPrintable(m_clients.at(i)->name() + " from " + other));
    }

    // dave leaves: the others drop his participant.
    std::vector<qsizetype> marks;
    for (const auto &shell : m_shells)
        marks.push_back(shell->mark());
    const Json left = m_shells.at(3)->command(QStringLiteral("conf-leave"));
    QCOMPARE(left.value("result", Json()).value("state", ""), "ended");
    for (size_t i = 0; i < 3; ++i) {
        std::set<QString> others = {m_clients.at(0)->id(), m_clients.at(1)->id(), m_clients.at(2)->id()};
        others.erase(m_clients.at(i)->id());
        QVERIFY(m_shells.at(i)->waitForEvent("conference", activeWith(others), marks.at(i)));
    }
    QVERIFY(m_shells.at(3)->waitForEvent("conference", [](const Json &j) { return j.value("state", "") == "idle"; }));

    // carol dies: once their ICE reports it, alice and bob drop her participant and keep
    // receiving from each other. Their engines offer to her again on a fresh connection; nobody
    // answers it, so after the answer time she is dropped for good.
    const qsizetype aliceMark = alice.mark();
    const qsizetype bobMark = m_shells.at(1)->mark();
    m_shells.at(2)->kill();
    QVERIFY(alice.waitForEvent("conference", activeWith({m_clients.at(1)->id()}), aliceMark));
    QVERIFY(m_shells.at(1)->waitForEvent("conference", activeWith({m_clients.at(0)->id()}), bobMark));
    const auto fromBob = mediaFrom(alice, m_clients.at(1)->id(), 0, 1, alice.mark());
    QVERIFY(fromBob);
    QVERIFY(mediaFrom(alice, m_clients.at(1)->id(), counter(*fromBob, "audio_in"), counter(*fromBob, "video_in") + 1, alice.mark()));
    for (size_t i = 0; i < 2; ++i) {
        CliShell &shell = *m_shells.at(i);
        const std::set<QString> other = {m_clients.at(1 - i)->id()};
        std::set<QString> withGhost = other;
        withGhost.insert(m_clients.at(2)->id());
        const qsizetype from = i == 0 ? aliceMark : bobMark;
        QVERIFY(shell.waitForEvent("conference", activeWith(withGhost), from));
        const QList<Json> since = shell.linesSince(from);
        const auto ghost = std::find_if(since.begin(), since.end(), [&](const Json &j) {
            return j.value("event", "") == "conference" && activeWith(withGhost)(j);
        });
        QVERIFY2(shell.waitForEvent("conference", activeWith(other), from + (ghost - since.begin()) + 1),
                 "the vanished member stays a participant");
    }
    QCOMPARE(alice.finish(), 0);
    QCOMPARE(m_shells.at(1)->finish(), 0);
    QCOMPARE(m_shells.at(3)->finish(), 0);
}

void TestConferenceCli::voiceConferenceOfThree()
{
    setUpGroup(3);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_shells.at(0)->command(QStringLiteral("conf-start %1 --voice").arg(m_group)).value("ok", false));
    for (size_t i = 1; i < m_shells.size(); ++i) {
        const auto invite = m_shells.at(i)->waitForEvent("conf-invite");
        QVERIFY(invite);
        QCOMPARE(text(invite->value("mode", Json())), QStringLiteral("audio"));
        QVERIFY(m_shells.at(i)->command(QStringLiteral("conf-join")).value("ok", false));
    }
    for (size_t i = 0; i < m_shells.size(); ++i) {
        for (size_t j = 0; j < m_clients.size(); ++j) {
            if (i == j)
                continue;
            const auto media = mediaFrom(*m_shells.at(i), m_clients.at(j)->id(), 0, 0);
            QVERIFY2(media, qPrintable(m_clients.at(i)->name() + " from " + m_clients.at(j)->name()));
            QCOMPARE(counter(*media, "video_in"), quint64(0));
        }
    }
    // mute acts on the conference.
    const Json muted = m_shells.at(1)->command(QStringLiteral("mute"));
    QCOMPARE(muted.value("result", Json()).value("muted", false), true);
    QCOMPARE(muted.value("result", Json()).value("mode", ""), "audio");
    for (const auto &shell : m_shells)
        QCOMPARE(shell->finish(), 0);
}

QTEST_GUILESS_MAIN(TestConferenceCli)
#include "tst_conference_cli.moc"
