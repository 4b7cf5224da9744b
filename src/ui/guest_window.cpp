/*
 * Turns an address into a QR image with libqrencode and shows it in its own top-level window,
 * enlarged by a whole-number factor, above the same address as selectable text. showAddress fills
 * both labels and raises the window. withdraw and a user close both hide the window and clear the
 * labels, but only the close emits closed().
 */
#include "ui/guest_window.h"

#include <qrencode.h>

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include "ui/appearance.h"

namespace sonavik {

namespace {

constexpr int kQuietZone = 4;  // modules of white round the code, as scanners need
constexpr int kCodePixels = 360;

}  // namespace

QImage MakeQrImage(const QByteArray& text) {
    if (text.isEmpty() || text.size() > kMaxQrBytes) {
        // Empty or over-long text gives a null image, which showAddress turns into a hint to type
        // the address.
        return {};
    }
    // Version 0 lets the library pick the smallest symbol that fits, at error-correction level M
    // in 8-bit mode with case kept; the unique_ptr frees the symbol on every return path.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0) {
        return {};
    }
    const int width = code->width;
    // For the smallest symbol, 21 modules wide, the image is 21 + 2·4 = 29 pixels square.
    const int side = width + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const unsigned char* module = code->data;
    for (int y = 0; y < width; ++y) {
        // The data holds width × width bytes row by row, so one pointer stepped once per module
        // walks the whole grid.
        for (int x = 0; x < width; ++x, ++module) {
            if ((*module & 1) != 0) {  // the lowest bit marks a dark module
                image.setPixel(x + kQuietZone, y + kQuietZone, qRgb(0, 0, 0));
            }
        }
    }
    return image;
}

GuestWindow::GuestWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Gaestewuensche"));
    setWindowTitle(QStringLiteral("Gästewünsche"));
    setWindowIcon(AppIcon());
    setFont(SansFont(13));

    auto* hint = new QLabel(
        QStringLiteral("Mit dem Handy scannen und Lieder wünschen – sie kommen ans Ende der "
                       "Playlist. Das Handy muss im selben Netz sein."),
        this);
    hint->setWordWrap(true);
    QrCode = new QLabel(this);
    QrCode->setObjectName(QStringLiteral("QrCode"));
    QrCode->setAlignment(Qt::AlignCenter);
    QrCode->setAccessibleName(QStringLiteral("QR-Code"));
    Address = new QLabel(this);
    Address->setObjectName(QStringLiteral("Address"));
    Address->setAlignment(Qt::AlignCenter);
    Address->setFont(MonospaceFont(13));
    Address->setTextFormat(Qt::PlainText);
    Address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Address->setWordWrap(true);
    auto* closing =
        new QLabel(QStringLiteral("Wenn dieses Fenster geschlossen wird, sind keine Wünsche "
                                  "mehr möglich."),
                   this);
    closing->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(QrCode, 1);
    layout->addWidget(Address);
    layout->addWidget(closing);
    setMinimumWidth(kCodePixels + 40);
}

void GuestWindow::showAddress(const QString& url) {
    const QImage code = MakeQrImage(url.toUtf8());
    if (code.isNull()) {
        QrCode->setText(QStringLiteral("Kein QR-Code möglich – bitte die Adresse eintippen."));
    } else {
        // Whole pixels per module and no smoothing, so the modules stay sharp.
        const int scale = std::max(1, kCodePixels / code.width());
        QrCode->setPixmap(QPixmap::fromImage(
            code.scaled(code.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    }
    Address->setText(url);
    show();
    raise();
    activateWindow();
}

void GuestWindow::withdraw() {
    hide();
    QrCode->clear();
    Address->clear();
}

void GuestWindow::closeEvent(QCloseEvent* event) {
    // The base handler accepts the close; the labels are then emptied so the address is not kept
    // once the window is closed.
    QWidget::closeEvent(event);
    QrCode->clear();
    Address->clear();
    emit closed();
}

}  // namespace sonavik
