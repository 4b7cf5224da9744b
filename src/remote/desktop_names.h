#pragma once
// How the program names itself to the desktop.

#include <QString>

namespace sonavik {

inline const QString kDesktopIdentity = QStringLiteral("Sonavik");
// The desktop entry's name without ".desktop"; the installed icon's name too.
inline const QString kDesktopEntryName = QStringLiteral("sonavik");

}  // namespace sonavik
