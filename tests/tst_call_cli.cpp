// One-to-one calls end to end: one oskel-server and oskel-cli shells with their own profiles,
// test media sources, host candidates on 127.0.0.1 only and no ICE servers.
#include "call_cli_helpers.h"

#include <QTest>

using namespace clitest;

namespace {

// Builds a predicate for "call" lines that asks for both the state and the other party's id, so a
// line about a different peer never satisfies a wait.
std::function<bool(const Json &)> inState(const char *state, const QString &remote)
{
    // The predicate outlives this call. It holds its own copy of remote but only the pointer for
    // state, so state must be a string literal or something else that lives as long as the
    // predicate.
    return [state, remote](const Json &j) {
        return j.value("state", "") == state && text(j.value("remote", Json())) == remote;
    };
}

// Waits for a "call-media" line after `from` whose counters are both above the given ones.
std::optional<Json> mediaAbove(CliShell &shell, quint64 audio, quint64 video, qsizetype from)
{
    // Both counters must pass in the same line and the comparison is strict: with 0 and 0, a line
    // with audio_in 5 and video_in 0 is skipped, and one with 5 and 1 ends the wait.
    return shell.waitForEvent(
        "call-media", [=](const Json &j) { return counter(j, "audio_in") > audio && counter(j, "video_in") > video; },
        from);
}

// Looks only at lines already collected and never waits. An "it did not happen" check therefore
// proves something only after an event or reply that would have come later.
bool hasEvent(const QList<Json> &lines, const char *name, const std::function<bool(const Json &)> &also)
{
    // A line without an "event" member yields the empty default and is passed over. The extra
    // predicate runs only on lines whose event name already matched.
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const Json &j) { return j.value("event", "") == name && also(j); });
}

QString errorOf(const Json &result)
{
    return text(result.value("error", Json()));
}

} // namespace

// Each test gets a fresh server and two fresh accounts from init(). The shells are locals of the
// test functions, so they are gone before cleanup() drops the clients and the server.
class TestCallCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void videoCallConnectsAndHangsUp();
    void rejectedCall();
    void callToOfflineUser();
    void endOfShellEndsTheCall();
    void refusals();

private:
    // Registers alice and bob with loopback media.
    void registerBoth();
    // Starts a shell for the client and waits until its relay is connected.
    std::unique_ptr<CliShell> connectedShell(const CliClient &client);

    // Declared before the clients, which are built on it, so that implicit destruction also takes
    // the clients first, as cleanup() does.
    std::unique_ptr<CliServer> m_server;
    std::unique_ptr<CliClient> m_alice;
    std::unique_ptr<CliClient> m_bob;
};

void TestCallCli::initTestCase()
{
    // A skip raised in initTestCase() skips every test of the class, so a build without the two
    // programs reports a skip rather than failures.
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestCallCli::init()
{
    m_server = std::make_unique<CliServer>();
    QVERIFY(m_server->start());
    // A QVERIFY that fails inside registerBoth() returns only from that helper, but the failure is
    // recorded and Qt Test then does not run the test function.
    registerBoth();
}

void TestCallCli::cleanup()
{
    // Clients go before the server they were constructed with.
    m_alice.reset();
    m_bob.reset();
    m_server.reset();
}

void TestCallCli::registerBoth()
{
    m_alice = std::make_unique<CliClient>(*m_server, QStringLiteral("alice"));
    m_bob = std::make_unique<CliClient>(*m_server, QStringLiteral("bob"));
    QVERIFY(m_alice->registerAccount());
    QVERIFY(m_bob->registerAccount());
    pinToLoopback(*m_alice);
    pinToLoopback(*m_bob);
}

std::unique_ptr<CliShell> TestCallCli::connectedShell(const CliClient &client)
{
    auto shell = client.shell();
    // QVERIFY by default expands to a plain return, which does not fit a function returning a
    // pointer. A shell that did not connect is therefore only warned about and still returned, and
    // the caller's own checks have to fail.
    if (!shell->waitForEvent("connected"))
        qWarning("%s: the shell did not connect", qPrintable(client.name()));
    return shell;
}

void TestCallCli::videoCallConnectsAndHangsUp()
{
    // The callee connects first: signalling for an absent user is not kept, so a call placed
    // before bob is online would never ring.
    auto bob = connectedShell(*m_bob);
    auto alice = connectedShell(*m_alice);

    const Json placed = alice->command(QStringLiteral("call %1 --video").arg(m_bob->id()));
    QVERIFY2(placed.value("ok", false), placed.dump().c_str());
    const Json placedState = placed.value("result", Json());
    QCOMPARE(placedState.value("state", ""), "ringing");
    QCOMPARE(text(placedState.value("remote", Json())), m_bob->id());
    QCOMPARE(placedState.value("video", false), true);
    QCOMPARE(placedState.value("caller", false), true);

    const auto ringing = bob->waitForEvent("call", inState("ringing", m_alice->id()));
    QVERIFY(ringing);
    QCOMPARE(ringing->value("video", false), true);
    // The fallback is the opposite of the expected value, here and in the similar checks below, so
    // a missing field fails the comparison instead of passing by default.
    QCOMPARE(ringing->value("caller", true), false);

    const Json answered = bob->command(QStringLiteral("answer"));
    QVERIFY2(answered.value("ok", false), answered.dump().c_str());
    QVERIFY(alice->waitForEvent("call", inState("connecting", m_bob->id())));
    QVERIFY(alice->waitForEvent("call", inState("connected", m_bob->id())));
    QVERIFY(bob->waitForEvent("call", inState("connected", m_alice->id())));

    // Decoded audio and video arrive on both sides and keep arriving.
    for (CliShell *shell : {alice.get(), bob.get()}) {
        // Searches from the start of the output, because media may have been reported before this
        // loop reaches the shell.
        const auto first = mediaAbove(*shell, 0, 0, 0);
        QVERIFY2(first, "no audio and video received");
        // The mark is taken now, so only newer lines count. If the first line had audio_in 40 and
        // video_in 12, one later line must show at least 41 and 13.
        const auto later = mediaAbove(*shell, counter(*first, "audio_in"), counter(*first, "video_in"), shell->mark());
        QVERIFY2(later, "the media counters stopped rising");
    }

    // The toggles act on the call and show in its state.
    const Json muted = alice->command(QStringLiteral("mute"));
    // The command toggles, so true is expected only because this is the first mute of the call.
    QCOMPARE(muted.value("result", Json()).value("muted", false), true);
    const Json cameraOff = alice->command(QStringLiteral("camera"));
    QCOMPARE(cameraOff.value("result", Json()).value("camera_off", false), true);
    // Sent from bob's shell because alice's camera has just been turned off; bob's is still on its
    // initial front camera, hence false after one switch.
    const Json switched = bob->command(QStringLiteral("switch-camera"));
    QCOMPARE(switched.value("result", Json()).value("switched", false), true);
    QCOMPARE(switched.value("result", Json()).value("front_camera", true), false);

    // Taken before the hangup. A mark taken afterwards could already lie behind bob's "ended"
    // line, and the wait for it would time out.
    const qsizetype bobMark = bob->mark();
    const Json hungUp = alice->command(QStringLiteral("hangup"));
    QVERIFY2(hungUp.value("ok", false), hungUp.dump().c_str());
    QCOMPARE(hungUp.value("result", Json()).value("state", ""), "ended");

    // Both sides end, name the call that ended, and return to idle.
    const auto aliceEnded = alice->waitForEvent("call", inState("ended", m_bob->id()));
    QVERIFY(aliceEnded);
    QCOMPARE(aliceEnded->value("caller", false), true);
    // Alice muted herself earlier in this call, so false here shows that ending the call resets
    // the toggle before the "ended" line is written.
    QCOMPARE(aliceEnded->value("muted", true), false);
    QVERIFY(bob->waitForEvent("call", inState("ended", m_alice->id()), bobMark));
    QVERIFY(alice->waitForEvent("call", inState("idle")));
    QVERIFY(bob->waitForEvent("call", inState("idle"), bobMark));
    // No media is reported once the call is over.
    const qsizetype afterIdle = alice->mark();
    // A second hangup is refused because no call is left. It also serves as a round trip, so the
    // lines checked next reach at least as far as its reply.
    QCOMPARE(alice->command(QStringLiteral("hangup")).value("ok", true), false);
    QVERIFY(!hasEvent(alice->linesSince(afterIdle), "call-media", [](const Json &) { return true; }));

    QCOMPARE(alice->finish(), 0);
    QCOMPARE(bob->finish(), 0);
}

void TestCallCli::rejectedCall()
{
    auto bob = connectedShell(*m_bob);
    auto alice = connectedShell(*m_alice);

    QVERIFY(alice->command(QStringLiteral("call %1").arg(m_bob->id())).value("ok", false));
    const auto ringing = bob->waitForEvent("call", inState("ringing", m_alice->id()));
    QVERIFY(ringing);
    // Without --video the invitation announces a voice call.
    QCOMPARE(ringing->value("video", true), false);

    const Json rejected = bob->command(QStringLiteral("reject"));
    QVERIFY2(rejected.value("ok", false), rejected.dump().c_str());
    // The reply to reject already carries the final state; the idle state follows as a separate
    // event.
    QCOMPARE(rejected.value("result", Json()).value("state", ""), "ended");

    const auto aliceEnded = alice->waitForEvent("call", inState("ended", m_bob->id()));
    QVERIFY(aliceEnded);
    QCOMPARE(aliceEnded->value("caller", false), true);
    QVERIFY(alice->waitForEvent("call", inState("idle")));
    QVERIFY(bob->waitForEvent("call", inState("idle")));
    // Neither side ever got further than ringing.
    const auto connecting = [](const Json &j) { return j.value("state", "") == "connecting"; };
    // Checked after both sides reported idle, when the lines cover the whole life of the call.
    QVERIFY(!hasEvent(alice->lines(), "call", connecting));
    QVERIFY(!hasEvent(bob->lines(), "call", connecting));

    // A rejected call cannot be answered any more.
    QCOMPARE(errorOf(bob->command(QStringLiteral("answer"))), QStringLiteral("没有来电"));
    QCOMPARE(alice->finish(), 0);
    QCOMPARE(bob->finish(), 0);
}

void TestCallCli::callToOfflineUser()
{
    // Bob has an account but no shell yet, which is what makes him offline here.
    auto alice = connectedShell(*m_alice);

    // Signalling for a user who is away is not kept: the call rings until it is hung up.
    const Json placed = alice->command(QStringLiteral("call %1 --video").arg(m_bob->id()));
    QVERIFY2(placed.value("ok", false), placed.dump().c_str());
    QCOMPARE(placed.value("result", Json()).value("state", ""), "ringing");

    // When bob comes online later, nothing rings: a message sent after the call arrives, and
    // no call came before it.
    auto bob = connectedShell(*m_bob);
    QVERIFY(alice->command(QStringLiteral("send %1 after the call").arg(m_bob->id())).value("ok", false));
    QVERIFY(bob->waitForEvent("message", [](const Json &j) { return j.value("content", "") == "after the call"; }));
    QVERIFY(!hasEvent(bob->lines(), "call", [](const Json &) { return true; }));

    // Matches every state other than ringing, "ended" included. The check must therefore stay
    // ahead of the hangup, which produces such a line itself.
    const auto connecting = [](const Json &j) { return j.value("state", "") != "ringing"; };
    QVERIFY(!hasEvent(alice->lines(), "call", connecting));
    QVERIFY(alice->command(QStringLiteral("hangup")).value("ok", false));
    QVERIFY(alice->waitForEvent("call", inState("ended", m_bob->id())));
    QVERIFY(alice->waitForEvent("call", inState("idle")));
    QCOMPARE(alice->finish(), 0);
    QCOMPARE(bob->finish(), 0);
}

void TestCallCli::endOfShellEndsTheCall()
{
    auto bob = connectedShell(*m_bob);
    auto alice = connectedShell(*m_alice);

    QVERIFY(alice->command(QStringLiteral("call %1").arg(m_bob->id())).value("ok", false));
    // Makes sure the invitation has arrived before the caller's shell goes away; otherwise bob
    // might have no call to see ended.
    QVERIFY(bob->waitForEvent("call", inState("ringing", m_alice->id())));
    // The caller's shell ends while the call rings: the callee is told at once.
    QCOMPARE(alice->finish(), 0);
    // The collected lines stay readable after finish(), so the "ended" line written during
    // shutdown can still be checked.
    QVERIFY(hasEvent(alice->lines(), "call", inState("ended", m_bob->id())));
    QVERIFY(bob->waitForEvent("call", inState("ended", m_alice->id())));
    QVERIFY(bob->waitForEvent("call", inState("idle")));
    QCOMPARE(bob->finish(), 0);
}

void TestCallCli::refusals()
{
    // Outside the shell nothing holds a call.
    const CliRun once = m_alice->json({QStringLiteral("call"), m_bob->id()});
    // A one-shot run exits with code 2 and an error that mentions the shell.
    QCOMPARE(once.exitCode, 2);
    QVERIFY2(errorOf(once.json()).contains(QStringLiteral("shell")), once.out.constData());

    auto alice = connectedShell(*m_alice);
    // One line typed into the shell and the refusal expected for it.
    struct Case
    {
        QString line;
        // For usage errors only the refusal itself is checked, not its wording.
        QString error; // empty: a usage error
    };
    // The last two rows are usage errors: alice calling her own id, and call without a target.
    const QList<Case> withoutCall = {
        {QStringLiteral("answer"), QStringLiteral("没有来电")},
        {QStringLiteral("reject"), QStringLiteral("没有来电")},
        {QStringLiteral("hangup"), QStringLiteral("没有通话")},
        {QStringLiteral("mute"), QStringLiteral("没有通话")},
        {QStringLiteral("camera"), QStringLiteral("没有通话")},
        {QStringLiteral("switch-camera"), QStringLiteral("没有通话")},
        {QStringLiteral("call %1").arg(m_alice->id()), QString()},
        {QStringLiteral("call"), QString()},
    };
    // All lines go through one shell in turn, so each refusal must also leave the shell able to
    // take the next command.
    for (const Case &c : withoutCall) {
        const Json result = alice->command(c.line);
        QVERIFY2(!result.value("ok", true), qPrintable(c.line));
        if (!c.error.isEmpty())
            QCOMPARE(errorOf(result), c.error);
    }
    // Must run before the real call below, whose ringing would put "call" lines into the output.
    QVERIFY(!hasEvent(alice->lines(), "call", [](const Json &) { return true; }));

    // One call at a time; an outgoing call cannot be answered or rejected here.
    QVERIFY(alice->command(QStringLiteral("call %1").arg(m_bob->id())).value("ok", false));
    // Answer and reject get the same error as with no call at all, because the call that is
    // ringing is not an incoming one.
    const QList<Case> whileCalling = {
        {QStringLiteral("call %1").arg(m_bob->id()), QStringLiteral("已在通话中")},
        {QStringLiteral("answer"), QStringLiteral("没有来电")},
        {QStringLiteral("reject"), QStringLiteral("没有来电")},
    };
    // Bob has no shell in this test, so the call stays ringing while these commands are tried.
    for (const Case &c : whileCalling)
        QCOMPARE(errorOf(alice->command(c.line)), c.error);
    // The hangup succeeds only if the refused commands left the first call in place.
    QVERIFY(alice->command(QStringLiteral("hangup")).value("ok", false));
    QCOMPARE(alice->finish(), 0);
}

QTEST_GUILESS_MAIN(TestCallCli)
#include "tst_call_cli.moc"
