// The real program killed with SIGKILL while a song plays, then started
// again: the kept lists are whole and miss no change older than about 2 s,
// and the restarted program shows them without playing. Runs under Xvfb; xdotool presses Play as a
// user would. The first start also names a playlist and finds a kept queue: the playlist is the
// pool and the queue comes back, played first.
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/kept_lists.h"
#include "core/m3u_writer.h"
#include "core/playlist.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/test_audio.h"

using namespace sonavik;
using sonavik::test::TempDir;
using sonavik::test::waitUntil;

namespace fs = std::filesystem;

namespace {

constexpr int kSongMs = 1200;
// About 2 s, the write's own time included (ListKeeper::kWriteDelay), and
// what the test's polling on a loaded machine may add.
constexpr qint64 kAllowedAgeMs = 2000 + 500;

struct Lists {
    std::vector<std::string> pool;  // the playing entry at its end, as kept
    std::vector<std::string> queue;
    bool operator==(const Lists&) const = default;
};

// Output of a program, or empty when it does not end within 30 s.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString windowNamed(const QString& pattern) {
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                pattern})
        .section(u'\n', 0, 0);
}

}  // namespace

class KeptListsKillTest : public QObject {
    Q_OBJECT

    TempDir m_work;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();

    std::string home() const { return m_work.path() + "/home"; }
    std::string state() const { return m_work.path() + "/state"; }

    void start(QProcess& program, const QStringList& arguments, const QString& logName) {
        program.setProcessEnvironment(m_environment);
        program.setStandardOutputFile(QString::fromStdString(m_work.path()) + u'/' + logName);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(SONAVIK_PROGRAM), arguments);
        QVERIFY2(program.waitForStarted(), "the program did not start");
    }

    // The paths of the songs the history log says started, in order.
    std::vector<std::string> started() const {
        const std::string log = home() + "/log.m3u";
        if (!fs::exists(log)) {
            return {};
        }
        std::vector<std::string> paths;
        for (const PlaylistRecord& record : readPlaylist(log).records) {
            paths.push_back(record.path);
        }
        return paths;
    }

  private slots:
    void initTestCase() {
        fs::create_directories(home());
        fs::create_directories(m_work.path() + "/musik");
        m_environment.insert(QStringLiteral("HOME"), QString::fromStdString(home()));
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(state()));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                             QString::fromStdString(m_work.path() + "/config"));
        m_environment.insert(QStringLiteral("SONAVIK_AUDIO_SINK"),
                             QStringLiteral("fakesink sync=true"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY2(!m_environment.value(QStringLiteral("DISPLAY")).isEmpty(),
                 "needs an X server (run under xvfb-run)");
    }

    void killedWhilePlayingThenStartedAgain() {
        // Eight songs in the playlist, two in the queue kept from before.
        std::map<std::string, std::string> entryOf;  // path -> entry
        std::vector<std::string> playlist;
        std::vector<std::string> keptQueue;
        for (int i = 0; i < 10; ++i) {
            const std::string title = (i < 8 ? "Lied " : "Wunsch ") + std::to_string(i);
            const std::string path = m_work.path() + "/musik/" + title + ".mp3";
            test::makeMp3(path, kSongMs);
            entryOf[path] = MakeSongEntry(title, path);
            (i < 8 ? playlist : keptQueue).push_back(entryOf[path]);
        }
        const std::string playlistFile = m_work.path() + "/party.m3u";
        std::ofstream(playlistFile, std::ios::binary) << playlistText(playlist);
        writeKeptLists(state() + "/sonavik", nullptr, &keptQueue);

        QProcess first;
        start(first, {QString::fromStdString(playlistFile)}, QStringLiteral("first.log"));
        QString player;
        QVERIFY(waitUntil(
            [&] { return !(player = windowNamed(QStringLiteral("^Sonavik$"))).isEmpty(); }, 60000));
        QVERIFY(
            waitUntil([&] { return !windowNamed(QStringLiteral("^8 Songs; ")).isEmpty(); }, 30000));
        // Play is the first of the three buttons in the window's top left corner.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), player, QStringLiteral("14"),
             QStringLiteral("15"), QStringLiteral("click"), QStringLiteral("1")});

        // When each start was seen, until a few songs have played and then
        // up to two more song lengths, so that the kill lands anywhere.
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> seenAt;
        const auto watchStarts = [&] {
            const std::size_t count = started().size();
            while (seenAt.size() < count) {
                seenAt.push_back(clock.elapsed());
            }
            return count;
        };
        QVERIFY2(waitUntil([&] { return watchStarts() >= 7; }, 90000), "the songs did not play");
        const qint64 killAt = clock.elapsed() + QRandomGenerator::global()->bounded(2 * kSongMs);
        QVERIFY(waitUntil([&] { return watchStarts() > 0 && clock.elapsed() >= killAt; }, 10000));
        first.kill();  // SIGKILL
        const qint64 killedAt = clock.elapsed();
        first.waitForFinished();
        const std::vector<std::string> paths = started();

        // The lists as each start left them: the queue first, then songs
        // drawn from the pool; the song that played before goes back to the
        // pool's end, the one that plays stands behind it.
        std::vector<Lists> after{{playlist, keptQueue}};
        Lists lists{playlist, keptQueue};
        std::optional<std::string> playing;
        for (const std::string& path : paths) {
            const std::string& entry = entryOf.at(path);
            if (playing) {
                lists.pool.push_back(*playing);
            }
            if (!lists.queue.empty()) {
                QCOMPARE(lists.queue.front(), entry);  // the kept queue plays first
                lists.queue.erase(lists.queue.begin());
            } else {
                const auto drawn = std::find(lists.pool.begin(), lists.pool.end(), entry);
                QVERIFY(drawn != lists.pool.end());
                lists.pool.erase(drawn);
            }
            playing = entry;
            Lists kept = lists;
            kept.pool.push_back(entry);
            after.push_back(kept);
        }

        const KeptLists read = readKeptLists(state() + "/sonavik");
        QCOMPARE(read.readError, 0);
        const Lists kept{read.pool, read.queue};
        const auto found = std::find(after.begin(), after.end(), kept);
        QVERIFY2(found != after.end(), "the kept lists are none the program had");
        const auto keptStarts = static_cast<std::size_t>(found - after.begin());
        // The oldest start the kept lists miss: how long before the kill it came.
        const qint64 missedAge =
            keptStarts < seenAt.size() ? killedAt - seenAt[keptStarts] : qint64{0};
        qInfo(
            "killed after %zu starts; the kept lists are those after %zu, the oldest start "
            "missing came %lld ms before the kill",
            paths.size(), keptStarts, static_cast<long long>(missedAge));
        QVERIFY(missedAge <= kAllowedAgeMs);

        // Started again, without a playlist: the lists are back, the caption
        // counts the pool, and nothing plays until Play.
        QProcess second;
        start(second, {}, QStringLiteral("second.log"));
        const QString caption = QStringLiteral("^%1 Songs; ").arg(kept.pool.size());
        QVERIFY2(waitUntil([&] { return !windowNamed(caption).isEmpty(); }, 60000),
                 qPrintable(QStringLiteral("no window named %1").arg(caption)));
        test::runEventLoopFor(2 * kSongMs);
        QCOMPARE(started().size(), paths.size());
        second.kill();
        second.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(KeptListsKillTest)
#include "kept_lists_kill_test.moc"
