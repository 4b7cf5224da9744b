#include "core/io_error.h"

#include <cerrno>

namespace sonavik {

std::string IoErrorText(int err) {
    switch (err) {
        case ENOENT:
            return "Datei nicht gefunden";
        case ENOTDIR:
            return "Pfad nicht gefunden";
        case EACCES:
        case EPERM:
            return "Zugriff verweigert";
        case ENOSPC:
            return "Nicht genügend Speicherplatz auf dem Datenträger";
        default: {
            std::string text = "E/A-Fehler ";
            text += std::to_string(err);
            return text;
        }
    }
}

IoError::IoError(int err, std::string path)
    : std::runtime_error(IoErrorText(err)), m_code(err), m_path(std::move(path)) {}

}  // namespace sonavik
