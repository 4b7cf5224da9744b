/*
 * Builds and reads the URI forms a playlist line may hold. isUri only checks for a scheme followed
 * by "://". fileUri percent-encodes a path, and localPathOfUri undoes that for a file URI naming
 * this machine. cdTrackUri and cdTrackOfUri write and parse CD track numbers. The helpers here
 * test ASCII ranges directly and do not depend on the locale.
 */
#include "core/uri.h"

#include <unistd.h>

#include <climits>

#include "core/path_name.h"

namespace sonavik {

namespace {

constexpr std::string_view kCdScheme = "cdda://";

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// %XX to its byte; a '%' without two hex digits stays as it is.
std::string percentDecoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs both hex digits inside the text: "%20" becomes a space, while "%2" at the end or
        // "%zz" is copied as is.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

bool isThisMachine(std::string_view host) {
    if (host.empty() || equalsNoCase(host, "localhost")) {
        return true;
    }
    // gethostname is given one byte less than the buffer, so the zeroed last byte keeps the name
    // terminated.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && equalsNoCase(host, name);
}

}  // namespace

bool isUri(std::string_view line) {
    if (line.empty() || !isAsciiLetter(line.front())) {
        return false;
    }
    // scheme = letter *( letter / digit / "+" / "-" / "." )
    std::size_t i = 1;
    while (i < line.size() && (isAsciiLetter(line[i]) || isDigit(line[i]) || line[i] == '+' ||
                               line[i] == '-' || line[i] == '.')) {
        ++i;
    }
    // A plain name like "my-song.mp3" is consumed whole as scheme characters and then lacks "://",
    // so it is no URI; a path starting with '/' fails at the first character.
    return line.substr(i).starts_with("://");
}

std::string fileUri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + path.size());
    for (const char c : path) {
        // Every other byte is written in upper-case hex: a space becomes "%20", byte 0xC3 becomes
        // "%C3".
        if (isAsciiLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '/') {
            uri.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            uri.push_back('%');
            uri.push_back(kHex[byte >> 4]);
            uri.push_back(kHex[byte & 0x0F]);
        }
    }
    return uri;
}

std::string localPathOfUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() || !equalsNoCase(uri.substr(0, kScheme.size()), kScheme)) {
        return {};
    }
    uri.remove_prefix(kScheme.size());
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        const std::size_t slash = uri.find('/');
        if (slash == std::string_view::npos || !isThisMachine(uri.substr(0, slash))) {
            return {};
        }
        uri.remove_prefix(slash);
    }
    // A '?' or '#' that belongs to a file name arrives percent-encoded.
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (!uri.starts_with('/')) {
        return {};
    }
    // Decoding can produce a NUL from "%00", so the check below runs on the decoded path.
    std::string path = percentDecoded(uri);
    // A NUL byte cannot be part of a path the file system knows.
    return path.find('\0') == std::string::npos ? path : std::string();
}

std::string cdTrackUri(int track) {
    return std::string(kCdScheme) + std::to_string(track);
}

std::optional<int> cdTrackOfUri(std::string_view uri) {
    if (!uri.starts_with(kCdScheme)) {
        return std::nullopt;
    }
    const std::string_view number = uri.substr(kCdScheme.size());
    // Only "0".."99" pass: "07" and "100" are refused, so track never exceeds 99 and the loop
    // cannot overflow.
    if (number.empty() || number.size() > 2 || !isDigit(number[0]) ||
        (number.size() == 2 && (number[0] == '0' || !isDigit(number[1])))) {
        return std::nullopt;
    }
    int track = 0;
    for (const char digit : number) {
        track = track * 10 + (digit - '0');
    }
    return track;
}

}  // namespace sonavik
