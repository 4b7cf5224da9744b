// The loudness service with real files and real measuring, without any
// window: the order of measuring, the setting, the cache across starts, the
// gain each song starts with, and the engine telling it what plays next.
#include <gst/gst.h>

#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "engine/loudness_service.h"
#include "support/event_wait.h"
#include "support/fake_media_device.h"
#include "support/test_audio.h"

using namespace sonavik;
using sonavik::test::runEventLoopFor;
using sonavik::test::waitUntil;

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

constexpr int kTimeoutMs = 60000;

// The paths of the `measured` signals, in order.
struct MeasuredOrder {
    Paths paths;
    explicit MeasuredOrder(LoudnessService& service) {
        QObject::connect(&service, &LoudnessService::measured,
                         [this](const QByteArray& path) { paths.push_back(path.toStdString()); });
    }
};

bool settled(const LoudnessService& service) {
    return waitUntil([&] { return service.idle(); }, kTimeoutMs);
}

}  // namespace

class LoudnessServiceTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir m_dir;
    fs::path m_songs;
    fs::path m_cacheFile;

    // A 997 Hz sine of `amplitude`: it measures 20·log10(amplitude) LUFS.
    std::string song(const std::string& name, double amplitude, int ms = 1000) const {
        const fs::path path = m_songs / name;
        test::makeSong(path, ms, {.amplitude = amplitude, .frequency = 997});
        return path.string();
    }

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        qputenv("HOME", m_dir.path().toUtf8());
        m_songs = fs::path(m_dir.path().toStdString()) / "songs";
        fs::create_directories(m_songs);
    }
    void init() {
        // A fresh cache for each test.
        m_cacheFile = fs::path(m_dir.path().toStdString()) / QTest::currentTestFunction() /
                      "sonavik" / "loudness.tsv";
    }

    void nextSongsFirstThenThePoolInOrder() {
        LoudnessService service(m_cacheFile.string());
        MeasuredOrder order(service);
        const Paths pool = {song("p1.wav", 0.5), song("p2.flac", 0.5), song("p3.wav", 0.5)};
        const Paths next = {song("n1.flac", 0.5), song("n2.wav", 0.5)};
        service.addBackground(pool);
        service.addBackground({pool[1]});  // waits already: not twice
        service.prioritize({pool[2]});
        service.prioritize(next);  // replaces the list before
        service.setEnabled(true);
        QVERIFY(settled(service));
        QCOMPARE(order.paths, (Paths{next[0], next[1], pool[0], pool[1], pool[2]}));
        QCOMPARE(service.measuredCount(), std::size_t{5});
    }

    void offMeasuresNothingAndGivesUpWhatRuns() {
        const std::string longSong = song("long.mp3", 0.5, 60000);
        LoudnessService service(m_cacheFile.string());
        service.addBackground({longSong});
        runEventLoopFor(300);
        QVERIFY(service.idle());
        QCOMPARE(service.measuredCount(), std::size_t{0});
        QCOMPARE(service.gainDbFor(longSong, std::nullopt), 0.0);  // off: as recorded

        service.setEnabled(true);
        QVERIFY(!service.idle());
        // Turned off midway: the measuring stops (a minute of MP3 takes
        // longer than that), nothing is kept.
        service.setEnabled(false);
        QVERIFY(waitUntil([&] { return service.idle(); }, 2000));
        QCOMPARE(service.measuredCount(), std::size_t{0});
        QVERIFY(!service.measuredGainDb(longSong));

        // On again: it is measured after all.
        service.setEnabled(true);
        QVERIFY(settled(service));
        QCOMPARE(service.measuredCount(), std::size_t{1});
        QVERIFY(service.measuredGainDb(longSong));
    }

    void eachFileIsMeasuredOnceAChangedOneAgain() {
        const Paths songs = {song("a.flac", 0.5), song("b.wav", 0.25), song("c.m4a", 0.1)};
        const std::string broken = (m_songs / "kaputt.mp3").string();
        test::writeBytes(broken, "kein Ton");
        {
            LoudnessService first(m_cacheFile.string());
            first.setEnabled(true);
            first.addBackground(songs);
            first.addBackground({broken});
            QVERIFY(settled(first));
            QCOMPARE(first.measuredCount(), std::size_t{4});
        }
        QVERIFY(fs::exists(m_cacheFile));

        // The next start: everything is known, nothing is measured.
        LoudnessService second(m_cacheFile.string());
        second.setEnabled(true);
        second.addBackground(songs);
        second.addBackground({broken});
        QVERIFY(settled(second));
        QCOMPARE(second.measuredCount(), std::size_t{0});
        const double targets[] = {-18.0 + 6.02, -18.0 + 12.04, -18.0 + 20.0};
        for (std::size_t i = 0; i < songs.size(); ++i) {
            QVERIFY(second.measuredGainDb(songs[i]));
            QVERIFY(qAbs(*second.measuredGainDb(songs[i]) - targets[i]) < 0.3);
        }
        QVERIFY(!second.measuredGainDb(broken));

        // One file changes: only it is measured again.
        song("b.wav", 0.5);
        second.addBackground(songs);
        QVERIFY(settled(second));
        QCOMPARE(second.measuredCount(), std::size_t{1});
        QVERIFY(qAbs(*second.measuredGainDb(songs[1]) - (-18.0 + 6.02)) < 0.3);
    }

    void gainASongStartsWith() {
        const std::string loud = song("laut.flac", 0.5);
        const std::string unknown = song("neu.flac", 0.5);
        LoudnessService service(m_cacheFile.string());
        const TrackGainTags tags{-3.5, 0.5};
        QCOMPARE(service.gainDbFor(loud, tags), 0.0);  // off

        service.setEnabled(true);
        service.prioritize({loud});
        QVERIFY(settled(service));
        QVERIFY(qAbs(service.gainDbFor(loud, std::nullopt) - (-18.0 + 6.02)) < 0.3);
        QCOMPARE(service.gainDbFor(loud, tags), -3.5);  // the tag wins

        // Not measured yet: the safe gain now, and measured for next time.
        QCOMPARE(service.gainDbFor(unknown, std::nullopt), kUnmeasuredGainDb);
        QVERIFY(settled(service));
        QVERIFY(service.measuredGainDb(unknown));
        // A song that has its tags is not measured for them.
        const std::string tagged = song("tagged.flac", 0.5);
        QCOMPARE(service.gainDbFor(tagged, tags), -3.5);
        QVERIFY(settled(service));
        QVERIFY(!service.measuredGainDb(tagged));
    }

    void engineTellsWhatPlaysNextAndStartsEachSongWithItsGain() {
        qputenv("HOME", m_dir.path().toUtf8());
        auto device = std::make_unique<test::FakeMediaDevice>();
        test::FakeMediaDevice& fake = *device;
        EntryListModel pool;
        EntryListModel queue;
        JukeboxEngine engine(PlayerDevices{std::move(device), nullptr}, pool, queue);
        engine.start();
        LoudnessService service(m_cacheFile.string());
        MeasuredOrder order(service);
        const std::string quiet = song("leise.wav", 0.1);
        const std::string loud = song("laut.wav", 0.5);
        const std::string tagged = song("markiert.wav", 0.5);
        const std::string fromPool = song("pool.wav", 0.25);
        fake.setGainTags(tagged, TrackGainTags{-2.0, 0.5});
        pool.add(MakeSongEntry("pool", fromPool));
        engine.setLoudness(&service);
        queue.insertEntries(0, {MakeSongEntry("leise", quiet), MakeSongEntry("laut", loud),
                                MakeSongEntry("CD", ""), MakeSongEntry("markiert", tagged)});
        service.setEnabled(true);
        // The engine tells the service from the event loop, once per turn.
        QVERIFY(waitUntil([&] { return order.paths.size() == 4; }, kTimeoutMs));
        QCOMPARE(order.paths, (Paths{quiet, loud, tagged, fromPool}));

        // The entry without a file is passed over.
        for (int i = 0; i < 3; ++i) {
            engine.playNext();
        }
        const std::vector<double> gains = fake.startGains();
        QCOMPARE(gains.size(), std::size_t{3});
        QVERIFY(qAbs(gains[0] - (-18.0 + 20.0)) < 0.3);  // a boost
        QVERIFY(qAbs(gains[1] - (-18.0 + 6.02)) < 0.3);
        QCOMPARE(gains[2], -2.0);

        // Lined up later: measured before the pool's new songs.
        order.paths.clear();
        const std::string later = song("später.wav", 0.5);
        const std::string poolLater = song("pool2.wav", 0.5);
        pool.add(MakeSongEntry("pool2", poolLater));
        queue.insertEntries(0, {MakeSongEntry("später", later)});
        QVERIFY(waitUntil([&] { return order.paths.size() == 2; }, kTimeoutMs));
        QCOMPARE(order.paths, (Paths{later, poolLater}));
        engine.shutdown();
    }
};

QTEST_GUILESS_MAIN(LoudnessServiceTest)
#include "loudness_service_test.moc"
