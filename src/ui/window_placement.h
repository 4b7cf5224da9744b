#pragma once
// Both windows stand at the edges of the screen's available area (the screen
// less the desktop's panels), measured by their outer frames. The frame is
// the window manager's and its size is known only once the window is shown,
// so a window is placed again whenever its frame turns out to differ from
// the one it was placed with.

#include <QMargins>
#include <QObject>
#include <QRect>

#include <functional>

class QWidget;

namespace sonavik {

class WindowPlacement : public QObject {
    Q_OBJECT
  public:
    // The window's outer rectangle (frame included) for the available area
    // and the frame's widths around the client area.
    using OuterRect = std::function<QRect(const QRect& available, const QMargins& frame)>;

    // Places `window` now (with the frame it has so far) and again when its
    // frame changes. A child of `window`.
    WindowPlacement(QWidget& window, OuterRect outerRect);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    QMargins frameMargins() const;

    QWidget& m_window;
    OuterRect m_outerRect;
    QMargins m_placedWith;
};

}  // namespace sonavik
