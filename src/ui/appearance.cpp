/*
 * Builds the program's icons and fonts on demand: the app icon is gathered from every sonavik.png
 * in the :/icons resource tree, and the help icon is painted at run time. The fonts are requested
 * by generic family name, with a style hint as fallback.
 */
#include "ui/appearance.h"

#include <QDirIterator>
#include <QPainter>
#include <QPixmap>

namespace sonavik {

QIcon AppIcon() {
    // The installed icon's sizes, built into the program as resources.
    QIcon icon;
    // Each subdirectory's file adds one size to the same icon; if no file is found, the icon stays
    // null.
    QDirIterator sizes(QStringLiteral(":/icons"), {QStringLiteral("sonavik.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext()) {
        icon.addFile(sizes.next());
    }
    return icon;
}

QIcon HelpIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x90, 0x70, 0x00));
    p.setBrush(QColor(0xFF, 0xE0, 0x20));
    // The half-pixel offset puts the antialiased outline on pixel centres inside the 16 by 16
    // square.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xD0, 0x00, 0x00));
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
    // Ends painting before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

QFont SansFont(int pixelSize) {
    // If no font of that name is installed, the style hint steers Qt's choice of substitute.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QFont MonospaceFont(int pixelSize) {
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    return font;
}

QFont SerifFont(int pixelSize, bool bold, bool italic) {
    QFont font(QStringLiteral("Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace sonavik
