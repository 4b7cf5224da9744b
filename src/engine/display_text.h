#pragma once
// Byte strings (entries, paths) as the program shows them: read as UTF-8, or
// as Windows-1252 when they are not valid UTF-8.

#include <QString>

#include <string_view>

namespace sonavik {

QString displayText(std::string_view bytes);

}  // namespace sonavik
