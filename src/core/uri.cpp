#include "core/uri.h"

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

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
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
    return line.substr(i).starts_with("://");
}

std::string fileUri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + path.size());
    for (const char c : path) {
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

std::optional<std::string> filePathOfUri(std::string_view uri) {
    if (!startsWithNoCase(uri, "file://")) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) {
        return std::nullopt;
    }
    rest.remove_prefix(slash);
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
            hexValue(rest[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

std::string cdTrackUri(int track) {
    return std::string(kCdScheme) + std::to_string(track);
}

std::optional<int> cdTrackOfUri(std::string_view uri) {
    if (!uri.starts_with(kCdScheme)) {
        return std::nullopt;
    }
    const std::string_view number = uri.substr(kCdScheme.size());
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
