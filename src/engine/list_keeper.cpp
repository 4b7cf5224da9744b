#include "engine/list_keeper.h"

#include <QMetaObject>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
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
    connect(&m_timer, &QTimer::timeout, this, &ListKeeper::handOver);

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
    // Not restarted by later changes: under steady changes (a song every
    // few seconds) the files must still follow within the delay.
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void ListKeeper::handOver() {
    m_timer.stop();
    Job job;
    job.id = ++m_lastJob;
    if (m_poolChanged) {
        const std::vector<std::string>& entries = m_pool.entries();
        std::vector<std::string>& copy = job.pool.emplace();
        copy.reserve(entries.size() + 1);
        copy.assign(entries.begin(), entries.end());
        if (!m_playing.empty()) {
            copy.push_back(m_playing);
        }
    }
    if (m_queueChanged) {
        job.queue = m_queue.entries();
    }
    m_poolChanged = false;
    m_queueChanged = false;
    m_worker->submit(std::move(job));
}

bool ListKeeper::flushNow() {
    handOver();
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
