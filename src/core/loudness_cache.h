#pragma once
// The loudness measurements kept between starts: one line per file, keyed by
// its path, size and modification time, so that each file is measured once
// and a changed file again. Kept in cacheFolder() + "/loudness.tsv"; the
// file is replaced whole on every save (atomic_file.h).
//
// Not thread-safe: its owner guards it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/loudness.h"

namespace sonavik {

// What tells one version of a file from the next.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // modification time, nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path` (links followed); none when it
// cannot be read or is not a regular file.
std::optional<FileStamp> fileStampOf(const std::string& path);

// cacheFolder() + "/loudness.tsv".
std::string loudnessCacheFile();

class LoudnessCache {
  public:
    // The result for one version of a file: a measurement, or none when the
    // file could not be decoded (it is not tried again until it changes).
    struct Result {
        FileStamp stamp;
        std::optional<LoudnessMeasurement> measurement;
    };

    // The result kept for `path` when it was taken from the same version
    // (`stamp`); none when there is no result or the file has changed since.
    const Result* find(const std::string& path, const FileStamp& stamp) const;
    // Keeps `result` for `path`, replacing an older one.
    void store(const std::string& path, Result result);
    std::size_t size() const { return m_results.size(); }
    // True when something was stored since the last load() or save().
    bool changed() const { return m_changed; }

    // The kept results as text, and back. Lines that do not parse, and lines
    // beyond kMaxLines, are left out.
    std::string serialize() const;
    void parse(std::string_view text);

    // Reads `file` in place of what is held; a missing, unreadable or
    // oversized file gives an empty cache. Never throws.
    void load(const std::string& file);
    // Writes everything to `file` at once. Throws IoError.
    void save(const std::string& file);

    static constexpr std::size_t kMaxLines = 1'000'000;
    static constexpr std::size_t kMaxFileBytes = 256u << 20;

  private:
    std::unordered_map<std::string, Result> m_results;
    bool m_changed = false;
};

}  // namespace sonavik
