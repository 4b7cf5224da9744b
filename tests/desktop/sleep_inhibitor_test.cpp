// The keep-awake locks against a fake screen saver and a fake logind on the
// test's own bus (run under dbus-run-session): asked for once while music
// sounds, given back on pause, also when the answer comes after the pause,
// and logind's lock held by a descriptor of our own.
#include <QtTest>

#include <memory>

#include "remote/sleep_inhibitor.h"
#include "support/event_wait.h"
#include "support/fake_desktop_services.h"

using namespace sonavik;
using sonavik::test::FakeLogin1;
using sonavik::test::FakeScreenSaver;
using sonavik::test::runEventLoopFor;
using sonavik::test::waitUntil;

namespace {

const QString kScreenSaverInhibit = QStringLiteral("Inhibit Sonavik (Musik läuft) -> %1");
const QString kLogin1Inhibit =
    QStringLiteral("Inhibit idle:sleep Sonavik (Musik läuft) block -> lock %1");

// The fakes on the bus's shared connection, the inhibitor on a connection
// of its own (as another program would be).
struct Rig {
    FakeScreenSaver screenSaver;
    FakeLogin1 login1;
    std::unique_ptr<SleepInhibitor> inhibitor;
    bool served = false;

    explicit Rig(bool withServices = true) {
        const QDBusConnection own =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("sonavik"));
        inhibitor = std::make_unique<SleepInhibitor>(own, own);
        served = !withServices || (screenSaver.serve(QDBusConnection::sessionBus()) &&
                                   login1.serve(QDBusConnection::sessionBus()));
    }
    bool holdsBoth() const { return inhibitor->holdsScreenSaver() && inhibitor->holdsSleep(); }
};

}  // namespace

class SleepInhibitorTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        // Missing services are passed over without a word.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void locksFollowTheMusic() {
        Rig r;
        QVERIFY(r.served);
        r.inhibitor->setWanted(true);
        QVERIFY(waitUntil([&] { return r.holdsBoth(); }));
        r.inhibitor->setWanted(true);  // a song change: still sounding
        // The reply that brought logind's lock is gone by now; the lock is not.
        runEventLoopFor(100);
        QCOMPARE(r.screenSaver.calls, QStringList{kScreenSaverInhibit.arg(1)});
        QCOMPARE(r.login1.calls, QStringList{kLogin1Inhibit.arg(1)});
        QCOMPARE(r.login1.locksHeld(), 1);

        r.inhibitor->setWanted(false);
        QVERIFY(waitUntil(
            [&] { return r.screenSaver.calls.size() == 2 && r.login1.locksHeld() == 0; }));
        QCOMPARE(r.screenSaver.calls.last(), QStringLiteral("UnInhibit 1"));
        QVERIFY(!r.inhibitor->holdsScreenSaver());
        QVERIFY(!r.inhibitor->holdsSleep());

        r.inhibitor->setWanted(true);
        QVERIFY(waitUntil([&] { return r.holdsBoth(); }));
        QCOMPARE(r.screenSaver.calls.last(), kScreenSaverInhibit.arg(2));
        QCOMPARE(r.login1.locksHeld(), 1);
        QCOMPARE(r.login1.locksGiven(), 2);
    }

    // The music changes while the services have not answered yet.
    void answerAfterAChange_data() {
        QTest::addColumn<QList<bool>>("wanted");  // in order, before the answers come
        QTest::addColumn<bool>("heldAfter");
        QTest::addColumn<QStringList>("screenSaverCalls");
        QTest::addColumn<QStringList>("login1Calls");
        QTest::newRow("paused before the answer")
            << QList<bool>{true, false} << false
            << QStringList{kScreenSaverInhibit.arg(1), QStringLiteral("UnInhibit 1")}
            << QStringList{kLogin1Inhibit.arg(1), QStringLiteral("lock 1 released")};
        QTest::newRow("paused and resumed before the answer")
            << QList<bool>{true, false, true} << true << QStringList{kScreenSaverInhibit.arg(1)}
            << QStringList{kLogin1Inhibit.arg(1)};
        QTest::newRow("asked twice")
            << QList<bool>{true, true} << true << QStringList{kScreenSaverInhibit.arg(1)}
            << QStringList{kLogin1Inhibit.arg(1)};
    }
    void answerAfterAChange() {
        QFETCH(QList<bool>, wanted);
        QFETCH(bool, heldAfter);
        QFETCH(QStringList, screenSaverCalls);
        QFETCH(QStringList, login1Calls);
        Rig r;
        QVERIFY(r.served);
        r.screenSaver.setHoldAnswers(true);
        r.login1.setHoldAnswers(true);
        for (const bool want : wanted) {
            r.inhibitor->setWanted(want);
            QVERIFY(waitUntil(
                [&] { return !r.screenSaver.calls.isEmpty() && !r.login1.calls.isEmpty(); }));
        }
        r.screenSaver.answerHeld();
        r.login1.answerHeld();
        QVERIFY(waitUntil([&] {
            return r.screenSaver.calls.size() == screenSaverCalls.size() &&
                   r.inhibitor->holdsScreenSaver() == heldAfter &&
                   r.inhibitor->holdsSleep() == heldAfter &&
                   r.login1.locksHeld() == (heldAfter ? 1 : 0);
        }));
        runEventLoopFor(100);
        QCOMPARE(r.screenSaver.calls, screenSaverCalls);
        QCOMPARE(r.login1.calls, login1Calls);
        QCOMPARE(r.login1.locksHeld(), heldAfter ? 1 : 0);
    }

    void locksAreGivenBackAtTheEnd() {
        Rig r;
        QVERIFY(r.served);
        r.inhibitor->setWanted(true);
        QVERIFY(waitUntil([&] { return r.holdsBoth(); }));
        r.inhibitor.reset();
        QVERIFY(waitUntil(
            [&] { return r.screenSaver.calls.size() == 2 && r.login1.locksHeld() == 0; }));
        QCOMPARE(r.screenSaver.calls.last(), QStringLiteral("UnInhibit 1"));
    }

    void missingServicesArePassedOver() {
        Rig r(false);
        r.inhibitor->setWanted(true);
        runEventLoopFor(200);
        QVERIFY(!r.inhibitor->holdsScreenSaver());
        QVERIFY(!r.inhibitor->holdsSleep());
        r.inhibitor->setWanted(false);

        // No bus at all.
        const QDBusConnection none(QStringLiteral("none"));
        SleepInhibitor without(none, none);
        without.setWanted(true);
        runEventLoopFor(50);
        QVERIFY(!without.holdsScreenSaver());
        without.setWanted(false);
    }
};

QTEST_GUILESS_MAIN(SleepInhibitorTest)
#include "sleep_inhibitor_test.moc"
