#pragma once
// What guests may do with the two lists, apart from how they reach us: see
// what plays and the next titles of the queue, search the pool's titles,
// and wish a pool song to the end of the queue, within fair rules. Guests
// see titles only: songs are named to them by ids drawn at random, which
// say nothing about the entry and stop working with the next switch-on.

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonavik {

class JukeboxEngine;

// Why a song cannot be wished now.
enum class WishRefusal {
    None,
    UnknownSong,     // no such id, or the song has left the pool
    PlayingNow,      // it plays right now
    InQueue,         // the same entry waits in the queue already
    PlayedRecently,  // it started within the last 30 minutes
    GuestHasEnough,  // this guest has 3 songs waiting already
};

// One short German sentence for the guest; empty for WishRefusal::None.
QString refusalSentence(WishRefusal refusal);

class GuestWishes {
  public:
    static constexpr std::size_t kMaxWaitingPerGuest = 3;
    static constexpr std::int64_t kReplayBlockMs = 30 * 60 * 1000;
    static constexpr std::size_t kMaxResults = 50;
    // A steady clock in milliseconds.
    using Clock = std::function<std::int64_t()>;

    explicit GuestWishes(JukeboxEngine& engine);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Every id handed out so far stops working (a new switch-on).
    void renewIds();
    // The engine has started `entry` (for the replay block).
    void noteStarted(const std::string& entry);

    struct Found {
        QString id;
        QString title;
        WishRefusal refusal = WishRefusal::None;  // why it cannot be wished now
    };
    // Pool songs whose title contains `text` (case not counted), in pool
    // order, at most kMaxResults; `more` tells whether there were more.
    std::vector<Found> search(const QString& text, bool& more);

    struct Waiting {
        QString title;
        std::size_t place = 0;  // in the queue, counted from 1
    };
    // The songs `guest` wished that still wait in the queue.
    std::vector<Waiting> waitingFor(const QString& guest);

    struct Result {
        WishRefusal refusal = WishRefusal::None;
        QString title;
        std::size_t place = 0;  // in the queue, counted from 1, when lined up
    };
    // Moves the song `id` from the pool to the end of the queue for `guest`,
    // unless a rule refuses it; then nothing changes.
    Result wish(const QString& id, const QString& guest);

    // What plays now (empty when nothing does) and the queue's first titles.
    QString nowPlayingTitle() const;
    std::vector<QString> nextTitles(std::size_t count) const;

  private:
    QString idOf(const std::string& entry);
    bool playedRecently(const std::string& entry) const;
    std::size_t pruneWaiting(std::vector<std::string>& wished) const;

    JukeboxEngine& m_engine;
    Clock m_clock;
    std::unordered_map<std::string, QString> m_idOfEntry;
    QHash<QString, std::string> m_entryOfId;
    std::vector<std::pair<std::string, std::int64_t>> m_started;  // entry, start time
    QHash<QString, std::vector<std::string>> m_wishedBy;          // guest → entries
};

// The title guests see of `entry`: no path, decoded for display.
QString guestTitle(const std::string& entry);

}  // namespace sonavik
