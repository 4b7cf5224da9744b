// The engine through real GStreamer, in real time: songs joined sample for
// sample; songs that cross-fade, read back from what the output took; and an
// audio output that goes away and comes back: a TCP "sound server" run by the
// test, which the output (tcpclientsink, chosen through SONAVIK_AUDIO_SINK)
// streams to. The server stops while a song plays and listens again a moment
// later; the music must come back by itself, and be told lost only once.
#include <gst/gst.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "media/gst_song_device.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/test_audio.h"
#include "support/wav_capture.h"

using namespace sonavik;

namespace fs = std::filesystem;

namespace {

// Accepts connections and reads what comes, like a sound server.
class SoundServer {
  public:
    bool listen(quint16 port = 0) {
        const bool ok = m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->readAll(); });
                m_clients.push_back(socket);
            }
        });
        return ok;
    }
    // The server goes away: every connection is cut and nobody listens.
    void stop() {
        m_server.close();
        QObject::disconnect(&m_server, nullptr, nullptr, nullptr);
        for (QTcpSocket* socket : m_clients) {
            socket->abort();
            socket->deleteLater();
        }
        m_clients.clear();
    }
    quint16 port() const { return m_server.serverPort(); }
    int clients() const { return static_cast<int>(m_clients.size()); }

  private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_clients;
};

// Writes a 16-bit stereo WAV file of `frames` frames at 44.1 kHz; `frame`
// gives each frame's left and right sample.
template <typename Frame>
void writeStereoWav(const fs::path& path, int frames, Frame frame) {
    std::string data;
    for (int n = 0; n < frames; ++n) {
        const auto [left, right] = frame(n);
        for (const std::int16_t sample : {left, right}) {
            const auto bits = static_cast<std::uint16_t>(sample);
            data.push_back(static_cast<char>(bits & 0xFF));
            data.push_back(static_cast<char>(bits >> 8));
        }
    }
    std::string header = "RIFF";
    const auto put = [&header](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    header += "data";
    put(static_cast<std::uint32_t>(data.size()), 4);
    test::writeBytes(path, header + data);
}

// Writes frames first..first+count-1 of one long signal, so that files made
// of consecutive stretches join into one.
void writeStretch(const fs::path& path, int first, int count) {
    writeStereoWav(path, count, [first](int n) {
        const auto value = static_cast<std::int16_t>(((first + n) * 7) % 20000 - 10000);
        return std::pair{value, value};
    });
}

// A sine at `amplitude` of full scale, in both channels alike (`antiPhase`
// false) or with the right channel inverted, so that the mid (L+R)/2 and the
// side (L-R)/2 of a mix tell two such songs apart.
void writeSine(const fs::path& path, int milliseconds, double hz, double amplitude,
               bool antiPhase) {
    writeStereoWav(path, 44100 * milliseconds / 1000, [=](int n) {
        const auto value = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * n / 44100)));
        return std::pair{value, static_cast<std::int16_t>(antiPhase ? -value : value)};
    });
}

// Raw 16-bit stereo samples as the sink took them, split into mid and side.
struct MidSide {
    std::vector<int> left, right, mid, side;
    explicit MidSide(const std::string& raw) {
        const std::size_t frames = raw.size() / 4;
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t l = 0;
            std::int16_t r = 0;
            std::memcpy(&l, raw.data() + 4 * i, 2);
            std::memcpy(&r, raw.data() + 4 * i + 2, 2);
            left.push_back(l);
            right.push_back(r);
            mid.push_back((l + r) / 2);
            side.push_back((l - r) / 2);
        }
    }
    // First and last frame in [from, to) where `signal` is heard; -1 when never.
    static long first(const std::vector<int>& signal, long from, long to) {
        for (long i = std::max(0L, from); i < std::min<long>(to, std::ssize(signal)); ++i) {
            if (std::abs(signal[static_cast<std::size_t>(i)]) > kHeard) {
                return i;
            }
        }
        return -1;
    }
    static long last(const std::vector<int>& signal, long from, long to) {
        for (long i = std::min<long>(to, std::ssize(signal)) - 1; i >= std::max(0L, from); --i) {
            if (std::abs(signal[static_cast<std::size_t>(i)]) > kHeard) {
                return i;
            }
        }
        return -1;
    }
    static constexpr int kHeard = 16;  // well above the output's dither
};

// A sink description for SONAVIK_AUDIO_SINK that appends raw 16-bit stereo
// samples to `path` (whatever pipeline writes, nothing is overwritten), in
// real time as a sound card takes them.
QByteArray rawCapture(const fs::path& path) {
    return QByteArray::fromStdString(
        "audioconvert ! audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! "
        "filesink sync=true append=true location=" +
        path.string());
}

// The song file `path` decoded on its own by playbin, as raw 16-bit stereo
// samples (gst-launch-1.0 takes its words as one description: no blanks in
// `path`).
std::string decodedAlone(const fs::path& path) {
    const fs::path raw = fs::path(path).replace_extension(".raw");
    const bool decoded = test::runProgram(
        {"gst-launch-1.0", "-q", "playbin", "uri=file://" + path.string(), "video-sink=fakesink",
         "audio-sink=\"audioconvert ! "
         "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! filesink "
         "location=" +
             raw.string() + "\""});
    if (!decoded) {
        return {};
    }
    return test::readFile(raw.string());
}

// The engine with songs "<title>.wav" from `folder` lined up, cross-fading,
// and the titles it has started.
struct CrossfadingEngine {
    EntryListModel pool;
    EntryListModel queue;
    JukeboxEngine engine;
    QStringList started;

    CrossfadingEngine(const fs::path& folder, std::initializer_list<const char*> titles)
        : engine(PlayerDevices{std::make_unique<GstSongDevice>(), nullptr}, pool, queue) {
        for (const char* title : titles) {
            queue.add(MakeSongEntry(title, (folder / (std::string(title) + ".wav")).string()));
        }
        engine.start();
        engine.setCrossfade(true);
        QObject::connect(&engine, &JukeboxEngine::songStarted,
                         [this](const QString& title, qint64) { started << title; });
    }
};

double framesToMs(long frames) {
    return static_cast<double>(frames) * 1000.0 / 44100.0;
}

}  // namespace

class EngineGstTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        qputenv("HOME", m_dir.path().toUtf8());
    }

    // Three files cut from one signal play back as that signal: no sample
    // missing or doubled at the joins. MP3 parts (lame, with the header
    // that tells the encoder's delay and padding) are heard as each part
    // decoded on its own, which is exactly as long as the part it was made of.
    void songsJoinSampleForSample_data() {
        QTest::addColumn<bool>("mp3");
        QTest::newRow("WAV") << false;
        QTest::newRow("MP3 with a LAME header") << true;
    }
    void songsJoinSampleForSample() {
        QFETCH(bool, mp3);
        const fs::path folder =
            fs::path(m_dir.path().toStdString()) / (mp3 ? "joined-mp3" : "joined-wav");
        fs::create_directories(folder);
        const fs::path capture = folder / "capture.raw";
        qputenv("SONAVIK_AUDIO_SINK", rawCapture(capture));
        EntryListModel pool;
        EntryListModel queue;
        const int counts[] = {44100, 30011, 52999};
        int first = 0;
        std::string whole;
        for (int i = 0; i < 3; ++i) {
            const fs::path stretch = folder / ("part-" + std::to_string(i) + ".wav");
            writeStretch(stretch, first, counts[i]);
            first += counts[i];
            fs::path path = stretch;
            std::string part = test::wavData(stretch);
            if (mp3) {
                path.replace_extension(".mp3");
                QVERIFY(test::runProgram({"lame", "--quiet", stretch.string(), path.string()}));
                part = decodedAlone(path);
                QCOMPARE(part.size(), static_cast<std::size_t>(counts[i]) * 4);
            }
            whole += part;
            queue.add(MakeSongEntry("part " + std::to_string(i), path.string()));
        }
        PlayerDevices devices;
        devices.song = std::make_unique<GstSongDevice>();
        JukeboxEngine engine(std::move(devices), pool, queue);
        engine.start();
        QStringList started;
        QObject::connect(&engine, &JukeboxEngine::songStarted,
                         [&](const QString& title, qint64) { started << title; });
        QSignalSpy cleared(&engine, &JukeboxEngine::songCleared);
        QStringList errors;
        QObject::connect(&engine, &JukeboxEngine::errorReported,
                         [&](const QString& text, const QString& detail) {
                             errors << text + QLatin1Char(' ') + detail;
                         });
        engine.playNext();
        // After the three parts, a part from the pool follows.
        QVERIFY(test::waitUntil([&] { return started.size() >= 4; }, 20000));
        engine.shutdown();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('|'))));
        QCOMPARE(cleared.size(), 1);  // joined: no file was closed between them
        QCOMPARE(started.mid(0, 3), QStringList({QStringLiteral("part 0"), QStringLiteral("part 1"),
                                                 QStringLiteral("part 2")}));
        const std::string raw = test::readFile(capture.string());
        const std::string heard = raw.substr(0, whole.size());
        QCOMPARE(heard.size(), whole.size());
        QVERIFY(heard == whole);
    }

    // With "Überblenden" on: loud songs overlap by the fade, a pause in the
    // middle of it holds both, the mix never reaches full scale, and Next
    // lets the song fade out quickly beside the next one.
    void crossfadedSongsOverlapWithoutClipping() {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "crossfade";
        fs::create_directories(folder);
        const fs::path capture = folder / "capture.raw";
        qputenv("SONAVIK_AUDIO_SINK", rawCapture(capture));
        // "a" and "c" sound in the mid, "b" in the side; "a" and "b" are
        // loud enough that equal-power curves alone would clip.
        writeSine(folder / "a.wav", 13000, 440, 0.95, false);
        writeSine(folder / "b.wav", 20000, 443, 0.95, true);
        writeSine(folder / "c.wav", 8000, 660, 0.6, false);
        CrossfadingEngine rig(folder, {"a", "b", "c"});
        JukeboxEngine& engine = rig.engine;
        const QStringList& started = rig.started;
        QStringList errors;
        QObject::connect(&engine, &JukeboxEngine::errorReported,
                         [&](const QString& text, const QString&) { errors << text; });

        engine.playNext();
        QVERIFY(test::waitUntil([&] { return started.size() == 2; }, 20000));
        test::runEventLoopFor(2000);
        engine.pauseOrResume();
        QCOMPARE(engine.state(), PlaybackState::Paused);
        test::runEventLoopFor(1000);
        engine.pauseOrResume();
        QVERIFY(test::waitUntil([&] { return engine.positionMs() >= 7500; }, 15000));
        engine.playNext();
        QVERIFY(test::waitUntil([&] { return started.size() == 3; }, 5000));
        test::runEventLoopFor(2000);
        engine.shutdown();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('|'))));
        QCOMPARE(started,
                 QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

        const MidSide heard(test::readFile(capture.string()));
        const long end = std::ssize(heard.mid);
        const long second = 44100;
        const long bStart = MidSide::first(heard.side, 0, end);
        QVERIFY(bStart > 0);
        const long aEnd = MidSide::last(heard.mid, bStart, bStart + 13 * second / 2);
        const double overlap = framesToMs(aEnd - bStart + 1);
        QVERIFY2(std::abs(overlap - 6000) <= 50, qPrintable(QString::number(overlap)));
        int peak = 0;
        for (long i = bStart; i <= aEnd; ++i) {
            peak = std::max({peak, std::abs(heard.left[static_cast<std::size_t>(i)]),
                             std::abs(heard.right[static_cast<std::size_t>(i)])});
        }
        QVERIFY2(peak < 32767, qPrintable(QString::number(peak)));
        QVERIFY2(peak > 28000, qPrintable(QString::number(peak)));  // held, not crushed

        const long cStart = MidSide::first(heard.mid, bStart + 13 * second / 2, end);
        const long bEnd = MidSide::last(heard.side, 0, end);
        QVERIFY(cStart > 0);
        const double skipOverlap = framesToMs(bEnd - cStart + 1);
        QVERIFY2(skipOverlap >= 700 && skipOverlap <= 1050,
                 qPrintable(QString::number(skipOverlap)));
    }

    // "Überblenden" switched off while a song plays in the mixer: that song
    // plays to its end at full level and the next one follows it, with no
    // overlap.
    void switchedOffTheNextSongFollowsWithoutOverlap() {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "fade-off";
        fs::create_directories(folder);
        const fs::path capture = folder / "capture.raw";
        qputenv("SONAVIK_AUDIO_SINK", rawCapture(capture));
        writeSine(folder / "a.wav", 8000, 440, 0.5, false);
        writeSine(folder / "b.wav", 3000, 443, 0.5, true);
        CrossfadingEngine rig(folder, {"a", "b"});
        JukeboxEngine& engine = rig.engine;
        engine.playNext();
        QVERIFY(test::waitUntil([&] { return engine.positionMs() >= 1000; }, 10000));
        engine.setCrossfade(false);
        QVERIFY(test::waitUntil([&] { return rig.started.size() == 2; }, 20000));
        test::runEventLoopFor(1500);
        engine.shutdown();

        const MidSide heard(test::readFile(capture.string()));
        const long end = std::ssize(heard.mid);
        const long aStart = MidSide::first(heard.mid, 0, end);
        const long aEnd = MidSide::last(heard.mid, 0, end);
        const long bStart = MidSide::first(heard.side, 0, end);
        QVERIFY(aStart >= 0 && bStart > 0);
        QVERIFY2(bStart > aEnd, qPrintable(QString::number(framesToMs(aEnd - bStart))));
        QVERIFY2(framesToMs(aEnd - aStart) > 7950, qPrintable(QString::number(aEnd - aStart)));
        // Full level to the end: no fade-out in its last second.
        int lastPeak = 0;
        for (long i = aEnd - 44100 / 10; i <= aEnd; ++i) {
            lastPeak = std::max(lastPeak, std::abs(heard.mid[static_cast<std::size_t>(i)]));
        }
        QVERIFY2(lastPeak > 15000, qPrintable(QString::number(lastPeak)));
    }

    // A broken song chosen to fade into fails while the one before still
    // plays: that one plays on, and the song after the broken one takes its
    // place in the fade, with no silence between.
    void aBrokenSongToFadeIntoLeavesNoSilence() {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "broken-fade";
        fs::create_directories(folder);
        const fs::path capture = folder / "capture.raw";
        qputenv("SONAVIK_AUDIO_SINK", rawCapture(capture));
        writeSine(folder / "a.wav", 6000, 440, 0.5, false);
        test::writeRandomBytes(folder / "broken.wav", 8192);
        writeSine(folder / "c.wav", 6000, 660, 0.5, true);
        CrossfadingEngine rig(folder, {"a", "broken", "c"});
        JukeboxEngine& engine = rig.engine;
        const QStringList& started = rig.started;
        QSignalSpy errors(&engine, &JukeboxEngine::errorReported);
        // Later the pool's draw may meet "broken" again.
        QList<qsizetype> errorsAtStarts;
        QObject::connect(&engine, &JukeboxEngine::songStarted,
                         [&] { errorsAtStarts << errors.size(); });
        engine.playNext();
        QVERIFY(test::waitUntil([&] { return started.size() == 2; }, 15000));
        test::runEventLoopFor(1000);
        engine.shutdown();
        QCOMPARE(started, QStringList({QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(errorsAtStarts, QList<qsizetype>({0, 1}));
        QCOMPARE(rig.pool.size(), std::size_t{2});  // "broken" held back behind "a"

        const MidSide heard(test::readFile(capture.string()));
        const long end = std::ssize(heard.left);
        const long first = MidSide::first(heard.left, 0, end);
        const long last = MidSide::last(heard.side, 0, end);  // "c" is in the side
        QVERIFY(first >= 0 && last > first);
        long quiet = 0;
        long longest = 0;
        for (long i = first; i <= last; ++i) {
            const auto at = static_cast<std::size_t>(i);
            quiet = std::abs(heard.left[at]) <= MidSide::kHeard &&
                            std::abs(heard.right[at]) <= MidSide::kHeard
                        ? quiet + 1
                        : 0;
            longest = std::max(longest, quiet);
        }
        QVERIFY2(framesToMs(longest) < 5, qPrintable(QString::number(framesToMs(longest))));
    }

    void theOutputGoesAwayAndTheMusicComesBackByItself_data() {
        QTest::addColumn<bool>("crossfade");
        QTest::newRow("gapless") << false;
        QTest::newRow("cross-fading") << true;
    }
    void theOutputGoesAwayAndTheMusicComesBackByItself() {
        QFETCH(bool, crossfade);
        SoundServer server;
        QVERIFY(server.listen());
        const quint16 port = server.port();
        const std::string sink =
            "audioconvert ! audio/x-raw,format=S16LE ! tcpclientsink host=127.0.0.1 port=" +
            std::to_string(port) + " sync=true";
        qputenv("SONAVIK_AUDIO_SINK", QByteArray::fromStdString(sink));

        EntryListModel pool;
        EntryListModel queue;
        for (const char* title : {"one", "two", "three"}) {
            const fs::path path =
                fs::path(m_dir.path().toStdString()) / (std::string(title) + ".wav");
            test::writeSineWav(path, 3000);
            queue.add(MakeSongEntry(title, path.string()));
        }
        PlayerDevices devices;
        devices.song = std::make_unique<GstSongDevice>();
        JukeboxEngine engine(std::move(devices), pool, queue);
        engine.start();
        engine.setCrossfade(crossfade);
        QStringList errors;
        QObject::connect(&engine, &JukeboxEngine::errorReported,
                         [&](const QString& text, const QString&) { errors << text; });
        QStringList started;
        QObject::connect(&engine, &JukeboxEngine::songStarted,
                         [&](const QString& title, qint64) { started << title; });

        engine.playNext();
        QCOMPARE(started, QStringList({QStringLiteral("one")}));
        QVERIFY(test::waitUntil([&] { return server.clients() == 1; }, 5000));
        test::runEventLoopFor(500);

        server.stop();
        // The song that played is told once; the engine waits and tries again.
        QVERIFY(test::waitUntil([&] { return engine.retryDelayMs() >= 2000; }, 10000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(engine.state(), PlaybackState::Stopped);
        QCOMPARE(queue.size() + pool.size(), std::size_t{3});  // nothing lost

        QVERIFY(server.listen(port));
        const int pause = engine.retryDelayMs();
        QElapsedTimer back;
        back.start();
        QVERIFY(test::waitUntil([&] { return engine.state() == PlaybackState::Playing; },
                                pause + 2000));
        QVERIFY(back.elapsed() <= pause + 1000);
        QCOMPARE(started.last(), QStringLiteral("two"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(test::waitUntil([&] { return started.size() >= 3; }, 15000));
        engine.shutdown();
    }
};

QTEST_GUILESS_MAIN(EngineGstTest)
#include "engine_gst_test.moc"
