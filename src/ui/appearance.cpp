#include "ui/appearance.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sonavik {

QIcon AppIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Folder
    p.setPen(QColor(0x80, 0x60, 0x00));
    p.setBrush(QColor(0xF0, 0xC8, 0x30));
    p.drawRect(2, 10, 26, 18);
    p.drawRect(2, 7, 11, 4);
    // Note
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x30, 0xC0));
    p.drawEllipse(QRectF(9, 20, 8, 6));
    p.drawRect(QRectF(15, 4, 2.5, 19));
    QPainterPath flag;
    flag.moveTo(17.5, 4);
    flag.cubicTo(22, 6, 26, 8, 24, 14);
    flag.cubicTo(23, 10, 20, 9, 17.5, 9);
    flag.closeSubpath();
    p.drawPath(flag);
    p.end();
    return QIcon(pixmap);
}

QIcon HelpIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x90, 0x70, 0x00));
    p.setBrush(QColor(0xFF, 0xE0, 0x20));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xD0, 0x00, 0x00));
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
    p.end();
    return QIcon(pixmap);
}

QFont SansFont(int pixelSize) {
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
