#pragma once
// The application's error report and its plain messages. Every event
// handler runs its work through Guarded(), the one place where an exception
// becomes a message box. Boxes never block: they are not modal, so the
// windows (Next, Pause, the lists) stay usable and the event loop (timers,
// song changes) goes on while one is open, and errors that come while an
// error box is open are added to that box instead of piling up new ones.

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

namespace sonavik {

inline const QString kAppTitle = QStringLiteral("Sonavik");

class ErrorReport {
  public:
    // Shows an error with the critical icon; a full stop is added where the
    // text has none. `detail` (for instance the file concerned) is shown
    // below the text.
    static void showError(const QString& text, const QString& detail = {});
    // Shows a plain message (no icon) with the title "Sonavik" and OK.
    static void showMessage(const QString& text);
    // Turns the exception in flight into an error report; running out of
    // memory gets a German text like the I/O errors.
    static void reportCurrentException();

    // The open error box, if any (tests read it).
    static QMessageBox* currentErrorBox();
    // Number of errors reported since start (tests read it).
    static int errorCount();
    static QString lastError();

  private:
    static QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text);
};

// Runs `work`, reporting any exception it throws. Returns false on failure.
template <typename Work>
bool Guarded(Work&& work) {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        ErrorReport::reportCurrentException();
        return false;
    }
}

}  // namespace sonavik
