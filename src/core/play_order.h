#pragma once
// The play-order choice and the length label of the player window: which row
// of the overview list plays next when the queue is empty, and how a length
// in seconds is written.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavik {

// The row to play from an overview list of `rows` entries (rows >= 1),
// drawn uniformly from 0 to rows − 2. The last row is never drawn: it is the
// song that has just ended, appended there before the draw, and it must not
// repeat at once. A list of one row gives 0, so a single song repeats. The
// draw covers lists of any length. `rows` == 0 gives 0 as well; the caller
// has nothing to take then.
template <typename Rng>
std::size_t drawRandomRow(std::size_t rows, Rng& random) {
    if (rows < 2) {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> row(0, rows - 2);
    return row(random);
}

// The same draw, but only among the rows for which `allowed(row)` holds;
// when no row of 0..rows − 2 is allowed, the plain draw. Uniform over the
// allowed rows. Fast while most rows are allowed (a few tries at random);
// otherwise one pass over the rows.
template <typename Rng, typename Allowed>
std::size_t drawRandomRowAmong(std::size_t rows, Rng& random, const Allowed& allowed) {
    if (rows < 2) {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> any(0, rows - 2);
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::size_t row = any(random);
        if (allowed(row)) {
            return row;
        }
    }
    std::vector<std::size_t> candidates;
    for (std::size_t row = 0; row + 1 < rows; ++row) {
        if (allowed(row)) {
            candidates.push_back(row);
        }
    }
    if (candidates.empty()) {
        return any(random);
    }
    std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
    return candidates[pick(random)];
}

// The entries of the last starts, newest last, for drawing songs that did
// not play just now. Lookups take constant time.
class RecentStarts {
  public:
    // Remembers `entry` as started now and forgets all but the newest
    // `capacity` starts.
    void remember(const std::string& entry, std::size_t capacity);
    // Whether `entry` is among the newest `within` starts.
    bool contains(const std::string& entry, std::size_t within) const;
    void clear();

  private:
    void forgetOldest();

    std::deque<std::string> m_order;
    // Per entry, the start number of its newest start.
    std::unordered_map<std::string, std::uint64_t> m_newest;
    std::uint64_t m_starts = 0;
};

enum class PadFill { Zero, Blank };

// `number` with "0" (Zero) or " " (Blank) put in front when it is exactly one
// character long; any other text comes back unchanged.
std::string PadTwo(std::string_view number, PadFill fill);

// The length label: minutes with a leading blank below ten, ":", seconds with
// two digits. 185 → " 3:05", 605 → "10:05", 6005 → "100:05", 59 → " 0:59".
// A negative length is shown as 0.
std::string FormatLength(std::int64_t seconds);

}  // namespace sonavik
