#include "core/move_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <stdexcept>
#include <string_view>

namespace sonavik {
namespace {

using Rows = std::vector<std::string>;

// A list as the drop walks it, one row at a time: the row under the release
// point is looked up anew for every entry, and the top row moves up when the
// list gets too short to be scrolled that far. Rows are views of texts kept
// in `texts`, so the walk stays quick on a few thousand rows.
struct WalkedList {
    std::deque<std::string> texts;
    std::vector<std::string_view> rows;
    std::vector<char> selected;
    std::size_t top = 0;
    std::size_t visible = 0;

    Rows strings() const { return {rows.begin(), rows.end()}; }
    long rowAt(const ReleaseSpot& spot) const {
        if (spot.outside) {
            return -1;
        }
        const std::size_t row = top + spot.rowOffset;
        return static_cast<long>(std::min(row, rows.size()));
    }
    void insert(long row, std::string_view text) {
        const std::size_t at = row < 0 ? rows.size() : static_cast<std::size_t>(row);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), text);
        selected.insert(selected.begin() + static_cast<std::ptrdiff_t>(at), false);
    }
    void remove(std::size_t row) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
        selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(row));
        if (rows.size() <= visible) {
            top = 0;
        } else if (top > rows.size() - visible) {
            top = rows.size() - visible;
        }
    }
};

// The move within a list, entry by entry through a scratch list.
void walkWithin(WalkedList& list, const ReleaseSpot& spot) {
    std::deque<std::string_view> scratch;
    for (std::size_t i = list.rows.size(); i-- > 0;) {
        if (list.selected[i]) {
            scratch.push_front(list.rows[i]);
            list.remove(i);
        }
    }
    for (const std::string_view entry : scratch) {
        list.insert(list.rowAt(spot), entry);
    }
}

// The move between lists: every copy is in the target before anything
// leaves the source.
void walkBetween(WalkedList& target, WalkedList& source, const ReleaseSpot& spot) {
    for (std::size_t i = 0; i < source.rows.size(); ++i) {
        if (source.selected[i]) {
            target.insert(target.rowAt(spot), source.rows[i]);
        }
    }
    for (std::size_t i = source.rows.size(); i-- > 0;) {
        if (source.selected[i]) {
            source.remove(i);
        }
    }
}

Rows letters(const std::string& text) {
    Rows rows;
    for (const char c : text) {
        rows.emplace_back(1, c);
    }
    return rows;
}

std::string joined(const Rows& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row;
    }
    return text;
}

ReleaseSpot onRow(std::size_t offset, std::size_t top = 0, std::size_t visible = 10) {
    return {false, offset, top, visible};
}

// `list` after its rows at `selected` have been moved within it to `spot`.
Rows movedWithin(const Rows& list, std::vector<std::size_t> selected, const ReleaseSpot& spot) {
    Rows moved;
    for (const std::size_t row : orderAfterMoveWithin(list.size(), std::move(selected), spot)) {
        moved.push_back(list[row]);
    }
    return moved;
}

// Both lists after the rows of `source` at `selected` (ascending) have been
// dropped into `target` at `spot`, put together from the placement as the
// list widget does it.
struct ListsAfterMove {
    Rows target;
    Rows source;
};
ListsAfterMove movedBetween(Rows target, const Rows& source,
                            const std::vector<std::size_t>& selected, const ReleaseSpot& spot) {
    std::vector<char> moved(source.size(), 0);
    for (const std::size_t row : selected) {
        moved.at(row) = 1;
    }
    Rows block;
    Rows kept;
    for (std::size_t row = 0; row < source.size(); ++row) {
        (moved[row] != 0 ? block : kept).push_back(source[row]);
    }
    const BlockPlacement place = placeDroppedBlock(target.size(), block.size(), spot);
    arrangeBlock(block, place.inOrder);
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(place.row), block.begin(),
                  block.end());
    return {std::move(target), std::move(kept)};
}

TEST(MoveOrder, WithinListReleasedOnEachRow) {
    // A B C D E, all visible from row 0, B and C moved.
    const struct {
        std::size_t releaseRow;
        const char* expected;
    } cases[] = {{0, "CBADE"}, {1, "ACBDE"}, {2, "ADCBE"}, {3, "ADECB"}, {4, "ADEBC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.releaseRow);
        EXPECT_EQ(joined(movedWithin(letters("ABCDE"), {1, 2}, onRow(c.releaseRow))), c.expected);
    }
}

TEST(MoveOrder, WholeListOnItsTopRowComesBackReversed) {
    EXPECT_EQ(joined(movedWithin(letters("ABCDEFG"), {0, 1, 2, 3, 4, 5, 6}, onRow(0))), "GFEDCBA");
    // Scrolled: the top visible row is row 3 before the move, but with all
    // rows gone the list is back at its top.
    EXPECT_EQ(joined(movedWithin(letters("ABCDEFG"), {0, 1, 2, 3, 4, 5, 6}, onRow(0, 3, 4))),
              "GFEDCBA");
}

TEST(MoveOrder, BetweenLists) {
    // Queue X Y, overview P Q R with P and R selected, released on Y.
    ListsAfterMove moved = movedBetween(letters("XY"), letters("PQR"), {0, 2}, onRow(1));
    EXPECT_EQ(joined(moved.target), "XRPY");
    EXPECT_EQ(joined(moved.source), "Q");
    // Over the scroll bar or the border: appended in order.
    moved = movedBetween(letters("XY"), letters("PQRS"), {0, 2, 3}, {true, 0, 0, 10});
    EXPECT_EQ(joined(moved.target), "XYPRS");
    EXPECT_EQ(joined(moved.source), "Q");
}

TEST(MoveOrder, BelowTheLastRow) {
    // Target X Y (rows 0, 1); the point's row r lies k = r - 1 places from
    // the old end: e1..e(k-1) in order, then en..ek.
    const struct {
        std::size_t pointRow;
        const char* expected;
    } cases[] = {{2, "XYEDCBA"}, {3, "XYAEDCB"}, {4, "XYABEDC"}, {6, "XYABCDE"}, {9, "XYABCDE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointRow);
        const ListsAfterMove moved =
            movedBetween(letters("XY"), letters("ABCDE"), {0, 1, 2, 3, 4}, onRow(c.pointRow));
        EXPECT_EQ(joined(moved.target), c.expected);
        EXPECT_TRUE(moved.source.empty());
    }
}

TEST(MoveOrder, NothingSelectedChangesNothing) {
    EXPECT_EQ(joined(movedWithin(letters("ABC"), {}, onRow(0))), "ABC");
    const ListsAfterMove moved = movedBetween(letters("XY"), letters("PQ"), {}, onRow(0));
    EXPECT_EQ(joined(moved.target), "XY");
    EXPECT_EQ(joined(moved.source), "PQ");
}

TEST(MoveOrder, RowsOutsideTheListAreRefused) {
    EXPECT_THROW(orderAfterMoveWithin(3, {1, 3}, onRow(0)), std::out_of_range);
    // Any order and repeats are fine; outside the list the moved rows go last.
    EXPECT_EQ(joined(movedWithin(letters("ABCD"), {3, 1, 3}, {true, 0, 0, 10})), "ACBD");
}

TEST(MoveOrder, TopRowClampsToTheLastFullPage) {
    EXPECT_EQ(clampedTopRow(50, 100, 10), 50u);
    EXPECT_EQ(clampedTopRow(95, 100, 10), 90u);
    EXPECT_EQ(clampedTopRow(5, 8, 10), 0u);
    EXPECT_EQ(clampedTopRow(7, 7, 0), 7u);  // no full row fits: the top may reach the end
}

// Random lists, selections and release points against the walk above.
TEST(MoveOrder, SameResultAsTheEntryByEntryWalk) {
    std::mt19937 random(20240611);
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    const auto makeList = [&](const std::string& name, std::size_t size, std::size_t visible) {
        WalkedList list;
        for (std::size_t i = 0; i < size; ++i) {
            list.rows.push_back(list.texts.emplace_back(name + std::to_string(i)));
        }
        // Selections: none, one row, sparse, dense, all, one run.
        const std::size_t kind = pick(0, 5);
        const std::size_t runStart = pick(0, size), runEnd = pick(runStart, size);
        const double density = kind == 2 ? 0.02 : 0.6;
        for (std::size_t i = 0; i < size; ++i) {
            bool selected = false;
            switch (kind) {
                case 1:
                    selected = i == runStart;
                    break;
                case 2:
                case 3:
                    selected = std::bernoulli_distribution(density)(random);
                    break;
                case 4:
                    selected = true;
                    break;
                case 5:
                    selected = i >= runStart && i < runEnd;
                    break;
                default:
                    break;
            }
            list.selected.push_back(selected);
        }
        list.visible = visible;
        list.top = pick(0, size > visible ? size - visible : 0);
        return list;
    };
    const auto selectedRows = [](const WalkedList& list) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < list.rows.size(); ++i) {
            if (list.selected[i]) {
                rows.push_back(i);
            }
        }
        return rows;
    };
    const auto randomSize = [&] {
        const std::size_t band = pick(0, 39);
        return band < 20 ? pick(0, 20) : band < 39 ? pick(0, 300) : pick(1000, 3000);
    };

    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t visible = pick(0, 3) == 0 ? pick(0, 3) : pick(4, 40);
        ReleaseSpot spot;
        spot.outside = pick(0, 9) == 0;
        spot.rowOffset = pick(0, visible);  // a partly shown row below the last full one, too
        spot.visibleRows = visible;

        WalkedList list = makeList("a", randomSize(), visible);
        spot.topRow = list.top;
        const Rows within = movedWithin(list.strings(), selectedRows(list), spot);
        walkWithin(list, spot);
        ASSERT_EQ(within, list.strings());

        WalkedList target = makeList("t", randomSize(), visible);
        WalkedList source = makeList("s", randomSize(), visible);
        spot.topRow = target.top;
        const std::vector<std::size_t> moved = selectedRows(source);
        const std::vector<char> targetSelection = target.selected;
        const BlockPlacement place = placeDroppedBlock(target.rows.size(), moved.size(), spot);
        const ListsAfterMove between =
            movedBetween(target.strings(), source.strings(), moved, spot);
        walkBetween(target, source, spot);
        ASSERT_EQ(between.target, target.strings());
        ASSERT_EQ(between.source, source.strings());
        // The moved entries form one block at the placement's row: the
        // target's own rows keep their order and their selection around it.
        std::vector<char> expectedSelection = targetSelection;
        expectedSelection.insert(expectedSelection.begin() + static_cast<std::ptrdiff_t>(place.row),
                                 moved.size(), char{0});
        ASSERT_EQ(target.selected, expectedSelection);
    }
}

}  // namespace
}  // namespace sonavik
