#pragma once
// The history log: an extended M3U playlist in the user's home folder to
// which every song file that starts is appended as one two-line record.
// It can be dropped back onto either list like any other playlist.

#include <cstdint>
#include <string>
#include <string_view>

namespace sonavik {

// homeFolder() + "/log.m3u". Never throws.
std::string historyLogPath();

// Creates the log at `path` holding the header line "#EXTM3U" when no file
// (or link, or folder) of that name exists; an existing one is left untouched.
// Throws IoError(errno, path) when the log cannot be created or its header
// not written; a file it created but could not fill is removed again.
void ensureHistoryLog(const std::string& path);

// Appends the record "#EXTINF:" + lengthMs / 1000 (whole seconds, the rest
// dropped) + "," + title, CR LF, songPath, CR LF to the existing log at `path`.
// CR, LF, Ctrl-Z and NUL bytes in title and path, which would break the
// record apart or end the file for a reader, are written as blanks.
// The record goes out in one append and is either wholly in the log or not at
// all: on failure the log is cut back to its size before, and IoError(errno,
// path) is thrown. A missing log is an error (ENOENT), not created here.
void appendHistoryRecord(const std::string& path, std::int64_t lengthMs, std::string_view title,
                         std::string_view songPath);

}  // namespace sonavik
