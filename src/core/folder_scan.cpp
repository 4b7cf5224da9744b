#include "core/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "core/path_name.h"

namespace sonavik {

namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The byte at `i` with letter case folded: ASCII A-Z, and the upper-case
// Latin-1 letters of UTF-8 (0xC3 0x80..0x9E but not 0x97, the multiplication
// sign), whose lower-case forms are the same second byte plus 0x20.
unsigned char foldedByte(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned char>(c - 'A' + 'a');
    }
    if (c >= 0x80 && c <= 0x9E && c != 0x97 && i > 0 &&
        static_cast<unsigned char>(s[i - 1]) == 0xC3) {
        return static_cast<unsigned char>(c + 0x20);
    }
    return c;
}

// <0, 0 or >0 by the file-manager measure alone (no byte tie-break).
int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs by value: leading zeros skipped, then the
            // longer run is the larger number, else the first differing digit.
            while (i < a.size() && a[i] == '0') {
                ++i;
            }
            while (j < b.size() && b[j] == '0') {
                ++j;
            }
            std::size_t endA = i;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            std::size_t endB = j;
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            if (endA - i != endB - j) {
                return endA - i < endB - j ? -1 : 1;
            }
            const int digits = a.substr(i, endA - i).compare(b.substr(j, endB - j));
            if (digits != 0) {
                return digits;
            }
            i = endA;
            j = endB;
            continue;
        }
        const unsigned char ca = foldedByte(a, i);
        const unsigned char cb = foldedByte(b, j);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept {
        return std::hash<ino_t>()(id.inode) * 31u + std::hash<dev_t>()(id.device);
    }
};

// The devices of the kernel's pseudo file systems, from the mount table.
// Their trees are views of the running system, not folders of songs: /proc
// alone leads into every process's folders and back to the root.
std::unordered_set<dev_t> pseudoFileSystems() {
    static constexpr std::string_view kTypes[] = {
        "proc",      "sysfs",       "devtmpfs", "devpts",     "cgroup",   "cgroup2",  "debugfs",
        "tracefs",   "securityfs",  "bpf",      "pstore",     "configfs", "fusectl",  "mqueue",
        "hugetlbfs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",     "selinuxfs"};
    // Containers often mount a plain tmpfs on /dev.
    static constexpr std::string_view kMountPoints[] = {"/proc", "/sys", "/dev"};
    std::unordered_set<dev_t> devices;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // id parent major:minor root mount-point options [optional...] - type source ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        fields >> id >> parent >> device >> root >> mountPoint;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) {
            continue;
        }
        const bool pseudo =
            std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes) ||
            std::find(std::begin(kMountPoints), std::end(kMountPoints), mountPoint) !=
                std::end(kMountPoints);
        if (pseudo) {
            devices.insert(makedev(major, minor));
        }
    }
    return devices;
}

// One folder on the way down: its listing is read completely (possibly over
// several steps) before any of its sub-folders is entered, since the order
// needs the whole listing.
struct Frame {
    std::string path;
    DirHandle dir;  // open only while the listing is being read
    std::vector<std::string> folders;
    std::vector<std::string> songs;
    std::size_t nextFolder = 0;
};

}  // namespace

bool hasMp3Extension(std::string_view path) {
    return endsWithNoCase(fileName(path), ".mp3");
}

bool naturalNameLess(std::string_view a, std::string_view b) {
    const int natural = naturalCompare(a, b);
    return natural != 0 ? natural < 0 : a < b;
}

DroppedKind classifyDroppedPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return DroppedKind::Folder;
    }
    const std::string_view name = fileName(path);
    if (endsWithNoCase(name, ".mp3")) {
        return DroppedKind::Song;
    }
    if (isPlaylistName(name)) {
        return DroppedKind::Playlist;
    }
    return DroppedKind::Other;
}

struct FolderScan::State {
    std::string root;
    bool started = false;
    std::vector<Frame> stack;
    std::unordered_set<FolderId, FolderIdHash> seen;
    std::unordered_set<dev_t> pseudo;  // read when the scan starts
};

FolderScan::FolderScan(std::string root) : m_state(std::make_unique<State>()) {
    m_state->root = std::move(root);
}

FolderScan::~FolderScan() = default;
FolderScan::FolderScan(FolderScan&&) noexcept = default;
FolderScan& FolderScan::operator=(FolderScan&&) noexcept = default;

bool FolderScan::done() const {
    return !m_state || (m_state->started && m_state->stack.empty());
}

bool FolderScan::step(std::size_t budget, std::vector<std::string>& songs) {
    if (done()) {
        return false;
    }
    State& s = *m_state;
    budget = std::max<std::size_t>(budget, 1);
    std::size_t spent = 0;

    const auto skipUnreadable = [this](std::string path, int err) {
        m_unreadable.push_back(std::move(path));
        m_unreadableErrors.push_back(err);
    };

    // Opens `path` and pushes its frame, unless it cannot be opened or is a
    // folder already reached by another way.
    const auto enter = [&](std::string path) {
        ++spent;
        DirHandle dir(opendir(path.c_str()));
        if (!dir) {
            skipUnreadable(std::move(path), errno);
            return;
        }
        struct stat st {};
        if (fstat(dirfd(dir.get()), &st) != 0) {
            skipUnreadable(std::move(path), errno);
            return;
        }
        if (s.pseudo.count(st.st_dev) != 0 ||
            !s.seen.insert(FolderId{st.st_dev, st.st_ino}).second) {
            return;
        }
        Frame frame;
        frame.path = std::move(path);
        frame.dir = std::move(dir);
        s.stack.push_back(std::move(frame));
    };

    if (!s.started) {
        s.started = true;
        s.pseudo = pseudoFileSystems();
        enter(s.root);
    }

    while (!s.stack.empty() && spent < budget) {
        Frame& top = s.stack.back();

        if (top.dir) {
            while (spent < budget) {
                errno = 0;
                const dirent* entry = readdir(top.dir.get());
                if (entry == nullptr) {
                    const int err = errno;
                    top.dir.reset();
                    if (err != 0) {
                        // A listing that breaks off is skipped whole rather
                        // than scanned in part without anyone noticing.
                        skipUnreadable(std::move(top.path), err);
                        s.stack.pop_back();
                    } else {
                        std::sort(top.folders.begin(), top.folders.end(), naturalNameLess);
                        std::sort(top.songs.begin(), top.songs.end(), naturalNameLess);
                    }
                    break;
                }
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                ++spent;
                ++m_visited;

                const bool hidden = name.front() == '.';
                const bool mp3Name = endsWithNoCase(name, ".mp3");
                bool isFolder = false;
                bool isFile = false;
                switch (entry->d_type) {
                    case DT_DIR:
                        isFolder = true;
                        break;
                    case DT_REG:
                        isFile = true;
                        break;
                    case DT_LNK:
                    case DT_UNKNOWN: {
                        if (hidden && !mp3Name) {
                            break;  // neither entered nor added, whatever it is
                        }
                        // Links are followed: a link to a folder is a folder.
                        struct stat st {};
                        if (fstatat(dirfd(top.dir.get()), entry->d_name, &st, 0) == 0) {
                            isFolder = S_ISDIR(st.st_mode);
                            isFile = S_ISREG(st.st_mode);
                        }
                        // A dangling link is neither: skipped without a report.
                        break;
                    }
                    default:
                        break;  // fifos, sockets, devices
                }
                if (isFolder && !hidden) {
                    top.folders.emplace_back(name);
                } else if (isFile && mp3Name) {
                    top.songs.emplace_back(name);
                }
            }
            continue;
        }

        if (top.nextFolder < top.folders.size()) {
            // `top` is invalidated by the push inside enter().
            std::string child = joinPath(top.path, top.folders[top.nextFolder]);
            ++top.nextFolder;
            enter(std::move(child));
            continue;
        }

        for (const std::string& name : top.songs) {
            songs.push_back(joinPath(top.path, name));
        }
        s.stack.pop_back();
    }
    return !s.stack.empty();
}

ScanResult scanFolder(const std::string& root) {
    FolderScan scan(root);
    ScanResult result;
    while (scan.step(4096, result.songs)) {
    }
    result.unreadable = scan.unreadable();
    result.unreadableErrors = scan.unreadableErrors();
    return result;
}

}  // namespace sonavik
