/*
 * Turns errno values into the German sentences shown to the user, and builds IoError from them.
 * IoErrorText maps each code through one switch, and codes that mean the same thing to a user
 * share one sentence. IoError's constructor passes that sentence to std::runtime_error as what(),
 * and keeps the raw code and the path for code() and path().
 */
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
        case EDQUOT:
            return "Speicherplatz-Kontingent erschöpft";
        case EISDIR:
            return "Das ist ein Ordner, keine Datei";
        // kNotARegularFile is -1, and errno constants are positive, so this label cannot clash
        // with another.
        case kNotARegularFile:
            return "Keine normale Datei";
        case EFBIG:
        case EOVERFLOW:
            return "Datei zu groß";
        case EIO:
            return "Lese- oder Schreibfehler auf dem Datenträger";
        case EROFS:
            return "Datenträger ist schreibgeschützt";
        case ENOMEDIUM:
            return "Kein Datenträger im Laufwerk";
        case ENXIO:
        case ENODEV:
            return "Gerät nicht gefunden";
        case ELOOP:
            return "Verknüpfungen bilden eine Schleife";
        case ENAMETOOLONG:
            return "Pfad oder Dateiname zu lang";
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case ENOMEM:
            return "Nicht genügend Arbeitsspeicher";
        case EBUSY:
        case ETXTBSY:
            return "Datei wird gerade verwendet";
        // Both codes mean a retry might succeed, so the text says the file is not available just
        // now instead of reporting a fault.
        case EAGAIN:
        case EINTR:
            return "Datei gerade nicht verfügbar";
        case EEXIST:
            return "Datei existiert bereits";
        case EINVAL:
        case EBADF:
            return "Ungültiger Dateizugriff";
        case EOPNOTSUPP:
            return "Vom Dateisystem nicht unterstützt";
        case EUCLEAN:
        case EBADMSG:
            return "Dateisystem beschädigt";
        case ENOKEY:
        case EKEYEXPIRED:
            return "Verschlüsselter Ordner ist gesperrt";
        // Stale handles, timeouts and network failures are all reported as one broken connection
        // to a network drive.
        case ESTALE:
        case ENOTCONN:
        case ETIMEDOUT:
        case ECONNABORTED:
        case ECONNRESET:
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
            return "Verbindung zum Netzlaufwerk unterbrochen";
        // Unlisted codes keep their number so the report still identifies them: for example, 0
        // gives "E/A-Fehler 0".
        default: {
            std::string text = "E/A-Fehler ";
            text += std::to_string(err);
            return text;
        }
    }
}

// The text is fixed here from the code, while code() still returns the raw value, kNotARegularFile
// included.
IoError::IoError(int err, std::string path)
    : std::runtime_error(IoErrorText(err)), m_code(err), m_path(std::move(path)) {}

}  // namespace sonavik
