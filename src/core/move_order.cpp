#include "core/move_order.h"

#include <limits>
#include <stdexcept>
#include <string>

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

std::vector<std::size_t> orderAfterMoveWithin(std::size_t size, std::vector<std::size_t> selected,
                                              const ReleaseSpot& spot) {
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (!selected.empty() && selected.back() >= size) {
        throw std::out_of_range("row " + std::to_string(selected.back()) + " is not in a list of " +
                                std::to_string(size) + " rows");
    }
    std::vector<std::size_t> order;
    order.reserve(size);
    auto next = selected.begin();
    for (std::size_t row = 0; row < size; ++row) {
        if (next != selected.end() && *next == row) {
            ++next;
        } else {
            order.push_back(row);
        }
    }
    // The places are looked up after the moved rows have left the list.
    const BlockPlacement place = placeDroppedBlock(order.size(), selected.size(), spot);
    arrangeBlock(selected, place.inOrder);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(place.row), selected.begin(),
                 selected.end());
    return order;
}

}  // namespace sonavik
