#pragma once
// Files replaced as a whole: after a crash or a power cut, a file holds either
// what it held before or all of its new bytes, never a part of them.

#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

struct FileContent {
    std::string path;
    std::string_view bytes;
};

// Replaces each file of `files` (all in one existing folder) by its bytes.
// Each goes to a temporary file beside it (".NAME.XXXXXX"), which is flushed
// to the disk; only when all are written are they renamed over their files,
// in order, and then the folder is flushed so that the renames last as well.
// Throws IoError(errno, path of the file concerned, or of the folder for its
// flush); the temporary files are removed then, and the files not renamed
// yet keep their old bytes.
void replaceFiles(const std::vector<FileContent>& files);

// Creates the folder `path` and its missing parents (new ones only for the
// user). Throws IoError(errno, path); ENOTDIR when a part of it is no folder.
void makeFolders(const std::string& path);

// Removes the temporary files that a crash during replaceFiles left beside
// `path`. Never throws.
void removeLeftoverTemporaries(const std::string& path);

}  // namespace sonavik
