/*
 * RecentStarts numbers each start with a running counter. m_order keeps the kept starts oldest
 * first, and m_newest maps each entry to its newest start's number, so contains compares numbers
 * instead of scanning the deque.
 */
#include "core/play_order.h"

namespace sonavik {

std::string PadTwo(std::string_view number, PadFill fill) {
    std::string text(number);
    if (text.size() == 1) {
        text.insert(text.begin(), fill == PadFill::Zero ? '0' : ' ');
    }
    return text;
}

std::string FormatLength(std::int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    // 185 gives "3" and "5", padded to " 3" and "05": " 3:05".
    return PadTwo(std::to_string(seconds / 60), PadFill::Blank) + ":" +
           PadTwo(std::to_string(seconds % 60), PadFill::Zero);
}

void RecentStarts::remember(const std::string& entry, std::size_t capacity) {
    ++m_starts;
    m_order.push_back(entry);
    m_newest[entry] = m_starts;
    while (m_order.size() > capacity) {
        forgetOldest();
    }
}

bool RecentStarts::contains(const std::string& entry, std::size_t within) const {
    const auto found = m_newest.find(entry);
    // With 10 starts and the entry's newest at 8, the difference is 2, so within 3 holds and
    // within 2 does not.
    return found != m_newest.end() && m_starts - found->second < within;
}

void RecentStarts::clear() {
    m_order.clear();
    // m_starts keeps counting, so later start numbers still rise.
    m_newest.clear();
}

void RecentStarts::forgetOldest() {
    // With 10 starts and 4 kept, the oldest kept start is number 7.
    const std::uint64_t number = m_starts - m_order.size() + 1;  // of the oldest kept start
    const auto found = m_newest.find(m_order.front());
    // A newer start of the same entry leaves its number in the map, and that start stays
    // remembered.
    if (found != m_newest.end() && found->second == number) {
        m_newest.erase(found);  // no newer start of the same entry is kept
    }
    m_order.pop_front();
}

}  // namespace sonavik
