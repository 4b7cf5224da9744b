#pragma once
// Keeps the pool and the queue on disk as they change, so that a quit, a
// crash or a power cut loses no more than the last moments: the lists are
// copied kWriteDelay after the first change not yet written, and are on disk
// about 2 s after it, the write's own time included; flushNow() writes at once.
// They are copied on the GUI thread (the entries only, which is quick) and
// written by one worker thread, so that neither the windows nor a song change
// ever wait for the disk; a newer copy replaces one that still waits.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonavik {

class EntryListModel;

class ListKeeper : public QObject {
    Q_OBJECT
  public:
    // Gathers the changes of a song change, a drop or a drag into one write.
    static constexpr std::chrono::milliseconds kWriteDelay{1500};

    // Keeps `pool` and `queue`, which must outlive the keeper, in the files
    // kKeptPoolName and kKeptQueueName in `folder` (core/kept_lists.h),
    // created when missing. Temporary files that a crash left there go.
    ListKeeper(const EntryListModel& pool, const EntryListModel& queue, std::string folder,
               QObject* parent = nullptr);
    // Finishes a write under way or waiting; changes not handed over to the
    // worker yet are dropped, so call flushNow() first.
    ~ListKeeper() override;

    // The entry that plays now, empty when nothing plays. It is kept at the
    // end of the pool, where the next song change puts it.
    void setPlayingEntry(std::string entry);

    // Writes at once what is not on disk yet, and waits for it. True when both
    // files hold the lists as they are now; a failure is reported as any
    // other (writeFailed).
    bool flushNow();

    // The time from a change to its write (kWriteDelay unless tests shorten it).
    void setWriteDelay(std::chrono::milliseconds delay);

  signals:
    // A write failed, the first one after a write that succeeded (or the
    // start): a German text for the error report, and the file concerned.
    void writeFailed(const QString& text, const QString& path);
    // A write ended, handed to the GUI thread.
    void writeFinished(bool succeeded);

  private:
    struct Job {
        std::uint64_t id = 0;
        std::optional<std::vector<std::string>> pool;  // the playing entry at its end
        std::optional<std::vector<std::string>> queue;
    };
    struct Outcome {
        std::uint64_t id = 0;
        int error = 0;  // errno, 0 when written
        std::string path;
    };
    class Worker;

    void changed(bool pool);
    // Hands a copy of the changed lists to the worker.
    void handOver();
    void handle(const Outcome& outcome);

    const EntryListModel& m_pool;
    const EntryListModel& m_queue;
    QTimer m_timer;
    std::string m_playing;
    bool m_poolChanged = false;
    bool m_queueChanged = false;
    bool m_failureReported = false;
    std::uint64_t m_lastJob = 0;
    std::uint64_t m_handled = 0;  // the newest outcome handled
    std::unique_ptr<Worker> m_worker;
};

}  // namespace sonavik
