#pragma once
// The player's buttons Play, Pause and Next. The widget only reports which
// button was clicked; enabling is set from outside and never automatic.

#include <QWidget>

class QToolButton;

namespace sonavik {

enum class MediaButton { Play, Pause, Next };

class MediaButtons : public QWidget {
    Q_OBJECT
  public:
    explicit MediaButtons(QWidget* parent = nullptr);

    // Play only, as at start; or every button but Play once something started.
    void setPlayOnly(bool playOnly);
    bool isEnabled(MediaButton button) const;
    QToolButton* button(MediaButton button) const;

  signals:
    void clicked(sonavik::MediaButton button);

  private:
    QToolButton* m_play;
    QToolButton* m_pause;
    QToolButton* m_next;
};

}  // namespace sonavik
