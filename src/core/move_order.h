#pragma once
// Where dragged entries end up. A drop puts the moved entries in one at a
// time, each at the row under the release point as the target list answers
// it at that moment: the first entry pushes the row under the point down,
// the next one lands above it, and so on. Below the last row the first
// entries are appended in order until an appended row lies under the point.
// These functions compute the resulting order in one pass, so a drop of
// tens of thousands of entries is one list change instead of one per entry.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sonavik {

// The release point as the target list's row lookup sees it.
struct ReleaseSpot {
    bool outside = false;         // outside the client area (border, scroll bar): append
    std::size_t rowOffset = 0;    // whole rows from the top row down to the point
    std::size_t topRow = 0;       // the list's top row when the drop begins
    std::size_t visibleRows = 0;  // rows that fit wholly into the client area
};

// The top row of a list of `count` rows that was scrolled to `topRow`: a
// list never scrolls past its last full page, so the top row moves up when
// the list gets shorter, and stays when it grows.
std::size_t clampedTopRow(std::size_t topRow, std::size_t count, std::size_t visibleRows);

// Where a block of `blockSize` entries, dropped one by one at `spot` into a
// list of `listSize` rows, ends up: as one block starting at `row`, whose
// first `inOrder` entries keep their order, followed by the others reversed.
struct BlockPlacement {
    std::size_t row = 0;
    std::size_t inOrder = 0;
};
BlockPlacement placeDroppedBlock(std::size_t listSize, std::size_t blockSize,
                                 const ReleaseSpot& spot);

// Reverses the entries of `block` after the first `inOrder` (none when
// `inOrder` is at least the block's size).
template <typename Entry>
void arrangeBlock(std::vector<Entry>& block, std::size_t inOrder) {
    if (inOrder < block.size()) {
        std::reverse(block.begin() + static_cast<std::ptrdiff_t>(inOrder), block.end());
    }
}

// The order of a list of `size` rows after its rows at `selected` have been
// moved within it to `spot` (whose top row is the list's before the move):
// element i is the row, counted before the move, that ends up as row i.
// `selected` may come in any order and repeat a row. A spot outside the list
// puts the selected rows after all others, each part in list order. Throws
// std::out_of_range for a selected row that the list does not have.
std::vector<std::size_t> orderAfterMoveWithin(std::size_t size, std::vector<std::size_t> selected,
                                              const ReleaseSpot& spot);

}  // namespace sonavik
