#pragma once
// What a dropped path is, and the scan of a dropped folder for its MP3 files.
//
// The scan is an object that works in slices, so the GUI thread can run it
// from its event loop and keep repainting during a large tree. It never
// changes the process's current directory. Paths are byte strings, kept
// exactly as the file system gives them, so every found path opens again.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// True when the file name of `path` (the text after the last '/') ends in
// ".mp3" in any letter case. A path ending in '/' has no file name: false.
bool hasMp3Extension(std::string_view path);

// The order a file manager shows names in: case-insensitive (ASCII letters and
// the Latin-1 letters of UTF-8 text), runs of digits compared by their value,
// so "track2" < "track10". Names equal by that measure are ordered by their
// bytes, which makes the order total: only identical names are equivalent.
bool naturalNameLess(std::string_view a, std::string_view b);

enum class DroppedKind { Song, Playlist, Folder, Other };

// What a dropped item is. A directory (links followed) is a Folder whatever
// its name, "Best.Of" or "Album.mp3" alike. Otherwise the file name decides:
// ".mp3" in any case is a Song, ".m3u" or ".m3u8" in any case a Playlist,
// whether or not the file can be reached (opening it reports the error).
// Anything else is Other: a file without extension, a missing path.
DroppedKind classifyDroppedPath(const std::string& path);

struct ScanResult {
    std::vector<std::string> songs;       // in the order they are to be inserted
    std::vector<std::string> unreadable;  // folders that could not be opened
    std::vector<int> unreadableErrors;    // errno for each of `unreadable`
};

// The MP3 files of a folder tree, depth first: in each folder, first every
// sub-folder completely, then the folder's own MP3 files; the entries of a
// folder in file-manager order (naturalNameLess).
//  - A directory is a folder whatever dots its name has; an MP3 file is a
//    regular file, or a link to one, whose name ends ".mp3" in any case.
//  - Hidden sub-folders (name beginning with '.') are not entered; hidden MP3
//    files are found.
//  - Linked folders are followed, each real folder (device and inode) at most
//    once, the first time the order reaches it; so a link loop ends.
//  - Folders of the kernel's pseudo file systems (/proc, /sys, /dev and
//    their kind) are not entered, however the scan reaches them; a root
//    among them gives nothing.
//  - A sub-folder that cannot be opened is skipped and named in unreadable();
//    the rest of the tree is still scanned. When the root itself cannot be
//    opened, unreadable() holds the root and nothing is found.
// Found paths are root + "/" + names (no doubled '/' when root ends in one).
class FolderScan {
  public:
    // Does no I/O yet: the first step() opens the root.
    explicit FolderScan(std::string root);
    ~FolderScan();
    FolderScan(FolderScan&&) noexcept;
    FolderScan& operator=(FolderScan&&) noexcept;
    FolderScan(const FolderScan&) = delete;
    FolderScan& operator=(const FolderScan&) = delete;

    // Does at most `budget` units of work (one per directory entry read, one
    // per folder opened; 0 counts as 1) and appends the MP3 paths completed
    // meanwhile to `songs`. The paths appended over all steps are the same,
    // in the same order, whatever budgets are used. Returns true while more
    // remains, false once the scan is done (further calls do nothing).
    bool step(std::size_t budget, std::vector<std::string>& songs);

    bool done() const;

    // Folders skipped because opening or reading them failed, in scan order,
    // and the errno of each (same index), for IoErrorText.
    const std::vector<std::string>& unreadable() const { return m_unreadable; }
    const std::vector<int>& unreadableErrors() const { return m_unreadableErrors; }

    // Directory entries read so far ("." and ".." not counted).
    std::size_t visited() const { return m_visited; }

  private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<std::string> m_unreadable;
    std::vector<int> m_unreadableErrors;
    std::size_t m_visited = 0;
};

// Runs a FolderScan of `root` to its end.
ScanResult scanFolder(const std::string& root);

}  // namespace sonavik
