// The desktop's remote control over the test's own bus (run under
// dbus-run-session), against the engine on fake devices: what each command
// does in each state, what the metadata says and in which D-Bus types, and
// which changes are announced.
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "remote/mpris_service.h"
#include "support/engine_on_fakes.h"
#include "support/event_wait.h"

using namespace sonavik;
using sonavik::test::runEventLoopFor;
using sonavik::test::waitUntil;

namespace {

// Object path at which the remote publishes both MPRIS interfaces; each call and Get goes to it.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
// Only PropertiesChanged signals for this interface are recorded; those for the root interface are
// ignored.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The player interface's PropertiesChanged signals, as a client sees them.
class ChangeRecorder : public QObject {
    Q_OBJECT
  public:
    // One map per PropertiesChanged signal, in arrival order. Tests clear it between steps so each
    // step counts only its own announcements.
    QList<QVariantMap> changes;

  public slots:
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        if (interface != kPlayer) {
            return;
        }
        // A copy is edited because the incoming map is const.
        QVariantMap plain = properties;
        if (plain.contains(QStringLiteral("Metadata"))) {
            // Inside a signal, the nested a{sv} Metadata arrives as a QDBusArgument wrapped in a
            // QVariant. qdbus_cast turns it into a plain QVariantMap so that toMap() and QCOMPARE
            // on recorded changes work.
            plain[QStringLiteral("Metadata")] =
                qdbus_cast<QVariantMap>(properties.value(QStringLiteral("Metadata")));
        }
        changes << plain;
    }
};

// The engine on fake devices, its remote published on `bus`, and a client
// on a connection of its own. Songs are empty files in a temporary folder
// that is also HOME (for the history log).
struct Rig : sonavik::test::EngineOnFakes {
    // Held by pointer so it is built after startEngine() has created the engine it needs.
    std::unique_ptr<MprisService> remote;
    bool published = false;
    // Counters bumped by the window actions and by exceptionRaised. theRootInterface and every
    // command row check them.
    int raised = 0;
    int quits = 0;
    int failures = 0;
    // A connection separate from the one the remote is published on, so calls and signals really
    // travel over the bus as from another program.
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    ChangeRecorder recorder;

    // The default is the shared session bus. withoutABusNothingIsPublished passes a connection
    // that was never opened.
    explicit Rig(QDBusConnection bus = QDBusConnection::sessionBus()) {
        startEngine();
        remote = std::make_unique<MprisService>(
            *engine, WindowActions{[this] { ++raised; }, [this] { ++quits; }});
        QObject::connect(remote.get(), &MprisService::exceptionRaised, [this] { ++failures; });
        // False when publishing fails; each test checks this first, since nothing else can answer
        // without it.
        published = remote->publish(bus);
        // Subscribes by the remote's bus name, so this runs after publish() has chosen that name.
        client.connect(remote->busName(), kPath, kProperties, QStringLiteral("PropertiesChanged"),
                       &recorder, SLOT(changed(QString, QVariantMap, QStringList)));
    }
    // The destructor body runs before any member is destroyed, so the subscription is dropped
    // while remote and recorder still exist. The arguments must match the connect call exactly for
    // the match to be removed.
    ~Rig() {
        client.disconnect(remote->busName(), kPath, kProperties,
                          QStringLiteral("PropertiesChanged"), &recorder,
                          SLOT(changed(QString, QVariantMap, QStringList)));
    }

    // A song file named `fileName` (bytes) whose entry has `title` (bytes).
    std::string songEntry(const std::string& title, const std::string& fileName,
                          std::int64_t lengthMs = 180000) {
        const std::string path = dir.path().toStdString() + "/" + fileName;
        // Creating the file is enough; its content is never read, because the length comes from
        // the fake via setLength.
        std::ofstream(path).flush();
        // The length is in milliseconds. The remote reports it in microseconds: 183000 ms shows up
        // as mpris:length 183000000.
        song->setLength(path, lengthMs);
        return MakeSongEntry(title, path);
    }
    // The entry's title equals `name`, and its file is `name` plus ".mp3" in the temporary folder.
    void toPool(const std::string& name) { pool.add(songEntry(name, name + ".mp3")); }

    // Calls `method` on the player as a client would, and waits for the answer.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(remote->busName(), kPath, interface, method);
        message.setArguments(arguments);
        const QDBusPendingCall pending = client.asyncCall(message);
        // Event processing continues while waiting so the remote in this same process can answer.
        // On timeout an empty message is returned, whose type is InvalidMessage, so the callers'
        // ReplyMessage checks fail.
        if (!waitUntil([&] { return pending.isFinished(); })) {
            return {};
        }
        return pending.reply();
    }
    QVariant property(const QString& name, const QString& interface = kPlayer) {
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
        // Properties.Get answers with a variant wrapped in QDBusVariant. An error or empty reply
        // yields an invalid QVariant rather than a crash.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Metadata comes back as a QDBusArgument, just as in signals, so it is cast to a plain map.
    QVariantMap metadata() { return qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata"))); }
    // The announcements that carry `key`.
    QList<QVariantMap> changesOf(const QString& key) const {
        QList<QVariantMap> found;
        for (const QVariantMap& change : recorder.changes) {
            if (change.contains(key)) {
                found << change;
            }
        }
        return found;
    }
};

QString title(const QVariantMap& metadata) {
    return metadata.value(QStringLiteral("xesam:title")).toString();
}
QString trackId(const QVariantMap& metadata) {
    // Empty when the key is missing, since value<QDBusObjectPath>() then gives a default path.
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
}

}  // namespace

class MprisTest : public QObject {
    Q_OBJECT
  private slots:
    // init runs before each test function, so each fails with a clear message when no session bus
    // is reachable.
    void init() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    void theCommandsActAsTheButtons_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("status");
        // In the "ran dry" rows the first start of "only" is already counted, so 2 means Play
        // started "new".
        QTest::addColumn<int>("starts");  // songs started, before and through the command
        QTest::addColumn<bool>("canGoNext");
        QTest::addColumn<bool>("canPause");
        const auto row = [](const char* before, const char* method, const char* status, int starts,
                            bool canGoNext, bool canPause) {
            QTest::addRow("%s, %s", before, method)
                << QString::fromLatin1(before) << QString::fromLatin1(method)
                << QString::fromLatin1(status) << starts << canGoNext << canPause;
        };
        // Before the first start only Play starts; Pause with nothing open does nothing.
        row("nothing started", "Play", "Playing", 1, true, true);
        row("nothing started", "PlayPause", "Playing", 1, true, true);
        // With songs in the pool but none yet started, CanGoNext and CanPause are still false.
        row("nothing started", "Pause", "Stopped", 0, false, false);
        row("nothing started", "Stop", "Stopped", 0, false, false);
        row("nothing started", "Next", "Stopped", 0, false, false);
        row("nothing started", "Previous", "Stopped", 0, false, false);
        row("playing", "Play", "Playing", 1, true, true);
        row("playing", "Pause", "Paused", 1, true, true);
        row("playing", "PlayPause", "Paused", 1, true, true);
        // Stop while playing acts as a pause: the status is Paused and no new start is counted.
        row("playing", "Stop", "Paused", 1, true, true);
        row("playing", "Next", "Playing", 2, true, true);
        // Previous keeps the current song playing without counting a start.
        row("playing", "Previous", "Playing", 1, true, true);
        row("paused", "Play", "Playing", 1, true, true);
        row("paused", "PlayPause", "Playing", 1, true, true);
        row("paused", "Pause", "Paused", 1, true, true);
        row("paused", "Stop", "Paused", 1, true, true);
        row("paused", "Next", "Playing", 2, true, true);
        // The lists ran dry, then a song was added: Play brings music again.
        row("ran dry", "Play", "Playing", 2, true, true);
        row("ran dry", "PlayPause", "Playing", 2, true, true);
        // Pause after the lists ran dry leaves the status at Stopped. CanGoNext is true because
        // "new" waits in the pool, while CanPause is false.
        row("ran dry", "Pause", "Stopped", 1, true, false);
        row("ran dry", "Next", "Playing", 2, true, true);
    }
    void theCommandsActAsTheButtons() {
        QFETCH(QString, before);
        QFETCH(QString, method);
        QFETCH(QString, status);
        QFETCH(int, starts);
        QFETCH(bool, canGoNext);
        QFETCH(bool, canPause);
        Rig r;
        QVERIFY(r.published);
        if (before == QStringLiteral("ran dry")) {
            // The only song's file goes while it plays: at its end nothing is left.
            const std::string only = r.songEntry("only", "only.mp3");
            r.pool.add(only);
            // playNext() starts "only", which is the first count of "play".
            r.engine->playNext();
            std::filesystem::remove(EntryPath(only));
            r.song->finish();
            // Waiting is needed because the Stopped state follows finish() through the event loop.
            QVERIFY(waitUntil([&] { return r.engine->state() == PlaybackState::Stopped; }));
            r.toPool("new");
        } else {
            r.toPool("a");
            r.toPool("b");
            if (before != QStringLiteral("nothing started")) {
                r.engine->playNext();
            }
            if (before == QStringLiteral("paused")) {
                r.engine->pauseOrResume();
            }
        }
        // The call must be answered with a reply, not an error, for every row, including commands
        // that do nothing.
        QVERIFY(r.call(kPlayer, method).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(r.property(QStringLiteral("PlaybackStatus")).toString(), status);
        // count("play") counts songs started on the fake song device, whether by the setup or by
        // the command.
        QCOMPARE(r.song->count("play"), starts);
        QCOMPARE(r.property(QStringLiteral("CanGoNext")).toBool(), canGoNext);
        QCOMPARE(r.property(QStringLiteral("CanPause")).toBool(), canPause);
        // Any exceptionRaised during the command would raise this count.
        QCOMPARE(r.failures, 0);
    }

    void metadataOfWhatPlays_data() {
        QTest::addColumn<QByteArray>("entryTitle");  // bytes, as in the list
        QTest::addColumn<QByteArray>("fileName");    // empty: a CD track
        QTest::addColumn<QString>("title");          // as the player window shows it
        QTest::addColumn<QString>("urlEnd");         // after the folder; empty: no URL
        QTest::addColumn<qlonglong>("lengthUs");
        QTest::newRow("song") << QByteArray("Über den Wolken") << QByteArray("Über den Wolken.mp3")
                              << QStringLiteral("Über den Wolken")
                              << QStringLiteral("/%C3%9Cber%20den%20Wolken.mp3") << 183000000LL;
        // Windows-1252 bytes: the title as shown, the URL with the file's own bytes.
        QTest::newRow("name not UTF-8")
            << QByteArray("Caf\xe9 #1") << QByteArray("Caf\xe9 #1.mp3") << QStringLiteral("Café #1")
            << QStringLiteral("/Caf%E9%20%231.mp3") << 183000000LL;
        // For a CD track the title is the entry text itself, and no URL is expected. The length
        // 185000000 is the second value passed to insertDisc, 185000, times 1000.
        QTest::newRow("CD track") << QByteArray::fromStdString(MakeCDEntry(2)) << QByteArray()
                                  << QString::fromStdString(MakeCDEntry(2)) << QString()
                                  << 185000000LL;
    }
    void metadataOfWhatPlays() {
        QFETCH(QByteArray, entryTitle);
        QFETCH(QByteArray, fileName);
        QFETCH(QString, title);
        QFETCH(QString, urlEnd);
        QFETCH(qlonglong, lengthUs);
        Rig r;
        QVERIFY(r.published);
        // Before anything plays, Metadata holds only the NoTrack object path as its trackid.
        QCOMPARE(r.metadata(), (QVariantMap{{QStringLiteral("mpris:trackid"),
                                             QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                 "/org/mpris/MediaPlayer2/TrackList/NoTrack")))}}));
        if (fileName.isEmpty()) {
            r.cd->insertDisc({100000, 185000});
            r.queue.add(entryTitle.toStdString());
        } else {
            r.queue.add(r.songEntry(entryTitle.toStdString(), fileName.toStdString(), 183000));
        }
        r.engine->playNext();
        const QVariantMap metadata = r.metadata();
        QCOMPARE(::title(metadata), title);
        // The type is checked separately, since toLongLong() alone would also accept a 32-bit int.
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).userType(),
                 int{QMetaType::LongLong});
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), lengthUs);
        // The trackid must be sent as an object path, not as a string.
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).userType(),
                 qMetaTypeId<QDBusObjectPath>());
        if (urlEnd.isEmpty()) {
            QVERIFY(!metadata.contains(QStringLiteral("xesam:url")));
        } else {
            QCOMPARE(metadata.value(QStringLiteral("xesam:url")).toString(),
                     QStringLiteral("file://") + r.dir.path() + urlEnd);
        }
    }

    void changesAreAnnounced() {
        Rig r;
        QVERIFY(r.published);
        // One song, a length that turns out longer once it plays.
        const std::string only = r.songEntry("only", "only.mp3");
        // The expected 200000000 µs later in this test is the 200000 here times 1000.
        r.song->setLength(EntryPath(only), 200000, 180000);
        r.pool.add(only);
        QVERIFY(r.call(kPlayer, QStringLiteral("Play")).type() == QDBusMessage::ReplyMessage);
        QVERIFY(waitUntil([&] { return !r.changesOf(QStringLiteral("Metadata")).isEmpty(); }));
        const QString firstId = trackId(r.metadata());
        // Waiting lets any late signals arrive, so a size of 1 shows that status, CanGoNext and
        // Metadata were batched into one PropertiesChanged.
        runEventLoopFor(100);
        QCOMPARE(r.recorder.changes.size(), 1);
        const QVariantMap started = r.recorder.changes.first();
        QCOMPARE(started.value(QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Playing"));
        QCOMPARE(started.value(QStringLiteral("CanGoNext")).toBool(), true);
        QCOMPARE(::title(started.value(QStringLiteral("Metadata")).toMap()),
                 QStringLiteral("only"));

        // The same song again is a new start with an id of its own, told once.
        r.recorder.changes.clear();
        // With "only" as the sole song, Next starts it again.
        QVERIFY(r.call(kPlayer, QStringLiteral("Next")).type() == QDBusMessage::ReplyMessage);
        QVERIFY(waitUntil([&] { return !r.recorder.changes.isEmpty(); }));
        runEventLoopFor(100);
        QCOMPARE(r.recorder.changes.size(), 1);
        QCOMPARE(r.recorder.changes.first().keys(), QStringList{QStringLiteral("Metadata")});
        const QVariantMap again =
            r.recorder.changes.first().value(QStringLiteral("Metadata")).toMap();
        QCOMPARE(::title(again), QStringLiteral("only"));
        QVERIFY(trackId(again) != firstId);
        // The announced id must equal what a later Get returns.
        QCOMPARE(trackId(again), trackId(r.metadata()));

        // A better length.
        r.recorder.changes.clear();
        // Moving the fake 1000 ms into the song is what produces the new length announcement
        // checked next.
        r.song->advance(1000);
        QVERIFY(waitUntil([&] { return !r.recorder.changes.isEmpty(); }));
        QCOMPARE(r.recorder.changes.first()
                     .value(QStringLiteral("Metadata"))
                     .toMap()
                     .value(QStringLiteral("mpris:length"))
                     .toLongLong(),
                 200000000LL);

        // A pause changes the status alone.
        r.recorder.changes.clear();
        QVERIFY(r.call(kPlayer, QStringLiteral("Pause")).type() == QDBusMessage::ReplyMessage);
        QVERIFY(waitUntil([&] { return !r.recorder.changes.isEmpty(); }));
        runEventLoopFor(100);
        const QVariantMap paused{{QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")}};
        QCOMPARE(r.recorder.changes, QList<QVariantMap>{paused});
        // The same 1000 ms, read back in microseconds.
        QCOMPARE(r.property(QStringLiteral("Position")).toLongLong(), 1000000LL);
        // Position is read on demand; it never appears in PropertiesChanged.
        QVERIFY(r.changesOf(QStringLiteral("Position")).isEmpty());
    }

    void theRootInterface() {
        Rig r;
        QVERIFY(r.published);
        QCOMPARE(r.remote->busName(), QStringLiteral("org.mpris.MediaPlayer2.sonavik"));
        QCOMPARE(r.property(QStringLiteral("Identity"), kRoot).toString(),
                 QStringLiteral("Sonavik"));
        QCOMPARE(r.property(QStringLiteral("DesktopEntry"), kRoot).toString(),
                 QStringLiteral("sonavik"));
        QCOMPARE(r.property(QStringLiteral("CanRaise"), kRoot).toBool(), true);
        QCOMPARE(r.property(QStringLiteral("CanQuit"), kRoot).toBool(), true);
        // Raise and Quit only invoke the WindowActions callbacks; the counters show each runs once
        // and independently.
        QVERIFY(r.call(kRoot, QStringLiteral("Raise")).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(r.raised, 1);
        QCOMPARE(r.quits, 0);
        QVERIFY(r.call(kRoot, QStringLiteral("Quit")).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(r.quits, 1);

        // A second Sonavik on the same bus gets a name of its own.
        Rig second(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second")));
        // The second Rig lives in the same process, so its name carries this process's pid.
        QVERIFY(second.published);
        QCOMPARE(second.remote->busName(),
                 QStringLiteral("org.mpris.MediaPlayer2.sonavik.instance%1")
                     .arg(QCoreApplication::applicationPid()));
        QCOMPARE(second.property(QStringLiteral("Identity"), kRoot).toString(),
                 QStringLiteral("Sonavik"));
    }

    void withoutABusNothingIsPublished() {
        // A connection named "none" was never opened, so publish() fails and no bus name is set.
        Rig r(QDBusConnection(QStringLiteral("none")));
        QVERIFY(!r.published);
        QVERIFY(r.remote->busName().isEmpty());
    }
};

// The GUI-less main runs the tests under a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(MprisTest)
#include "mpris_test.moc"
