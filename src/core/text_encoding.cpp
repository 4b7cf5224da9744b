/*
 * Turns raw byte strings into UTF-8 for display and folds letter case for search. IsValidUtf8 is a
 * strict check of the UTF-8 encoding. ToDisplayUtf8 passes valid input through unchanged;
 * otherwise it maps each byte by Windows-1252, using kCp1252High for 0x80..0x9F and Latin-1 above,
 * and appendUtf8 writes the result out. FoldCase works on UTF-8 bytes: it lowers ASCII directly
 * and sends each two-byte sequence through smallLetter, whose results also fit in two bytes.
 */
#include "core/text_encoding.h"

#include <array>
#include <cstdint>

namespace sonavik {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to themselves.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to three bytes, so callers pass only code points below 0x10000; 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t min = 0;
        char32_t c = 0;
        // Continuation bytes 0x80..0xBF and lead bytes 0xF8..0xFF reach the final else and fail.
        if ((b & 0xE0) == 0xC0) {
            len = 2, min = 0x80, c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, min = 0x800, c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, c = b & 0x07;
        } else {
            return false;
        }
        if (i + len > n) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<std::uint8_t>(bytes[i + k]);
            if ((cont & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past 0x10FFFF (F4 90
        // 80 80) and surrogates (ED A0 80 is 0xD800).
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string ToDisplayUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // Each byte of 0x80 and up grows to two or three bytes; the extra quarter is only a first
    // guess for the reserve.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            appendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            // From 0xA0 on, Windows-1252 agrees with Latin-1, so the byte is its own code point.
            appendUtf8(out, b);
        }
    }
    return out;
}

namespace {

// The small letter of `c` in the scripts FoldCase knows; all of them are
// two-byte sequences in UTF-8, and so are their small letters.
char32_t smallLetter(char32_t c) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 0x20;  // Latin-1: À … Þ
    }
    if (c == 0x178) {
        return 0xFF;  // Ÿ
    }
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capital and small letter; in two runs the
        // capital stands at the odd place, and a few letters have no pair.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            // Ł (0x141) is odd in this run and becomes 0x142; Ž (0x17D) becomes 0x17E.
            return c % 2 == 1 ? c + 1 : c;
        }
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
            return c;
        }
        // Elsewhere the capital is even: Ą (0x104) becomes 0x105.
        return c % 2 == 0 ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
        return c + 0x20;  // Greek
    }
    switch (c) {
        case 0x386:
            return 0x3AC;
        case 0x388:
        case 0x389:
        case 0x38A:
            // Έ, Ή and Ί (0x388..0x38A) move by 0x25 to 0x3AD..0x3AF.
            return c + 0x25;
        case 0x38C:
            return 0x3CC;
        case 0x38E:
        case 0x38F:
            return c + 0x3F;
        default:
            break;
    }
    if (c >= 0x410 && c <= 0x42F) {
        return c + 0x20;  // Cyrillic А … Я
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;  // Ѐ … Џ
    }
    return c;
}

}  // namespace

void FoldCase(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(utf8[i]);
        if (b >= 'A' && b <= 'Z') {
            out += static_cast<char>(b + ('a' - 'A'));
            continue;
        }
        if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const auto next = static_cast<std::uint8_t>(utf8[i + 1]);
            if ((next & 0xC0) == 0x80) {
                // Decodes the two bytes: C3 80 (À) gives 0xC0, smallLetter gives 0xE0, and that is
                // written back as C3 A0. An overlong pair such as C1 81 decodes below 0x80, comes
                // back unchanged and is rewritten as the same bytes.
                const char32_t small = smallLetter(((b & 0x1Fu) << 6) | (next & 0x3Fu));
                out += static_cast<char>(0xC0 | (small >> 6));
                out += static_cast<char>(0x80 | (small & 0x3F));
                ++i;
                continue;
            }
        }
        // Lead bytes of three- and four-byte sequences and their continuations are copied one at a
        // time, so those letters keep their case.
        out += static_cast<char>(b);
    }
}

}  // namespace sonavik
