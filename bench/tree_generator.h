#pragma once
// Builds a folder tree of empty MP3 files for the scan and drop benchmarks.
//
// Layout, like a music collection: root/"Artist NNN"/"Album NN"/"NN Track.mp3".
// `folders` counts the album folders that hold the songs; the artist folders
// above them (one per ten albums) come on top. The songs are spread evenly
// over the albums; every seventh one is named ".MP3" so that letter case is
// exercised. A finished tree is marked and reused by later runs, since
// creating tens of thousands of files costs more than the benchmark itself.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sonavik::bench {

struct GeneratedTree {
    std::string root;
    std::size_t songs = 0;    // MP3 files in the tree
    std::size_t folders = 0;  // album folders holding them
};

// Makes (or reuses) the tree under `root` with `songs` MP3 files in `folders`
// album folders. An existing `root` without the matching marker is removed
// first. Throws std::runtime_error when the tree cannot be made.
inline GeneratedTree generateMp3Tree(const std::string& root, std::size_t songs,
                                     std::size_t folders) {
    namespace fs = std::filesystem;
    if (folders == 0) {
        throw std::runtime_error("generateMp3Tree: at least one folder is needed");
    }
    const fs::path base(root);
    // Hidden and not ".mp3": neither the scan nor `find -iname '*.mp3'` sees it.
    const fs::path marker =
        base / (".complete-" + std::to_string(songs) + "-" + std::to_string(folders));
    const GeneratedTree tree{root, songs, folders};

    std::error_code ec;
    if (fs::exists(marker, ec)) {
        return tree;
    }
    fs::remove_all(base, ec);
    if (ec) {
        throw std::runtime_error("generateMp3Tree: cannot clear " + root + ": " + ec.message());
    }

    char name[64];
    const auto albumPath = [&](std::size_t album) {
        std::snprintf(name, sizeof name, "Artist %03zu", album / 10);
        fs::path path = base / name;
        std::snprintf(name, sizeof name, "Album %02zu", album % 10 + 1);
        return path / name;
    };
    for (std::size_t album = 0; album < folders; ++album) {
        fs::create_directories(albumPath(album), ec);
        if (ec) {
            throw std::runtime_error("generateMp3Tree: cannot create folders under " + root + ": " +
                                     ec.message());
        }
    }
    for (std::size_t song = 0; song < songs; ++song) {
        const fs::path folder = albumPath(song % folders);
        std::snprintf(name, sizeof name, "%02zu Track.%s", song / folders + 1,
                      song % 7 == 0 ? "MP3" : "mp3");
        std::ofstream file(folder / name);
        if (!file) {
            throw std::runtime_error("generateMp3Tree: cannot create " + (folder / name).string());
        }
    }
    std::ofstream(marker).put('\n');
    return tree;
}

// The baseline of the folder benchmarks: `find root -iname '*.mp3'` with its
// output thrown away. Returns false when find could not run or failed.
inline bool runFindMp3(const std::string& root) {
    std::string find = "find";
    std::string folder = root;
    std::string dashIname = "-iname";
    std::string pattern = "*.mp3";
    char* argv[] = {find.data(), folder.data(), dashIname.data(), pattern.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace sonavik::bench
