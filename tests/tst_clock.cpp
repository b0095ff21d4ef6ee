/*
 * Checks the time sources behind the Timer interface and the pinning of the local time zone.
 * ManualClock moves only when a test calls advance(), which runs due callbacks at their exact
 * times, so order and timestamps can be compared without waiting. QtTimerSource runs on the real
 * event loop and is checked only for what holds at any speed. The zone test changes the process
 * environment and has to put it back for the tests that follow.
 */
#include "core/clock.h"
#include "process_setup.h"
#include "core/manual_clock.h"

#include <QtTest>

#include <ctime>

#include <map>

using Mode = Timer::Mode;

class TstClock : public QObject
{
    Q_OBJECT

private slots:
    // Pinning the zone changes how often the C library reads it, never what local time is.
    void localTimeZonePinnedUnchanged()
    {
        const QByteArray saved = qgetenv("TZ");
        // An unset TZ and an empty one both read as an empty array, so the difference is kept
        // separately for the restore.
        const bool wasSet = qEnvironmentVariableIsSet("TZ");
        // A failing QCOMPARE returns from the function at once; the guard restores TZ on that path
        // too.
        const auto restore = qScopeGuard([&] {
            wasSet ? qputenv("TZ", saved) : qunsetenv("TZ");
            tzset();
        });
        // Covers an instant before 1970, the epoch and two later ones, each as text and converted
        // back to milliseconds, so a changed offset shows up either way.
        const auto localTimes = [] {
            QStringList out{QString::fromUtf8(QTimeZone::systemTimeZoneId())};
            for (const qint64 ms : {qint64(-2208988799999), qint64(0), qint64(1700000000123), qint64(1720000000000)}) {
                const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
                out << t.toString(Qt::ISODateWithMs) + QString::number(t.toMSecsSinceEpoch());
            }
            return out;
        };
        qunsetenv("TZ");
        tzset();
        const QStringList unpinned = localTimes();
        oskel::pinLocalTimeZone();
        QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
        QCOMPARE(localTimes(), unpinned);

        qputenv("TZ", QByteArrayLiteral("Asia/Shanghai")); // the user's choice stands
        oskel::pinLocalTimeZone();
        QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
        // The instant is 2023-11-14 22:13:20 in UTC; eight hours more give 06:13:20 on the next
        // day.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::LocalTime).toString(Qt::ISODate),
                 QStringLiteral("2023-11-15T06:13:20"));
    }

    void manualTimersFireInDueOrder()
    {
        ManualClock clock;
        QStringList fired;
        auto timer = [&](const QString &name) {
            auto t = clock.create();
            // The name is captured by value because it is a parameter that is gone when the timer
            // fires.
            t->setCallback([&fired, &clock, name] { fired << QStringLiteral("%1@%2").arg(name).arg(clock.elapsedMs()); });
            return t;
        };
        auto a = timer(QStringLiteral("a"));
        auto beat = timer(QStringLiteral("beat"));
        auto c = timer(QStringLiteral("c"));
        a->start(100);
        beat->start(40, Mode::Periodic);
        c->start(100); // due with a: fires after it

        clock.advance(130);
        QCOMPARE(fired, (QStringList{"beat@40", "beat@80", "a@100", "c@100", "beat@120"}));
        // The clock ends at the full 130 and does not stop at the last firing at 120.
        QCOMPARE(clock.elapsedMs(), 130);
        QCOMPARE(clock.nowMs(), ManualClock::kDefaultStartMs + 130);
        QVERIFY(!a->isActive());
        QVERIFY(beat->isActive());

        a->start(20); // restarting counts from now
        // A negative step is ignored: time does not run backwards and the timer stays due at 150.
        clock.advance(-5);
        QCOMPARE(clock.elapsedMs(), 130);
        // This reaches 149, one short of the due time, so nothing may fire yet.
        clock.advance(19);
        QCOMPARE(fired.size(), 5);
        clock.advance(1);
        QCOMPARE(fired.last(), QStringLiteral("a@150"));
    }

    void callbacksMayStartStopAndDeleteTimers()
    {
        ManualClock clock;
        QStringList fired;
        std::map<QString, std::unique_ptr<Timer>> timers;
        for (const QString name : {"first", "doomed", "late", "spawned"}) {
            timers[name] = clock.create();
            timers[name]->setCallback([&fired, &clock, name] { fired << QStringLiteral("%1@%2").arg(name).arg(clock.elapsedMs()); });
        }
        // Replaces the plain callback set in the loop. Within advance(20) it runs at 10, starts
        // "spawned" for 15 and removes "doomed", which was due at 12.
        timers["first"]->setCallback([&] {
            fired << QStringLiteral("first@%1").arg(clock.elapsedMs());
            timers["spawned"]->start(5); // due within this advance
            timers.erase("doomed");
            timers.erase("first"); // deletes the timer that is calling
        });
        timers["first"]->start(10);
        timers["doomed"]->start(12);
        timers["late"]->start(30);

        clock.advance(20);
        QCOMPARE(fired, (QStringList{"first@10", "spawned@15"}));
        QCOMPARE(clock.activeTimers(), 1);
        clock.advance(10);
        QCOMPARE(fired.last(), QStringLiteral("late@30"));
        QCOMPARE(clock.activeTimers(), 0);

        // A timer that outlives its clock stays idle.
        std::unique_ptr<Timer> orphan;
        {
            ManualClock shortLived;
            orphan = shortLived.create();
        }
        orphan->start(1);
        QVERIFY(!orphan->isActive());
    }

    void qtTimersFire()
    {
        QtTimerSource source;
        int single = 0;
        int periodic = 0;
        auto once = source.create();
        auto repeat = source.create();
        once->setCallback([&] { ++single; });
        repeat->setCallback([&] { ++periodic; });
        once->start(0);
        repeat->start(1, Mode::Periodic);
        // Even a delay of 0 does not fire inside start(); the callback waits for the event loop.
        QVERIFY(once->isActive());
        // The macro runs the event loop until the third tick, by which time a single-shot timer
        // that repeated would have counted past 1.
        QTRY_VERIFY(periodic >= 3);
        QCOMPARE(single, 1);
        QVERIFY(!once->isActive());
        repeat->stop();
        QVERIFY(!repeat->isActive());
    }
};

QTEST_GUILESS_MAIN(TstClock)
#include "tst_clock.moc"
