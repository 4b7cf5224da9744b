// Playlists read into the queue.

#include "core/io_error.h"
#include "core/playlist.h"
#include "ui/entry_list.h"
#include "ui/player_window.h"

namespace sonavik {

void TForm2::LoadQueuePlaylist(const std::string& path) {
    TopRowsBracket bracket(m_topRows);
    const PlaylistReadResult playlist = readPlaylist(path);
    if (!playlist.isPlaylist) {
        return;
    }
    // Every record at the end, in file order; category tags mean nothing here.
    ListBox1->insertBlock(ListBox1->Count(), queueEntries(playlist.records));
    if (playlist.readError != 0) {
        // What was read stays in the queue; the rest of the file is reported.
        throw IoError(playlist.readError, path);
    }
}

}  // namespace sonavik
