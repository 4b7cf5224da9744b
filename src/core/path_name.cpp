/*
 * Path and name helpers over string_view that fold only ASCII letters, through the local
 * lowerAscii. isPlaylistName chains them: fileName cuts off the folder, then endsWithNoCase checks
 * each suffix through equalsNoCase.
 */
#include "core/path_name.h"

#include <algorithm>

namespace sonavik {

namespace {

char lowerAscii(char c) {
    // Bytes outside 'A'..'Z', such as UTF-8 bytes, pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    // An empty folder gives "/name", and "/" gives "/name" without a second slash.
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size check comes first, so substr never gets a position past the end; "a.m3u" against
    // ".m3u8" stops there.
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isPlaylistName(std::string_view path) {
    const std::string_view name = fileName(path);
    return endsWithNoCase(name, ".m3u") || endsWithNoCase(name, ".m3u8");
}

}  // namespace sonavik
