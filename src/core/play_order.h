#pragma once
// The play-order choice and the length label of the player window: which row
// of the overview list plays next when the queue is empty, and how a length
// in seconds is written.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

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

enum class PadFill { Zero, Blank };

// `number` with "0" (Zero) or " " (Blank) put in front when it is exactly one
// character long; any other text comes back unchanged.
std::string PadTwo(std::string_view number, PadFill fill);

// The length label: minutes with a leading blank below ten, ":", seconds with
// two digits. 185 → " 3:05", 605 → "10:05", 6005 → "100:05", 59 → " 0:59".
// A negative length is shown as 0.
std::string FormatLength(std::int64_t seconds);

}  // namespace sonavik
