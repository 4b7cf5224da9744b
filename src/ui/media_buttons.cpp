/*
 * Builds a row of three flat tool buttons with the style's media icons and turns each click into
 * one clicked(MediaButton) signal. Which buttons are enabled is set only through setPlayOnly,
 * starting with Play alone.
 */
#include "ui/media_buttons.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace sonavik {

namespace {

QToolButton* makeButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(parent);
    // The object name gets a "bt" prefix, e.g. "btPlay", while the accessible name and tooltip
    // stay the bare name.
    button->setObjectName(QStringLiteral("bt") + name);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setFixedSize(28, 30);
    // NoFocus keeps a click from taking keyboard focus away from the widget that holds it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

MediaButtons::MediaButtons(QWidget* parent)
    : QWidget(parent),
      m_play(makeButton(this, QStringLiteral("Play"), QStyle::SP_MediaPlay)),
      m_pause(makeButton(this, QStringLiteral("Pause"), QStyle::SP_MediaPause)),
      m_next(makeButton(this, QStringLiteral("Next"), QStyle::SP_MediaSkipForward)) {
    setObjectName(QStringLiteral("MediaPlayer1"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_play);
    layout->addWidget(m_pause);
    layout->addWidget(m_next);
    connect(m_play, &QToolButton::clicked, this, [this] { emit clicked(MediaButton::Play); });
    connect(m_pause, &QToolButton::clicked, this, [this] { emit clicked(MediaButton::Pause); });
    connect(m_next, &QToolButton::clicked, this, [this] { emit clicked(MediaButton::Next); });
    setPlayOnly(true);
}

void MediaButtons::setPlayOnly(bool playOnly) {
    m_play->setEnabled(playOnly);
    m_pause->setEnabled(!playOnly);
    m_next->setEnabled(!playOnly);
}

bool MediaButtons::isEnabled(MediaButton which) const {
    return button(which)->isEnabled();
}

QToolButton* MediaButtons::button(MediaButton which) const {
    switch (which) {
        case MediaButton::Play:
            return m_play;
        case MediaButton::Pause:
            return m_pause;
        case MediaButton::Next:
            // Next breaks out to the return after the switch, so the function returns a pointer on
            // every path.
            break;
    }
    return m_next;
}

}  // namespace sonavik
