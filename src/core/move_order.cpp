#include "core/move_order.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace sonavik {

std::size_t clampedTopRow(std::size_t topRow, std::size_t count, std::size_t visibleRows) {
    const std::size_t lastTop = count > visibleRows ? count - visibleRows : 0;
    return std::min(topRow, lastTop);
}

BlockPlacement placeDroppedBlock(std::size_t listSize, std::size_t blockSize,
                                 const ReleaseSpot& spot) {
    if (spot.outside) {
        // The row lookup answers "no row" each time: every entry is appended.
        return {listSize, blockSize};
    }
    const std::size_t top = clampedTopRow(spot.topRow, listSize, spot.visibleRows);
    const std::size_t pointRow = spot.rowOffset > std::numeric_limits<std::size_t>::max() - top
                                     ? std::numeric_limits<std::size_t>::max()
                                     : top + spot.rowOffset;
    if (pointRow < listSize) {
        // Each entry goes in at the point's row, above the one before.
        return {pointRow, 0};
    }
    // Below the last row: entries are appended while the appended rows stay
    // above the point; the entry appended right at the point's row then has
    // all later ones put in above it.
    return {listSize, std::min(blockSize, pointRow - listSize)};
}

void arrangeBlock(std::vector<std::string>& block, std::size_t inOrder) {
    if (inOrder < block.size()) {
        std::reverse(block.begin() + static_cast<std::ptrdiff_t>(inOrder), block.end());
    }
}

SplitRows takeRows(std::vector<std::string> list, std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (!rows.empty() && rows.back() >= list.size()) {
        throw std::out_of_range("row " + std::to_string(rows.back()) + " is not in a list of " +
                                std::to_string(list.size()) + " rows");
    }
    SplitRows split;
    split.taken.reserve(rows.size());
    split.kept.reserve(list.size() - rows.size());
    auto next = rows.begin();
    for (std::size_t row = 0; row < list.size(); ++row) {
        if (next != rows.end() && *next == row) {
            split.taken.push_back(std::move(list[row]));
            ++next;
        } else {
            split.kept.push_back(std::move(list[row]));
        }
    }
    return split;
}

namespace {

void insertBlock(std::vector<std::string>& list, std::vector<std::string> block,
                 const BlockPlacement& place) {
    arrangeBlock(block, place.inOrder);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(place.row),
                std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
}

}  // namespace

std::vector<std::string> moveWithinList(std::vector<std::string> list,
                                        std::vector<std::size_t> selected,
                                        const ReleaseSpot& spot) {
    SplitRows split = takeRows(std::move(list), std::move(selected));
    // The places are looked up after the moved entries have left the list.
    const BlockPlacement place = placeDroppedBlock(split.kept.size(), split.taken.size(), spot);
    insertBlock(split.kept, std::move(split.taken), place);
    return std::move(split.kept);
}

ListsAfterMove moveBetweenLists(std::vector<std::string> target, std::vector<std::string> source,
                                std::vector<std::size_t> selected, const ReleaseSpot& spot) {
    SplitRows split = takeRows(std::move(source), std::move(selected));
    const BlockPlacement place = placeDroppedBlock(target.size(), split.taken.size(), spot);
    insertBlock(target, std::move(split.taken), place);
    return {std::move(target), std::move(split.kept)};
}

}  // namespace sonavik
