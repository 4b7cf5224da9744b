#pragma once
// Writing files: all of a buffer to a descriptor, and a whole file replaced
// at once, so that a reader (or the next start after a crash or a power cut)
// finds either the old file or the new one, never a part.

#include <cstddef>
#include <string>
#include <string_view>

namespace sonavik {

// Writes all of `bytes` to `fd`, going on after a short write. Returns the
// bytes written and sets `error` to the errno that stopped it (0 when all
// went out).
std::size_t writeAll(int fd, std::string_view bytes, int& error);

// Replaces the file at `path` with `bytes`: written to a temporary file in
// the same folder, flushed to the disk, then renamed over `path`. Missing
// folders on the way are made (mode 0700). Throws IoError(errno, path);
// the temporary file is removed again on failure.
void writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace sonavik
