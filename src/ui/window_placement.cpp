#include "ui/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace sonavik {

WindowPlacement::WindowPlacement(QWidget& window, OuterRect outerRect)
    : QObject(&window), m_window(window), m_outerRect(std::move(outerRect)) {
    place();
    m_window.installEventFilter(this);
}

QMargins WindowPlacement::frameMargins() const {
    const QRect outer = m_window.frameGeometry();
    const QRect inner = m_window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void WindowPlacement::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    m_placedWith = frameMargins();
    const QRect outer = m_outerRect(screen->availableGeometry(), m_placedWith);
    m_window.setFixedSize(outer.size().shrunkBy(m_placedWith));
    // A window's position is that of its frame.
    m_window.move(outer.topLeft());
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    // The window manager frames a window when it maps it, which moves the
    // window inside the frame: a move or resize tells of a new frame.
    const QEvent::Type type = event->type();
    if (watched == &m_window &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
        frameMargins() != m_placedWith) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sonavik
