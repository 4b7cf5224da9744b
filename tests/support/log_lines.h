#pragma once
// The lines of a file written with CR LF line ends, such as the history log.
#include <string>
#include <vector>

#include "support/scratch.h"

namespace sonavik::test {

inline std::vector<std::string> crlfLines(const std::string& path) {
    const std::string all = readFile(path);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find("\r\n", start);
        lines.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 2;
    }
    return lines;
}

}  // namespace sonavik::test
