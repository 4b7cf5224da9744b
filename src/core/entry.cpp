#include "core/entry.h"

#include <algorithm>

namespace sonavik {

std::string FileTitle(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() >= 4) {
        name.remove_suffix(4);
    }
    return std::string(name);
}

std::string MakeSongEntry(std::string_view title, std::string_view path) {
    std::string entry;
    entry.reserve(std::max(title.size(), kTitleWidth) + kEntryMarker.size() + path.size());
    entry.append(title);
    if (entry.size() < kTitleWidth) {
        entry.append(kTitleWidth - entry.size(), ' ');
    }
    entry.append(kEntryMarker);
    entry.append(path);
    return entry;
}

std::string MakeCDEntry(int track) {
    std::string entry(kCDEntryPrefix);
    entry += std::to_string(track);
    entry += "  ";
    return entry;
}

std::string EntryTitle(std::string_view entry) {
    const auto run = entry.find("     ");
    return std::string(run == std::string_view::npos ? entry : entry.substr(0, run));
}

std::string_view VisibleTitle(std::string_view entry) {
    std::string_view title = entry.substr(0, entry.find("     "));
    title = title.substr(0, title.find(kEntryMarker));
    while (!title.empty() && title.back() == ' ') {
        title.remove_suffix(1);
    }
    return title;
}

std::string EntryPath(std::string_view entry) {
    const auto marker = entry.find(kEntryMarker);
    if (marker == std::string_view::npos) {
        return {};
    }
    return std::string(entry.substr(marker + kEntryMarker.size()));
}

bool IsCDEntry(std::string_view title) {
    return title.size() >= 12 && title[2] == '-' && title[9] == '#';
}

std::optional<int> CDTrackNumber(std::string_view title) {
    if (title.size() < 12) {
        return std::nullopt;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char first = title[10];
    const char second = title[11];
    if (!digit(first)) {
        return std::nullopt;
    }
    if (second == ' ') {
        return first - '0';
    }
    if (!digit(second)) {
        return std::nullopt;
    }
    return (first - '0') * 10 + (second - '0');
}

}  // namespace sonavik
