#pragma once
// The program's look: the program's icon, small pictures drawn at run time,
// fonts and the lists' colour.

#include <QColor>
#include <QFont>
#include <QIcon>

namespace sonavik {

// The program's icon (a blue musical note in front of a yellow folder), in
// every size the desktop entry installs; the same picture as data/icons.
QIcon AppIcon();
// A red question mark on a yellow disc; Qt derives the greyed disabled form.
QIcon HelpIcon();

// The closest installed sans, monospace and serif fonts, at pixel sizes.
QFont SansFont(int pixelSize);
QFont MonospaceFont(int pixelSize);
QFont SerifFont(int pixelSize, bool bold, bool italic);

// The lists' background: the teal of an old desktop.
inline const QColor kListBackground{0x00, 0x80, 0x80};

}  // namespace sonavik
