#include "core/playlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/entry.h"
#include "core/file_handle.h"
#include "core/io_error.h"
#include "core/path_name.h"
#include "core/uri.h"

namespace sonavik {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kExtInf = "#EXTINF:";
// Enough to see past a byte-order mark to the first character of line 1.
constexpr std::size_t kProbeSize = 4096;
constexpr std::size_t kMinChunk = 64 * 1024;

// A growable byte buffer that is not zero-filled first: the file's bytes
// overwrite it anyway, and a playlist can be megabytes long.
class ByteBuffer {
  public:
    char* spare(std::size_t wanted) {
        if (m_capacity - m_size < wanted) {
            const std::size_t capacity = std::max(m_size + wanted, m_capacity * 2);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (m_size > 0) {
                std::memcpy(grown.get(), m_data.get(), m_size);
            }
            m_data = std::move(grown);
            m_capacity = capacity;
        }
        return m_data.get() + m_size;
    }
    std::size_t spareSize() const { return m_capacity - m_size; }
    void grow(std::size_t count) { m_size += count; }
    void resize(std::size_t size) { m_size = size; }
    std::string_view view() const { return {m_data.get(), m_size}; }

  private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// read() that retries on EINTR; -1 with errno set on failure.
ssize_t readSome(int fd, char* into, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, into, count);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
        return p == (t >= 'a' && t <= 'z' ? t - 'a' + 'A' : t);
    });
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A title line's text after "#EXTINF:" with nothing but a length in it gives no title.
bool isBareLength(std::string_view text) {
    return text.find_first_not_of("0123456789-. \t") == std::string_view::npos;
}

// The folder relative paths of the playlist at `path` are joined to: its own
// folder, made absolute so that the entries do not depend on the working
// directory of later moments. Ends without '/' except for the root.
std::string playlistFolder(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string folder;
    if (slash == std::string_view::npos) {
        folder = ".";
    } else {
        folder = std::string(path.substr(0, slash == 0 ? 1 : slash));
    }
    if (folder.front() != '/') {
        std::string cwd(4096, '\0');
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) {
                // Without a working directory the path stays relative to it.
                return folder;
            }
            cwd.resize(cwd.size() * 2);
        }
        cwd.resize(std::strlen(cwd.c_str()));
        folder = folder == "." ? cwd : joinPath(cwd, folder);
    }
    return folder;
}

std::string resolvePath(std::string_view folder, std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        // No file name holds a NUL byte: the line names no file, and the part
        // before the NUL must not be taken for one. An empty path is missing.
        return {};
    }
    if (isUri(line)) {
        // A local file named by URI is its path; any other URI stays as it stands.
        std::string path = localPathOfUri(line);
        return path.empty() ? std::string(line) : path;
    }
    return line.front() == '/' ? std::string(line) : joinPath(folder, line);
}

// Splits `text` at LF, CR LF and CR. memchr for each of the two bytes keeps
// the scan fast; each search position only moves forward.
class LineSplitter {
  public:
    explicit LineSplitter(std::string_view text)
        : m_begin(text.data()), m_end(text.data() + text.size()) {
        m_nextLf = find('\n');
        m_nextCr = find('\r');
    }

    bool next(std::string_view& line) {
        if (m_begin == m_end) {
            return false;
        }
        if (m_nextLf < m_begin) {
            m_nextLf = find('\n');
        }
        if (m_nextCr < m_begin) {
            m_nextCr = find('\r');
        }
        const char* stop = std::min(m_nextLf, m_nextCr);
        line = std::string_view(m_begin, static_cast<std::size_t>(stop - m_begin));
        m_begin = stop;
        if (m_begin != m_end) {
            ++m_begin;
            if (*stop == '\r' && m_begin != m_end && *m_begin == '\n') {
                ++m_begin;
            }
        }
        return true;
    }

  private:
    const char* find(char byte) const {
        if (m_begin == m_end) {
            return m_end;  // memchr must not see the null pointer of an empty text
        }
        const void* hit = std::memchr(m_begin, byte, static_cast<std::size_t>(m_end - m_begin));
        return hit == nullptr ? m_end : static_cast<const char*>(hit);
    }

    const char* m_begin;
    const char* m_end;
    const char* m_nextLf;
    const char* m_nextCr;
};

void parseRecords(std::string_view text, std::string_view folder,
                  std::vector<PlaylistRecord>& records) {
    LineSplitter lines(text);
    std::string_view line;
    std::string_view title;
    bool haveTitle = false;
    while (lines.next(line)) {
        if (line.empty() || isBlank(line)) {
            continue;
        }
        if (line.front() == '#') {
            if (startsWithNoCase(line, kExtInf)) {
                const std::string_view info = line.substr(kExtInf.size());
                const auto comma = info.find(',');
                if (comma != std::string_view::npos) {
                    title = info.substr(comma + 1);
                    haveTitle = true;
                } else {
                    title = info;
                    haveTitle = !isBareLength(info);
                }
            }
            continue;
        }
        PlaylistRecord& record = records.emplace_back();
        record.path = resolvePath(folder, line);
        record.title = haveTitle ? std::string(title) : FileTitle(record.path);
        record.category = removeCategoryTag(record.title);
        haveTitle = false;
    }
}

}  // namespace

char removeCategoryTag(std::string& title) {
    const auto open = title.find("(x1");
    if (open == std::string::npos) {
        return 0;
    }
    const char letter = open + 3 < title.size() ? title[open + 3] : 0;
    title.erase(open, std::min<std::size_t>(5, title.size() - open));
    return letter >= 'a' && letter <= 'd' ? letter : 0;
}

PlaylistReadResult readPlaylist(const std::string& path) {
    // O_NONBLOCK only so that opening a FIFO without a writer cannot hang.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        throw IoError(errno, path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        throw IoError(errno, path);
    }
    if (S_ISDIR(info.st_mode)) {
        throw IoError(EISDIR, path);
    }
    if (!S_ISREG(info.st_mode)) {
        // A pipe may block for as long as its writer likes, a device never end.
        throw IoError(kNotARegularFile, path);
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw IoError(errno, path);
    }

    PlaylistReadResult result;
    ByteBuffer buffer;
    // Read (and hold room for) only the first bytes until the file is known
    // to be a playlist, so a large song file named by mistake is not read whole.
    bool ended = false;
    while (buffer.view().size() < kBom.size() + 1) {
        const ssize_t got = readSome(file.get(), buffer.spare(kProbeSize), kProbeSize);
        if (got < 0) {
            throw IoError(errno, path);
        }
        if (got == 0) {
            ended = true;
            break;
        }
        buffer.grow(static_cast<std::size_t>(got));
    }
    std::string_view head = buffer.view();
    if (head.starts_with(kBom)) {
        head.remove_prefix(kBom.size());
    }
    result.isPlaylist = (!head.empty() && head.front() == '#') || isPlaylistName(path);
    if (!result.isPlaylist) {
        return result;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxPlaylistBytes) {
        throw IoError(EFBIG, path);
    }
    // Room for the whole file and one byte more, so that its end is seen
    // without growing the buffer.
    if (info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        buffer.spare(size + 1 - std::min(size, buffer.view().size()));
    }

    std::size_t scanned = 0;  // bytes already searched for Ctrl-Z
    for (;;) {
        const std::string_view bytes = buffer.view();
        const void* ctrlZ = std::memchr(bytes.data() + scanned, kCtrlZ, bytes.size() - scanned);
        if (ctrlZ != nullptr) {
            buffer.resize(static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - bytes.data()));
            break;
        }
        scanned = bytes.size();
        if (ended) {
            break;
        }
        // Fill the room there is (the whole rest of a regular file at once);
        // grow only when it is used up, for a file that was longer than stat said.
        char* into = buffer.spare(buffer.spareSize() > 0 ? 1 : kMinChunk);
        const ssize_t got = readSome(file.get(), into, buffer.spareSize());
        if (got < 0) {
            result.readError = errno;
            // The last line may be cut short; keep only the complete lines.
            const std::string_view partial = buffer.view();
            const auto lastEnd = partial.find_last_of("\r\n");
            buffer.resize(lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
            break;
        }
        if (got == 0) {
            ended = true;
        }
        buffer.grow(static_cast<std::size_t>(got));
        if (buffer.view().size() > kMaxPlaylistBytes) {
            throw IoError(EFBIG, path);  // it grew while being read
        }
    }

    std::string_view text = buffer.view();
    if (text.starts_with(kBom)) {
        text.remove_prefix(kBom.size());
    }
    parseRecords(text, playlistFolder(path), result.records);
    return result;
}

std::vector<InsertBlock> planOverviewPlacement(std::size_t currentCount,
                                               std::vector<PlaylistRecord> records,
                                               CategoryCounters& counters) {
    auto& counter = counters.value;
    // In the program the counters never decrease from 'a' to 'd' and never
    // pass the list's end; the blocks below rely on both.
    std::size_t floor = 0;
    for (std::size_t& value : counter) {
        value = std::min(std::max(value, floor), currentCount);
        floor = value;
    }

    std::array<std::size_t, 4> tagged{};
    std::size_t untagged = 0;
    for (const PlaylistRecord& record : records) {
        if (record.category >= 'a' && record.category <= 'd') {
            ++tagged[static_cast<std::size_t>(record.category - 'a')];
        } else {
            ++untagged;
        }
    }
    std::array<InsertBlock, 5> blocks;
    for (std::size_t letter = 0; letter < 4; ++letter) {
        blocks[letter].entries.reserve(tagged[letter]);
    }
    blocks[4].entries.reserve(untagged);
    for (PlaylistRecord& record : records) {
        const bool hasLetter = record.category >= 'a' && record.category <= 'd';
        const std::size_t slot = hasLetter ? static_cast<std::size_t>(record.category - 'a') : 4;
        blocks[slot].entries.push_back(playlistEntry(record));
        record = {};  // the entry holds the text now; free it early
    }

    // Letter L's entries land, in file order, at counter L; the blocks of
    // earlier letters, inserted first and never behind counter L, shift that row.
    std::vector<InsertBlock> plan;
    std::size_t insertedBefore = 0;
    for (std::size_t letter = 0; letter < 4; ++letter) {
        blocks[letter].row = counter[letter] + insertedBefore;
        insertedBefore += tagged[letter];
        counter[letter] += insertedBefore;
    }
    blocks[4].row = currentCount + insertedBefore;
    for (InsertBlock& block : blocks) {
        if (!block.entries.empty()) {
            plan.push_back(std::move(block));
        }
    }
    return plan;
}

std::string playlistEntry(const PlaylistRecord& record) {
    if (const std::optional<int> track = cdTrackOfUri(record.path)) {
        return MakeCDEntry(*track);
    }
    return MakeSongEntry(record.title, record.path);
}

std::vector<std::string> queueEntries(const std::vector<PlaylistRecord>& records) {
    std::vector<std::string> entries;
    entries.reserve(records.size());
    for (const PlaylistRecord& record : records) {
        entries.push_back(playlistEntry(record));
    }
    return entries;
}

}  // namespace sonavik
