/*
 * Keeps loudness results per path in a hash map, each stamped with the file's size and nanosecond
 * modification time, so find answers only for the same version of a file. serialize writes a
 * header and one tab-separated line per result; parse rebuilds the map from such text, skipping
 * lines that do not read back. load reads a whole bounded file and hands it to parse; save creates
 * the folder and replaces the file whole. The changed flag is set by store and cleared by load,
 * parse and save.
 */
#include "core/loudness_cache.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/atomic_file.h"
#include "core/user_folders.h"

namespace sonavik {

namespace {

// The first line of the file; a file without it is not ours, or of an older
// layout, and is measured anew.
constexpr std::string_view kHeader = "sonavik-loudness 1\n";
// In place of a loudness: silent throughout, or not decodable.
constexpr std::string_view kSilent = "silent";
// Marks a result without a measurement; its peak field is written as 0 and never parsed back.
constexpr std::string_view kUnreadable = "unreadable";

// Paths may hold any byte but NUL; tabs, line ends and backslashes are
// written as escapes so that each result stays one line of fields.
void appendEscaped(std::string& out, std::string_view path) {
    // Escaping the backslash itself keeps the text unambiguous: a path holding a backslash
    // followed by t becomes two backslashes and t, and reads back unchanged.
    for (const char c : path) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

// A lone backslash at the end or an unknown escape makes the whole path invalid, so parse drops
// that line.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    // The text must be consumed entirely: "12x" and "" fail, and "-1" fails for the unsigned size.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Doubles as text that reads back to the same value; "-inf" for silence's peak.
void appendNumber(std::string& out, double value) {
    // parseDouble reads back "-inf" and no other infinity.
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[32];
    // Without a format, to_chars writes the shortest text that reads back to the same double,
    // which fits in 32 bytes.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    if (text == "-inf") {
        return -HUGE_VAL;
    }
    const auto value = parseNumber<double>(text);
    // NaN and infinities written any other way are refused, so a parsed value is finite or exactly
    // minus infinity.
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> splitFields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        // When no separator is left, end is npos and substr takes the rest; "a\tb\t" gives three
        // fields, the last empty.
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string_view::npos) {
            return fields;
        }
        start = end + 1;
    }
}

}  // namespace

std::optional<FileStamp> fileStampOf(const std::string& path) {
    struct stat info {};
    // stat follows links; S_ISREG then turns away folders, devices and other non-regular files.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds join into one count: 2 s and 500 ns give 2000000500.
    return FileStamp{static_cast<std::uint64_t>(info.st_size),
                     std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string loudnessCacheFile() {
    return cacheFolder() + "/loudness.tsv";
}

const LoudnessCache::Result* LoudnessCache::find(const std::string& path,
                                                 const FileStamp& stamp) const {
    const auto found = m_results.find(path);
    // A result with another stamp counts as absent but stays held until store replaces it.
    return found != m_results.end() && found->second.stamp == stamp ? &found->second : nullptr;
}

void LoudnessCache::store(const std::string& path, Result result) {
    m_results.insert_or_assign(path, std::move(result));
    m_changed = true;
}

// One line per file: size, modification time, loudness (or "silent" or
// "unreadable"), true peak, path; separated by tabs.
std::string LoudnessCache::serialize() const {
    std::string text(kHeader);
    text.reserve(m_results.size() * 96);
    for (const auto& [path, result] : m_results) {
        text += std::to_string(result.stamp.size);
        text += '\t';
        text += std::to_string(result.stamp.modifiedNs);
        text += '\t';
        // A placeholder peak of 0 keeps the line at five fields.
        if (!result.measurement) {
            text += kUnreadable;
            text += "\t0";
        } else {
            if (result.measurement->integratedLufs) {
                appendNumber(text, *result.measurement->integratedLufs);
            } else {
                text += kSilent;
            }
            text += '\t';
            appendNumber(text, result.measurement->truePeakDb);
        }
        text += '\t';
        appendEscaped(text, path);
        text += '\n';
    }
    return text;
}

void LoudnessCache::parse(std::string_view text) {
    // Clearing first means text without the header leaves an empty cache rather than old results.
    m_results.clear();
    m_changed = false;
    if (!text.starts_with(kHeader)) {
        return;
    }
    text.remove_prefix(kHeader.size());
    std::size_t lines = 0;
    // Every line read counts toward kMaxLines, including lines that are skipped.
    while (!text.empty() && lines < kMaxLines) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            break;  // a last line without its end was cut short
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lines;

        const std::vector<std::string_view> fields = splitFields(line, '\t');
        // Paths cannot hold a raw tab, since tabs are escaped, so any other field count marks a
        // damaged line.
        if (fields.size() != 5) {
            continue;
        }
        const auto size = parseNumber<std::uint64_t>(fields[0]);
        const auto modified = parseNumber<std::int64_t>(fields[1]);
        std::optional<std::string> path = unescape(fields[4]);
        if (!size || !modified || !path || path->empty()) {
            continue;
        }
        Result result{FileStamp{*size, *modified}, std::nullopt};
        if (fields[2] != kUnreadable) {
            const auto peak = parseDouble(fields[3]);
            if (!peak) {
                continue;
            }
            LoudnessMeasurement measurement{std::nullopt, *peak};
            if (fields[2] != kSilent) {
                measurement.integratedLufs = parseDouble(fields[2]);
                // parseDouble accepts "-inf", which is refused here as a loudness; silence is
                // written as "silent" instead.
                if (!measurement.integratedLufs || std::isinf(*measurement.integratedLufs)) {
                    continue;
                }
            }
            result.measurement = measurement;
        }
        // A later line for the same path replaces an earlier one.
        m_results.insert_or_assign(std::move(*path), result);
    }
}

void LoudnessCache::load(const std::string& file) {
    m_results.clear();
    m_changed = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Covers an empty file and a failed tellg, which returns -1.
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        return;
    }
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), size)) {
        return;
    }
    parse(text);
}

void LoudnessCache::save(const std::string& file) {
    // The folder is made only when a slash stands after the first byte, so "x" and "/x" skip it.
    const std::size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        makeFolders(file.substr(0, slash));
    }
    const std::string text = serialize();
    replaceFiles({FileContent{file, text}});
    // Cleared only after replaceFiles returns; when it throws, the cache still counts as changed.
    m_changed = false;
}

}  // namespace sonavik
