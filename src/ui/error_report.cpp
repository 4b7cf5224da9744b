#include "ui/error_report.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "core/io_error.h"
#include "engine/display_text.h"

namespace sonavik {

namespace {

QPointer<QMessageBox> g_errorBox;
int g_errorCount = 0;
int g_collapsed = 0;
QString g_lastError;
QString g_firstDetail;  // what the open box named first

QString withFullStop(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) &&
        !text.endsWith(QLatin1Char('?'))) {
        text += QLatin1Char('.');
    }
    return text;
}

QString fromBytes(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

QMessageBox* ErrorReport::makeBox(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, kAppTitle, text, QMessageBox::Ok);  // deletes itself on close
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    // Not modal: while a box waits for its OK, the host can still skip a song.
    box->setWindowModality(Qt::NonModal);
    box->show();
    if (icon == QMessageBox::NoIcon) {
        // The program's own messages are laid out line by line (the help
        // text's indented lines): shown as written, not re-wrapped to the
        // narrow width QMessageBox picks on small screens.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label->setWordWrap(false);
            label->setMinimumWidth(label->sizeHint().width());
        }
    }
    box->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        box->move(area.center() - box->rect().center());
    }
    return box;
}

void ErrorReport::showError(const QString& text, const QString& detail) {
    ++g_errorCount;
    g_lastError = withFullStop(text);
    if (g_errorBox) {
        // An unattended player can fail many times in a row: one box, with a count.
        // The file the box named first stays in view; the latest error follows.
        ++g_collapsed;
        QString latest = g_lastError;
        if (!detail.isEmpty()) {
            latest += QLatin1Char(' ') + detail;
        }
        QString informative = g_firstDetail;
        if (!informative.isEmpty()) {
            informative += QLatin1Char('\n');
        }
        informative +=
            QStringLiteral("Weitere Fehler seitdem: %1 (zuletzt: %2)").arg(g_collapsed).arg(latest);
        g_errorBox->setInformativeText(informative);
        return;
    }
    g_collapsed = 0;
    g_firstDetail = detail;
    g_errorBox = makeBox(QMessageBox::Critical, g_lastError);
    if (!detail.isEmpty()) {
        g_errorBox->setInformativeText(detail);
    }
}

void ErrorReport::showMessage(const QString& text) {
    makeBox(QMessageBox::NoIcon, text);
}

void ErrorReport::reportCurrentException() {
    try {
        throw;
    } catch (const IoError& e) {
        showError(fromBytes(e.what()), displayText(e.path()));
    } catch (const std::bad_alloc&) {
        showError(QString::fromUtf8(IoErrorText(ENOMEM)));
    } catch (const std::length_error&) {
        // A container asked for more than it can hold: memory, too.
        showError(QString::fromUtf8(IoErrorText(ENOMEM)));
    } catch (const std::exception& e) {
        showError(fromBytes(e.what()));
    } catch (...) {
        showError(QStringLiteral("Unbekannter Fehler"));
    }
}

QMessageBox* ErrorReport::currentErrorBox() {
    return g_errorBox;
}
int ErrorReport::errorCount() {
    return g_errorCount;
}
QString ErrorReport::lastError() {
    return g_lastError;
}

}  // namespace sonavik
