#include "core/list_search.h"

#include <algorithm>

#include "core/text_encoding.h"

namespace sonavik {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool containsEither(std::string_view haystack, const SearchNeedles& needles) {
    if (haystack.find(needles.asTyped) != std::string_view::npos) {
        return true;
    }
    return needles.capitalized != needles.asTyped &&
           haystack.find(needles.capitalized) != std::string_view::npos;
}

// Matching with the encoding check settled once per search.
class Matcher {
  public:
    explicit Matcher(const SearchNeedles& needles)
        : m_needles(needles),
          // Windows-1252 decoding keeps ASCII bytes and turns every other byte
          // into non-ASCII UTF-8, so an ASCII needle matches the decoded text
          // exactly where it matches the raw bytes: no need to check or decode.
          m_asciiNeedles(isAscii(needles.asTyped) && isAscii(needles.capitalized)) {}

    bool operator()(std::string_view entry) const {
        if (m_asciiNeedles || IsValidUtf8(entry)) {
            return containsEither(entry, m_needles);
        }
        return containsEither(ToDisplayUtf8(entry), m_needles);
    }

  private:
    const SearchNeedles& m_needles;
    bool m_asciiNeedles;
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

}  // namespace sonavik
