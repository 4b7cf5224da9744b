#pragma once
// Keeps the pool and the queue on disk as they change, so that a quit, a
// crash or a power cut loses no more than the last moments: the lists are
// copied kWriteDelay after the first change not yet written, and are on disk
// about 2 s after it, the write's own time included; flushNow() writes at once.
// They are copied on the GUI thread, a slice per event-loop turn so that no
// turn waits long even for lists of 65,536 entries, and written by one worker
// thread; neither the windows nor a song change ever wait for the disk. A
// change while a copy is under way begins it again, so that both lists are
// copied as they stood at one moment; a newer copy replaces one that waits.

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
    // created when missing: at once as they are now, then after each change.
    // Temporary files that a crash left there go.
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
    // A copy of the changed lists under way.
    struct Copy {
        Job job;
        std::size_t poolDone = 0;  // entries copied so far
        std::size_t queueDone = 0;
        int restarts = 0;  // begun again for a change meanwhile
    };

    void changed(bool pool);
    // Starts a copy of the changed lists, or begins the copy under way
    // again with them.
    void startCopy();
    // Copies up to `budget` more entries; a complete copy goes to the worker,
    // else the next slice follows on the next turn of the event loop.
    void copyOn(std::size_t budget);
    void handle(const Outcome& outcome);

    const EntryListModel& m_pool;
    const EntryListModel& m_queue;
    QTimer m_timer;       // from a change to its copy
    QTimer m_sliceTimer;  // the next slice of a copy
    std::optional<Copy> m_copy;
    std::string m_playing;
    bool m_poolChanged = false;
    bool m_queueChanged = false;
    bool m_failureReported = false;
    std::uint64_t m_lastJob = 0;
    std::uint64_t m_handled = 0;  // the newest outcome handled
    std::unique_ptr<Worker> m_worker;
};

}  // namespace sonavik
