/*
 * Loads and saves the two kept lists, pool and queue, as playlist files in one folder.
 * readKeptLists reads both files; a missing file gives an empty list, and only the first real
 * error is kept, together with its path. writeKeptLists turns each list it is given into playlist
 * text and passes all of them to replaceFiles in a single call.
 */
#include "core/kept_lists.h"

#include <cerrno>
#include <iterator>
#include <utility>

#include "core/atomic_file.h"
#include "core/io_error.h"
#include "core/m3u_writer.h"
#include "core/playlist.h"

namespace sonavik {

namespace {

std::string pathIn(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

void readKeptList(const std::string& path, std::vector<std::string>& entries, KeptLists& lists) {
    int error = 0;
    try {
        const PlaylistReadResult playlist = readPlaylist(path);
        entries = queueEntries(playlist.records);
        error = playlist.readError;
    } catch (const IoError& failure) {
        // ENOENT counts as no error, so a list that was never saved reads as empty. On any throw,
        // `entries` is left as it was.
        error = failure.code() == ENOENT ? 0 : failure.code();
    }
    // Only the first failure is recorded, so an error on the pool hides a later error on the
    // queue.
    if (error != 0 && lists.readError == 0) {
        lists.readError = error;
        lists.failedPath = path;
    }
}

}  // namespace

KeptLists readKeptLists(const std::string& folder) {
    KeptLists lists;
    readKeptList(pathIn(folder, kKeptPoolName), lists.pool, lists);
    readKeptList(pathIn(folder, kKeptQueueName), lists.queue, lists);
    return lists;
}

void writeKeptLists(const std::string& folder, const std::vector<std::string>* pool,
                    const std::vector<std::string>* queue) {
    makeFolders(folder);
    using List = std::pair<const std::vector<std::string>*, std::string_view>;
    // A null pointer means that list gets no file entry, and its file is not written.
    const List lists[] = {{pool, kKeptPoolName}, {queue, kKeptQueueName}};
    // Reserved, so that the texts stay where the files' views point.
    std::vector<std::string> texts;
    std::vector<FileContent> files;
    texts.reserve(std::size(lists));
    files.reserve(std::size(lists));
    for (const auto& [entries, name] : lists) {
        if (entries != nullptr) {
            texts.push_back(playlistText(*entries));
            files.push_back({pathIn(folder, name), texts.back()});
        }
    }
    replaceFiles(files);
}

}  // namespace sonavik
