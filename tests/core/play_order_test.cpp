/*
 * Checks drawRandomRow, which picks a row to play next and never picks the last row, where the
 * song that just ended sits. It tests the one- and two-row cases, an even spread and reach beyond
 * 65535 rows. It also checks that PadTwo pads a one-character text to two, and that FormatLength
 * builds m:ss labels with a blank-padded minute field.
 */
#include "core/play_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sonavik {
namespace {

TEST(DrawRandomRow, SmallListsHaveOnlyOneChoice) {
    // One row: the only song repeats. Two rows: the first, every time, since
    // the last row is the song that just ended.
    for (std::uint64_t seed = 0; seed < 500; ++seed) {
        std::mt19937_64 random(seed);
        // With one row, row 0 is the only answer, even though it is also the last row.
        EXPECT_EQ(drawRandomRow(1, random), 0u);
        EXPECT_EQ(drawRandomRow(2, random), 0u);
    }
}

TEST(DrawRandomRow, EveryRowButTheLastIsDrawnAboutEquallyOften) {
    constexpr std::size_t kRows = 10;
    constexpr int kDraws = 90000;
    std::mt19937_64 random(42);
    std::vector<int> hits(kRows, 0);
    for (int i = 0; i < kDraws; ++i) {
        const std::size_t row = drawRandomRow(kRows, random);
        ASSERT_LT(row, kRows);
        ++hits[row];
    }
    // 90000 draws over the nine allowed rows expect 10000 each, with a standard deviation of
    // √(90000·(1/9)·(8/9)) ≈ 94.
    EXPECT_EQ(hits[kRows - 1], 0);
    // 10,000 expected per row; five standard deviations are about 475.
    for (std::size_t row = 0; row + 1 < kRows; ++row) {
        EXPECT_NEAR(hits[row], kDraws / 9, 500) << "row " << row;
    }
}

TEST(DrawRandomRow, CoversListsBeyondSixteenBits) {
    constexpr std::size_t kRows = 1'000'000;
    std::mt19937_64 random(7);
    std::size_t highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::size_t row = drawRandomRow(kRows, random);
        // The last row, 999999, must never come up.
        ASSERT_LE(row, kRows - 2);
        highest = std::max(highest, row);
    }
    // A draw limited to 16 bits could never pass 65535, and 2000 even draws over a million rows
    // almost surely will.
    EXPECT_GT(highest, std::size_t{65535});
}

TEST(LengthLabel, PadTwoFillsOneCharacterOnly) {
    EXPECT_EQ(PadTwo("5", PadFill::Zero), "05");
    EXPECT_EQ(PadTwo("5", PadFill::Blank), " 5");
    EXPECT_EQ(PadTwo("12", PadFill::Zero), "12");
    EXPECT_EQ(PadTwo("123", PadFill::Blank), "123");
    // Only a text of exactly one character is padded. An empty text stays empty.
    EXPECT_EQ(PadTwo("", PadFill::Zero), "");
}

TEST(LengthLabel, MinutesAndSeconds) {
    struct Case {
        std::int64_t seconds;
        const char* label;
    };
    const Case cases[] = {
        {0, " 0:00"},    {1, " 0:01"},     {59, " 0:59"},  {60, " 1:00"},
        {185, " 3:05"},  {599, " 9:59"},   {600, "10:00"}, {605, "10:05"},
        {5999, "99:59"}, {6005, "100:05"}, {-3, " 0:00"},
    };
    // Minutes are padded to two places with a blank and widen past 99 (6005 s gives 100:05). A
    // negative length shows as 0:00.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLength(c.seconds), c.label) << c.seconds << " s";
    }
}

}  // namespace
}  // namespace sonavik
