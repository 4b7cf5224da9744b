#pragma once
// The two lists kept on disk between runs: the pool and the queue, each in
// the program's own M3U (m3u_writer.h), in one folder (stateFolder()).

#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

inline constexpr std::string_view kKeptPoolName = "pool.m3u";
inline constexpr std::string_view kKeptQueueName = "queue.m3u";

struct KeptLists {
    std::vector<std::string> pool;  // with the song that played last at its end
    std::vector<std::string> queue;
    // errno of a kept file that exists but could not be read, whole or in
    // part, and its path; 0 when all was read. The lists hold what was read.
    int readError = 0;
    std::string failedPath;
};

// Reads the kept lists from `folder`. A missing file is an empty list; the
// temporary files a crash may have left are never looked at. Never throws
// IoError (see readError).
KeptLists readKeptLists(const std::string& folder);

// Writes the lists given (nullptr: that file stays as it is) to their files
// in `folder`, which is created when missing. Both are written before either
// replaces its file, so that a crash leaves both old or (nearly always) both
// new, and never a part of one. Throws IoError.
void writeKeptLists(const std::string& folder, const std::vector<std::string>* pool,
                    const std::vector<std::string>* queue);

}  // namespace sonavik
