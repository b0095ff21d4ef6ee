// EpollEventDispatcher, the event loop of oskel-server's threads, on real loopback TCP sockets
// and real timers: socket notifiers (several on one descriptor, switched and deleted inside
// callbacks, descriptors whose numbers come back), timers of the three types, posted events,
// wake-ups and interrupts from other threads, the QEventLoop flags and nested loops. The
// server's own tests run on it too (their *_epoll entries).
#include "epoll_event_dispatcher.h"
#include "server_event_loop.h"

#include <QAtomicInt>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

// Two ends of one TCP connection on 127.0.0.1.
struct TcpPair
{
    int a = -1;
    int b = -1;
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ::fcntl(a, F_SETFL, O_NONBLOCK);
        ::close(listener);
    }
    ~TcpPair() { closeBoth(); }
    void closeBoth()
    {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
        a = b = -1;
    }
    void send(const char *text = "x", int flags = 0) const { QVERIFY(::send(a, text, strlen(text), flags) > 0); }
    void drain() const
    {
        char buf[4096];
        while (::recv(b, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
};

// A notifier that counts its activations and runs an action in each.
struct Counted
{
    std::unique_ptr<QSocketNotifier> notifier;
    int count = 0;
    std::function<void()> onActivated;
    Counted(int fd, QSocketNotifier::Type type)
        : notifier(std::make_unique<QSocketNotifier>(fd, type))
    {
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            ++count;
            if (onActivated)
                onActivated();
        });
    }
};

// Counts timer events by id; an action may run in each.
class TimerTarget : public QObject
{
public:
    QHash<int, int> fired;
    std::function<void(int id)> onTimer;

protected:
    void timerEvent(QTimerEvent *event) override
    {
        ++fired[event->timerId()];
        if (onTimer)
            onTimer(event->timerId());
    }
};

QAbstractEventDispatcher *dispatcher()
{
    return QCoreApplication::eventDispatcher();
}

// One pass of the dispatcher at a time (blocking waits; a 10 ms timer ends those) until cond().
void processUntil(const std::function<bool()> &cond, int timeoutMs = 5000)
{
    QTimer tick;
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!cond() && clock.elapsed() < timeoutMs)
        dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
}

// Some turns of the loop that do not wait (a notifier that should stay quiet gets the chance).
void turn(int turns = 5)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TstEventDispatcher : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QCoreApplication::setEventDispatcher(new EpollEventDispatcher); }

private slots:
    void initTestCase() { QVERIFY(qobject_cast<EpollEventDispatcher *>(dispatcher())); }

    // Each notifier type fires for what poll would report for it, and only then.
    void notifierTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("needsData"); // quiet until the peer sends
        QTest::addColumn<int>("sendFlags");
        QTest::newRow("read") << int(QSocketNotifier::Read) << true << 0;
        QTest::newRow("write") << int(QSocketNotifier::Write) << false << 0;
        QTest::newRow("exception: out-of-band byte") << int(QSocketNotifier::Exception) << true << int(MSG_OOB);
    }
    void notifierTypes()
    {
        QFETCH(int, type);
        QFETCH(bool, needsData);
        QFETCH(int, sendFlags);
        TcpPair pair;
        Counted n(pair.b, QSocketNotifier::Type(type));
        n.onActivated = [&] { n.notifier->setEnabled(false); };
        turn();
        QCOMPARE(n.count, needsData ? 0 : 1);
        if (!needsData)
            return;
        pair.send("x", sendFlags);
        processUntil([&] { return n.count > 0; });
        QCOMPARE(n.count, 1);
    }

    // Level-triggered: unread data fires again on every turn; a disabled notifier never fires,
    // enabled again it fires at once; the read and write notifiers of one descriptor are
    // independent.
    void levelTriggeredAndSwitched()
    {
        TcpPair pair;
        Counted reader(pair.b, QSocketNotifier::Read);
        Counted writer(pair.b, QSocketNotifier::Write);
        writer.notifier->setEnabled(false);
        pair.send();
        processUntil([&] { return reader.count >= 3; });
        QVERIFY(reader.count >= 3);
        QCOMPARE(writer.count, 0);

        reader.notifier->setEnabled(false);
        writer.notifier->setEnabled(true);
        const int readsBefore = reader.count;
        processUntil([&] { return writer.count >= 2; });
        QVERIFY(writer.count >= 2);
        QCOMPARE(reader.count, readsBefore);

        writer.notifier->setEnabled(false);
        reader.notifier->setEnabled(true);
        const int writesBefore = writer.count;
        processUntil([&] { return reader.count > readsBefore; });
        QVERIFY(reader.count > readsBefore);
        turn();
        QCOMPARE(writer.count, writesBefore);

        // Switched off and on within one turn: still watched.
        pair.drain();
        reader.notifier->setEnabled(false);
        reader.notifier->setEnabled(true);
        const int drained = reader.count;
        turn();
        QCOMPARE(reader.count, drained);
        pair.send();
        processUntil([&] { return reader.count > drained; });
        QVERIFY(reader.count > drained);
    }

    // Both notifiers of a descriptor are due in one pass; the first to run deletes or disables
    // the other, or itself: what was deleted or disabled is not activated afterwards.
    void changedInsideCallbacks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("deletes the other") << QStringLiteral("delete other");
        QTest::newRow("disables the other") << QStringLiteral("disable other");
        QTest::newRow("deletes itself") << QStringLiteral("delete self");
    }
    void changedInsideCallbacks()
    {
        QFETCH(QString, action);
        TcpPair pair;
        pair.send();
        // Let both be ready before either is watched, so they come in the same pass.
        QTRY_VERIFY([&] { char c; return ::recv(pair.b, &c, 1, MSG_PEEK) == 1; }());
        auto reader = std::make_unique<Counted>(pair.b, QSocketNotifier::Read);
        auto writer = std::make_unique<Counted>(pair.b, QSocketNotifier::Write);
        int firsts = 0;
        const auto act = [&](std::unique_ptr<Counted> &self, std::unique_ptr<Counted> &other) {
            if (firsts++ > 0)
                return;
            if (action == QLatin1String("delete other"))
                other.reset();
            else if (action == QLatin1String("disable other"))
                other->notifier->setEnabled(false);
            else
                self->notifier.reset(); // the QSocketNotifier goes while its signal runs
        };
        reader->onActivated = [&] { act(reader, writer); };
        writer->onActivated = [&] { act(writer, reader); };
        QVERIFY(QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents));
        const int total = (reader ? reader->count : 0) + (writer ? writer->count : 0);
        if (action == QLatin1String("delete self"))
            QCOMPARE(total, 2); // the other still had its turn
        else
            QCOMPARE(total, 1);
    }

    // A descriptor closed after its notifier went, whose number the next socket gets: watched
    // anew (the kernel dropped the old one). And a notifier deleted only after its descriptor
    // was closed leaves nothing behind for the number's next owner.
    void descriptorNumberComesBack()
    {
        auto first = std::make_unique<TcpPair>();
        const int number = first->b;
        {
            Counted n(first->b, QSocketNotifier::Read);
            n.onActivated = [&] { first->drain(); };
            first->send();
            processUntil([&] { return n.count > 0; });
            QCOMPARE(n.count, 1);
            first->closeBoth(); // closed while still watched; the notifier goes after
        }
        TcpPair second;
        const int reused = second.a == number ? second.a : second.b;
        QCOMPARE(reused, number);
        Counted n(reused, QSocketNotifier::Read);
        turn();
        QCOMPARE(n.count, 0);
        if (reused == second.a)
            QVERIFY(::send(second.b, "y", 1, 0) == 1);
        else
            second.send("y");
        processUntil([&] { return n.count > 0; });
        QVERIFY(n.count > 0);
    }

    // A regular file: epoll refuses it, poll calls it always readable.
    void regularFileIsAlwaysReady()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        Counted n(int(file.handle()), QSocketNotifier::Read);
        processUntil([&] { return n.count >= 2; });
        QVERIFY(n.count >= 2);
        n.notifier.reset();
        turn(); // no longer activated after it went (nothing left to crash into)
    }

    // Timers of each type: never early beyond what the type allows, and kept as registered.
    void timerAccuracy_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("earliestMs");
        QTest::newRow("precise 30") << int(Qt::PreciseTimer) << 30 << 30;
        QTest::newRow("coarse 15 (kept precise)") << int(Qt::CoarseTimer) << 15 << 15;
        QTest::newRow("coarse 200 (5 %)") << int(Qt::CoarseTimer) << 200 << 190;
        QTest::newRow("very coarse 1400 (whole seconds)") << int(Qt::VeryCoarseTimer) << 1400 << 500;
    }
    void timerAccuracy()
    {
        QFETCH(int, type);
        QFETCH(int, intervalMs);
        QFETCH(int, earliestMs);
        TimerTarget target;
        QElapsedTimer clock;
        qint64 firedAt = -1;
        target.onTimer = [&](int) {
            if (firedAt < 0)
                firedAt = clock.elapsed();
        };
        clock.start();
        const int id = target.startTimer(intervalMs, Qt::TimerType(type));
        const auto timers = dispatcher()->registeredTimers(&target);
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first().timerId, id);
        QCOMPARE(timers.first().interval, intervalMs);
        const int remaining = dispatcher()->remainingTime(id);
        QVERIFY2(remaining >= 0 && remaining <= qMax(intervalMs, 2000), qPrintable(QString::number(remaining)));
        processUntil([&] { return firedAt >= 0; }, 5000);
        QVERIFY2(firedAt >= earliestMs, qPrintable(QString::number(firedAt)));
        if (type == Qt::VeryCoarseTimer) // due on a whole second, a whole second after the start
            QVERIFY2(firedAt >= 500 && firedAt <= 2600, qPrintable(QString::number(firedAt)));
    }

    // remainingTime and registeredTimers of known and unknown ids; unregisterTimers takes all of
    // one object's timers and no one else's.
    void timerBookkeeping()
    {
        TimerTarget a;
        TimerTarget b;
        const int slow = a.startTimer(5000);
        a.startTimer(10, Qt::PreciseTimer);
        a.startTimer(0);
        const int other = b.startTimer(5);
        QCOMPARE(dispatcher()->registeredTimers(&a).size(), 3);
        QVERIFY(dispatcher()->remainingTime(slow) > 4000);
        QCOMPARE(dispatcher()->remainingTime(123456), -1);
        QVERIFY(dispatcher()->unregisterTimers(&a));
        QVERIFY(dispatcher()->registeredTimers(&a).isEmpty());
        QCOMPARE(dispatcher()->remainingTime(slow), -1);
        QVERIFY(!dispatcher()->unregisterTimers(&a));
        processUntil([&] { return b.fired.value(other) >= 2; });
        QVERIFY(b.fired.value(other) >= 2);
        QVERIFY(a.fired.isEmpty());
        b.killTimer(other);
    }

    // Timers changed inside timer events: one that kills itself fires once; one that kills a
    // timer due in the same pass keeps it from firing; one started in an event does not fire in
    // the pass that started it.
    void timersChangedInsideEvents()
    {
        TimerTarget target;
        // Two timers due together: whichever runs first kills the other.
        int first = target.startTimer(5, Qt::PreciseTimer);
        int second = target.startTimer(5, Qt::PreciseTimer);
        QTest::qWait(0);
        int replacement = 0;
        int replacementFired = 0;
        target.onTimer = [&](int id) {
            if (replacement) {
                replacementFired += id == replacement;
                return;
            }
            target.killTimer(id == first ? second : first);
            replacement = target.startTimer(5000); // given the id just freed, due in this pass
            target.killTimer(id);
        };
        processUntil([&] { return !target.fired.isEmpty(); });
        turn();
        QCOMPARE(target.fired.size(), 1);
        QCOMPARE(replacementFired, 0);
        target.killTimer(replacement);

        // A zero-interval timer started from a timer event: not in that same pass.
        target.fired.clear();
        int started = 0;
        target.onTimer = [&](int id) {
            if (started == 0) {
                started = target.startTimer(0);
                target.killTimer(id);
            }
        };
        target.startTimer(1, Qt::PreciseTimer);
        processUntil([&] { return started != 0; });
        QCOMPARE(target.fired.value(started), 0);
        processUntil([&] { return target.fired.value(started) > 0; });
        target.killTimer(started);
    }

    // Coarse timers started at different moments of a second each keep within 5 % of their
    // interval (they move to round times, never further).
    void coarseTimersKeepFivePercent()
    {
        constexpr int kTimers = 12;
        constexpr int kIntervalMs = 300;
        TimerTarget target;
        QHash<int, QElapsedTimer> started;
        QHash<int, qint64> firedAfter;
        target.onTimer = [&](int id) {
            if (!firedAfter.contains(id))
                firedAfter.insert(id, started[id].elapsed());
            target.killTimer(id);
        };
        QElapsedTimer spacing;
        for (int i = 0; i < kTimers; ++i) {
            spacing.start();
            processUntil([&] { return spacing.elapsed() >= 7; }); // spread over part of a second
            QElapsedTimer clock;
            clock.start();
            started.insert(target.startTimer(kIntervalMs, Qt::CoarseTimer), clock);
        }
        processUntil([&] { return firedAfter.size() == kTimers; });
        QCOMPARE(firedAfter.size(), kTimers);
        for (auto it = firedAfter.cbegin(); it != firedAfter.cend(); ++it)
            QVERIFY2(it.value() >= kIntervalMs * 95 / 100, qPrintable(QString::number(it.value())));
    }

    // A repeating timer whose event once takes longer than several intervals fires once for
    // the missed ones and then an interval later each time: no burst to catch up.
    void missedDeadlinesFireOnce()
    {
        TimerTarget target;
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        const int id = target.startTimer(20, Qt::PreciseTimer);
        target.onTimer = [&](int) {
            at.append(clock.nsecsElapsed() / 1000);
            if (at.size() == 1) { // a slow handler: 100 ms of work
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < 100) {
                }
            }
        };
        processUntil([&] { return at.size() >= 5; });
        target.killTimer(id);
        QVERIFY(at.size() >= 5);
        for (int i = 2; i < 5; ++i) // after the slow one: each gap about an interval (µs)
            QVERIFY2(at[i] - at[i - 1] >= 15'000, qPrintable(QString::number(at[i] - at[i - 1])));
    }

    // A zero-interval timer fires on every turn without blocking the loop, and sockets still get
    // their turn beside it.
    void zeroTimerAndSockets()
    {
        TcpPair pair;
        TimerTarget target;
        const int zero = target.startTimer(0);
        Counted n(pair.b, QSocketNotifier::Read);
        n.onActivated = [&] { pair.drain(); };
        processUntil([&] { return target.fired.value(zero) >= 10; });
        QVERIFY(target.fired.value(zero) >= 10);
        pair.send();
        processUntil([&] { return n.count > 0; });
        QCOMPARE(n.count, 1);
        target.killTimer(zero);
    }

    // A timer whose event runs a nested loop is not sent again inside it; others are.
    void nestedLoopInTimerEvent()
    {
        TimerTarget target;
        const int outer = target.startTimer(1, Qt::PreciseTimer);
        const int inner = target.startTimer(2, Qt::PreciseTimer);
        int depth = 0;
        int maxDepth = 0;
        bool done = false;
        target.onTimer = [&](int id) {
            if (id != outer || done)
                return;
            ++depth;
            maxDepth = qMax(maxDepth, depth);
            const int innerBefore = target.fired.value(inner);
            processUntil([&] { return target.fired.value(inner) >= innerBefore + 3; });
            done = true;
            --depth;
        };
        processUntil([&] { return done; });
        QVERIFY(done);
        QCOMPARE(maxDepth, 1);
        QCOMPARE(target.fired.value(outer), 1);
        target.killTimer(outer);
        target.killTimer(inner);
    }

    // A notifier whose slot runs a nested loop: other sockets are served inside it, and the
    // outer pass's remaining activations come once.
    void nestedLoopInNotifier()
    {
        TcpPair p1;
        TcpPair p2;
        Counted outer(p1.b, QSocketNotifier::Read);
        Counted inner(p2.b, QSocketNotifier::Read);
        inner.onActivated = [&] { p2.drain(); };
        outer.onActivated = [&] {
            p1.drain();
            outer.notifier->setEnabled(false);
            p2.send();
            QEventLoop loop;
            QObject::connect(inner.notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        };
        p1.send();
        processUntil([&] { return outer.count > 0; });
        QCOMPARE(outer.count, 1);
        QCOMPARE(inner.count, 1);
    }

    // Posted events: sent by the next turn; one posted while the loop is about to block keeps it
    // from blocking.
    void postedEvents()
    {
        TimerTarget guard; // a timer that would end a wrongly blocking wait, far off
        guard.startTimer(3000);
        int sent = 0;
        QObject receiver;
        QMetaObject::invokeMethod(&receiver, [&] { ++sent; }, Qt::QueuedConnection);
        QCOMPARE(sent, 0);
        QElapsedTimer clock;
        clock.start();
        dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
        QCOMPARE(sent, 1);
        sent = 0;
        // Posted from inside a posted event: sent on the next turn, which does not block for it.
        QMetaObject::invokeMethod(&receiver, [&] {
            ++sent;
            QMetaObject::invokeMethod(&receiver, [&] { ++sent; }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
        QCOMPARE(sent, 1);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        dispatcher()->processEvents(QEventLoop::AllEvents);
        QCOMPARE(sent, 2);
        // deleteLater in the loop
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(doomed.isNull());
    }

    // From another thread: a posted event, wakeUp() and interrupt() each end a wait that has
    // nothing else to end it.
    void wakeUpFromAnotherThread_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("posted event") << QStringLiteral("post");
        QTest::newRow("wakeUp") << QStringLiteral("wake");
        QTest::newRow("interrupt") << QStringLiteral("interrupt");
    }
    void wakeUpFromAnotherThread()
    {
        QFETCH(QString, how);
        QAtomicInt blocking;
        QAtomicInt acted;
        QObject receiver;
        bool posted = false;
        auto *d = dispatcher();
        TimerTarget guard; // ends a wait the wake-up failed to end, far later
        guard.startTimer(10'000);
        const auto connection = connect(d, &QAbstractEventDispatcher::aboutToBlock, this,
                                        [&] { blocking.storeRelease(1); }, Qt::DirectConnection);
        std::thread other([&] {
            while (!blocking.loadAcquire())
                std::this_thread::yield();
            // Blocking in epoll_wait now, or about to: either way the wait must end. (Said first, so
            // that the wait this ends is the loop's last.)
            acted.storeRelease(1);
            if (how == QLatin1String("post"))
                QMetaObject::invokeMethod(&receiver, [&] { posted = true; }, Qt::QueuedConnection);
            else if (how == QLatin1String("wake"))
                d->wakeUp();
            else
                d->interrupt();
        });
        QElapsedTimer clock;
        clock.start();
        while (!acted.loadAcquire())
            d->processEvents(QEventLoop::WaitForMoreEvents);
        other.join();
        disconnect(connection);
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(guard.fired.isEmpty());
        if (how == QLatin1String("post")) {
            d->processEvents(QEventLoop::AllEvents);
            QVERIFY(posted);
        }
    }

    // QEventLoop::exit from another thread ends exec() (interrupt, as QThread::quit uses it).
    void exitFromAnotherThread()
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            std::thread([&] { loop.exit(7); }).detach();
        });
        QCOMPARE(loop.exec(), 7);
    }

    // ExcludeSocketNotifiers: a readable socket is neither activated nor ends the wait; the
    // wait goes on to the timer.
    void excludeSocketNotifiers()
    {
        TcpPair pair;
        Counted n(pair.b, QSocketNotifier::Read);
        pair.send();
        QTRY_VERIFY([&] { char c; return ::recv(pair.b, &c, 1, MSG_PEEK) == 1; }());
        TimerTarget target;
        const int id = target.startTimer(100, Qt::PreciseTimer);
        QElapsedTimer clock;
        clock.start();
        int waits = 0;
        while (!target.fired.value(id) && clock.elapsed() < 5000) {
            dispatcher()->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeSocketNotifiers);
            ++waits;
        }
        QCOMPARE(n.count, 0);
        QVERIFY2(waits < 20, qPrintable(QString::number(waits))); // slept until the timer, did not spin
        QVERIFY(target.fired.value(id) > 0);
        target.killTimer(id);
        processUntil([&] { return n.count > 0; });
        QVERIFY(n.count > 0);
    }

    // Nothing to do: processEvents without WaitForMoreEvents returns at once and says so.
    void nothingToDo()
    {
        turn();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!dispatcher()->processEvents(QEventLoop::AllEvents));
        QVERIFY(clock.elapsed() < 1000);
    }

    // --event-dispatcher on the command line or in the --config file, and its refusals.
    void choiceOfDispatcher_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("expected");
        QTest::newRow("default") << QStringList() << QString() << int(ServerEventLoop::Epoll);
        QTest::newRow("qt") << QStringList{"--event-dispatcher", "qt"} << QString() << int(ServerEventLoop::Qt);
        QTest::newRow("from the file") << QStringList() << QStringLiteral("event-dispatcher = qt\n")
                                       << int(ServerEventLoop::Qt);
        QTest::newRow("the command line wins") << QStringList{"--event-dispatcher=epoll"}
                                               << QStringLiteral("event-dispatcher = qt\n") << int(ServerEventLoop::Epoll);
        QTest::newRow("unknown name: the default") << QStringList{"--event-dispatcher", "glib"} << QString()
                                                   << int(ServerEventLoop::Epoll);
    }
    void choiceOfDispatcher()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(int, expected);
        QTemporaryFile conf;
        QVERIFY(conf.open());
        conf.write(file.toUtf8());
        conf.flush();
        QStringList all{"oskel-server"};
        if (!file.isEmpty())
            all << "--config" << conf.fileName();
        QCOMPARE(int(ServerEventLoops::fromArguments(all + arguments)), expected);
        std::unique_ptr<QAbstractEventDispatcher> made(makeServerEventDispatcher(ServerEventLoop(expected)));
        QCOMPARE(bool(qobject_cast<EpollEventDispatcher *>(made.get())), expected == int(ServerEventLoop::Epoll));
    }
};

QTEST_GUILESS_MAIN(TstEventDispatcher)
#include "tst_event_dispatcher.moc"
