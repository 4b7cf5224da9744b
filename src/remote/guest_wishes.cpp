/*
 * Connects guest requests to the engine's pool and queue. Songs are handed out under random ids,
 * so a guest names a song only by an id received from a search, and a wish lines the song up
 * through the engine. m_idOfEntry and m_entryOfId hold that mapping in both directions until
 * renewIds or the size limit clears it. m_started records song starts for the replay block.
 * m_wishedBy lists, per guest id, the entries that guest lined up; entries no longer in the queue
 * are pruned before counting, so a guest's allowance returns as its songs play or leave the queue.
 */
#include "remote/guest_wishes.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/entry.h"
#include "core/list_search.h"
#include "core/text_encoding.h"
#include "engine/jukebox_engine.h"

namespace sonavik {

namespace {

// Ids beyond this many (the pool churns a lot while guests search) are all
// dropped at once; a guest holding an old one searches again.
constexpr std::size_t kMaxIdsOverPool = 10000;
// Guests with nothing waiting are forgotten once this many are known.
constexpr std::size_t kGuestsBeforeSweep = 1000;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A linear scan, used on the queue and on a guest's short wish list.
bool contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

// Turns an entry into the title guests see, through VisibleTitle and ToDisplayUtf8; every title on
// the page and in the JSON answers passes through here.
QString guestTitle(const std::string& entry) {
    return QString::fromStdString(ToDisplayUtf8(VisibleTitle(entry)));
}

QString refusalSentence(WishRefusal refusal) {
    switch (refusal) {
        // None gives an empty string, which search sends as the note of a song that may be wished.
        case WishRefusal::None:
            return {};
        case WishRefusal::UnknownSong:
            return QStringLiteral("Dieses Lied ist nicht mehr in der Liste.");
        case WishRefusal::PlayingNow:
            return QStringLiteral("Dieses Lied läuft gerade.");
        case WishRefusal::InQueue:
            return QStringLiteral("Dieses Lied steht schon in der Playlist.");
        case WishRefusal::PlayedRecently:
            return QStringLiteral("Dieses Lied lief vor weniger als 30 Minuten.");
        case WishRefusal::GuestHasEnough:
            return QStringLiteral("Du hast schon 3 Wünsche in der Playlist.");
    }
    return {};
}

GuestWishes::GuestWishes(JukeboxEngine& engine) : m_engine(engine), m_clock(steadyMs) {}

// Clearing both maps together keeps them inverse to each other. Every id handed out before then
// answers UnknownSong.
void GuestWishes::renewIds() {
    m_idOfEntry.clear();
    m_entryOfId.clear();
}

void GuestWishes::noteStarted(const std::string& entry) {
    const std::int64_t now = m_clock();
    // Each start replaces an earlier record of the same entry and drops records older than
    // kReplayBlockMs. m_started therefore holds at most one record per entry, each within the
    // block.
    std::erase_if(m_started, [&](const auto& start) {
        return start.first == entry || now - start.second >= kReplayBlockMs;
    });
    m_started.emplace_back(entry, now);
}

bool GuestWishes::playedRecently(const std::string& entry) const {
    const std::int64_t now = m_clock();
    return std::any_of(m_started.begin(), m_started.end(), [&](const auto& start) {
        return start.first == entry && now - start.second < kReplayBlockMs;
    });
}

// An entry keeps the same id while the maps live, so repeated searches show the same ids.
QString GuestWishes::idOf(const std::string& entry) {
    if (const auto known = m_idOfEntry.find(entry); known != m_idOfEntry.end()) {
        return known->second;
    }
    // Once the maps hold the pool's size plus 10000 ids, all of them are dropped before a new one
    // is added.
    if (m_idOfEntry.size() >= m_engine.pool().size() + kMaxIdsOverPool) {
        renewIds();
    }
    QString id;
    // A random 64-bit number in hex, left-padded to 16 digits; 0xabc becomes 0000000000000abc. The
    // loop draws again if the id is already in use.
    do {
        id = QString::number(QRandomGenerator::system()->generate64(), 16)
                 .rightJustified(16, QLatin1Char('0'));
    } while (m_entryOfId.contains(id));
    m_idOfEntry.emplace(entry, id);
    m_entryOfId.insert(id, entry);
    return id;
}

std::vector<GuestWishes::Found> GuestWishes::search(const QString& text, bool& more) {
    const std::vector<std::string>& pool = m_engine.pool().entries();
    // One row more than kMaxResults is asked for only to learn whether more matches exist; that
    // extra row is never returned.
    const std::vector<std::size_t> rows =
        findTitleMatches(pool, text.toStdString(), kMaxResults + 1);
    more = rows.size() > kMaxResults;
    const std::vector<std::string>& queue = m_engine.queue().entries();
    // The views point into the engine's queue vector, which nothing in this function modifies. The
    // set is built only when there are matches to check.
    std::unordered_set<std::string_view> queued;
    if (!rows.empty()) {
        queued.insert(queue.begin(), queue.end());
    }
    std::vector<Found> found;
    for (std::size_t i = 0; i < rows.size() && i < kMaxResults; ++i) {
        const std::string& entry = pool[rows[i]];
        Found song;
        song.id = idOf(entry);
        song.title = guestTitle(entry);
        // A queued song is marked InQueue before the replay check, in the same order wish uses.
        if (queued.contains(entry)) {
            song.refusal = WishRefusal::InQueue;
        } else if (playedRecently(entry)) {
            song.refusal = WishRefusal::PlayedRecently;
        }
        found.push_back(std::move(song));
    }
    return found;
}

// Removes from wished every entry no longer in the queue and returns how many remain.
std::size_t GuestWishes::pruneWaiting(std::vector<std::string>& wished) const {
    const std::vector<std::string>& queue = m_engine.queue().entries();
    std::erase_if(wished, [&](const std::string& entry) { return !contains(queue, entry); });
    return wished.size();
}

std::vector<GuestWishes::Waiting> GuestWishes::waitingFor(const QString& guest) {
    std::vector<Waiting> waiting;
    const auto it = m_wishedBy.find(guest);
    if (it == m_wishedBy.end()) {
        return waiting;
    }
    const std::vector<std::string>& queue = m_engine.queue().entries();
    for (const std::string& entry : *it) {
        const auto row = std::find(queue.begin(), queue.end(), entry);
        if (row != queue.end()) {
            // place is 1-based, so the queue's first entry is place 1.
            waiting.push_back(
                {guestTitle(entry), static_cast<std::size_t>(row - queue.begin()) + 1});
        }
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const Waiting& a, const Waiting& b) { return a.place < b.place; });
    return waiting;
}

GuestWishes::Result GuestWishes::wish(const QString& id, const QString& guest) {
    Result result;
    const auto known = m_entryOfId.find(id);
    if (known == m_entryOfId.end()) {
        result.refusal = WishRefusal::UnknownSong;
        return result;
    }
    const std::string entry = *known;  // a copy: lining up may renew the ids
    result.title = guestTitle(entry);
    const std::vector<std::string>& pool = m_engine.pool().entries();
    const auto row = std::find(pool.begin(), pool.end(), entry);
    // operator[] creates an empty list for a new guest. The refusal path removes it again, so
    // refused guests leave no entry behind.
    std::vector<std::string>& wished = m_wishedBy[guest];
    // The checks run in this order and the first that applies decides the refusal. The pool lookup
    // comes after the queue check, so a queued song is InQueue even if it has left the pool; the
    // guest's own wishes are pruned and counted only when every earlier check passes.
    if (entry == m_engine.currentEntry()) {
        result.refusal = WishRefusal::PlayingNow;
    } else if (contains(m_engine.queue().entries(), entry)) {
        result.refusal = WishRefusal::InQueue;
    } else if (row == pool.end()) {
        result.refusal = WishRefusal::UnknownSong;
    } else if (playedRecently(entry)) {
        result.refusal = WishRefusal::PlayedRecently;
    } else if (pruneWaiting(wished) >= kMaxWaitingPerGuest) {
        result.refusal = WishRefusal::GuestHasEnough;
    }
    if (result.refusal != WishRefusal::None) {
        if (wished.empty()) {
            m_wishedBy.remove(guest);
        }
        return result;
    }
    // lineUpFromPool returns a 0-based queue row; adding one gives the place the guest sees.
    result.place = m_engine.lineUpFromPool(static_cast<std::size_t>(row - pool.begin())) + 1;
    wished.push_back(entry);
    // Beyond kGuestsBeforeSweep guests, every guest whose wished songs have all left the queue is
    // forgotten.
    if (static_cast<std::size_t>(m_wishedBy.size()) > kGuestsBeforeSweep) {
        m_wishedBy.removeIf(
            [this](auto guestWishes) { return pruneWaiting(guestWishes.value()) == 0; });
    }
    return result;
}

// An empty current entry means nothing plays and yields a null QString, which the page shows as
// its nothing-plays sentence.
QString GuestWishes::nowPlayingTitle() const {
    const std::string& entry = m_engine.currentEntry();
    return entry.empty() ? QString() : guestTitle(entry);
}

// Returns at most count titles from the front of the queue, fewer when the queue is shorter.
std::vector<QString> GuestWishes::nextTitles(std::size_t count) const {
    const std::vector<std::string>& queue = m_engine.queue().entries();
    std::vector<QString> titles;
    for (std::size_t i = 0; i < queue.size() && i < count; ++i) {
        titles.push_back(guestTitle(queue[i]));
    }
    return titles;
}

}  // namespace sonavik
