#include "core/list_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/entry.h"
#include "core/text_encoding.h"

namespace sonavik {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// IsValidUtf8 with the ASCII runs (most of an entry: the fill, the path)
// skipped eight bytes at a time; each other sequence is checked on its own,
// which gives the same answer since UTF-8 validity is per sequence.
bool isValidUtf8Fast(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (end - p < length ||
            !IsValidUtf8(std::string_view(p, static_cast<std::size_t>(length)))) {
            return false;
        }
        p += length;
    }
    return true;
}

// The byte of `pattern` to scan for: its rarest, by a rough ranking of how
// common bytes are in entries (the fill blanks, then the frequent letters of
// titles and paths, then UTF-8 lead bytes, which all umlauts share), so that
// the scan meets few false candidates.
std::size_t anchorIndex(std::string_view pattern) {
    static constexpr std::string_view kCommonFirst = " enirastldhuocgm/bkw.fzp0123456789-v";
    const auto rarity = [](char c) {
        const std::size_t rank = kCommonFirst.find(c);
        if (rank != std::string_view::npos) {
            return rank;
        }
        return kCommonFirst.size() + (static_cast<unsigned char>(c) >= 0xC0 ? 0 : 1);
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        if (rarity(pattern[i]) > rarity(pattern[best])) {
            best = i;
        }
    }
    return best;
}

// The first position from `from` on where `pattern` (not empty) occurs in
// `haystack`, found through its byte at `anchor`; npos when there is none.
std::size_t findAnchored(std::string_view haystack, std::string_view pattern, std::size_t anchor,
                         std::size_t from) {
    if (pattern.size() > haystack.size() || from > haystack.size() - pattern.size()) {
        return std::string_view::npos;
    }
    const char* const begin = haystack.data();
    const char* next = begin + from + anchor;
    const char* const last = begin + (haystack.size() - pattern.size()) + anchor;
    while (next <= last) {
        const auto* hit = static_cast<const char*>(
            std::memchr(next, pattern[anchor], static_cast<std::size_t>(last - next) + 1));
        if (hit == nullptr) {
            break;
        }
        const char* const start = hit - anchor;
        if (std::memcmp(start, pattern.data(), pattern.size()) == 0) {
            return static_cast<std::size_t>(start - begin);
        }
        next = hit + 1;
    }
    return std::string_view::npos;
}

// The bytes whose Windows-1252 reading is the first non-ASCII character of
// `needle` (none when it has no such character or Windows-1252 lacks it).
// A needle found in a decoded entry had that character as the image of one
// of the entry's bytes, since images are whole UTF-8 sequences.
void addImageByte(std::string_view needle, std::string& bytes) {
    const auto first = std::find_if(needle.begin(), needle.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == needle.end()) {
        return;
    }
    const std::string_view rest(&*first, static_cast<std::size_t>(needle.end() - first));
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        if (rest.starts_with(ToDisplayUtf8(std::string_view(&byte, 1))) &&
            bytes.find(byte) == std::string::npos) {
            bytes += byte;
        }
    }
}

// Matching with everything about the needles settled once per search.
class Matcher {
  public:
    explicit Matcher(const SearchNeedles& needles)
        : m_needles(needles),
          // Windows-1252 decoding keeps ASCII bytes and turns every other byte
          // into non-ASCII UTF-8, so an ASCII needle matches the decoded text
          // exactly where it matches the raw bytes: no need to check or decode.
          m_asciiNeedles(isAscii(needles.asTyped) && isAscii(needles.capitalized)),
          m_twoNeedles(needles.capitalized != needles.asTyped),
          // Needles that differ in their first byte only are found in one pass:
          // look for the common rest and check the byte before it.
          m_sharedTail(m_twoNeedles && needles.asTyped.size() == needles.capitalized.size() &&
                       std::string_view(needles.asTyped).substr(1) ==
                           std::string_view(needles.capitalized).substr(1)) {
        addImageByte(needles.asTyped, m_imageBytes);
        addImageByte(needles.capitalized, m_imageBytes);
        m_pattern = m_sharedTail ? std::string_view(needles.asTyped).substr(1)
                                 : std::string_view(needles.asTyped);
        m_anchor = anchorIndex(m_pattern);
        m_capitalizedAnchor = anchorIndex(needles.capitalized);
    }

    bool operator()(std::string_view entry) const {
        if (m_asciiNeedles) {
            return contains(entry);
        }
        // The encoding check is costly next to the byte search, so it is left
        // to the few entries where it can change the answer.
        if (contains(entry)) {
            return isValidUtf8Fast(entry) || contains(ToDisplayUtf8(entry));
        }
        return holdsImageByte(entry) && !isValidUtf8Fast(entry) && contains(ToDisplayUtf8(entry));
    }

  private:
    bool holdsImageByte(std::string_view entry) const {
        return std::any_of(m_imageBytes.begin(), m_imageBytes.end(), [entry](char byte) {
            return entry.find(byte) != std::string_view::npos;
        });
    }

    bool contains(std::string_view haystack) const {
        if (!m_twoNeedles) {
            return findAnchored(haystack, m_pattern, m_anchor, 0) != std::string_view::npos;
        }
        if (!m_sharedTail) {
            return findAnchored(haystack, m_pattern, m_anchor, 0) != std::string_view::npos ||
                   findAnchored(haystack, m_needles.capitalized, m_capitalizedAnchor, 0) !=
                       std::string_view::npos;
        }
        const char first = m_needles.asTyped.front();
        const char capital = m_needles.capitalized.front();
        if (m_pattern.empty()) {  // a one-letter find text
            return haystack.find(first) != std::string_view::npos ||
                   haystack.find(capital) != std::string_view::npos;
        }
        for (std::size_t at = findAnchored(haystack, m_pattern, m_anchor, 1);
             at != std::string_view::npos;
             at = findAnchored(haystack, m_pattern, m_anchor, at + 1)) {
            const char before = haystack[at - 1];
            if (before == first || before == capital) {
                return true;
            }
        }
        return false;
    }

    const SearchNeedles& m_needles;
    bool m_asciiNeedles;
    bool m_twoNeedles;
    bool m_sharedTail;
    std::string m_imageBytes;  // see addImageByte
    std::string_view
        m_pattern;  // what is searched: the find text, or its rest after the first letter
    std::size_t m_anchor = 0;
    std::size_t m_capitalizedAnchor = 0;
};

}  // namespace

SearchNeedles makeSearchNeedles(std::string_view findText) {
    SearchNeedles needles{std::string(findText), std::string(findText)};
    if (!findText.empty() && findText.front() >= 'a' && findText.front() <= 'z') {
        needles.capitalized.front() = static_cast<char>(findText.front() - 'a' + 'A');
    }
    return needles;
}

bool entryMatches(std::string_view entry, const SearchNeedles& needles) {
    if (needles.asTyped.empty() || needles.capitalized.empty()) {
        return false;
    }
    return Matcher(needles)(entry);
}

std::optional<std::size_t> findNextMatch(const std::vector<std::string>& entries, std::size_t top,
                                         const SearchNeedles& needles) {
    if (entries.empty() || needles.asTyped.empty() || needles.capitalized.empty()) {
        return std::nullopt;
    }
    top = std::min(top, entries.size() - 1);
    const Matcher matches(needles);
    // The rows below the top row first, then from row 0 down to the top row
    // itself, which is tested last.
    for (std::size_t row = top + 1; row < entries.size(); ++row) {
        if (matches(entries[row])) {
            return row;
        }
    }
    for (std::size_t row = 0; row <= top; ++row) {
        if (matches(entries[row])) {
            return row;
        }
    }
    return std::nullopt;
}

std::vector<std::size_t> findTitleMatches(const std::vector<std::string>& entries,
                                          std::string_view findText, std::size_t limit) {
    std::vector<std::size_t> rows;
    std::string folded;
    FoldCase(ToDisplayUtf8(findText), folded);
    if (folded.empty() || limit == 0) {
        return rows;
    }
    const SearchNeedles needles{folded, folded};
    const Matcher matches(needles);
    std::string title;
    for (std::size_t row = 0; row < entries.size() && rows.size() < limit; ++row) {
        const std::string_view visible = VisibleTitle(entries[row]);
        if (isValidUtf8Fast(visible)) {
            FoldCase(visible, title);
        } else {
            FoldCase(ToDisplayUtf8(visible), title);
        }
        if (matches(title)) {
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace sonavik
