// The keeper of the lists: what it writes and when, the playing entry at
// the pool's end, and failed writes reported once.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/kept_lists.h"
#include "engine/entry_list_model.h"
#include "engine/list_keeper.h"
#include "support/event_wait.h"
#include "support/scratch.h"

using namespace sonavik;
using namespace std::chrono_literals;
using sonavik::test::TempDir;
using sonavik::test::waitUntil;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> songs(const std::string& prefix, int count) {
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        const std::string title = prefix + std::to_string(i);
        entries.push_back(MakeSongEntry(title, "/musik/" + title + ".mp3"));
    }
    return entries;
}

// A list model that also announces the changes the program's own lists
// do not make today (a move, a new layout, a changed row).
class AnnouncingModel : public EntryListModel {
  public:
    void announceMove() {
        beginMoveRows({}, 0, 0, {}, 2);
        endMoveRows();
    }
    void announceLayout() { emit layoutChanged(); }
    void announceData() { emit dataChanged(index(0), index(0)); }
};

struct Rig {
    TempDir dir;
    std::string folder = dir.path() + "/state/sonavik";
    AnnouncingModel pool;
    AnnouncingModel queue;
    std::unique_ptr<ListKeeper> keeper;
    QSignalSpy failures;
    QSignalSpy finished;

    explicit Rig(std::chrono::milliseconds delay = 50ms)
        : keeper(std::make_unique<ListKeeper>(pool, queue, folder)),
          failures(keeper.get(), &ListKeeper::writeFailed),
          finished(keeper.get(), &ListKeeper::writeFinished) {
        keeper->setWriteDelay(delay);
        keeper->flushNow();  // the empty lists of the start are on disk
    }
    KeptLists kept() const { return readKeptLists(folder); }
    bool keptAsModels(const std::string& playing = {}) const {
        std::vector<std::string> expectedPool = pool.entries();
        if (!playing.empty()) {
            expectedPool.push_back(playing);
        }
        const KeptLists lists = kept();
        return lists.pool == expectedPool && lists.queue == queue.entries();
    }
    ino_t inode(std::string_view name) const {
        struct stat info {};
        return ::stat((folder + "/" + std::string(name)).c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

}  // namespace

class ListKeeperTest : public QObject {
    Q_OBJECT

  private slots:
    // The files hold the lists as they are from the start on, not as the
    // last run left them.
    void theListsAtStartAreWritten() {
        TempDir dir;
        const std::vector<std::string> old = songs("alt", 3);
        writeKeptLists(dir.path(), &old, &old);
        EntryListModel pool;
        EntryListModel queue;
        pool.replaceAll(songs("neu", 2));
        ListKeeper keeper(pool, queue, dir.path());
        keeper.setWriteDelay(50ms);
        QVERIFY(waitUntil(
            [&] {
                const KeptLists kept = readKeptLists(dir.path());
                return kept.pool == pool.entries() && kept.queue.empty();
            },
            10000));
    }

    void writesTheListsAfterTheDelay() {
        Rig rig(300ms);
        rig.pool.insertEntries(0, songs("p", 3));
        rig.queue.insertEntries(0, songs("q", 2));
        test::runEventLoopFor(100);
        QVERIFY(rig.kept().pool.empty());
        QVERIFY(waitUntil([&] { return rig.keptAsModels(); }, 10000));
        QCOMPARE(rig.failures.count(), 0);
    }

    // Changes that never stop (a song every second) must still reach the
    // disk within the delay of each change.
    void steadyChangesDoNotPostponeTheWrite() {
        Rig rig(400ms);
        QTimer changes;
        int made = 0;
        QObject::connect(&changes, &QTimer::timeout, [&] {
            rig.pool.add(MakeSongEntry("lied" + std::to_string(made++), "/m/x.mp3"));
        });
        changes.start(100);
        QVERIFY(waitUntil([&] { return rig.kept().pool.size() >= 3; }, 10000));
    }

    void playingEntryStandsAtThePoolsEnd() {
        Rig rig;
        rig.pool.insertEntries(0, songs("p", 2));
        const std::string playing = MakeSongEntry("läuft", "/m/läuft.mp3");
        rig.keeper->setPlayingEntry(playing);
        QVERIFY(rig.keeper->flushNow());
        QVERIFY(rig.keptAsModels(playing));

        // The song ended and went back to the pool; nothing plays now.
        rig.pool.add(playing);
        rig.keeper->setPlayingEntry({});
        QVERIFY(rig.keeper->flushNow());
        QVERIFY(rig.keptAsModels());
        QCOMPARE(rig.kept().pool.back(), playing);
    }

    void everyKindOfChangeIsWritten_data() {
        QTest::addColumn<int>("kind");
        const char* const names[] = {"insert", "remove", "move", "reset", "sort", "layout", "data"};
        for (int kind = 0; kind < 7; ++kind) {
            QTest::newRow(names[kind]) << kind;
        }
    }
    void everyKindOfChangeIsWritten() {
        QFETCH(int, kind);
        const std::function<void(AnnouncingModel&)> changes[] = {
            [](AnnouncingModel& m) { m.insertEntries(1, songs("neu", 2)); },
            [](AnnouncingModel& m) { m.removeEntries(0, 2); },
            [](AnnouncingModel& m) { m.announceMove(); },
            [](AnnouncingModel& m) { m.replaceAll(songs("anders", 3)); },
            [](AnnouncingModel& m) { m.setSorted(true); },
            [](AnnouncingModel& m) { m.announceLayout(); },
            [](AnnouncingModel& m) { m.announceData(); },
        };
        for (const bool inPool : {true, false}) {
            Rig rig;
            rig.pool.insertEntries(0, songs("z", 4));
            rig.queue.insertEntries(0, songs("y", 4));
            QVERIFY(rig.keeper->flushNow());
            const std::string_view name = inPool ? kKeptPoolName : kKeptQueueName;
            const ino_t before = rig.inode(name);
            changes[kind](inPool ? rig.pool : rig.queue);
            QVERIFY(rig.keeper->flushNow());
            // A new file took the old one's place, holding the list as it is.
            QVERIFY(rig.inode(name) != before);
            QVERIFY(rig.keptAsModels());
        }
    }

    // A newer copy takes the place of one still waiting for the worker,
    // without losing the other list that the waiting one held.
    void aNewerCopyKeepsTheListOfTheOneItReplaces() {
        Rig rig(0ms);
        for (int round = 0; round < 5; ++round) {
            // The worker is busy with a large pool for a while ...
            rig.pool.replaceAll(songs("gross" + std::to_string(round), 20000));
            QCoreApplication::processEvents();
            // ... while the queue's copy waits and the pool's replaces it.
            rig.queue.add(MakeSongEntry("q" + std::to_string(round), "/m/q.mp3"));
            QCoreApplication::processEvents();
            rig.pool.add(MakeSongEntry("p" + std::to_string(round), "/m/p.mp3"));
            QCoreApplication::processEvents();
            // Nothing changed since: only what the worker holds is written.
            QVERIFY(rig.keeper->flushNow());
            QVERIFY(rig.keptAsModels());
        }
    }

    // Long lists are copied over several turns of the event loop; entries
    // that move meanwhile must be neither lost nor kept twice. Every write
    // holds each entry once.
    void entriesMovedDuringACopyAreKeptOnce() {
        Rig rig(0ms);
        rig.pool.replaceAll(songs("p", 20000));
        QVERIFY(rig.keeper->flushNow());
        std::vector<std::string> all = rig.pool.entries();
        std::sort(all.begin(), all.end());
        int writes = 0;
        int torn = 0;
        QObject::connect(rig.keeper.get(), &ListKeeper::writeFinished, [&] {
            ++writes;
            std::vector<std::string> kept = rig.kept().pool;
            std::sort(kept.begin(), kept.end());
            torn += kept == all ? 0 : 1;
        });
        for (int move = 0; move < 30; ++move) {
            // The pool's top goes to its end, as a played song does; now and
            // then on consecutive turns.
            std::string entry = rig.pool.at(0);
            rig.pool.removeEntries(0, 1);
            rig.pool.add(std::move(entry));
            for (int turn = 0; turn < move % 4; ++turn) {
                QCoreApplication::processEvents();
            }
        }
        QVERIFY(waitUntil([&] { return rig.keptAsModels(); }, 30000));
        QVERIFY(writes > 1);
        QCOMPARE(torn, 0);
    }

    void temporariesOfACrashAreRemoved() {
        TempDir dir;
        const std::string folder = dir.path();
        const std::vector<std::string> pool = songs("alt", 2);
        writeKeptLists(folder, &pool, &pool);
        dir.write(".pool.m3u.Ab12Cd", "#EXTM3U\r\n#EXTINF:-1,hal");
        EntryListModel poolModel;
        EntryListModel queueModel;
        poolModel.replaceAll(pool);
        queueModel.replaceAll(pool);
        {
            ListKeeper keeper(poolModel, queueModel, folder);
            QVERIFY(waitUntil([&] { return !fs::exists(folder + "/.pool.m3u.Ab12Cd"); }, 10000));
        }
        QCOMPARE(readKeptLists(folder).pool, pool);
    }

    // Each write that fails after one that succeeded is reported once; the
    // lists that could not be written go out with the next write.
    void aFailedWriteIsReportedOnce_data() {
        QTest::addColumn<int>("breaker");
        QTest::newRow("the folder is a file") << 0;
        QTest::newRow("the disk is full (a file-size limit)") << 1;
    }
    void aFailedWriteIsReportedOnce() {
        QFETCH(int, breaker);
        Rig rig;
        const std::string stateHome = fs::path(rig.folder).parent_path().string();
        const auto breakDisk = [&] {
            if (breaker == 0) {
                fs::remove_all(stateHome);
                std::ofstream(stateHome) << "kein Ordner";
            } else {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{1024, RLIM_INFINITY};
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
        };
        const auto repairDisk = [&] {
            if (breaker == 0) {
                fs::remove(stateHome);
            } else {
                const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
        };

        rig.pool.insertEntries(0, songs("p", 50));
        breakDisk();
        QVERIFY(!rig.keeper->flushNow());
        QCOMPARE(rig.failures.count(), 1);
        const QList<QVariant> report = rig.failures.first();
        QVERIFY(report.at(0).toString().startsWith(
            QStringLiteral("Die Listen können nicht gesichert werden: ")));
        QVERIFY(!report.at(1).toString().isEmpty());

        // The next failures, by the delay and at once, stay quiet.
        const auto writes = rig.finished.count();
        rig.pool.add(MakeSongEntry("noch eins", "/m/x.mp3"));
        QVERIFY(waitUntil([&] { return rig.finished.count() > writes; }, 10000));
        rig.queue.add(MakeSongEntry("q", "/m/q.mp3"));
        QVERIFY(!rig.keeper->flushNow());
        QCOMPARE(rig.failures.count(), 1);

        repairDisk();
        rig.queue.add(MakeSongEntry("q2", "/m/q2.mp3"));
        QVERIFY(rig.keeper->flushNow());
        QVERIFY(rig.keptAsModels());  // the pool, unchanged since it failed, too

        breakDisk();
        rig.pool.removeEntries(0, 1);
        QVERIFY(!rig.keeper->flushNow());
        QCOMPARE(rig.failures.count(), 2);
        repairDisk();
    }
};

QTEST_GUILESS_MAIN(ListKeeperTest)
#include "list_keeper_test.moc"
