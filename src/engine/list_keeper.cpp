#include "engine/list_keeper.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "core/atomic_file.h"
#include "core/io_error.h"
#include "core/kept_lists.h"
#include "core/text_encoding.h"
#include "engine/entry_list_model.h"

namespace sonavik {

namespace {

// Entries copied per turn of the event loop: well under a millisecond.
constexpr std::size_t kSliceEntries = 4096;
// A copy begun again this often (lists that change on every turn, as in a
// long folder scan) is finished in one go.
constexpr int kMaxRestarts = 2;
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// Copies up to `budget` entries of `entries` from `done` on into `copy`,
// assigning into the strings there, which reuses their memory (a fresh copy
// of a long list spends most of its time asking for memory). Returns how
// many it copied.
std::size_t copySlice(const std::vector<std::string>& entries, std::vector<std::string>& copy,
                      std::size_t& done, std::size_t budget) {
    const std::size_t count = std::min(budget, entries.size() - done);
    for (std::size_t row = done; row < done + count; ++row) {
        if (row < copy.size()) {
            copy[row] = entries[row];
        } else {
            copy.push_back(entries[row]);
        }
    }
    done += count;
    return count;
}

}  // namespace

// One thread that writes the lists handed to it, newest first: a job that
// waits takes in the lists of a newer one, and lists whose write failed are
// written again with the next job.
class ListKeeper::Worker {
  public:
    Worker(std::string folder, std::function<void(const Outcome&)> report)
        : m_folder(std::move(folder)), m_report(std::move(report)), m_thread([this] { run(); }) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void submit(Job job) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_pending) {
                takeIn(*m_pending, std::move(job));
            } else {
                m_pending = std::move(job);
            }
        }
        m_wake.notify_one();
    }

    // The copy of a list written before, handed back for the next copy of
    // it; empty when there is none.
    std::vector<std::string> takeSpare(bool pool) {
        const std::lock_guard lock(m_mutex);
        return std::exchange(pool ? m_sparePool : m_spareQueue, {});
    }

    // Waits until nothing waits or is being written; the last outcome.
    Outcome waitUntilIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_pending && !m_busy; });
        return m_last;
    }

  private:
    // `into` gets the newer lists of `newer`, and its id.
    static void takeIn(Job& into, Job&& newer) {
        into.id = newer.id;
        if (newer.pool) {
            into.pool = std::move(newer.pool);
        }
        if (newer.queue) {
            into.queue = std::move(newer.queue);
        }
    }

    void run() {
        for (const std::string_view name : {kKeptPoolName, kKeptQueueName}) {
            removeLeftoverTemporaries(m_folder + "/" + std::string(name));
        }
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_pending; });
                if (!m_pending) {
                    return;
                }
                job = std::move(m_unwritten);
                m_unwritten = {};
                takeIn(job, std::move(*m_pending));
                m_pending.reset();
                m_busy = true;
            }
            Outcome outcome = write(job);
            {
                const std::lock_guard lock(m_mutex);
                if (outcome.error != 0) {
                    m_unwritten = std::move(job);
                } else {
                    if (job.pool) {
                        m_sparePool = std::move(*job.pool);
                    }
                    if (job.queue) {
                        m_spareQueue = std::move(*job.queue);
                    }
                }
                m_busy = false;
                m_last = outcome;
            }
            m_idle.notify_all();
            m_report(outcome);
        }
    }

    Outcome write(const Job& job) const {
        Outcome outcome{job.id, 0, {}};
        if (!job.pool && !job.queue) {
            return outcome;
        }
        try {
            writeKeptLists(m_folder, job.pool ? &*job.pool : nullptr,
                           job.queue ? &*job.queue : nullptr);
        } catch (const IoError& error) {
            outcome.error = error.code();
            outcome.path = error.path();
        } catch (const std::bad_alloc&) {
            outcome.error = ENOMEM;
            outcome.path = m_folder;
        }
        return outcome;
    }

    const std::string m_folder;
    const std::function<void(const Outcome&)> m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Job> m_pending;
    Job m_unwritten;
    std::vector<std::string> m_sparePool;
    std::vector<std::string> m_spareQueue;
    Outcome m_last;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts when everything above exists
};

ListKeeper::ListKeeper(const EntryListModel& pool, const EntryListModel& queue, std::string folder,
                       QObject* parent)
    : QObject(parent), m_pool(pool), m_queue(queue) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWriteDelay);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        startCopy();
        copyOn(kSliceEntries);
    });
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, [this] { copyOn(kSliceEntries); });

    for (const EntryListModel* model : {&pool, &queue}) {
        const bool isPool = model == &pool;
        const auto mark = [this, isPool] { changed(isPool); };
        connect(model, &QAbstractItemModel::rowsInserted, this, mark);
        connect(model, &QAbstractItemModel::rowsRemoved, this, mark);
        connect(model, &QAbstractItemModel::rowsMoved, this, mark);
        connect(model, &QAbstractItemModel::modelReset, this, mark);
        connect(model, &QAbstractItemModel::layoutChanged, this, mark);
        connect(model, &QAbstractItemModel::dataChanged, this, mark);
    }

    m_worker = std::make_unique<Worker>(std::move(folder), [this](const Outcome& outcome) {
        // From the worker thread: the outcome is handled on the keeper's own.
        QMetaObject::invokeMethod(
            this, [this, outcome] { handle(outcome); }, Qt::QueuedConnection);
    });
    // The files may hold other lists than the ones kept from now on (a
    // playlist named at start, or a start without the kept lists). Copied
    // whole at start-up, where it costs the windows nothing.
    m_poolChanged = true;
    m_queueChanged = true;
    startCopy();
    copyOn(kAll);
}

ListKeeper::~ListKeeper() {
    m_worker.reset();  // before the members its reports reach
}

void ListKeeper::setPlayingEntry(std::string entry) {
    if (entry != m_playing) {
        m_playing = std::move(entry);
        changed(true);
    }
}

void ListKeeper::setWriteDelay(std::chrono::milliseconds delay) {
    m_timer.setInterval(delay);
}

void ListKeeper::changed(bool pool) {
    (pool ? m_poolChanged : m_queueChanged) = true;
    if (m_copy) {
        // What was copied may stand elsewhere now, or have moved to the other list.
        startCopy();
    } else if (!m_timer.isActive()) {
        // Not restarted by later changes: under steady changes (a song every
        // few seconds) the files must still follow within the delay.
        m_timer.start();
    }
}

void ListKeeper::startCopy() {
    m_timer.stop();
    if (m_copy) {
        ++m_copy->restarts;
        m_copy->poolDone = 0;
        m_copy->queueDone = 0;
    } else {
        m_copy.emplace();
        m_copy->job.id = ++m_lastJob;
    }
    const auto include = [this](bool pool, std::optional<std::vector<std::string>>& list) {
        if (!list) {
            list = m_worker->takeSpare(pool);
        }
        // Moves the strings along, keeping their memory.
        list->reserve((pool ? m_pool : m_queue).size() + 1);
    };
    if (m_poolChanged || m_copy->job.pool) {
        include(true, m_copy->job.pool);
    }
    if (m_queueChanged || m_copy->job.queue) {
        include(false, m_copy->job.queue);
    }
    m_poolChanged = false;
    m_queueChanged = false;
}

void ListKeeper::copyOn(std::size_t budget) {
    Copy& copy = *m_copy;
    if (copy.restarts > kMaxRestarts) {
        budget = kAll;
    }
    if (copy.job.pool) {
        budget -= copySlice(m_pool.entries(), *copy.job.pool, copy.poolDone, budget);
    }
    if (copy.job.queue) {
        copySlice(m_queue.entries(), *copy.job.queue, copy.queueDone, budget);
    }
    const bool complete = (!copy.job.pool || copy.poolDone == m_pool.size()) &&
                          (!copy.job.queue || copy.queueDone == m_queue.size());
    if (!complete) {
        m_sliceTimer.start();
        return;
    }
    if (copy.job.pool) {
        copy.job.pool->resize(copy.poolDone);
        if (!m_playing.empty()) {
            copy.job.pool->push_back(m_playing);
        }
    }
    if (copy.job.queue) {
        copy.job.queue->resize(copy.queueDone);
    }
    Job job = std::move(copy.job);
    m_copy.reset();
    m_worker->submit(std::move(job));
}

bool ListKeeper::flushNow() {
    if (!m_copy || m_poolChanged || m_queueChanged) {
        // Also with nothing changed: lists whose write failed go out again.
        startCopy();
    }
    m_sliceTimer.stop();
    copyOn(kAll);
    const Outcome outcome = m_worker->waitUntilIdle();
    handle(outcome);
    return outcome.error == 0;
}

void ListKeeper::handle(const Outcome& outcome) {
    if (outcome.id <= m_handled) {
        return;  // flushNow() handled a newer one already
    }
    m_handled = outcome.id;
    if (outcome.error == 0) {
        m_failureReported = false;
    } else if (!m_failureReported) {
        m_failureReported = true;
        emit writeFailed(QStringLiteral("Die Listen können nicht gesichert werden: %1")
                             .arg(QString::fromStdString(IoErrorText(outcome.error))),
                         QString::fromStdString(ToDisplayUtf8(outcome.path)));
    }
    emit writeFinished(outcome.error == 0);
}

}  // namespace sonavik
